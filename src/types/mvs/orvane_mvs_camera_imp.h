// SPDX-License-Identifier: Apache-2.0
#pragma once
// The camera adapter for cameras reached through the MVS camera SDK (camera type 0), the device-handle
// owner MvsDevice through which every SDK call passes, and the frame conversions into cv::Mat and
// HalconCpp::HObject. Beside the camera interface the adapter offers camera control: frames with their
// frame-out information and the host's wait, and features by GenICam name through the SDK's feature calls.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "camera_adapter_base.h"
#include "camera_control.h"
#include "frame_accounting.h"
#include "orvane_frame_convert.h"
#include "orvane_frame_lending.h"

// Owns one SDK device handle; each operation forwards to one SDK function and answers its code. A frame
// buffer from MV_CC_GetImageBuffer stays valid until MV_CC_FreeImageBuffer or MV_CC_DestroyHandle of its
// handle, whichever comes first; stopping and closing the device leave it valid. So a lent frame keeps the
// handle: close() closes the device at once (the camera can be opened again) and destroys the handle then,
// or when the last frame lent from it is handed back.
class MvsDevice {
  public:
    MvsDevice();
    ~MvsDevice();
    MvsDevice(const MvsDevice&) = delete;
    MvsDevice& operator=(const MvsDevice&) = delete;

    static int enumDevices(unsigned int transportLayers, MV_CC_DEVICE_INFO_LIST* list);

    int open(const MV_CC_DEVICE_INFO* info);
    int close();
    int startGrabbing();
    int stopGrabbing();
    int getImageBuffer(MV_FRAME_OUT* frame, unsigned int timeoutMs);
    int freeImageBuffer(MV_FRAME_OUT* frame);
    int getIntValue(const char* feature, MVCC_INTVALUE_EX* value);
    int setIntValue(const char* feature, int64_t value);
    int getFloatValue(const char* feature, MVCC_FLOATVALUE* value);
    int setFloatValue(const char* feature, float value);
    int getEnumValue(const char* feature, MVCC_ENUMVALUE* value);
    int setEnumValue(const char* feature, unsigned int value);
    int setEnumValueByString(const char* feature, const char* entry);
    int getEnumEntrySymbolic(const char* feature, MVCC_ENUMENTRY* entry);
    int getBoolValue(const char* feature, bool* value);
    int setBoolValue(const char* feature, bool value);
    int executeCommand(const char* feature);
    int getNodeInterfaceType(const char* feature, MV_XML_InterfaceType* type);
    int getNodeAccessMode(const char* feature, MV_XML_AccessMode* access);
    int getOptimalPacketSize(unsigned int* size);
    // The frame taken by getImageBuffer as a buffer to lend: MV_CC_FreeImageBuffer when it is destroyed.
    std::unique_ptr<LentBuffer> lend(const MV_FRAME_OUT& frame);

  private:
    struct Handle;
    struct Lent;

    // Destroys the handle now, or leaves that to the last frame lent from it; answers DestroyHandle's code.
    int dropHandle();

    void* m_hDevice;
    std::shared_ptr<Handle> m_pHandle;  // shared with the frames lent from it
};

// Camera control over the SDK: a frame's id is its nFrameNum on the frame accounting's count (across the
// 32-bit counter's wraps), its device time stamp nDevTimeStampHigh and nDevTimeStampLow joined; lost frames
// are the gaps in frame numbers between frames taken since startGrabbing (the first frame taken after the
// start sets the baseline) plus frames taken and not delivered. The SDK has no walk of the camera's node map
// here, so listFeatures asks for a fixed list of GenICam standard feature names and skips those the camera
// lacks. The buffers the SDK receives frames into (its default count).
constexpr size_t MVS_FRAME_BUFFERS = 4;

class CameraHaiKangImp final : public CameraAdapterBase, public CameraControl {
  public:
    // Defaulted, so that value-initialisation zero-fills the object before the members are set up.
    CameraHaiKangImp() = default;
    ~CameraHaiKangImp();
    CameraHaiKangImp(const CameraHaiKangImp&) = delete;
    CameraHaiKangImp& operator=(const CameraHaiKangImp&) = delete;

    int64_t enumDevicesSN(std::vector<std::string>& serials);

    int64_t openCamera(const char* sn) override;
    int64_t setInitParameters() override;
    int64_t getOneImage(HalconCpp::HObject& image) override;
    int64_t getOneImage(cv::Mat& image) override;
    int64_t closeCamera() override;
    int64_t startGrabbing() override;
    int64_t stopGrabbing() override;
    int64_t softTriggerOnce() override;
    double getExposureTime() override;
    void setTriggerMode(E_TRIGGER_MODE mode) override;
    void setTriggerSource(E_TRIGGER_SOURCE source) override;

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
    // Takes the next frame within timeoutMs, converts it with convert at the delivery's depth and hands the
    // buffer back on every path. With info, a time-out answers TIMEOUT and a delivered frame fills info.
    // With delivery LENT, a frame that needs no conversion is lent instead, while the slot's limit allows.
    template <typename Image, typename Convert>
    int64_t captureInto(Image& image, Convert convert, unsigned int timeoutMs, OrvaneFrameInfo* info,
                        uint32_t delivery);
    // The frame as the SDK's own buffer, in image; false (nothing taken) when it needs converting or the
    // slot has lent as many as it may.
    bool lendFrame(const MV_FRAME_OUT& frame, cv::Mat& image, uint32_t delivery);
    bool lendFrame(const MV_FRAME_OUT& frame, HalconCpp::HObject& image, uint32_t delivery);
    // Convert2HObject with this adapter's scratch, for captureInto.
    auto halconConversion();
    // The result of a feature call that failed with code: the common feature results where the node map
    // tells them apart (asked only now, so that a call that succeeds costs one SDK call), else code.
    int64_t featureFailure(const std::string& name, MV_XML_InterfaceType kind, bool writing, int code);
    // One listed feature; false for a name the camera lacks, a node of no kind a host can set, or a camera
    // that failed (code is then no node failure).
    bool describeFeature(const char* name, OrvaneFeatureInfo& feature, int& code);

    std::atomic<bool> m_bDeviceOpened{false};
    std::atomic<bool> m_bGrabbing{false};
    MvsDevice m_mvsDevice;
    // Guards the frame accounting, shared by the waits and startGrabbing; held briefly, never across a wait.
    std::mutex m_mtxFrames;
    FrameAccounting m_objFrameAccounting;
    // Pixels for HALCON frames that need a conversion first, used in a wait's turn; kept to spare
    // allocations.
    std::vector<uint8_t> m_halconScratch;
    // Frames lent at once: all the SDK's buffers but one, which it keeps to receive into.
    std::shared_ptr<OrvaneCore::LendingLimit> m_pLendingLimit =
        std::make_shared<OrvaneCore::LendingLimit>(LendingLimitFor(MVS_FRAME_BUFFERS));
};

// Fills the caller's matrix from a frame of any pixel type the shared conversion knows (grey CV_8UC1, colour
// CV_8UC3 blue, green, red, or their 16-bit forms at the native depth), in the matrix's own buffer when it
// alone owns one of that shape, else in a recycled one. The matrix is untouched when the frame is not
// delivered: UNSUPPORTED_FORMAT, with a WARN line, for any other pixel type, INCOMPLETE for a frame shorter
// than its size and type say.
E_FrameConversion Convert2Mat(const MV_FRAME_OUT& frame, cv::Mat& image,
                              E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);

// Fills the caller's image from a frame as Convert2Mat does: one channel, or three planes red, green, blue.
// Frames HALCON cannot take as they lie in the SDK's buffer are converted into scratch first.
E_FrameConversion Convert2HObject(const MV_FRAME_OUT& frame, HalconCpp::HObject& image,
                                  std::vector<uint8_t>& scratch,
                                  E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);

// Exchanges the first and third byte of every three-byte pixel in place; 0x80000004 for a null buffer.
int SwapRedBlue(unsigned char* buffer, uint32_t width, uint32_t height);
