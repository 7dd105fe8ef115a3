// SPDX-License-Identifier: Apache-2.0
#pragma once
// The abstract camera that the controller drives every slot through, the trigger enumerations that cross
// it, and the result codes of the library. Adapters are destroyed through their concrete class: this
// interface declares no destructor.

#include <cstdint>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "orvane_result_codes.h"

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
#define ORVANE_RESULT_CONSTANT(name, value, meaning) constexpr int32_t name = value;
ORVANE_RESULT_CODES(ORVANE_RESULT_CONSTANT)
#undef ORVANE_RESULT_CONSTANT

// One code as the list gives it.
struct Code {
    int32_t m_nValue;
    const char* m_pName;     // the constant's name, "FEATURE_UNKNOWN"
    const char* m_pMeaning;  // what it tells a host
};

// Every code, in the list's order.
inline constexpr Code CODES[] = {
#define ORVANE_RESULT_ROW(name, value, meaning) {value, #name, meaning},
    ORVANE_RESULT_CODES(ORVANE_RESULT_ROW)
#undef ORVANE_RESULT_ROW
};

// The code's row, or null for a code of a camera SDK's own (an MVS status, say).
inline const Code* Find(int32_t value) {
    for (const Code& code : CODES) {
        if (code.m_nValue == value) {
            return &code;
        }
    }
    return nullptr;
}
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
