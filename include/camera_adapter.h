#pragma once
// The abstract camera that the controller drives every slot through, the trigger enumerations that cross
// it, and the result codes of the library. Adapters are destroyed through their concrete class: this
// interface declares no destructor.

#include <cstdint>

#include <opencv2/core.hpp>

#include "HalconCpp.h"

// The library's own build defines ORVANE_CAMERA_BUILDING and exports; a host including these headers imports.
// Code linked with the library's units directly (the static orvane_core of the tests) defines
// ORVANE_CAMERA_STATIC: there is no DLL to import from.
#if defined(_WIN32)
#if defined(ORVANE_CAMERA_BUILDING)
#define ORVANE_CAMERA_API __declspec(dllexport)
#elif defined(ORVANE_CAMERA_STATIC)
#define ORVANE_CAMERA_API
#else
#define ORVANE_CAMERA_API __declspec(dllimport)
#endif
#else
#define ORVANE_CAMERA_API __attribute__((visibility("default")))
#endif

namespace OrvaneResult {
constexpr int32_t OK = 0;  // success
constexpr int32_t SLOT_UNAVAILABLE =
    -100001;  // slot index outside 0 to 8 or occupied; image request on an empty slot
constexpr int32_t UNKNOWN_CAMERA_TYPE = -97995;  // unknown camera type, or no adapter object could be made
constexpr int32_t NO_DEVICE = -97999;            // device enumeration failed or listed no camera
constexpr int32_t CAPTURE_FAILED = -97987;       // the Galaxy SDK raised an error while a frame was captured
constexpr int32_t FAILED = -1;  // MVS open: no camera has the serial; Galaxy start or trigger: no feature
                                // control; simulated camera: level outside 1 to 10
constexpr int32_t OPEN_FAILED = -2;                   // MVS open: creating or opening the device failed
constexpr int32_t GENICAM_NO_SUCH_SERIAL = -97970;    // GenICam open: cameras listed, none with the serial
constexpr int32_t GENICAM_CONTROL_HELD = -97971;      // GenICam open: another client controls the camera
constexpr int32_t GENICAM_TIMEOUT = -97972;           // GenICam capture: no frame within 1000 ms
constexpr int32_t GENICAM_INCOMPLETE_FRAME = -97973;  // GenICam capture: a frame not received whole
constexpr int32_t GENICAM_UNSUPPORTED_PIXEL_FORMAT = -97974;  // GenICam capture: a pixel format not converted
constexpr int32_t GENICAM_NOT_GRABBING = -97975;  // GenICam capture: no acquisition runs (no startGrabbing)
constexpr int32_t GENICAM_CAMERA_LOST = -97976;   // GenICam: the camera stopped answering (unplugged, gone)
constexpr int32_t GENICAM_NOT_OPEN = -97977;      // GenICam: no camera is open in this adapter
constexpr int32_t GENICAM_FAILED = -97978;  // GenICam: Aravis refused the open, stream, command or setting
// The camera control operations (orvane_camera_control.h), the same for every camera type.
constexpr int32_t FEATURE_UNKNOWN = -97960;  // the camera has no feature of that name
constexpr int32_t FEATURE_KIND_MISMATCH =
    -97961;  // the feature is of another kind (an integer setter on a float)
constexpr int32_t FEATURE_OUT_OF_RANGE =
    -97962;  // a value outside the range or increment, or an unknown entry
constexpr int32_t FEATURE_NOT_WRITABLE = -97963;  // read-only, or locked while grabbing (as Width is)
constexpr int32_t NOT_SUPPORTED = -97964;         // the camera type has no such capability
constexpr int32_t TIMEOUT = -97965;               // no frame within the host's wait
constexpr int32_t INVALID_ARGUMENT = -97966;      // a negative wait or an empty feature name
constexpr int32_t SDK_ERROR = -97967;             // the SDK raised an error the adapter could not name
}  // namespace OrvaneResult

class ORVANE_CAMERA_API CameraAdapter {
  public:
    // Fixed 32-bit types: a host may pass any 32-bit value, and the adapters ignore those they do not know.
    enum E_TRIGGER_MODE : int32_t {
        TRIGGER_MODE_ON = 0,
        TRIGGER_MODE_OFF = 1,
    };

    // There is no enumerator for line 1.
    enum E_TRIGGER_SOURCE : int32_t {
        TRIGGER_SOURCE_SOFTWARE = 0,
        TRIGGER_SOURCE_LINE0 = 1,
        TRIGGER_SOURCE_LINE2 = 2,
        TRIGGER_SOURCE_LINE3 = 3,
    };

    CameraAdapter();
    CameraAdapter(const CameraAdapter& other);
    CameraAdapter(CameraAdapter&& other) noexcept;
    CameraAdapter& operator=(const CameraAdapter& other);
    CameraAdapter& operator=(CameraAdapter&& other) noexcept;

    virtual int64_t openCamera(const char* sn) = 0;
    virtual int64_t setInitParameters() = 0;
    virtual int64_t getOneImage(HalconCpp::HObject& image) = 0;
    virtual int64_t getOneImage(cv::Mat& image) = 0;
    virtual int64_t takeSingleImage(HalconCpp::HObject& image) = 0;
    virtual int64_t takeSingleImage(cv::Mat& image) = 0;
    virtual int64_t closeCamera() = 0;
    virtual int64_t reConnectCam() = 0;
    virtual void clearCameraBuf() = 0;
    virtual int64_t startGrabbing() = 0;
    virtual int64_t stopGrabbing() = 0;
    virtual int64_t softTriggerOnce() = 0;
    virtual double getExposureTime() = 0;
    virtual void setTriggerMode(E_TRIGGER_MODE mode) = 0;
    virtual void setTriggerSource(E_TRIGGER_SOURCE source) = 0;
};
