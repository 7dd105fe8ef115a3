#pragma once
// The camera adapter for cameras reached through the MVS camera SDK (camera type 0), the device-handle
// owner MvsDevice through which every SDK call passes, and the frame conversions into cv::Mat and
// HalconCpp::HObject.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "camera_adapter.h"

// Owns one SDK device handle; each operation forwards to one SDK function and answers its code.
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
    int setIntValue(const char* feature, int64_t value);
    int setEnumValue(const char* feature, unsigned int value);
    int executeCommand(const char* feature);
    int getFloatValue(const char* feature, MVCC_FLOATVALUE* value);
    int getOptimalPacketSize(unsigned int* size);

  private:
    void* m_hDevice;
};

class CameraHaiKangImp final : public CameraAdapter {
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
    // Takes the next frame, converts it with convert and hands the buffer back on every path.
    template <typename Image, typename Convert>
    int64_t captureInto(Image& image, Convert convert);

    std::atomic<bool> m_bDeviceOpened{false};
    std::atomic<bool> m_bGrabbing{false};
    MvsDevice m_mvsDevice;
};

// Fills the caller's matrix from a Mono8 or RGB8 frame (RGB8 becomes blue, green, red), in the matrix's
// own buffer when it alone owns one of that shape, else in a recycled one; false, with a WARN line and the
// matrix untouched, for any other pixel type.
bool Convert2Mat(const MV_FRAME_OUT& frame, cv::Mat& image);

// Fills the caller's image from a Mono8 frame (one channel) or an RGB8 frame (three channels, red first);
// false, with a WARN line and the image untouched, for any other pixel type.
bool Convert2HObject(const MV_FRAME_OUT& frame, HalconCpp::HObject& image);

// Exchanges the first and third byte of every three-byte pixel in place; 0x80000004 for a null buffer.
int SwapRedBlue(unsigned char* buffer, uint32_t width, uint32_t height);
