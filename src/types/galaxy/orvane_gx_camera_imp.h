// SPDX-License-Identifier: Apache-2.0
#pragma once
// The camera adapter for cameras reached through the Galaxy camera SDK (camera type 1): discovery,
// exclusive opening of device and stream, first configuration, acquisition and trigger control, and frame
// capture reduced to 8 bits per sample (three channels for colour cameras), or at the camera's own depth
// through the shared conversion when the slot asks for it. Its camera control reaches the
// device's features through the SDK's remote feature control and takes each frame's id and time stamp from
// the SDK's image data.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "camera_adapter_base.h"
#include "camera_control.h"
#include "frame_accounting.h"
#include "orvane_frame_convert.h"
#include "orvane_frame_lending.h"

// The buffers the SDK's stream receives frames into (its default count).
constexpr size_t GALAXY_FRAME_BUFFERS = 4;

class CameraDahengImp final : public CameraAdapterBase, public CameraControl {
  public:
    CameraDahengImp();
    ~CameraDahengImp();
    CameraDahengImp(const CameraDahengImp&) = delete;
    CameraDahengImp& operator=(const CameraDahengImp&) = delete;

    int64_t enumDevicesSN(std::vector<std::string>& serials);

    int64_t openCamera(const char* sn) override;
    int64_t setInitParameters() override;
    int64_t getOneImage(HalconCpp::HObject& image) override;
    int64_t getOneImage(cv::Mat& image) override;
    int64_t takeSingleImage(HalconCpp::HObject& image) override;
    int64_t takeSingleImage(cv::Mat& image) override;
    int64_t closeCamera() override;
    int64_t startGrabbing() override;
    int64_t stopGrabbing() override;
    int64_t softTriggerOnce() override;
    double getExposureTime() override;
    void setTriggerMode(E_TRIGGER_MODE mode) override;
    void setTriggerSource(E_TRIGGER_SOURCE source) override;

    // Camera control. The Galaxy SDK's exceptions stay inside: each operation answers an OrvaneResult code,
    // or the exception's own GX_STATUS code where no common code names the failure.
    int64_t getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs, uint32_t delivery) override;
    int64_t getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                     uint32_t delivery) override;
    int64_t discardFrames(uint64_t& newestFrameId) override;
    bool triggeredBySoftware() override;
    uint64_t latchDeviceClock() override;
    int64_t getIntFeature(const std::string& name, int64_t& value) override;
    int64_t setIntFeature(const std::string& name, int64_t value) override;
    int64_t getFloatFeature(const std::string& name, double& value) override;
    int64_t setFloatFeature(const std::string& name, double value) override;
    int64_t getEnumFeature(const std::string& name, std::string& entry) override;
    int64_t setEnumFeature(const std::string& name, const std::string& entry) override;
    int64_t getBoolFeature(const std::string& name, bool& value) override;
    int64_t setBoolFeature(const std::string& name, bool value) override;
    int64_t executeCommand(const std::string& name) override;
    int64_t listFeatures(std::vector<OrvaneFeatureInfo>& features) override;

  private:
    // One frame taken from the stream and brought to one byte per sample, or left as the camera sent it
    // for the shared conversion to deliver at its own depth.
    struct Frame {
        void* m_pPixels;
        int m_nWidth;
        int m_nHeight;
        bool m_bColor;
        uint32_t m_nPixelFormat;  // as the camera delivered it
        bool m_bRaw;              // m_pPixels is the SDK's raw buffer of m_nRawBytes, in m_nPixelFormat
        size_t m_nRawBytes;
        cv::Mat m_matConverted;  // a colour frame the SDK converted straight into the matrix to deliver
        int m_nLentType = -1;    // the matrix type when the frame is lent as it lies (raw), else -1
    };

    // Which eight bits of a sample the SDK's conversions keep: 0, 2 or 4.
    static uint32_t validBitsForFormat(uint32_t pixelFormat);
    // True when bits 16 to 23 of the pixel-format code say 8 bits per pixel.
    static bool isEightBitFormat(uint32_t pixelFormat);

    // True once openCamera holds stream 0 and its feature control, until closeCamera closes it. A handle
    // left from an earlier opening refers to a closed stream and is not used.
    bool holdsStream() const;
    // Takes the next frame into m_pImageData, in the turn's slices, and converts it; false when no stream
    // is held, the wait was ended or the frame has no pixels. SDK errors leave as CGalaxyException.
    bool takeFrame(Frame& frame, const WaitGate::Turn& turn, const cv::Mat* target = nullptr);
    // Waits in the turn's slices for the stream's next image; end says whether one came (DONE) or the wait
    // was ended. The SDK's errors, the time-out of the last slice included, leave as CGalaxyException.
    CImageDataPointer waitForImage(const WaitGate::Turn& turn, uint32_t timeoutMs, E_WaitEnd& end);
    // Brings m_pImageData to one byte per sample, or at the native depth takes a 10 to 16-bit frame's raw
    // buffer for the shared conversion; false when it has no size or no pixels. With the host's matrix as
    // target, a one-byte colour frame is converted by the SDK straight into the matrix it will be delivered
    // in (the host's own buffer or a recycled one, as the shared conversion chooses).
    bool convertFrame(Frame& frame, E_SampleDepth depth, const cv::Mat* target = nullptr);
    // The converted frame as the shared conversion reads it.
    static FrameImage describe(const Frame& frame);
    // The one copy of a converted frame into the caller's image, as getOneImage makes it; false (the image
    // untouched) only for a frame the shared conversion refuses, which the SDK's conversions never give.
    static bool deliver(const Frame& frame, cv::Mat& image, E_SampleDepth depth);
    static bool deliver(const Frame& frame, HalconCpp::HObject& image, E_SampleDepth depth);
    void fireSoftwareTrigger();
    // getOneImage and takeSingleImage, for either kind of image.
    template <typename Image>
    int64_t getOneImageInto(Image& image);
    template <typename Image>
    int64_t takeSingleImageInto(Image& image);

    // getFrame: the next complete frame within the wait into m_pImageData, converted, with its information.
    // Incomplete frames on the way are counted lost and passed over.
    // With delivery LENT, a frame that the image kind takes as it lies is marked to lend while the slot's
    // limit allows (the limit is then taken).
    int64_t takeFrameWithInfo(Frame& frame, OrvaneFrameInfo& info, int32_t timeoutMs, uint32_t delivery,
                              bool halcon, const WaitGate::Turn& turn);
    template <typename Image>
    int64_t getFrameInto(Image& image, OrvaneFrameInfo& info, int32_t timeoutMs, uint32_t delivery);
    // The frame marked to lend as the SDK's buffer, kept alive by the image data pointer it holds.
    cv::Mat lentMat(const Frame& frame);
    void lend(const Frame& frame, cv::Mat& image) { image = lentMat(frame); }
    void lend(const Frame& frame, HalconCpp::HObject& image) {
        OrvaneCore::LendHObject(image, "byte", lentMat(frame));
    }
    // Runs a feature call on the remote feature control, with the SDK's exception mapped onto a result.
    template <typename Call>
    int64_t withFeatures(Call call);

    std::atomic<bool> m_bStreamOpened{false};
    std::atomic<bool> m_bDeviceOpened{false};
    std::atomic<bool> m_bColorFilter{false};
    std::atomic<bool> m_bGrabbing{false};
    CImageDataPointer m_pImageData;
    CGXDevicePointer m_pDevice;
    CGXStreamPointer m_pStream;
    CGXFeatureControlPointer m_pRemoteFeatureControl;
    CGXFeatureControlPointer m_pStreamFeatureControl;

    // Guards the frame accounting of the camera control, shared by the waits and startGrabbing; held
    // briefly, never across a wait. m_pImageData is used in a wait's turn alone.
    std::mutex m_mtxFrames;
    FrameAccounting m_objFrameAccounting;
    // Frames lent at once: all the stream's buffers but one, which the SDK keeps to receive into.
    std::shared_ptr<OrvaneCore::LendingLimit> m_pLendingLimit =
        std::make_shared<OrvaneCore::LendingLimit>(LendingLimitFor(GALAXY_FRAME_BUFFERS));
};
