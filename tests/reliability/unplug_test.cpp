// SPDX-License-Identifier: Apache-2.0
// Cameras that disappear while acquiring, also while another thread's capture waits for a frame: every
// request then fails as the SDK reports it (the Galaxy captures with -97987), disconnecting releases the
// camera and every frame buffer, and once the camera is plugged in again the same serial connects and
// delivers frames.

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

namespace {

using OrvaneEmu::E_Sdk;
using OrvaneEmu::E_Transport;

constexpr int32_t SLOT = 6;
constexpr int64_t MVS_GONE = static_cast<int32_t>(MV_E_HANDLE);  // the device behind the handle vanished
// Long enough that a capture which misses the unplug outlasts the suite's time-out instead of ending on
// its own: the capture below can only return because the camera went away.
constexpr double WAIT_FOREVER_SCALE = 1000.0;
constexpr auto UNPLUG_DELAY = std::chrono::milliseconds(20);  // lets the capture get into its wait
constexpr auto GIVE_UP_AFTER = std::chrono::seconds(30);      // no capture call seen by then: unplug anyway

struct Camera {
    const char* name;
    int32_t type;
    OrvaneEmu::DeviceConfig config;
    const char* captureCall;  // the SDK call in which a capture waits
};

const Camera CAMERAS[] = {
    {"MVS GigE Mono8", TYPE_MVS,
     BenchCamera(E_Sdk::MVS, "REL-MVS-GONE", OrvaneEmu::PIXEL_MONO8, {SMALL_WIDTH, SMALL_HEIGHT},
                 E_Transport::GIGE),
     "MV_CC_GetImageBuffer"},
    {"Galaxy GigE Mono8", TYPE_GALAXY,
     BenchCamera(E_Sdk::GALAXY, "REL-GX-GONE", OrvaneEmu::PIXEL_MONO8, {SMALL_WIDTH, SMALL_HEIGHT},
                 E_Transport::GIGE),
     "IGXStream::GetImage"},
    {"Galaxy USB BayerRG8 colour", TYPE_GALAXY,
     BenchCamera(E_Sdk::GALAXY, "REL-GX-GONE-C", OrvaneEmu::PIXEL_BAYER_RG8), "IGXStream::GetImage"},
};

// Names the camera in test listings instead of dumping its bytes.
void PrintTo(const Camera& camera, std::ostream* out) { *out << camera.name; }

class UnplugTest : public GrabberTest, public ::testing::WithParamInterface<Camera> {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        OrvaneEmu::AddDevice(GetParam().config);
    }

    const std::string& serial() const { return GetParam().config.m_strSerial; }
    bool isMvs() const { return GetParam().type == TYPE_MVS; }

    // Connects the camera, starts it on the software trigger and takes one frame.
    void connectAndGrab() {
        std::string sn = serial();
        ASSERT_EQ(m_pGrabber->connectCam(SLOT, sn, GetParam().type), 0);
        m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
        ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
        cv::Mat image;
        ASSERT_EQ(m_pGrabber->getOneImage(SLOT, image), 0);
        ASSERT_TRUE(OrvaneEmu::IsAcquiring(serial()));
    }

    // Disconnecting releases everything; plugged in again, the camera connects and delivers.
    void expectReleasedAndBackAfterPlugging() {
        EXPECT_EQ(Attempt([&] { return m_pGrabber->disconnectCam(SLOT); }), Outcome::result(0));
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
        ASSERT_TRUE(OrvaneEmu::Plug(serial()));
        expectDeliversAFrame(SLOT, serial(), GetParam().type);
    }
};

TEST_P(UnplugTest, EveryRequestAfterTheCameraVanishedFailsAsTheSdkSaysAndDisconnectingReleasesIt) {
    connectAndGrab();
    ASSERT_TRUE(OrvaneEmu::Unplug(serial()));

    cv::Mat mat;
    HalconCpp::HObject object;
    // The MVS SDK answers a vanished device with its handle error; the Galaxy SDK raises "offline", which
    // the captures turn into -97987 and the other requests let through to the host.
    const Outcome mvsGone = Outcome::result(MVS_GONE);
    const Outcome galaxyOffline = Outcome::thrown(GX_STATUS_OFFLINE);
    const Outcome galaxyCapture = Outcome::result(CAPTURE_FAILED);
    struct Request {
        const char* name;
        std::function<int64_t()> call;
        Outcome mvs;
        Outcome galaxy;
    } const requests[] = {
        {"softTriggerOnce", [&] { return m_pGrabber->softTriggerOnce(SLOT); }, mvsGone, galaxyOffline},
        {"getOneImage(cv::Mat)", [&] { return m_pGrabber->getOneImage(SLOT, mat); }, mvsGone, galaxyCapture},
        {"getOneImage(HObject)", [&] { return m_pGrabber->getOneImage(SLOT, object); }, mvsGone,
         galaxyCapture},
        // The Galaxy adapter fires its software trigger first, outside the capture's handler.
        {"takeSingleImage(cv::Mat)", [&] { return m_pGrabber->takeSingleImage(SLOT, mat); }, mvsGone,
         galaxyOffline},
        {"takeSingleImage(HObject)", [&] { return m_pGrabber->takeSingleImage(SLOT, object); }, mvsGone,
         galaxyOffline},
        {"stopGrabbing", [&] { return m_pGrabber->stopGrabbing(SLOT); }, mvsGone, galaxyOffline},
        {"startGrabbing", [&] { return m_pGrabber->startGrabbing(SLOT); }, mvsGone, galaxyOffline},
    };
    for (const Request& request : requests) {
        SCOPED_TRACE(request.name);
        mat = SentinelImage();
        object = HalconCpp::HObject();
        Outcome outcome;
        {
            StdoutCapture quiet;
            outcome = Attempt(request.call);
        }
        EXPECT_EQ(outcome, isMvs() ? request.mvs : request.galaxy);
        EXPECT_TRUE(IsSentinel(mat));
        EXPECT_FALSE(object.IsInitialized());
    }
    EXPECT_FALSE(OrvaneEmu::Plug(serial() + "-UNKNOWN"));
    expectReleasedAndBackAfterPlugging();
}

TEST_P(UnplugTest, ACaptureWaitingOnAnotherThreadEndsWhenTheCameraVanishes) {
    connectAndGrab();
    OrvaneEmu::SetTimeScale(WAIT_FOREVER_SCALE);
    OrvaneEmu::ClearJournal();
    const std::string waitingCall = GetParam().captureCall;
    std::thread unplugger([&] {
        // Once the capture has entered the SDK, pull the camera out from under it. Should the call never
        // show, the camera goes all the same, so that the test fails instead of waiting for ever.
        const auto giveUp = std::chrono::steady_clock::now() + GIVE_UP_AFTER;
        while ((OrvaneEmu::Journal().empty() || OrvaneEmu::Journal().back().m_strFunction != waitingCall) &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(UNPLUG_DELAY);
        OrvaneEmu::Unplug(serial());
    });
    // The matrix request is the one waiting when the camera goes; the HALCON request follows on the vanished
    // camera and must fail at once, as at this time scale any wait would never end.
    for (bool matrix : {true, false}) {
        cv::Mat mat = SentinelImage();
        HalconCpp::HObject object;
        int32_t result = 0;
        {
            StdoutCapture quiet;
            result = matrix ? m_pGrabber->getOneImage(SLOT, mat) : m_pGrabber->getOneImage(SLOT, object);
        }
        if (matrix) {
            unplugger.join();
        }
        EXPECT_EQ(result, isMvs() ? MVS_GONE : CAPTURE_FAILED) << (matrix ? "cv::Mat" : "HObject");
        EXPECT_TRUE(IsSentinel(mat));
        EXPECT_FALSE(object.IsInitialized());
    }
    OrvaneEmu::SetTimeScale(TIME_SCALE);
    expectReleasedAndBackAfterPlugging();
}

// The camera is back before the host noticed: the old connection stays dead, and disconnecting it must not
// disturb the camera, which connects again as new.
TEST_P(UnplugTest, ACameraPluggedBackBeforeDisconnectingNeedsANewConnection) {
    connectAndGrab();
    ASSERT_TRUE(OrvaneEmu::Unplug(serial()));
    ASSERT_TRUE(OrvaneEmu::Plug(serial()));
    cv::Mat mat = SentinelImage();
    Outcome outcome;
    {
        StdoutCapture quiet;
        outcome = Attempt([&] { return m_pGrabber->getOneImage(SLOT, mat); });
    }
    EXPECT_EQ(outcome, Outcome::result(isMvs() ? MVS_GONE : CAPTURE_FAILED));
    EXPECT_TRUE(IsSentinel(mat));
    EXPECT_EQ(m_pGrabber->disconnectCam(SLOT), 0);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    expectDeliversAFrame(SLOT, serial(), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Cameras, UnplugTest, ::testing::ValuesIn(CAMERAS),
                         [](const ::testing::TestParamInfo<Camera>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

}  // namespace
