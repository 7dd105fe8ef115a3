// SPDX-License-Identifier: Apache-2.0
#pragma once
// The camera control an adapter offers beside CameraAdapter's fifteen operations: frames with their
// information and the host's wait, and features by GenICam name. The controller reaches it through the type
// registry (CameraAdapter keeps its slots); a type without it answers NOT_SUPPORTED for features.
//
// The controller calls the operations that do not wait one at a time per camera; frames (getFrame,
// discardFrames) may come from other threads at the same time, as may the adapter's own image requests.
// Every operation never throws, and answers an OrvaneResult code or the camera type's own code for a
// failure the common codes do not name.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "orvane_camera_control.h"
#include "orvane_wait_gate.h"

class CameraControl {
  public:
    // The next frame within timeoutMs (0: only one already waiting; never negative), converted as the
    // adapter's getOneImage converts it, or as the slot's delivery (OrvaneDelivery bits) asks, with its
    // information. TIMEOUT when none came, CANCELLED when the wait gate ended the wait; the image and info
    // are left untouched on every failure.
    virtual int64_t getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs, uint32_t delivery) = 0;
    virtual int64_t getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                             uint32_t delivery) = 0;

    // Drops every frame waiting on the host now without counting it lost, and answers the newest frame id
    // the adapter has seen since the camera opened (taken, dropped or discarded), 0 for none: grabOne
    // delivers only frames above it.
    virtual int64_t discardFrames(uint64_t& newestFrameId) = 0;
    // True when the camera makes a frame only on a software trigger (trigger mode on, source software).
    virtual bool triggeredBySoftware() = 0;
    // The camera's clock now, in the ticks of OrvaneFrameInfo::m_nDeviceTimestamp, where the adapter can
    // latch it; 0 where it cannot. grabOne then also refuses frames stamped before it.
    virtual uint64_t latchDeviceClock() { return 0; }

    virtual int64_t getIntFeature(const std::string& name, int64_t& value) = 0;
    virtual int64_t setIntFeature(const std::string& name, int64_t value) = 0;
    virtual int64_t getFloatFeature(const std::string& name, double& value) = 0;
    virtual int64_t setFloatFeature(const std::string& name, double value) = 0;
    virtual int64_t getEnumFeature(const std::string& name, std::string& entry) = 0;
    virtual int64_t setEnumFeature(const std::string& name, const std::string& entry) = 0;
    virtual int64_t getBoolFeature(const std::string& name, bool& value) = 0;
    virtual int64_t setBoolFeature(const std::string& name, bool value) = 0;
    virtual int64_t executeCommand(const std::string& name) = 0;
    virtual int64_t listFeatures(std::vector<OrvaneFeatureInfo>& features) = 0;

    // The camera's waits for frames: cancelWait and disconnection end them through it.
    WaitGate& waitGate() { return m_objWaitGate; }

  protected:
    // Every wait of the adapter for a frame, its image requests' included, takes its turn here.
    WaitGate m_objWaitGate;

    // Destroyed with its adapter, through the adapter's concrete class.
    ~CameraControl() = default;
};
