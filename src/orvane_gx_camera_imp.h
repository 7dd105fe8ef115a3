#pragma once
// The camera adapter for cameras reached through the Galaxy camera SDK (camera type 1): discovery,
// exclusive opening of device and stream, first configuration, acquisition and trigger control, and frame
// capture reduced to 8 bits per sample (three channels for colour cameras).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "camera_adapter.h"

class CameraDahengImp final : public CameraAdapter {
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
    int64_t reConnectCam() override;
    void clearCameraBuf() override;
    int64_t startGrabbing() override;
    int64_t stopGrabbing() override;
    int64_t softTriggerOnce() override;
    double getExposureTime() override;
    void setTriggerMode(E_TRIGGER_MODE mode) override;
    void setTriggerSource(E_TRIGGER_SOURCE source) override;

  private:
    // One frame taken from the stream and brought to one byte per sample.
    struct Frame {
        void* m_pPixels;
        int m_nWidth;
        int m_nHeight;
        bool m_bColor;
    };

    // Which eight bits of a sample the SDK's conversions keep: 0, 2 or 4.
    static uint32_t validBitsForFormat(uint32_t pixelFormat);
    // True when bits 16 to 23 of the pixel-format code say 8 bits per pixel.
    static bool isEightBitFormat(uint32_t pixelFormat);

    // True once openCamera holds stream 0 and its feature control, until closeCamera closes it. A handle
    // left from an earlier opening refers to a closed stream and is not used.
    bool holdsStream() const;
    // Takes the next frame into m_pImageData and converts it; false when no stream is held or the frame
    // has no pixels. SDK errors leave as CGalaxyException.
    bool takeFrame(Frame& frame);
    void fireSoftwareTrigger();

    std::atomic<bool> m_bStreamOpened{false};
    std::atomic<bool> m_bDeviceOpened{false};
    std::atomic<bool> m_bColorFilter{false};
    std::atomic<bool> m_bGrabbing{false};
    CImageDataPointer m_pImageData;
    CGXDevicePointer m_pDevice;
    CGXStreamPointer m_pStream;
    CGXFeatureControlPointer m_pRemoteFeatureControl;
    CGXFeatureControlPointer m_pStreamFeatureControl;
};
