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
#include "camera_adapter.h"
#include "orvane_camera_control.h"
#include "orvane_result_codes.h"
#include "orvane_wait_gate.h"

class CameraControl {
  public:
    // What a camera answers for what it does not offer: NOT_SUPPORTED, as a type without camera control
    // answers through the controller. An adapter overrides what its camera does.

    // The next frame within timeoutMs (0: only one already waiting; never negative), converted as the
    // adapter's getOneImage converts it, or as the slot's delivery (OrvaneDelivery bits) asks, with its
    // information. TIMEOUT when none came, CANCELLED when the wait gate ended the wait; the image and info
    // are left untouched on every failure.
    virtual int64_t getFrame(cv::Mat&, OrvaneFrameInfo&, int32_t, uint32_t) {
        return OrvaneResult::NOT_SUPPORTED;
    }
    virtual int64_t getFrame(HalconCpp::HObject&, OrvaneFrameInfo&, int32_t, uint32_t) {
        return OrvaneResult::NOT_SUPPORTED;
    }

    // Drops every frame waiting on the host now without counting it lost, and answers the newest frame id
    // the adapter has seen since the camera opened (taken, dropped or discarded), 0 for none: grabOne
    // delivers only frames above it.
    virtual int64_t discardFrames(uint64_t&) { return OrvaneResult::NOT_SUPPORTED; }
    // True when the camera makes a frame only on a software trigger (trigger mode on, source software).
    virtual bool triggeredBySoftware() { return false; }
    // The camera's clock now, in the ticks of OrvaneFrameInfo::m_nDeviceTimestamp, where the adapter can
    // latch it; 0 where it cannot. grabOne then also refuses frames stamped before it.
    virtual uint64_t latchDeviceClock() { return 0; }

    virtual int64_t getIntFeature(const std::string&, int64_t&) { return OrvaneResult::NOT_SUPPORTED; }
    virtual int64_t setIntFeature(const std::string&, int64_t) { return OrvaneResult::NOT_SUPPORTED; }
    virtual int64_t getFloatFeature(const std::string&, double&) { return OrvaneResult::NOT_SUPPORTED; }
    virtual int64_t setFloatFeature(const std::string&, double) { return OrvaneResult::NOT_SUPPORTED; }
    virtual int64_t getEnumFeature(const std::string&, std::string&) { return OrvaneResult::NOT_SUPPORTED; }
    virtual int64_t setEnumFeature(const std::string&, const std::string&) {
        return OrvaneResult::NOT_SUPPORTED;
    }
    virtual int64_t getBoolFeature(const std::string&, bool&) { return OrvaneResult::NOT_SUPPORTED; }
    virtual int64_t setBoolFeature(const std::string&, bool) { return OrvaneResult::NOT_SUPPORTED; }
    virtual int64_t executeCommand(const std::string&) { return OrvaneResult::NOT_SUPPORTED; }
    virtual int64_t listFeatures(std::vector<OrvaneFeatureInfo>&) { return OrvaneResult::NOT_SUPPORTED; }

    // The camera's waits for frames: cancelWait and disconnection end them through it.
    WaitGate& waitGate() { return m_objWaitGate; }

  protected:
    // Every wait of the adapter for a frame, its image requests' included, takes its turn here.
    WaitGate m_objWaitGate;

    // Destroyed with its adapter, through the adapter's concrete class.
    ~CameraControl() = default;
};
