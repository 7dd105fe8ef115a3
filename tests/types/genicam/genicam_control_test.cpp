// SPDX-License-Identifier: Apache-2.0
// Camera control on type 4 through the controller, against Aravis's fake GigE Vision cameras: features of
// every kind with their errors, the listing, frames with their ids, time stamps and lost count, the host's
// waits and the calls that run beside them, grabOne after stale frames and across the camera's 16-bit id
// wrap, and the latched camera clock.

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "camera_genicam_imp.h"
#include "frame_accounting.h"
#include "genicam_bench.h"
#include "halcon_image.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_frame_lending.h"

using namespace OrvaneCore;

namespace {

using genicam_bench::CameraAddress;
using genicam_bench::ExpectedMat;
using genicam_bench::FakeGvCamera;
using Clock = std::chrono::steady_clock;

constexpr int32_t GENICAM = CtrlFrameGrabber::CAMERA_TYPE_GENICAM;
constexpr int WIDTH = 64;
constexpr int HEIGHT = 16;
constexpr const char* SERIAL = "GC-CTRL";

uint64_t SteadyNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

uint64_t WallNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Slot 0 connected to a fake camera that describes itself with the controlled camera's GenICam file.
class GenICamControl : public ::testing::Test {
  protected:
    void SetUp() override {
        GENICAM_REQUIRE_NAMESPACE();
        m_pCamera = std::make_unique<FakeGvCamera>(CameraAddress(0), SERIAL,
                                                   genicam_bench::ControlledCameraGenicam());
        ASSERT_TRUE(m_pCamera->running());
        m_pGrabber = CtrlFrameGrabber::getInstance();
        std::string sn = SERIAL;
        ASSERT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
        m_pCamera->setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    }
    void TearDown() override {
        if (m_pGrabber != nullptr) {
            m_pGrabber->disconnectALL();
            CtrlFrameGrabber::releaseInstance();
        }
        m_pCamera.reset();
    }

    void grabSoftwareTriggered() {
        m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    }

    // Fires one software trigger and waits until the camera made its frame.
    void triggerAndWait() {
        const uint32_t before = m_pCamera->lastSeed();
        ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (m_pCamera->lastSeed() == before && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_NE(m_pCamera->lastSeed(), before) << "the camera made no frame";
        // The frame's packets are on their way; give them the time a loopback needs.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::unique_ptr<FakeGvCamera> m_pCamera;
    CtrlFrameGrabber* m_pGrabber = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// Features

TEST_F(GenICamControl, FeaturesOfEveryKindWithTheirErrors) {
    struct Case {
        const char* pWhat;
        int32_t (*pCall)(CtrlFrameGrabber&);
        int32_t nExpected;
    };
    // Each row touches the camera through one operation; the bench checks what reached the camera below.
    const Case cases[] = {
        {"int Width=128", [](CtrlFrameGrabber& g) { return g.setIntFeature(0, "Width", 128); },
         OrvaneResult::OK},
        {"int Width above its maximum", [](CtrlFrameGrabber& g) { return g.setIntFeature(0, "Width", 4096); },
         OrvaneResult::FEATURE_OUT_OF_RANGE},
        {"int Width below its minimum", [](CtrlFrameGrabber& g) { return g.setIntFeature(0, "Width", 0); },
         OrvaneResult::FEATURE_OUT_OF_RANGE},
        {"int read-only SensorWidth",
         [](CtrlFrameGrabber& g) { return g.setIntFeature(0, "SensorWidth", 100); },
         OrvaneResult::FEATURE_NOT_WRITABLE},
        {"int setter on a float",
         [](CtrlFrameGrabber& g) { return g.setIntFeature(0, "ExposureTimeAbs", 100); },
         OrvaneResult::FEATURE_KIND_MISMATCH},
        {"int setter on an enumeration",
         [](CtrlFrameGrabber& g) { return g.setIntFeature(0, "PixelFormat", ARV_PIXEL_FORMAT_MONO_16); },
         OrvaneResult::FEATURE_KIND_MISMATCH},
        {"int unknown name", [](CtrlFrameGrabber& g) { return g.setIntFeature(0, "NoSuchFeature", 1); },
         OrvaneResult::FEATURE_UNKNOWN},
        {"float ExposureTimeAbs=20000",
         [](CtrlFrameGrabber& g) { return g.setFloatFeature(0, "ExposureTimeAbs", 20000.0); },
         OrvaneResult::OK},
        {"float below its minimum",
         [](CtrlFrameGrabber& g) { return g.setFloatFeature(0, "ExposureTimeAbs", 1.0); },
         OrvaneResult::FEATURE_OUT_OF_RANGE},
        {"float not a number",
         [](CtrlFrameGrabber& g) {
             return g.setFloatFeature(0, "ExposureTimeAbs", std::numeric_limits<double>::quiet_NaN());
         },
         OrvaneResult::FEATURE_OUT_OF_RANGE},
        {"float setter on an integer",
         [](CtrlFrameGrabber& g) { return g.setFloatFeature(0, "Width", 64.0); },
         OrvaneResult::FEATURE_KIND_MISMATCH},
        {"enum PixelFormat=Mono16",
         [](CtrlFrameGrabber& g) { return g.setEnumFeature(0, "PixelFormat", "Mono16"); }, OrvaneResult::OK},
        {"enum unknown entry",
         [](CtrlFrameGrabber& g) { return g.setEnumFeature(0, "PixelFormat", "Mono77"); },
         OrvaneResult::FEATURE_OUT_OF_RANGE},
        {"enum setter on an integer",
         [](CtrlFrameGrabber& g) { return g.setEnumFeature(0, "Width", "Mono8"); },
         OrvaneResult::FEATURE_KIND_MISMATCH},
        {"bool TestBoolean=true",
         [](CtrlFrameGrabber& g) { return g.setBoolFeature(0, "TestBoolean", true); }, OrvaneResult::OK},
        {"bool setter on an enumeration",
         [](CtrlFrameGrabber& g) { return g.setBoolFeature(0, "TriggerMode", true); },
         OrvaneResult::FEATURE_KIND_MISMATCH},
        {"command on an integer", [](CtrlFrameGrabber& g) { return g.executeCommand(0, "Width"); },
         OrvaneResult::FEATURE_KIND_MISMATCH},
        {"command on a string", [](CtrlFrameGrabber& g) { return g.executeCommand(0, "DeviceVendorName"); },
         OrvaneResult::FEATURE_KIND_MISMATCH},
        {"command unknown name", [](CtrlFrameGrabber& g) { return g.executeCommand(0, "NoSuchCommand"); },
         OrvaneResult::FEATURE_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        EXPECT_EQ(c.pCall(*m_pGrabber), c.nExpected);
    }
    // What the camera holds: the accepted values, nothing of the refused ones.
    EXPECT_EQ(m_pCamera->readRegister(ARV_FAKE_CAMERA_REGISTER_WIDTH), 128u);
    EXPECT_EQ(m_pCamera->readRegister(ARV_FAKE_CAMERA_REGISTER_SENSOR_WIDTH), 2048u);
    EXPECT_EQ(m_pCamera->readRegister(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US), 20000u);
    EXPECT_EQ(m_pCamera->readRegister(ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT), ARV_PIXEL_FORMAT_MONO_16);
    EXPECT_EQ(m_pCamera->readRegister(ARV_FAKE_CAMERA_REGISTER_TEST), 321u);  // TestBoolean's on value

    // Getters read what the camera holds, and leave the value alone when they fail.
    int64_t width = 0;
    EXPECT_EQ(m_pGrabber->getIntFeature(0, "Width", width), OrvaneResult::OK);
    EXPECT_EQ(width, 128);
    double exposure = 0.0;
    EXPECT_EQ(m_pGrabber->getFloatFeature(0, "ExposureTimeAbs", exposure), OrvaneResult::OK);
    EXPECT_DOUBLE_EQ(exposure, 20000.0);
    std::string format;
    EXPECT_EQ(m_pGrabber->getEnumFeature(0, "PixelFormat", format), OrvaneResult::OK);
    EXPECT_EQ(format, "Mono16");
    bool flag = false;
    EXPECT_EQ(m_pGrabber->getBoolFeature(0, "TestBoolean", flag), OrvaneResult::OK);
    EXPECT_TRUE(flag);
    double untouched = -1.0;
    EXPECT_EQ(m_pGrabber->getFloatFeature(0, "Width", untouched), OrvaneResult::FEATURE_KIND_MISMATCH);
    EXPECT_EQ(m_pGrabber->getIntFeature(0, "TriggerSoftware", width), OrvaneResult::FEATURE_KIND_MISMATCH);
    EXPECT_EQ(m_pGrabber->getEnumFeature(0, "NoSuchFeature", format), OrvaneResult::FEATURE_UNKNOWN);
    EXPECT_EQ(untouched, -1.0);
    EXPECT_EQ(width, 128);
    EXPECT_EQ(format, "Mono16");
}

TEST_F(GenICamControl, SizeIsLockedWhileGrabbingAndCommandsRun) {
    grabSoftwareTriggered();
    EXPECT_EQ(m_pGrabber->setIntFeature(0, "Width", 32), OrvaneResult::FEATURE_NOT_WRITABLE);
    EXPECT_EQ(m_pGrabber->setIntFeature(0, "Height", 8), OrvaneResult::FEATURE_NOT_WRITABLE);
    EXPECT_EQ(m_pCamera->readRegister(ARV_FAKE_CAMERA_REGISTER_WIDTH), static_cast<uint32_t>(WIDTH));
    // Not locked by the camera's file: the exposure changes during acquisition.
    EXPECT_EQ(m_pGrabber->setFloatFeature(0, "ExposureTimeAbs", 15000.0), OrvaneResult::OK);

    // TriggerSoftware by name makes a frame as softTriggerOnce does.
    const uint32_t seed = m_pCamera->lastSeed() + 1;
    ASSERT_EQ(m_pGrabber->executeCommand(0, "TriggerSoftware"), OrvaneResult::OK);
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(m_pGrabber->getOneImage(0, image, info, 1000), OrvaneResult::OK);
    EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, seed, WIDTH, HEIGHT), cv::NORM_INF), 0.0);

    m_pGrabber->stopGrabbing(0);
    EXPECT_EQ(m_pGrabber->setIntFeature(0, "Width", 32), OrvaneResult::OK);
    EXPECT_EQ(m_pCamera->readRegister(ARV_FAKE_CAMERA_REGISTER_WIDTH), 32u);
}

TEST_F(GenICamControl, ListingDescribesEveryFeatureUnderRootOnce) {
    std::vector<OrvaneFeatureInfo> features;
    ASSERT_EQ(m_pGrabber->listFeatures(0, features), OrvaneResult::OK);
    std::map<std::string, OrvaneFeatureInfo> byName;
    for (const OrvaneFeatureInfo& feature : features) {
        EXPECT_TRUE(byName.emplace(feature.m_strName, feature).second) << feature.m_strName << " twice";
    }
    // Categories, strings and registers are not features a host sets.
    for (const char* absent : {"Root", "ImageFormatControl", "DeviceVendorName", "WidthRegister"}) {
        EXPECT_EQ(byName.count(absent), 0u) << absent;
    }
    struct Expected {
        const char* pName;
        E_OrvaneFeatureKind eKind;
        bool bReadable;
        bool bWritable;
        double dMinimum;
        double dMaximum;
        double dIncrement;
    };
    const Expected expected[] = {
        {"Width", E_OrvaneFeatureKind::INTEGER, true, true, 1, 2048, 1},
        {"SensorWidth", E_OrvaneFeatureKind::INTEGER, true, false, 0, 0, 0},
        {"ExposureTimeAbs", E_OrvaneFeatureKind::FLOAT, true, true, 10, 10000000, 0},
        {"PixelFormat", E_OrvaneFeatureKind::ENUMERATION, true, true, 0, 0, 0},
        {"TestBoolean", E_OrvaneFeatureKind::BOOLEAN, true, true, 0, 0, 0},
        {"TriggerSoftware", E_OrvaneFeatureKind::COMMAND, false, true, 0, 0, 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.pName);
        ASSERT_EQ(byName.count(e.pName), 1u);
        const OrvaneFeatureInfo& feature = byName[e.pName];
        EXPECT_EQ(feature.m_eKind, e.eKind);
        EXPECT_EQ(feature.m_bReadable, e.bReadable);
        EXPECT_EQ(feature.m_bWritable, e.bWritable);
        if (e.dMaximum != 0) {
            EXPECT_EQ(feature.m_dMinimum, e.dMinimum);
            EXPECT_EQ(feature.m_dMaximum, e.dMaximum);
            EXPECT_EQ(feature.m_dIncrement, e.dIncrement);
        }
    }
    const std::vector<std::string>& entries = byName["PixelFormat"].m_vecEntries;
    EXPECT_EQ(
        std::set<std::string>(entries.begin(), entries.end()),
        (std::set<std::string>{"Mono8", "Mono16", "BayerGR8", "BayerRG8", "BayerGB8", "BayerBG8", "RGB8"}));
    EXPECT_EQ(entries.size(), 7u);

    // While grabbing, the locked size is listed as not writable now.
    grabSoftwareTriggered();
    ASSERT_EQ(m_pGrabber->listFeatures(0, features), OrvaneResult::OK);
    for (const OrvaneFeatureInfo& feature : features) {
        if (feature.m_strName == "Width" || feature.m_strName == "Height") {
            EXPECT_FALSE(feature.m_bWritable) << feature.m_strName;
        }
    }
}

TEST_F(GenICamControl, ClosedOrEmptySlotAnswersWithoutTouchingAnything) {
    int64_t value = 7;
    std::vector<OrvaneFeatureInfo> features(1);
    EXPECT_EQ(m_pGrabber->getIntFeature(3, "Width", value), OrvaneResult::SLOT_UNAVAILABLE);
    CameraGenICamImp closed;
    EXPECT_EQ(closed.getIntFeature("Width", value), OrvaneResult::GENICAM_NOT_OPEN);
    EXPECT_EQ(closed.executeCommand("TriggerSoftware"), OrvaneResult::GENICAM_NOT_OPEN);
    EXPECT_EQ(closed.listFeatures(features), OrvaneResult::GENICAM_NOT_OPEN);
    uint64_t newest = 9;
    EXPECT_EQ(closed.discardFrames(newest), OrvaneResult::GENICAM_NOT_OPEN);
    EXPECT_FALSE(closed.triggeredBySoftware());
    EXPECT_EQ(closed.latchDeviceClock(), 0u);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(features.size(), 1u);
    EXPECT_EQ(newest, 9u);
}

// ---------------------------------------------------------------------------------------------------
// Frames

TEST_F(GenICamControl, FramesCarryIdsTimeStampsAndTheirFormat) {
    grabSoftwareTriggered();
    uint64_t previousId = 0;
    uint64_t previousStamp = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint64_t before = SteadyNs();
        triggerAndWait();
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(m_pGrabber->getOneImage(0, image, info, 1000), OrvaneResult::OK);
        EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, m_pCamera->lastSeed(), WIDTH, HEIGHT),
                           cv::NORM_INF),
                  0.0);
        if (i > 0) {
            EXPECT_EQ(info.m_nFrameId, previousId + 1);
            EXPECT_GT(info.m_nDeviceTimestamp, previousStamp);
        }
        EXPECT_GE(info.m_nHostTimestampNs, before);
        EXPECT_LE(info.m_nHostTimestampNs, SteadyNs());
        EXPECT_EQ(info.m_nLostFrames, 0u);
        EXPECT_EQ(info.m_nWidth, WIDTH);
        EXPECT_EQ(info.m_nHeight, HEIGHT);
        EXPECT_EQ(info.m_nPixelFormat, 0x01080001u);
        previousId = info.m_nFrameId;
        previousStamp = info.m_nDeviceTimestamp;
    }

    // The same for a HALCON image.
    triggerAndWait();
    HalconCpp::HObject halcon;
    OrvaneFrameInfo info;
    ASSERT_EQ(m_pGrabber->getOneImage(0, halcon, info, 1000), OrvaneResult::OK);
    EXPECT_EQ(SizeOf(halcon), cv::Size(WIDTH, HEIGHT));
    EXPECT_EQ(info.m_nFrameId, previousId + 1);
}

// ---------------------------------------------------------------------------------------------------
// Lent frames

TEST_F(GenICamControl, ALentBufferOutlivesItsStreamAndCameraAndTheLimitCopiesTheRest) {
    ASSERT_EQ(m_pGrabber->setFrameDelivery(0, OrvaneDelivery::LENT), OrvaneResult::OK);
    grabSoftwareTriggered();
    const size_t limit = LendingLimitFor(CameraGenICamImp::STREAM_BUFFER_COUNT);
    std::vector<cv::Mat> held;
    std::vector<uint32_t> seeds;
    OrvaneFrameInfo info;
    for (size_t i = 0; i < limit + 2; ++i) {
        SCOPED_TRACE(i);
        triggerAndWait();
        cv::Mat image;
        ASSERT_EQ(m_pGrabber->getOneImage(0, image, info, 1000), OrvaneResult::OK);
        EXPECT_EQ(info.m_bLent, i < limit) << "frames beyond the limit are copied";
        EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, m_pCamera->lastSeed(), WIDTH, HEIGHT),
                           cv::NORM_INF),
                  0.0);
        if (info.m_bLent) {
            held.push_back(image);
            seeds.push_back(m_pCamera->lastSeed());
        }
    }
    ASSERT_EQ(held.size(), limit);
    held.erase(held.begin());
    seeds.erase(seeds.begin());
    triggerAndWait();
    cv::Mat again;
    ASSERT_EQ(m_pGrabber->getOneImage(0, again, info, 1000), OrvaneResult::OK);
    EXPECT_TRUE(info.m_bLent) << "a buffer handed back lets the slot lend again";
    held.push_back(std::move(again));
    seeds.push_back(m_pCamera->lastSeed());

    // An RGB8 frame is reordered blue first: copied.
    m_pGrabber->stopGrabbing(0);
    m_pCamera->setFormat(ARV_PIXEL_FORMAT_RGB_8_PACKED, WIDTH, HEIGHT);
    ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    triggerAndWait();
    cv::Mat colour;
    ASSERT_EQ(m_pGrabber->getOneImage(0, colour, info, 1000), OrvaneResult::OK);
    EXPECT_FALSE(info.m_bLent);
    EXPECT_EQ(colour.type(), CV_8UC3);

    // Stopping ends the stream that lent them, disconnecting and releasing end the camera: the frames stay.
    m_pGrabber->stopGrabbing(0);
    m_pGrabber->disconnectCam(0);
    CtrlFrameGrabber::releaseInstance();
    m_pGrabber = nullptr;
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(
            cv::norm(held[i], ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, seeds[i], WIDTH, HEIGHT), cv::NORM_INF),
            0.0)
            << "held frame " << i;
    }
    EXPECT_EQ(LentFramesOutstanding(), held.size());
    std::thread([frames = std::move(held)]() mutable { frames.clear(); }).join();
    EXPECT_EQ(LentFramesOutstanding(), 0u);
}

TEST_F(GenICamControl, WaitsAreTheHostsAndFailuresLeaveImageAndInfo) {
    grabSoftwareTriggered();
    cv::Mat image(4, 4, CV_8UC1, cv::Scalar(9));
    const cv::Mat before = image;
    OrvaneFrameInfo info;
    info.m_nFrameId = 77;
    for (int32_t waitMs : {0, 200, 1500}) {
        SCOPED_TRACE(waitMs);
        const auto start = Clock::now();
        EXPECT_EQ(m_pGrabber->getOneImage(0, image, info, waitMs), OrvaneResult::TIMEOUT);
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(waitMs));
        EXPECT_LT(waited, std::chrono::milliseconds(waitMs + 500));
        EXPECT_EQ(image.data, before.data);
        EXPECT_EQ(info.m_nFrameId, 77u);
    }
    EXPECT_EQ(m_pGrabber->getOneImage(0, image, info, -1), OrvaneResult::INVALID_ARGUMENT);

    // A frame already waiting comes with a zero wait.
    triggerAndWait();
    EXPECT_EQ(m_pGrabber->getOneImage(0, image, info, 0), OrvaneResult::OK);
    EXPECT_NE(info.m_nFrameId, 77u);

    m_pGrabber->stopGrabbing(0);
    EXPECT_EQ(m_pGrabber->getOneImage(0, image, info, 100), OrvaneResult::GENICAM_NOT_GRABBING);
}

// A long wait holds nothing: from another thread a trigger, a feature write, a stop, a disconnection or
// cancelWait proceeds at once, and the waiter answers what the call says.
TEST_F(GenICamControl, CallsFromAnotherThreadRunBesideAWaitAndEndItAsTheySay) {
    constexpr int32_t LONG_WAIT_MS = 3000;
    enum class E_Other { TRIGGER, FEATURE_WRITE, STOP, DISCONNECT, CANCEL };
    const struct {
        const char* m_pName;
        E_Other m_eOther;
        int32_t m_nAnswer;
    } cases[] = {
        {"software trigger", E_Other::TRIGGER, OrvaneResult::OK},
        {"feature write", E_Other::FEATURE_WRITE, OrvaneResult::OK},
        {"stopGrabbing", E_Other::STOP, OrvaneResult::NOT_GRABBING},
        {"disconnectCam", E_Other::DISCONNECT, OrvaneResult::NOT_GRABBING},
        {"cancelWait", E_Other::CANCEL, OrvaneResult::CANCELLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_pName);
        std::string sn = SERIAL;
        if (m_pGrabber->getType(0) != GENICAM) {
            ASSERT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
        }
        grabSoftwareTriggered();
        cv::Mat image;
        OrvaneFrameInfo info;
        std::atomic<bool> waiting{true};
        std::future<int32_t> waiter = std::async(std::launch::async, [&] {
            const int32_t result = m_pGrabber->getOneImage(0, image, info, LONG_WAIT_MS);
            waiting = false;
            return result;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(waiting);
        switch (c.m_eOther) {
            case E_Other::TRIGGER:
                EXPECT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
                break;
            case E_Other::FEATURE_WRITE:
                EXPECT_EQ(m_pGrabber->setFloatFeature(0, "ExposureTimeAbs", 20000.0), OrvaneResult::OK);
                EXPECT_TRUE(waiting) << "the write waited for the wait";
                EXPECT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
                break;
            case E_Other::STOP:
                EXPECT_EQ(m_pGrabber->stopGrabbing(0), OrvaneResult::OK);
                break;
            case E_Other::DISCONNECT:
                EXPECT_EQ(m_pGrabber->disconnectCam(0), OrvaneResult::OK);
                EXPECT_EQ(m_pGrabber->getType(0), 0);
                break;
            case E_Other::CANCEL:
                EXPECT_EQ(m_pGrabber->cancelWait(0), OrvaneResult::OK);
                break;
        }
        EXPECT_EQ(waiter.get(), c.m_nAnswer);
        EXPECT_EQ(image.empty(), c.m_nAnswer != OrvaneResult::OK);
        m_pGrabber->stopGrabbing(0);
    }
}

TEST_F(GenICamControl, GrabOneNeverReturnsAFrameMadeBeforeIt) {
    grabSoftwareTriggered();
    // Three frames wait on the host, unasked for.
    for (int i = 0; i < 3; ++i) {
        triggerAndWait();
    }
    const uint32_t stale = m_pCamera->lastSeed();
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(m_pGrabber->grabOne(0, image, info, 1000), OrvaneResult::OK);
    EXPECT_EQ(m_pCamera->lastSeed(), stale + 1);
    EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, stale + 1, WIDTH, HEIGHT), cv::NORM_INF),
              0.0);
    // The discarded frames were the host's choice, not losses.
    EXPECT_EQ(info.m_nLostFrames, 0u);
    const uint64_t grabbed = info.m_nFrameId;

    // Nothing waits: the next grab is again the next frame.
    ASSERT_EQ(m_pGrabber->grabOne(0, image, info, 1000), OrvaneResult::OK);
    EXPECT_EQ(info.m_nFrameId, grabbed + 1);

    // Triggered by a line that never fires: nothing comes, within the host's wait.
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_LINE0);
    EXPECT_EQ(m_pGrabber->grabOne(0, image, info, 300), OrvaneResult::TIMEOUT);
}

// The fake camera's 16-bit block ids start near their end and wrap from 65535 to 1 within seconds: ids
// on the count go on increasing, gaps are the frames lost, and grabOne still takes the next frame.
TEST_F(GenICamControl, FrameIdsGoOnIncreasingAcrossTheBlockIdWrap) {
    ASSERT_EQ(m_pGrabber->setFloatFeature(0, "AcquisitionFrameRate", 400.0), OrvaneResult::OK);
    m_pGrabber->setTriggerMode(0, CameraAdapter::TRIGGER_MODE_OFF);
    ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    uint64_t previous = 0;
    uint64_t gaps = 0;
    OrvaneFrameInfo info;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (info.m_nFrameId <= 65535 + 50 && Clock::now() < deadline) {
        cv::Mat image;
        const int32_t result = m_pGrabber->getOneImage(0, image, info, 1000);
        ASSERT_EQ(result, OrvaneResult::OK);
        if (previous != 0) {
            ASSERT_GT(info.m_nFrameId, previous);
            gaps += info.m_nFrameId - previous - 1;
        }
        previous = info.m_nFrameId;
    }
    ASSERT_GT(info.m_nFrameId, 65535u + 50) << "the block ids did not wrap";
    EXPECT_EQ(info.m_nLostFrames, gaps);

    m_pGrabber->setTriggerMode(0, CameraAdapter::TRIGGER_MODE_ON);
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    cv::Mat image;
    ASSERT_EQ(m_pGrabber->grabOne(0, image, info, 1000), OrvaneResult::OK);
    EXPECT_GT(info.m_nFrameId, previous);
}

TEST_F(GenICamControl, FramesDroppedForWantOfBuffersAreCountedLost) {
    grabSoftwareTriggered();
    constexpr int EXTRA = 4;
    const uint32_t firstSeed = m_pCamera->lastSeed() + 1;
    for (int i = 0; i < CameraGenICamImp::STREAM_BUFFER_COUNT + EXTRA; ++i) {
        triggerAndWait();
    }
    cv::Mat image;
    OrvaneFrameInfo info;
    int delivered = 0;
    while (m_pGrabber->getOneImage(0, image, info, 0) == OrvaneResult::OK) {
        ++delivered;
    }
    EXPECT_EQ(delivered, CameraGenICamImp::STREAM_BUFFER_COUNT);
    // The lost frames show once a frame after them is taken.
    triggerAndWait();
    ASSERT_EQ(m_pGrabber->getOneImage(0, image, info, 1000), OrvaneResult::OK);
    const uint32_t made = m_pCamera->lastSeed() - firstSeed + 1;
    EXPECT_EQ(info.m_nLostFrames, made - delivered - 1);
    EXPECT_EQ(info.m_nLostFrames, static_cast<uint64_t>(EXTRA));

    // A new acquisition counts afresh.
    m_pGrabber->stopGrabbing(0);
    ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    triggerAndWait();
    ASSERT_EQ(m_pGrabber->getOneImage(0, image, info, 1000), OrvaneResult::OK);
    EXPECT_EQ(info.m_nLostFrames, 0u);
}

TEST_F(GenICamControl, StreamBuffersHoldAQuarterSecondAtTheFrameRate) {
    struct Case {
        double dRate;
        int nWidth;
        int nHeight;
        int nBuffers;
    };
    const Case cases[] = {
        {25.0, WIDTH, HEIGHT, CameraGenICamImp::STREAM_BUFFER_COUNT},  // 6.25 frames: the minimum
        {400.0, WIDTH, HEIGHT, 100},
        {1000.0, 2048, 2048, 64},  // 250 frames of 4 MiB: 256 MiB of them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dRate);
        ASSERT_EQ(m_pGrabber->setFloatFeature(0, "AcquisitionFrameRate", c.dRate), OrvaneResult::OK);
        m_pCamera->setFormat(ARV_PIXEL_FORMAT_MONO_8, c.nWidth, c.nHeight);
        CameraGenICamImp adapter;
        m_pGrabber->disconnectCam(0);
        ASSERT_EQ(adapter.openCamera(SERIAL), OrvaneResult::OK);
        ASSERT_EQ(adapter.startGrabbing(), OrvaneResult::OK);
        int input = 0;
        int output = 0;
        arv_stream_get_n_buffers(adapter.stream(), &input, &output);
        EXPECT_EQ(input + output, c.nBuffers);
        adapter.closeCamera();
        std::string sn = SERIAL;
        ASSERT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    }
}

// Aravis's stream receive threads running in this process.
int StreamThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "arv_gv_stream" ? 1 : 0;
    }
    return count;
}

// A camera that never answers AcquisitionStart: the start fails, and nothing of it stays (no stream, no
// receive thread, the size unlocked); once it answers, the next start grabs.
TEST_F(GenICamControl, AStartTheCameraRefusesLeavesNothingRunning) {
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    {
        genicam_bench::GvcpBlock refused(genicam_bench::GvcpBlock::WRITE_REGISTER,
                                         ARV_FAKE_CAMERA_REGISTER_ACQUISITION, 1);
        ASSERT_TRUE(refused.ok()) << "nftables could not drop AcquisitionStart";
        EXPECT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::GENICAM_FAILED);
    }
    EXPECT_EQ(StreamThreads(), 0);
    cv::Mat image;
    EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::GENICAM_NOT_GRABBING);
    EXPECT_EQ(m_pGrabber->setIntFeature(0, "Width", WIDTH), OrvaneResult::OK);
    ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    EXPECT_EQ(StreamThreads(), 1);
    OrvaneFrameInfo info;
    EXPECT_EQ(m_pGrabber->grabOne(0, image, info, 1000), OrvaneResult::OK);
}

// A second startGrabbing while grabbing keeps the running stream: a frame waiting in it is still there.
TEST_F(GenICamControl, StartingAgainKeepsTheRunningStream) {
    grabSoftwareTriggered();
    triggerAndWait();
    const uint32_t waiting = m_pCamera->lastSeed();
    EXPECT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    EXPECT_EQ(StreamThreads(), 1);
    cv::Mat image;
    ASSERT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::OK);
    EXPECT_EQ(genicam_bench::Pattern::SeedOfMono8(image), waiting & 0xFFu);
    // Stopped and started again: a fresh stream that grabs.
    m_pGrabber->stopGrabbing(0);
    EXPECT_EQ(StreamThreads(), 0);
    ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    OrvaneFrameInfo info;
    EXPECT_EQ(m_pGrabber->grabOne(0, image, info, 1000), OrvaneResult::OK);
}

// The camera's TimestampLatchValue holds what the test wrote: a clock latched past every frame makes
// grabOne refuse them all; one latched before the trigger lets the next frame through.
TEST_F(GenICamControl, GrabOneRefusesFramesStampedBeforeTheLatchedClock) {
    grabSoftwareTriggered();
    cv::Mat image;
    OrvaneFrameInfo info;
    m_pCamera->writeRegister64(genicam_bench::LATCH_VALUE_REGISTER, WallNs() + 3600 * 1000000000ull);
    EXPECT_EQ(m_pGrabber->grabOne(0, image, info, 500), OrvaneResult::TIMEOUT);

    const uint64_t latched = WallNs() - 1000000;
    m_pCamera->writeRegister64(genicam_bench::LATCH_VALUE_REGISTER, latched);
    ASSERT_EQ(m_pGrabber->grabOne(0, image, info, 1000), OrvaneResult::OK);
    EXPECT_GE(info.m_nDeviceTimestamp, latched);
}

// One frame held back beyond the host's wait, as a stream delayed once: it arrives after the request gave up
// and must never pass for a later trigger's frame, neither to grabOne (the camera has no latch here: the
// adapter reads its clock from the frames) nor to a host that clears the buffer before it triggers.
TEST_F(GenICamControl, AFrameLateBeyondTheWaitIsNeverALaterTriggersFrame) {
    grabSoftwareTriggered();
    cv::Mat image;
    OrvaneFrameInfo info;
    // The latch holds no value here, so the camera clock is read from the frames' stamps; it is known only
    // once their span shows its rate through the arrival jitter of a loaded machine.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(m_pGrabber->grabOne(0, image, info, 1000), OrvaneResult::OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    constexpr int LATE_MS = 1300;
    m_pCamera->delayFrame(m_pCamera->lastSeed() + 1, LATE_MS);
    EXPECT_EQ(m_pGrabber->grabOne(0, image, info, 1000), OrvaneResult::TIMEOUT);
    const uint32_t late = m_pCamera->lastSeed();
    ASSERT_EQ(m_pGrabber->grabOne(0, image, info, 2000), OrvaneResult::OK);
    EXPECT_EQ(genicam_bench::Pattern::SeedOfMono8(image), (late + 1) & 0xFFu) << "the late frame came back";

    // The specified requests: the host clears what waits, then triggers.
    m_pCamera->delayFrame(m_pCamera->lastSeed() + 1, LATE_MS);
    ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
    EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::GENICAM_TIMEOUT);
    m_pCamera->waitForDelayedFrame();
    const uint32_t cleared = m_pCamera->lastSeed();
    m_pGrabber->clearCameraBuf(0);
    ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
    ASSERT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::OK);
    EXPECT_EQ(genicam_bench::Pattern::SeedOfMono8(image), (cleared + 1) & 0xFFu)
        << "the cleared frame came back";
}

// A frame still in flight when the host clears (held up beyond the request's wait) arrives after the clear.
// The clear latches the camera's clock (the test sets the latch to the camera's clock then: the fake
// camera's clock is the host's wall clock), so that frame shows as older and the request after the next
// trigger takes that trigger's frame, round after round. A clock reset after a clear lets new frames through.
TEST_F(GenICamControl, ClearingLatchesTheClockSoAFrameInFlightIsNeverTheNextTriggersFrame) {
    grabSoftwareTriggered();
    cv::Mat image;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m_pCamera->delayFrame(m_pCamera->lastSeed() + 1, 1300);
        ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
        EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::GENICAM_TIMEOUT);
        const uint32_t inFlight = m_pCamera->lastSeed();
        m_pCamera->writeRegister(genicam_bench::LATCH_COMMAND_REGISTER, 0);
        m_pCamera->writeRegister64(genicam_bench::LATCH_VALUE_REGISTER, WallNs());
        m_pGrabber->clearCameraBuf(0);
        EXPECT_EQ(m_pCamera->readRegister(genicam_bench::LATCH_COMMAND_REGISTER), 1u)
            << "the clear latched nothing";
        ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
        ASSERT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::OK);
        EXPECT_EQ(genicam_bench::Pattern::SeedOfMono8(image), (inFlight + 1) & 0xFFu)
            << "the frame in flight came as the trigger's";
    }

    // The camera's clock set back after the clear: it stamps new frames before the latched time.
    m_pCamera->writeRegister64(genicam_bench::LATCH_VALUE_REGISTER, WallNs() + 3600 * 1000000000ull);
    m_pGrabber->clearCameraBuf(0);
    ASSERT_EQ(m_pGrabber->executeCommand(0, "TimestampReset"), OrvaneResult::OK);
    const uint32_t seed = m_pCamera->lastSeed() + 1;
    ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
    ASSERT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::OK);
    EXPECT_EQ(genicam_bench::Pattern::SeedOfMono8(image), seed & 0xFFu);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The camera clock read from frames, for cameras without a latch (the shared frame accounting's).

TEST(GenICamCameraClock, ReadsEarlyNeverLateAndOnlyAClockThatRunsAtTheHostsRate) {
    constexpr uint64_t MS = 1000000;
    constexpr uint64_t OFFSET = 5000 * MS;  // the camera's clock is 5 s behind the host's
    struct Case {
        const char* pWhat;
        std::vector<std::pair<uint64_t, uint64_t>> samples;  // device ns, host ns
        uint64_t nAt;
        uint64_t nExpected;  // 0: no estimate
    };
    const Case cases[] = {
        {"no samples", {}, 100000 * MS, 0},
        {"one sample", {{1000 * MS, 1000 * MS + OFFSET}}, 2000 * MS + OFFSET, 0},
        // Frames 3 and 1 ms on their way: the quicker one sets the clock; 20 ms margin plus 200 ppm of the
        // 97 ms since the oldest sample.
        {"latency varies",
         {{1000 * MS, 1003 * MS + OFFSET}, {1040 * MS, 1041 * MS + OFFSET}},
         1100 * MS + OFFSET,
         1099 * MS - 20 * MS - 19400},
        {"samples closer than 20 ms tell no rate",
         {{1000 * MS, 1001 * MS}, {1010 * MS, 1011 * MS}},
         2000 * MS,
         0},
        {"time stamps in microseconds are no nanosecond clock",
         {{1000000, 1000 * MS}, {1100000, 1100 * MS}},
         1200 * MS,
         0},
        {"a clock 3 % fast is refused", {{1000 * MS, 1000 * MS}, {1515 * MS, 1500 * MS}}, 1600 * MS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        FrameAccounting clock;
        for (const auto& sample : c.samples) {
            clock.sampleClock(sample.first, sample.second);
        }
        EXPECT_EQ(clock.cameraClockBefore(c.nAt), c.nExpected);
    }
    // Old samples widen the margin by the drift they may carry: an hour later, 720 ms more.
    FrameAccounting clock;
    clock.sampleClock(1000 * MS, 1001 * MS);
    clock.sampleClock(1100 * MS, 1101 * MS);
    const uint64_t hour = 3600000 * MS;
    EXPECT_EQ(clock.cameraClockBefore(1101 * MS + hour),
              1100 * MS + hour - 20 * MS - (hour + 100 * MS) / 5000);
}

// ---------------------------------------------------------------------------------------------------
// GenICam frame ids on the shared frame accounting: ids as a camera sends them (GigE Vision block ids or
// 64-bit ids), and what the adapter makes of each: a frame not newer is passed over, a newer one taken.

TEST(GenICamFrameIds, IdsOnOneIncreasingCount) {
    struct Step {
        uint64_t nReceived;
        bool bRestart;  // an acquisition starts before this frame
        bool bPlaced;   // delivered as a new frame
        uint64_t nId;   // its id on the count
        uint64_t nSkipped;
    };
    struct Case {
        const char* pWhat;
        bool bWrapping;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"16-bit ids wrap from 65535 to 1",
         true,
         {{65534, true, true, 65534, 0},
          {65535, false, true, 65535, 0},
          {1, false, true, 65536, 0},
          {3, false, true, 65538, 1}}},
        {"a gap across the wrap is the frames lost",
         true,
         {{65530, true, true, 65530, 0}, {2, false, true, 65537, 6}}},
        {"duplicates, replays and latecomers are not placed",
         true,
         {{100, true, true, 100, 0},
          {100, false, false, 0, 0},
          {99, false, false, 0, 0},
          {101, false, true, 101, 0},
          {60000, false, false, 0, 0}}},
        {"a restarted count goes on from the newest",
         true,
         {{500, true, true, 500, 0},
          {501, false, true, 501, 0},
          {1, true, true, 502, 0},
          {2, false, true, 503, 0}}},
        {"ids that go on across acquisitions keep their steps, without counting the gap lost",
         true,
         {{10, true, true, 10, 0}, {20, true, true, 20, 0}, {21, false, true, 21, 0}}},
        {"64-bit ids never wrap; a first id 0 starts the count at 1",
         false,
         {{0, true, true, 1, 0},
          {1, false, true, 2, 0},
          {70000, false, true, 70001, 69998},
          {69999, false, false, 0, 0},
          {70001, false, true, 70002, 0}}},
        {"an id fewer than half the ids ahead is newer, one half of them ahead or more is older",
         true,
         {{100, true, true, 100, 0},
          {32867, false, true, 32867, 32766},
          {100, false, false, 0, 0},
          {99, false, true, 65634, 32766}}},
        {"GigE Vision extended ids beyond 16 bits compare as numbers",
         true,
         {{65535, true, true, 65535, 0}, {65536, false, true, 65536, 0}, {3, false, false, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        FrameAccounting order;
        order.open(c.bWrapping ? E_FrameCounter::GVSP_BLOCK_ID : E_FrameCounter::BITS_64);
        EXPECT_EQ(order.newest(), 0u);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.nReceived);
            if (step.bRestart) {
                order.startAcquisition();
            }
            const uint64_t lostBefore = order.lost();
            ASSERT_EQ(order.newer(step.nReceived), step.bPlaced);
            if (step.bPlaced) {
                EXPECT_EQ(order.take(step.nReceived), step.nId);
                EXPECT_EQ(order.lost() - lostBefore, step.nSkipped);
                EXPECT_EQ(order.newest(), step.nId);
            }
        }
    }
}
