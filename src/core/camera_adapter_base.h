#pragma once
// SPDX-License-Identifier: Apache-2.0
// What an adapter does not need to write itself: the camera interface's operations a camera may have no
// use for, answered as a camera that accepts them, and the triggered capture as "the next frame". Internal:
// hosts see CameraAdapter alone. An adapter overrides what its camera does.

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
