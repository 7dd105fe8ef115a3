#pragma once
// SPDX-License-Identifier: Apache-2.0
// What an adapter does not need to write itself: the camera interface's operations a camera may have no
// use for, answered as a camera that accepts them, and the triggered capture as "the next frame"; and the
// feature entries the trigger enumerations stand for. Internal: hosts see CameraAdapter alone. An adapter
// overrides what its camera does.

#include "camera_adapter.h"

class CameraAdapterBase : public CameraAdapter {
  public:
    int64_t setInitParameters() override { return OrvaneResult::OK; }
    // The next frame, as getOneImage takes it; a camera whose capture fires its own trigger overrides these.
    int64_t takeSingleImage(HalconCpp::HObject& image) override { return getOneImage(image); }
    int64_t takeSingleImage(cv::Mat& image) override { return getOneImage(image); }
    int64_t closeCamera() override { return OrvaneResult::OK; }
    int64_t reConnectCam() override { return OrvaneResult::OK; }
    void clearCameraBuf() override {}
    int64_t startGrabbing() override { return OrvaneResult::OK; }
    int64_t stopGrabbing() override { return OrvaneResult::OK; }
    int64_t softTriggerOnce() override { return OrvaneResult::OK; }
    double getExposureTime() override { return 0.0; }
    void setTriggerMode(E_TRIGGER_MODE) override {}
    void setTriggerSource(E_TRIGGER_SOURCE) override {}

  protected:
    // Destroyed through the concrete adapter, as every adapter is.
    ~CameraAdapterBase() = default;
};

namespace OrvaneCore {

// The "TriggerMode" entry a trigger mode sets; null for a value no enumerator names.
inline const char* TriggerModeEntry(CameraAdapter::E_TRIGGER_MODE mode) {
    switch (mode) {
        case CameraAdapter::TRIGGER_MODE_ON:
            return "On";
        case CameraAdapter::TRIGGER_MODE_OFF:
            return "Off";
    }
    return nullptr;
}

// The "TriggerSource" entry a trigger source sets; null for a value no enumerator names.
inline const char* TriggerSourceEntry(CameraAdapter::E_TRIGGER_SOURCE source) {
    switch (source) {
        case CameraAdapter::TRIGGER_SOURCE_SOFTWARE:
            return "Software";
        case CameraAdapter::TRIGGER_SOURCE_LINE0:
            return "Line0";
        case CameraAdapter::TRIGGER_SOURCE_LINE2:
            return "Line2";
        case CameraAdapter::TRIGGER_SOURCE_LINE3:
            return "Line3";
    }
    return nullptr;
}

}  // namespace OrvaneCore
