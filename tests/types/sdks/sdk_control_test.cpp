// SPDX-License-Identifier: Apache-2.0
// The camera control a host reaches through the controller, one table run over a camera of each SDK: the
// features listed with their kinds and access, their ranges and entries, every kind read and set with its
// refusals, the region locked while grabbing, frame ids, lost frames and time stamps, the picture
// following exposure, gain and region, and a camera unplugged under the controller, which answers each
// SDK's own code. What only one SDK does (its SDK calls, its codes from the node map or its exceptions,
// its waits) stays in its own suite.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "MvCameraControl.h"
#include "bench_camera.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "host_outcome.h"
#include "orvane_camera_control.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

namespace {

using OrvaneEmu::E_Sdk;

constexpr int32_t SLOT = 0;
constexpr int32_t WAIT_MS = 1000;  // the host's wait where its length does not matter

// A small Mono8 USB camera of one SDK, connected into slot 0 of the controller.
struct SdkCamera {
    const char* m_pName;
    E_Sdk m_eSdk;
    int32_t m_nType;
    const char* m_pSerial;
    int32_t m_nUnplugged;  // what the SDK answers for a camera gone from the bus: the two differ
};

void PrintTo(const SdkCamera& camera, std::ostream* out) { *out << camera.m_pName; }

const SdkCamera SDK_CAMERAS[] = {
    {"Mvs", E_Sdk::MVS, TYPE_MVS, "MVS-CTRL", static_cast<int32_t>(MV_E_HANDLE)},
    {"Galaxy", E_Sdk::GALAXY, TYPE_GALAXY, "GX-CTRL-0001", GX_STATUS_OFFLINE},
};

std::string Text(int64_t value) { return std::to_string(value); }
std::string Text(bool value) { return value ? "true" : "false"; }
std::string Text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

const OrvaneFeatureInfo* Find(const std::vector<OrvaneFeatureInfo>& features, const std::string& name) {
    for (const OrvaneFeatureInfo& feature : features) {
        if (feature.m_strName == name) {
            return &feature;
        }
    }
    return nullptr;
}

bool Lists(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// The camera of the SDK in slot 0, connected (and so given its first configuration) on the software
// trigger, not yet grabbing.
class SdkCameraFixture : public GrabberTest {
  protected:
    void connect(const SdkCamera& camera) {
        m_pCamera = &camera;
        AddBenchCamera(camera.m_eSdk, camera.m_pSerial);
        ASSERT_NO_FATAL_FAILURE(connectIdle());
    }

    // The camera again, its queue holding that many frames.
    void reconnectWithQueue(size_t capacity) {
        {
            StdoutCapture quiet;
            ASSERT_EQ(m_pGrabber->disconnectCam(SLOT), 0);
        }
        OrvaneEmu::RemoveDevice(m_pCamera->m_pSerial);
        OrvaneEmu::DeviceConfig config = BenchCamera(m_pCamera->m_eSdk, m_pCamera->m_pSerial);
        config.m_nQueueCapacity = capacity;
        OrvaneEmu::AddDevice(config);
        ASSERT_NO_FATAL_FAILURE(connectIdle());
    }

    void connectIdle() {
        std::string serial = m_pCamera->m_pSerial;
        StdoutCapture quiet;
        ASSERT_EQ(Attempt([&] { return m_pGrabber->connectCam(SLOT, serial, m_pCamera->m_nType); }),
                  Outcome::result(0));
        m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        OrvaneEmu::ClearJournal();
    }

    void start() {
        StdoutCapture quiet;
        ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
    }

    void stop() {
        StdoutCapture quiet;
        ASSERT_EQ(m_pGrabber->stopGrabbing(SLOT), 0);
    }

    void trigger(int times = 1) {
        StdoutCapture quiet;
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
        }
    }

    int32_t take(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs = WAIT_MS) {
        return m_pGrabber->getOneImage(SLOT, image, info, timeoutMs);
    }

    std::vector<OrvaneFeatureInfo> features() {
        std::vector<OrvaneFeatureInfo> listed;
        EXPECT_EQ(m_pGrabber->listFeatures(SLOT, listed), 0);
        return listed;
    }

    const SdkCamera* m_pCamera = nullptr;
};

class SdkControlTest : public SdkCameraFixture, public ::testing::WithParamInterface<SdkCamera> {
  protected:
    void SetUp() override {
        SdkCameraFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(connect(GetParam()));
    }
};

std::string SdkName(const ::testing::TestParamInfo<SdkCamera>& info) { return info.param.m_pName; }

// ---------------------------------------------------------------------------------------------------
// The features listed, each with its kind and access

struct KindCase {
    const char* m_pName;
    E_OrvaneFeatureKind m_eKind;
    bool m_bReadable;
    bool m_bWritable;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.m_pName; }

const KindCase KIND_CASES[] = {
    {"Width", E_OrvaneFeatureKind::INTEGER, true, true},
    {"Height", E_OrvaneFeatureKind::INTEGER, true, true},
    {"OffsetX", E_OrvaneFeatureKind::INTEGER, true, true},
    {"OffsetY", E_OrvaneFeatureKind::INTEGER, true, true},
    {"WidthMax", E_OrvaneFeatureKind::INTEGER, true, false},
    {"HeightMax", E_OrvaneFeatureKind::INTEGER, true, false},
    {"TimestampLatchValue", E_OrvaneFeatureKind::INTEGER, true, false},
    {"ExposureTime", E_OrvaneFeatureKind::FLOAT, true, true},
    {"Gain", E_OrvaneFeatureKind::FLOAT, true, true},
    {"AcquisitionFrameRate", E_OrvaneFeatureKind::FLOAT, true, true},
    {"DeviceTemperature", E_OrvaneFeatureKind::FLOAT, true, false},
    {"PixelFormat", E_OrvaneFeatureKind::ENUMERATION, true, true},
    {"TriggerMode", E_OrvaneFeatureKind::ENUMERATION, true, true},
    {"TriggerSource", E_OrvaneFeatureKind::ENUMERATION, true, true},
    {"AcquisitionFrameRateEnable", E_OrvaneFeatureKind::BOOLEAN, true, true},
    {"TriggerSoftware", E_OrvaneFeatureKind::COMMAND, false, true},
    {"UserSetLoad", E_OrvaneFeatureKind::COMMAND, false, true},
    {"TimestampLatch", E_OrvaneFeatureKind::COMMAND, false, true},
};

class FeatureKindTest : public SdkCameraFixture,
                        public ::testing::WithParamInterface<std::tuple<SdkCamera, KindCase>> {
  protected:
    void SetUp() override {
        SdkCameraFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(connect(std::get<0>(GetParam())));
    }
};

TEST_P(FeatureKindTest, IsListedWithItsKindAndAccess) {
    const KindCase& c = std::get<1>(GetParam());
    const std::vector<OrvaneFeatureInfo> listed = features();
    const OrvaneFeatureInfo* feature = Find(listed, c.m_pName);
    ASSERT_NE(feature, nullptr);
    EXPECT_EQ(feature->m_eKind, c.m_eKind);
    EXPECT_EQ(feature->m_bReadable, c.m_bReadable);
    EXPECT_EQ(feature->m_bWritable, c.m_bWritable);
}

INSTANTIATE_TEST_SUITE_P(StandardFeatures, FeatureKindTest,
                         ::testing::Combine(::testing::ValuesIn(SDK_CAMERAS),
                                            ::testing::ValuesIn(KIND_CASES)),
                         [](const ::testing::TestParamInfo<std::tuple<SdkCamera, KindCase>>& info) {
                             return std::string(std::get<0>(info.param).m_pName) + "_" +
                                    std::get<1>(info.param).m_pName;
                         });

// ---------------------------------------------------------------------------------------------------
// Ranges, increments and entries

// The list gives each feature's range, increment and entries, and they are the ones the setters keep; the
// camera's optional features are listed only where it has them, and an unplugged camera lists nothing.
TEST_P(SdkControlTest, ListFeaturesGivesRangesAndEntriesTheSettersKeep) {
    std::vector<OrvaneFeatureInfo> listed = features();
    EXPECT_EQ(Find(listed, "GevSCPSPacketSize"), nullptr);  // a USB camera
    EXPECT_EQ(Find(listed, "BalanceRatio"), nullptr);       // no camera of the bench has it

    const OrvaneFeatureInfo* exposure = Find(listed, "ExposureTime");
    ASSERT_NE(exposure, nullptr);
    EXPECT_LT(exposure->m_dMinimum, 5000.0);
    EXPECT_GT(exposure->m_dMaximum, 5000.0);
    EXPECT_EQ(exposure->m_dIncrement, 0.0);
    EXPECT_EQ(m_pGrabber->setFloatFeature(SLOT, "ExposureTime", exposure->m_dMaximum), 0);
    EXPECT_EQ(m_pGrabber->setFloatFeature(SLOT, "ExposureTime", exposure->m_dMaximum * 2),
              OrvaneResult::FEATURE_OUT_OF_RANGE);

    const OrvaneFeatureInfo* mode = Find(listed, "TriggerMode");
    const OrvaneFeatureInfo* source = Find(listed, "TriggerSource");
    const OrvaneFeatureInfo* format = Find(listed, "PixelFormat");
    ASSERT_TRUE(mode != nullptr && source != nullptr && format != nullptr);
    EXPECT_TRUE(Lists(mode->m_vecEntries, "On"));
    EXPECT_TRUE(Lists(mode->m_vecEntries, "Off"));
    EXPECT_TRUE(Lists(source->m_vecEntries, "Software"));
    EXPECT_EQ(format->m_vecEntries, std::vector<std::string>{"Mono8"});

    const OrvaneFeatureInfo* width = Find(listed, "Width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->m_dMaximum, SMALL_WIDTH);
    EXPECT_GT(width->m_dMinimum, 0.0);
    ASSERT_GE(width->m_dIncrement, 1.0);
    const auto step = static_cast<int64_t>(width->m_dIncrement);
    const auto narrowest = static_cast<int64_t>(width->m_dMinimum);
    EXPECT_EQ(m_pGrabber->setIntFeature(SLOT, "Width", narrowest), 0);
    EXPECT_EQ(m_pGrabber->setIntFeature(SLOT, "Width", narrowest - step), OrvaneResult::FEATURE_OUT_OF_RANGE);
    if (step > 1) {
        EXPECT_EQ(m_pGrabber->setIntFeature(SLOT, "Width", narrowest + 1),
                  OrvaneResult::FEATURE_OUT_OF_RANGE);
    }

    // Unplugged, the camera answers its SDK's code and the host's list stays as it was.
    ASSERT_TRUE(OrvaneEmu::Unplug(m_pCamera->m_pSerial));
    EXPECT_EQ(m_pGrabber->listFeatures(SLOT, listed), m_pCamera->m_nUnplugged);
    EXPECT_NE(Find(listed, "Width"), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Every kind of feature read and set by its GenICam name

using FeatureCall = std::function<int32_t(CtrlFrameGrabber&, std::string&)>;

FeatureCall GetInt(const std::string& name) {
    return [name](CtrlFrameGrabber& g, std::string& read) {
        int64_t value = 0;
        const int32_t result = g.getIntFeature(SLOT, name, value);
        read = Text(value);
        return result;
    };
}

FeatureCall GetFloat(const std::string& name) {
    return [name](CtrlFrameGrabber& g, std::string& read) {
        double value = 0.0;
        const int32_t result = g.getFloatFeature(SLOT, name, value);
        read = Text(value);
        return result;
    };
}

FeatureCall GetEnum(const std::string& name) {
    return [name](CtrlFrameGrabber& g, std::string& read) { return g.getEnumFeature(SLOT, name, read); };
}

FeatureCall GetBool(const std::string& name) {
    return [name](CtrlFrameGrabber& g, std::string& read) {
        bool value = false;
        const int32_t result = g.getBoolFeature(SLOT, name, value);
        read = Text(value);
        return result;
    };
}

FeatureCall SetInt(const std::string& name, int64_t value) {
    return [=](CtrlFrameGrabber& g, std::string&) { return g.setIntFeature(SLOT, name, value); };
}

FeatureCall SetFloat(const std::string& name, double value) {
    return [=](CtrlFrameGrabber& g, std::string&) { return g.setFloatFeature(SLOT, name, value); };
}

FeatureCall SetEnum(const std::string& name, const std::string& entry) {
    return [=](CtrlFrameGrabber& g, std::string&) { return g.setEnumFeature(SLOT, name, entry); };
}

FeatureCall SetBool(const std::string& name, bool value) {
    return [=](CtrlFrameGrabber& g, std::string&) { return g.setBoolFeature(SLOT, name, value); };
}

FeatureCall Execute(const std::string& name) {
    return [=](CtrlFrameGrabber& g, std::string&) { return g.executeCommand(SLOT, name); };
}

struct FeatureCase {
    const char* m_pWhat;
    FeatureCall m_call;
    int32_t m_nResult;
    std::string m_strRead;  // the value a getter reads; empty for a setter or a value not compared
};

// The cases run in order on one idle camera: a case sees what the ones before it set.
TEST_P(SdkControlTest, FeaturesOfEveryKindAnswerWithTheirValuesAndRefusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string unread;
    const FeatureCase cases[] = {
        {"float read", GetFloat("ExposureTime"), 0, "5000"},
        {"float set", SetFloat("ExposureTime", 2500.0), 0, unread},
        {"float read back", GetFloat("ExposureTime"), 0, "2500"},
        {"float below its range", SetFloat("ExposureTime", -1.0), OrvaneResult::FEATURE_OUT_OF_RANGE, unread},
        {"float above its range", SetFloat("Gain", 1000.0), OrvaneResult::FEATURE_OUT_OF_RANGE, unread},
        {"float not a number", SetFloat("Gain", nan), OrvaneResult::FEATURE_OUT_OF_RANGE, unread},
        {"float beyond any float", SetFloat("Gain", 1e300), OrvaneResult::FEATURE_OUT_OF_RANGE, unread},
        {"float not a number, unknown", SetFloat("Nope", nan), OrvaneResult::FEATURE_UNKNOWN, unread},
        {"float unchanged by a refusal", GetFloat("ExposureTime"), 0, "2500"},
        {"float between whole microseconds", SetFloat("ExposureTime", 2500.5), 0, unread},
        {"float between whole microseconds read back", GetFloat("ExposureTime"), 0, "2500.5"},
        {"unknown float", GetFloat("Brightness"), OrvaneResult::FEATURE_UNKNOWN, unread},
        {"read-only float read", GetFloat("DeviceTemperature"), 0, "41.5"},
        {"read-only float set", SetFloat("DeviceTemperature", 30.0), OrvaneResult::FEATURE_NOT_WRITABLE,
         unread},
        {"integer getter on a float", GetInt("ExposureTime"), OrvaneResult::FEATURE_KIND_MISMATCH, unread},
        {"integer setter on a float", SetInt("Gain", 1), OrvaneResult::FEATURE_KIND_MISMATCH, unread},
        {"float setter on an integer", SetFloat("Width", 32.0), OrvaneResult::FEATURE_KIND_MISMATCH, unread},

        {"read-only integer", GetInt("WidthMax"), 0, Text(int64_t{SMALL_WIDTH})},
        {"read-only integer set", SetInt("WidthMax", 16), OrvaneResult::FEATURE_NOT_WRITABLE, unread},
        {"latched clock set", SetInt("TimestampLatchValue", 1), OrvaneResult::FEATURE_NOT_WRITABLE, unread},
        {"integer above its range", SetInt("Width", SMALL_WIDTH + 1), OrvaneResult::FEATURE_OUT_OF_RANGE,
         unread},
        {"integer far outside its range", SetInt("Width", 1 << 20), OrvaneResult::FEATURE_OUT_OF_RANGE,
         unread},
        {"integer read", GetInt("Height"), 0, Text(int64_t{SMALL_HEIGHT})},
        {"integer set", SetInt("Width", SMALL_WIDTH / 2), 0, unread},
        {"integer read back", GetInt("Width"), 0, Text(int64_t{SMALL_WIDTH / 2})},
        {"unknown integer", GetInt("NoSuchFeature"), OrvaneResult::FEATURE_UNKNOWN, unread},
        {"unknown integer set", SetInt("Binning", 2), OrvaneResult::FEATURE_UNKNOWN, unread},
        {"integer getter on a command", GetInt("TriggerSoftware"), OrvaneResult::FEATURE_KIND_MISMATCH,
         unread},
        {"name cut by a NUL", GetInt(std::string("Width\0x", 7)), OrvaneResult::FEATURE_UNKNOWN, unread},

        {"enumeration read", GetEnum("TriggerMode"), 0, "On"},
        {"enumeration set", SetEnum("TriggerSource", "Line2"), 0, unread},
        {"enumeration read back", GetEnum("TriggerSource"), 0, "Line2"},
        {"enumeration set to the software trigger", SetEnum("TriggerSource", "Software"), 0, unread},
        {"enumeration read back as the software trigger", GetEnum("TriggerSource"), 0, "Software"},
        {"enumeration set off", SetEnum("TriggerMode", "Off"), 0, unread},
        {"enumeration read of the format", GetEnum("PixelFormat"), 0, "Mono8"},
        {"unknown entry", SetEnum("TriggerMode", "Sometimes"), OrvaneResult::FEATURE_OUT_OF_RANGE, unread},
        {"entry the camera lacks", SetEnum("PixelFormat", "RGB8"), OrvaneResult::FEATURE_OUT_OF_RANGE,
         unread},
        {"entry cut by a NUL", SetEnum("TriggerMode", std::string("On\0x", 4)),
         OrvaneResult::FEATURE_OUT_OF_RANGE, unread},
        {"enumeration getter on a float", GetEnum("Gain"), OrvaneResult::FEATURE_KIND_MISMATCH, unread},
        {"unknown enumeration set", SetEnum("Nope", "On"), OrvaneResult::FEATURE_UNKNOWN, unread},

        {"boolean read", GetBool("AcquisitionFrameRateEnable"), 0, "true"},
        {"boolean set", SetBool("AcquisitionFrameRateEnable", false), 0, unread},
        {"boolean read back", GetBool("AcquisitionFrameRateEnable"), 0, "false"},
        {"boolean getter on an enumeration", GetBool("TriggerMode"), OrvaneResult::FEATURE_KIND_MISMATCH,
         unread},
        {"unknown boolean set", SetBool("Nope", false), OrvaneResult::FEATURE_UNKNOWN, unread},

        {"command", Execute("TimestampLatch"), 0, unread},
        {"command on a float", Execute("ExposureTime"), OrvaneResult::FEATURE_KIND_MISMATCH, unread},
        {"command on an integer", Execute("Width"), OrvaneResult::FEATURE_KIND_MISMATCH, unread},
        {"unknown command", Execute("SelfDestruct"), OrvaneResult::FEATURE_UNKNOWN, unread},

        // The user set brings back the power-up values.
        {"user set", Execute("UserSetLoad"), 0, unread},
        {"power-up exposure", GetFloat("ExposureTime"), 0, "5000"},
        {"power-up width", GetInt("Width"), 0, Text(int64_t{SMALL_WIDTH})},
        {"power-up boolean", GetBool("AcquisitionFrameRateEnable"), 0, "true"},
        {"power-up trigger mode", GetEnum("TriggerMode"), 0, "On"},
    };
    for (const FeatureCase& c : cases) {
        SCOPED_TRACE(c.m_pWhat);
        std::string read;
        EXPECT_EQ(Attempt([&] { return c.m_call(*m_pGrabber, read); }), Outcome::result(c.m_nResult));
        if (!c.m_strRead.empty()) {
            EXPECT_EQ(read, c.m_strRead);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The region while grabbing

// While grabbing the region can be neither set nor listed as writable; exposure stays free. Once stopped,
// the region is free again.
TEST_P(SdkControlTest, TheRegionIsLockedWhileGrabbingAndFreeOnceStopped) {
    struct Case {
        const char* m_pName;
        int64_t m_nValue;
        bool m_bLocked;
    } const cases[] = {
        {"Width", SMALL_WIDTH / 2, true},
        {"Height", SMALL_HEIGHT, true},
        {"OffsetX", 0, true},
        {"OffsetY", 0, true},
    };
    const size_t idle = features().size();
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<OrvaneFeatureInfo> grabbing = features();
    EXPECT_EQ(grabbing.size(), idle);
    const OrvaneFeatureInfo* exposure = Find(grabbing, "ExposureTime");
    ASSERT_NE(exposure, nullptr);
    EXPECT_TRUE(exposure->m_bWritable);
    EXPECT_EQ(m_pGrabber->setFloatFeature(SLOT, "ExposureTime", 4000.0), 0) << "exposure is not locked";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_pName);
        const OrvaneFeatureInfo* feature = Find(grabbing, c.m_pName);
        ASSERT_NE(feature, nullptr);
        EXPECT_EQ(feature->m_bWritable, !c.m_bLocked);
        EXPECT_EQ(m_pGrabber->setIntFeature(SLOT, c.m_pName, c.m_nValue),
                  c.m_bLocked ? OrvaneResult::FEATURE_NOT_WRITABLE : 0);
    }
    ASSERT_NO_FATAL_FAILURE(stop());
    const std::vector<OrvaneFeatureInfo> stopped = features();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_pName);
        const OrvaneFeatureInfo* feature = Find(stopped, c.m_pName);
        ASSERT_NE(feature, nullptr);
        EXPECT_TRUE(feature->m_bWritable);
        EXPECT_EQ(m_pGrabber->setIntFeature(SLOT, c.m_pName, c.m_nValue), 0);
    }
}

// ---------------------------------------------------------------------------------------------------
// Frame ids, lost frames and time stamps

// Frames the queue had no room for still took their ids: the next frame delivered shows the gap as lost
// frames, and the ids are the ones the frames carry. Frames the host drops itself (grabOne passing over
// stale ones) are not lost; a new start counts from nothing while the ids go on.
TEST_P(SdkControlTest, FrameIdsAndLostFramesShowAQueueOverflowAndANewStartCountsAfresh) {
    constexpr size_t CAPACITY = 4;
    constexpr int TRIGGERS = 10;
    ASSERT_NO_FATAL_FAILURE(reconnectWithQueue(CAPACITY));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(trigger(TRIGGERS));  // frames 1 to 4 wait, 5 to 10 are dropped
    cv::Mat image;
    OrvaneFrameInfo info;
    OrvaneFrameInfo previous;
    for (uint64_t id = 1; id <= CAPACITY; ++id) {
        SCOPED_TRACE(id);
        ASSERT_EQ(take(image, info, 0), 0);
        EXPECT_EQ(info.m_nFrameId, id);
        EXPECT_EQ(OrvaneEmu::ReadFrameNumber(image.data, 1), id);
        EXPECT_EQ(info.m_nLostFrames, 0u);
        EXPECT_GT(info.m_nDeviceTimestamp, previous.m_nDeviceTimestamp);
        EXPECT_GE(info.m_nHostTimestampNs, previous.m_nHostTimestampNs);
        previous = info;
    }
    OrvaneFrameInfo untouched;
    untouched.m_nFrameId = 12345;
    EXPECT_EQ(take(image, untouched, 0), OrvaneResult::TIMEOUT) << "the other frames were dropped";
    EXPECT_EQ(untouched.m_nFrameId, 12345u);

    ASSERT_NO_FATAL_FAILURE(trigger());
    ASSERT_EQ(take(image, info), 0);
    EXPECT_EQ(info.m_nFrameId, TRIGGERS + 1u);
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(image.data, 1), info.m_nFrameId);
    EXPECT_EQ(info.m_nLostFrames, TRIGGERS - CAPACITY);
    EXPECT_GT(info.m_nDeviceTimestamp, previous.m_nDeviceTimestamp);
    EXPECT_EQ(info.m_nWidth, static_cast<int32_t>(SMALL_WIDTH));
    EXPECT_EQ(info.m_nHeight, static_cast<int32_t>(SMALL_HEIGHT));
    EXPECT_EQ(info.m_nPixelFormat, OrvaneEmu::PIXEL_MONO8);

    ASSERT_NO_FATAL_FAILURE(trigger(TRIGGERS));
    OrvaneFrameInfo grabbed;
    ASSERT_EQ(m_pGrabber->grabOne(SLOT, image, grabbed, WAIT_MS), 0);
    EXPECT_EQ(grabbed.m_nLostFrames, info.m_nLostFrames + TRIGGERS - CAPACITY)
        << "the overflow since is lost, the frames discarded are not";

    ASSERT_NO_FATAL_FAILURE(stop());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(trigger());
    OrvaneFrameInfo restarted;
    ASSERT_EQ(take(image, restarted), 0);
    EXPECT_EQ(restarted.m_nFrameId, grabbed.m_nFrameId + 1);
    EXPECT_EQ(restarted.m_nLostFrames, 0u);
}

uint64_t SteadyNowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A frame carries the camera's clock and the host's steady clock at its delivery.
TEST_P(SdkControlTest, FramesCarryTheCamerasClockAndTheHostsSteadyClock) {
    ASSERT_NO_FATAL_FAILURE(start());
    cv::Mat image;
    OrvaneFrameInfo first;
    OrvaneFrameInfo second;
    const uint64_t before = SteadyNowNs();
    ASSERT_NO_FATAL_FAILURE(trigger());
    ASSERT_EQ(take(image, first), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NO_FATAL_FAILURE(trigger());
    ASSERT_EQ(take(image, second), 0);
    const uint64_t after = SteadyNowNs();
    EXPECT_GT(first.m_nDeviceTimestamp, 0u);
    EXPECT_GT(second.m_nDeviceTimestamp, first.m_nDeviceTimestamp);
    EXPECT_GE(first.m_nHostTimestampNs, before);
    EXPECT_GE(second.m_nHostTimestampNs, first.m_nHostTimestampNs + 5000000u);
    EXPECT_LE(second.m_nHostTimestampNs, after);
}

// ---------------------------------------------------------------------------------------------------
// What the features do to the picture

// The picture without the frame number stamped into its first pixels.
cv::Mat Unstamped(const cv::Mat& image) {
    cv::Mat copy = image.clone();
    copy(cv::Rect(0, 0, 4, 1)).setTo(0);
    return copy;
}

// The largest difference of two pictures of one size and type.
double Difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    double largest = 0.0;
    cv::minMaxLoc(difference, nullptr, &largest);
    return largest;
}

// Exposure and gain scale every sample, rounding and saturating; the region cuts the sensor's picture, on
// the grid the list gives.
TEST_P(SdkControlTest, ThePictureFollowsExposureGainAndRegion) {
    ASSERT_NO_FATAL_FAILURE(start());
    cv::Mat reference;
    OrvaneFrameInfo info;
    ASSERT_EQ(m_pGrabber->grabOne(SLOT, reference, info, WAIT_MS), 0);
    ASSERT_EQ(reference.size(), cv::Size(SMALL_WIDTH, SMALL_HEIGHT));
    reference = Unstamped(reference);
    double brightest = 0.0;
    cv::minMaxLoc(reference, nullptr, &brightest);
    ASSERT_GT(brightest, 100.0) << "the pattern must be bright enough to show saturation";

    struct Case {
        const char* what;
        double exposureUs;
        double gainDb;
        double factor;
    } const cases[] = {
        {"half the exposure", 2500.0, 0.0, 0.5},
        {"half the exposure, twice the gain", 2500.0, 20.0 * std::log10(2.0), 1.0},
        {"a tenth of the exposure, ten times the gain", 500.0, 20.0, 1.0},
        {"four times the exposure", 20000.0, 0.0, 4.0},
        {"ten times the exposure, saturating", 50000.0, 0.0, 10.0},
        {"defaults", 5000.0, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(m_pGrabber->setFloatFeature(SLOT, "ExposureTime", c.exposureUs), 0);
        ASSERT_EQ(m_pGrabber->setFloatFeature(SLOT, "Gain", c.gainDb), 0);
        cv::Mat image;
        ASSERT_EQ(m_pGrabber->grabOne(SLOT, image, info, WAIT_MS), 0);
        ASSERT_EQ(image.size(), reference.size());
        cv::Mat expected;
        reference.convertTo(expected, CV_8U, c.factor);  // rounds and saturates
        EXPECT_LE(Difference(Unstamped(image), expected), 1.0);
    }

    // A region of the sensor, set while the camera does not acquire: the smallest offsets, and the
    // largest size on its grid that fits beside them.
    ASSERT_NO_FATAL_FAILURE(stop());
    const std::vector<OrvaneFeatureInfo> listed = features();
    auto onGrid = [&](const char* size, int32_t room) {
        const OrvaneFeatureInfo& feature = *Find(listed, size);
        const auto least = static_cast<int32_t>(feature.m_dMinimum);
        const auto step = static_cast<int32_t>(feature.m_dIncrement);
        return least + (room - least) / step * step;
    };
    const auto x = static_cast<int32_t>(Find(listed, "OffsetX")->m_dIncrement);
    const auto y = static_cast<int32_t>(Find(listed, "OffsetY")->m_dIncrement);
    ASSERT_GT(x, 1);
    const cv::Rect region(x, y, onGrid("Width", static_cast<int32_t>(SMALL_WIDTH) - x),
                          onGrid("Height", static_cast<int32_t>(SMALL_HEIGHT) - y));
    ASSERT_EQ(m_pGrabber->setIntFeature(SLOT, "Width", region.width), 0);
    ASSERT_EQ(m_pGrabber->setIntFeature(SLOT, "Height", region.height), 0);
    ASSERT_EQ(m_pGrabber->setIntFeature(SLOT, "OffsetX", region.x), 0);
    ASSERT_EQ(m_pGrabber->setIntFeature(SLOT, "OffsetY", region.y), 0);
    EXPECT_EQ(m_pGrabber->setIntFeature(SLOT, "OffsetX", region.x + 1), OrvaneResult::FEATURE_OUT_OF_RANGE);
    EXPECT_EQ(m_pGrabber->setIntFeature(SLOT, "Width", SMALL_WIDTH), OrvaneResult::FEATURE_OUT_OF_RANGE);
    ASSERT_NO_FATAL_FAILURE(start());
    cv::Mat cut;
    ASSERT_EQ(m_pGrabber->grabOne(SLOT, cut, info, WAIT_MS), 0);
    ASSERT_EQ(cut.size(), region.size());
    EXPECT_EQ(info.m_nWidth, region.width);
    EXPECT_EQ(info.m_nHeight, region.height);
    EXPECT_EQ(info.m_nPixelFormat, OrvaneEmu::PIXEL_MONO8);
    EXPECT_EQ(Difference(Unstamped(cut), Unstamped(reference(region))), 0.0);
}

// ---------------------------------------------------------------------------------------------------
// A camera unplugged under the controller

// It answers its SDK's code for frames and features and leaves the host's image and information as they
// were; disconnected, plugged back and connected again, it counts afresh.
TEST_P(SdkControlTest, AnUnpluggedCameraAnswersItsSdkCodeAndCountsAfreshOnceBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_NO_FATAL_FAILURE(trigger());
    ASSERT_EQ(m_pGrabber->getOneImage(SLOT, image, info, WAIT_MS), 0);
    const OrvaneFrameInfo last = info;
    const cv::Mat lastImage = image.clone();
    ASSERT_NO_FATAL_FAILURE(trigger());
    ASSERT_TRUE(OrvaneEmu::Unplug(m_pCamera->m_pSerial));
    EXPECT_EQ(Attempt([&] { return m_pGrabber->getOneImage(SLOT, image, info, WAIT_MS); }),
              Outcome::result(m_pCamera->m_nUnplugged));
    EXPECT_EQ(Attempt([&] { return m_pGrabber->grabOne(SLOT, image, info, WAIT_MS); }),
              Outcome::result(m_pCamera->m_nUnplugged));
    double exposure = 0.0;
    EXPECT_EQ(Attempt([&] { return m_pGrabber->getFloatFeature(SLOT, "ExposureTime", exposure); }),
              Outcome::result(m_pCamera->m_nUnplugged));
    EXPECT_EQ(info.m_nFrameId, last.m_nFrameId);
    ASSERT_EQ(image.size(), lastImage.size());
    EXPECT_EQ(cv::countNonZero(image != lastImage), 0);
    {
        StdoutCapture quiet;
        EXPECT_EQ(m_pGrabber->disconnectCam(SLOT), 0);
    }

    ASSERT_TRUE(OrvaneEmu::Plug(m_pCamera->m_pSerial));
    ASSERT_NO_FATAL_FAILURE(connectIdle());
    ASSERT_NO_FATAL_FAILURE(start());
    OrvaneFrameInfo back;
    EXPECT_EQ(m_pGrabber->grabOne(SLOT, image, back, WAIT_MS), 0);
    EXPECT_EQ(back.m_nLostFrames, 0u);
    EXPECT_GT(back.m_nFrameId, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sdks, SdkControlTest, ::testing::ValuesIn(SDK_CAMERAS), SdkName);

}  // namespace
