// SPDX-License-Identifier: Apache-2.0
#pragma once
// A camera on the software trigger, driven through an adapter: opened, given its first configuration,
// switched to the software trigger and started; then each frame is triggered and taken. The controller's
// slots have the same helpers in GrabberTest (bench_fixture.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_adapter.h"
#include "emu_bench.h"
#include "orvane_gx_camera_imp.h"
#include "orvane_mvs_camera_imp.h"

// Opens and configures the camera (the configuration can be left out), starts it on the software trigger
// and clears the journal, so that a test sees its own calls only.
inline void StartOnSoftwareTrigger(CameraAdapter& camera, const std::string& serial, bool configure = true) {
    ASSERT_EQ(camera.openCamera(serial.c_str()), 0);
    if (configure) {
        ASSERT_EQ(camera.setInitParameters(), 0);
    }
    camera.setTriggerSource(CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    ASSERT_EQ(camera.startGrabbing(), 0);
    OrvaneEmu::ClearJournal();
}

// The given bytes become the camera's next frame, and the camera is triggered to send it.
inline void SendFrame(CameraAdapter& camera, const std::string& serial, uint32_t format, uint32_t width,
                      uint32_t height, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(OrvaneEmu::QueueFrameBytes(serial, format, width, height, bytes));
    ASSERT_EQ(camera.softTriggerOnce(), 0);
}

// Triggers one frame and takes it into the image.
template <typename Image>
int64_t TriggerAndTake(CameraAdapter& camera, Image& image) {
    const int64_t triggered = camera.softTriggerOnce();
    return triggered != 0 ? triggered : camera.getOneImage(image);
}

// An adapter of either SDK, closed before it is destroyed, as the controller does with every adapter. The
// camera interface has no virtual destructor: each adapter is deleted as its own class.
struct ClosingDelete {
    void (*m_pDestroy)(CameraAdapter*) = nullptr;
    void operator()(CameraAdapter* camera) const {
        camera->closeCamera();
        m_pDestroy(camera);
    }
};
using AdapterPtr = std::unique_ptr<CameraAdapter, ClosingDelete>;

template <typename Adapter>
void DestroyAs(CameraAdapter* camera) {
    delete static_cast<Adapter*>(camera);
}

inline AdapterPtr MakeAdapter(OrvaneEmu::E_Sdk sdk) {
    if (sdk == OrvaneEmu::E_Sdk::MVS) {
        return AdapterPtr(new CameraHaiKangImp(), ClosingDelete{DestroyAs<CameraHaiKangImp>});
    }
    return AdapterPtr(new CameraDahengImp(), ClosingDelete{DestroyAs<CameraDahengImp>});
}
