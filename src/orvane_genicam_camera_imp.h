#pragma once
// The camera adapter for GenICam cameras (GigE Vision and USB3 Vision) reached through Aravis (camera type
// 4), with owners for Aravis's objects. The adapter starts no thread and converts frames on the calling
// thread; Aravis itself receives a stream's packets, and watches a GigE Vision camera's heartbeat, on
// threads of its own, as a vendor's camera SDK does.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "camera_adapter.h"

// Aravis's object types, declared as its headers declare them, so that including this header does not
// bring Aravis's and GLib's headers into the controller.
typedef struct _ArvCamera ArvCamera;
typedef struct _ArvStream ArvStream;
typedef struct _ArvBuffer ArvBuffer;

// Drops one reference of an Aravis object (every Aravis object is a GObject).
struct ArvObjectUnref {
    void operator()(void* object) const;
};
using ArvCameraPtr = std::unique_ptr<ArvCamera, ArvObjectUnref>;
using ArvStreamPtr = std::unique_ptr<ArvStream, ArvObjectUnref>;

// One image as a GenICam camera delivered it: pixel format (PFNC), size, padding after each row, payload.
struct GenICamImage {
    uint32_t m_nPixelFormat;
    int m_nWidth;
    int m_nHeight;
    int m_nRowPadding;
    const void* m_pData;
    size_t m_nSize;
};

// Converts one delivered image into the host's matrix or HALCON image, as a capture does once a complete
// buffer arrived (HALCON frames that need a conversion first go through scratch). OK, or the code of a frame
// not delivered, with the image untouched: a pixel format the adapter does not convert, or a payload shorter
// than the camera's own size and padding say.
int64_t ConvertGenICamImage(const GenICamImage& received, cv::Mat& image);
int64_t ConvertGenICamImage(const GenICamImage& received, HalconCpp::HObject& image,
                            std::vector<uint8_t>& scratch);

class CameraGenICamImp final : public CameraAdapter {
  public:
    // Buffers a stream holds while grabbing: frames beyond them wait in the camera or are dropped by Aravis.
    static constexpr int STREAM_BUFFER_COUNT = 8;

    CameraGenICamImp();
    ~CameraGenICamImp();
    CameraGenICamImp(const CameraGenICamImp&) = delete;
    CameraGenICamImp& operator=(const CameraGenICamImp&) = delete;

    // Appends the serial numbers of the GigE Vision and USB3 Vision cameras that Aravis sees now.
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

    // The open stream, or null: tests read its statistics through Aravis.
    ArvStream* stream() const { return m_pStream.get(); }

  private:
    int64_t openLocked(const char* sn);
    // Takes the next buffer, converts it with convert and pushes it back to the stream on every path.
    template <typename Image, typename Convert>
    int64_t captureInto(Image& image, Convert convert);
    // Aravis's heartbeat thread calls this when the camera stopped answering.
    static void onControlLost(void* device, void* self);

    std::atomic<bool> m_bCameraLost{false};
    unsigned long m_nControlLostHandler = 0;
    ArvCameraPtr m_pCamera;
    ArvStreamPtr m_pStream;
    // Red-first or 8-bit pixels for HALCON frames that need a conversion first; kept to spare allocations.
    std::vector<uint8_t> m_halconScratch;
};
