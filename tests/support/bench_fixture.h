// SPDX-License-Identifier: Apache-2.0
#pragma once
// Fixtures on the emulated bench: every test starts from the default bench with short waits and an empty
// journal, and ends with no frame buffer still lent, no device still open, no Galaxy device or stream
// left to its destructor to close, and no handle or stream closed under another thread's call. GrabberTest
// drives the controller over that bench.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "bench_camera.h"
#include "emu_bench.h"
#include "host_outcome.h"
#include "journal.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

class BenchTest : public ::testing::Test {
  protected:
    static constexpr double TIME_SCALE = 0.01;  // a 1000 ms time-out lasts 10 ms

    void SetUp() override {
        OrvaneEmu::UseDefaultBench();
        OrvaneEmu::SetTimeScale(TIME_SCALE);
        OrvaneEmu::ClearJournal();
    }

    void TearDown() override {
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u) << "a frame buffer was never handed back";
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u) << "a camera was left open";
        EXPECT_EQ(OrvaneEmu::RuleBreaches(), std::vector<std::string>{})
            << "a handle or stream was closed while another thread's call was inside it";
        if (!m_bDestroysOpenObjects) {
            EXPECT_EQ(Calls({"IGXDevice::~IGXDevice", "IGXStream::~IGXStream"}), std::vector<std::string>{})
                << "a Galaxy device or stream was destroyed without Close";
        }
        OrvaneEmu::UseDefaultBench();
    }

    // An empty bench, still with short waits.
    static void UseEmptyBench() {
        OrvaneEmu::ResetBench();
        OrvaneEmu::SetTimeScale(TIME_SCALE);
    }

    // Set by suites that drop open Galaxy objects on purpose, to see their destructors close them.
    bool m_bDestroysOpenObjects = false;
};

// The controller over the bench: its instance is released at the end, before the bench's own checks.
class GrabberTest : public BenchTest {
  protected:
    void TearDown() override {
        CtrlFrameGrabber::releaseInstance();
        BenchTest::TearDown();
    }

    // Connects the camera into the slot and starts it on the software trigger. What connecting prints (a
    // camera that refuses Mono8 warns) is kept from the test's output.
    void connectOnSoftwareTrigger(int32_t slot, const std::string& serial, int32_t type) {
        std::string sn = serial;
        Outcome connected;
        {
            StdoutCapture quiet;
            connected = Attempt([&] { return m_pGrabber->connectCam(slot, sn, type); });
        }
        ASSERT_EQ(connected, Outcome::result(0)) << serial << " into slot " << slot;
        m_pGrabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(Attempt([&] { return m_pGrabber->startGrabbing(slot); }), Outcome::result(0));
    }

    // Triggers one frame in the slot and takes it into the image.
    template <typename Image>
    int32_t triggerAndTake(int32_t slot, Image& image) {
        StdoutCapture quiet;  // image requests log every call
        const int32_t triggered = m_pGrabber->softTriggerOnce(slot);
        return triggered != 0 ? triggered : m_pGrabber->getOneImage(slot, image);
    }

    // Whether the slot holds a camera: an occupied slot refuses a simulated camera, an empty one takes it
    // and is emptied again.
    bool slotOccupied(int32_t index) {
        std::string serial = "PROBE";
        StdoutCapture quiet;  // the refusal is logged
        if (m_pGrabber->connectCam(index, serial, TYPE_SIMULATED) == SLOT_UNAVAILABLE) {
            return true;
        }
        m_pGrabber->disconnectCam(index);
        return false;
    }

    // Connects the camera, starts it on the software trigger, takes one frame of the given size and
    // disconnects it again, releasing the camera and every frame buffer.
    void expectDeliversAFrame(int32_t index, const std::string& serial, int32_t type,
                              cv::Size size = {SMALL_WIDTH, SMALL_HEIGHT}) {
        ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(index, serial, type));
        cv::Mat image;
        EXPECT_EQ(triggerAndTake(index, image), 0);
        EXPECT_EQ(image.size(), size);
        EXPECT_EQ(m_pGrabber->disconnectCam(index), 0);
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    }

    CtrlFrameGrabber* m_pGrabber = CtrlFrameGrabber::getInstance();
};
