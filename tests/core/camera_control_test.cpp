// SPDX-License-Identifier: Apache-2.0
// The controller's camera control operations as every camera type shares them: the slot checks, the
// host's arguments, the simulated camera's answers, and the log sink under threads.

#include "orvane_ctrl_frame_grabber.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "bench_camera.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "log_text.h"
#include "stdout_capture.h"

namespace {

constexpr int32_t SIMULATE = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;

class CameraControlTest : public ::testing::Test {
  protected:
    void SetUp() override { m_pGrabber = CtrlFrameGrabber::getInstance(); }
    void TearDown() override {
        CtrlFrameGrabber::setLogSink({});
        CtrlFrameGrabber::releaseInstance();
    }

    int32_t connectSimulated(int32_t index) {
        std::string sn = "SIM-1";
        return m_pGrabber->connectCam(index, sn, SIMULATE);
    }

    CtrlFrameGrabber* m_pGrabber = nullptr;
};

// Every camera control operation, called on one slot; answers its result.
struct ControlCall {
    const char* m_pName;
    int32_t (*m_pCall)(CtrlFrameGrabber&, int32_t index);
};

const ControlCall CONTROL_CALLS[] = {
    {"getOneImage(Mat)",
     [](CtrlFrameGrabber& g, int32_t i) {
         cv::Mat image;
         OrvaneFrameInfo info;
         return g.getOneImage(i, image, info, 0);
     }},
    {"getOneImage(HObject)",
     [](CtrlFrameGrabber& g, int32_t i) {
         HalconCpp::HObject image;
         OrvaneFrameInfo info;
         return g.getOneImage(i, image, info, 0);
     }},
    {"grabOne(Mat)",
     [](CtrlFrameGrabber& g, int32_t i) {
         cv::Mat image;
         OrvaneFrameInfo info;
         return g.grabOne(i, image, info, 0);
     }},
    {"grabOne(HObject)",
     [](CtrlFrameGrabber& g, int32_t i) {
         HalconCpp::HObject image;
         OrvaneFrameInfo info;
         return g.grabOne(i, image, info, 0);
     }},
    {"getIntFeature",
     [](CtrlFrameGrabber& g, int32_t i) {
         int64_t value = 0;
         return g.getIntFeature(i, "Width", value);
     }},
    {"setIntFeature", [](CtrlFrameGrabber& g, int32_t i) { return g.setIntFeature(i, "Width", 64); }},
    {"getFloatFeature",
     [](CtrlFrameGrabber& g, int32_t i) {
         double value = 0;
         return g.getFloatFeature(i, "ExposureTime", value);
     }},
    {"setFloatFeature", [](CtrlFrameGrabber& g, int32_t i) { return g.setFloatFeature(i, "Gain", 1.0); }},
    {"getEnumFeature",
     [](CtrlFrameGrabber& g, int32_t i) {
         std::string entry;
         return g.getEnumFeature(i, "TriggerMode", entry);
     }},
    {"setEnumFeature",
     [](CtrlFrameGrabber& g, int32_t i) { return g.setEnumFeature(i, "TriggerMode", "On"); }},
    {"getBoolFeature",
     [](CtrlFrameGrabber& g, int32_t i) {
         bool value = false;
         return g.getBoolFeature(i, "AcquisitionFrameRateEnable", value);
     }},
    {"setBoolFeature",
     [](CtrlFrameGrabber& g, int32_t i) { return g.setBoolFeature(i, "AcquisitionFrameRateEnable", true); }},
    {"executeCommand", [](CtrlFrameGrabber& g, int32_t i) { return g.executeCommand(i, "TriggerSoftware"); }},
    {"listFeatures",
     [](CtrlFrameGrabber& g, int32_t i) {
         std::vector<OrvaneFeatureInfo> features;
         return g.listFeatures(i, features);
     }},
};

TEST_F(CameraControlTest, EmptySlotsAndIndicesOutsideTheRangeAreUnavailableWithoutALine) {
    StdoutCapture out;
    for (const ControlCall& call : CONTROL_CALLS) {
        for (int32_t index : {INT_MIN, -1, 0, 8, 9, INT_MAX}) {
            SCOPED_TRACE(std::string(call.m_pName) + " on slot " + std::to_string(index));
            EXPECT_EQ(call.m_pCall(*m_pGrabber, index), OrvaneResult::SLOT_UNAVAILABLE);
        }
    }
    EXPECT_EQ(out.text(), "");
}

TEST_F(CameraControlTest, TheSimulatedCameraHasNoFeaturesAndDeliversAsItsImageRequestsDo) {
    ASSERT_EQ(connectSimulated(4), 0);
    StdoutCapture out;
    for (const ControlCall& call : CONTROL_CALLS) {
        SCOPED_TRACE(call.m_pName);
        const bool isImageRequest = std::string(call.m_pName).find("Image") != std::string::npos ||
                                    std::string(call.m_pName).find("grabOne") != std::string::npos;
        EXPECT_EQ(call.m_pCall(*m_pGrabber, 4),
                  isImageRequest ? OrvaneResult::OK : OrvaneResult::NOT_SUPPORTED);
    }
    // The simulated camera fills nothing: the host's matrix and a stale information stay as they were, but
    // the information of a frame that came is reset, so nothing of an earlier camera is mistaken for it.
    cv::Mat image(4, 4, CV_8UC1, cv::Scalar(7));
    OrvaneFrameInfo info;
    info.m_nFrameId = 99;
    EXPECT_EQ(m_pGrabber->getOneImage(4, image, info, 250), OrvaneResult::OK);
    EXPECT_EQ(info.m_nFrameId, 0u);
    EXPECT_EQ(cv::countNonZero(image != 7), 0);

    std::vector<OrvaneFeatureInfo> features(1);
    EXPECT_EQ(m_pGrabber->listFeatures(4, features), OrvaneResult::NOT_SUPPORTED);
    EXPECT_EQ(features.size(), 1u);
    // The new operations write no line of their own.
    EXPECT_EQ(out.text(), "");
}

TEST_F(CameraControlTest, ANegativeWaitIsRefusedBeforeTheCameraIsAsked) {
    ASSERT_EQ(connectSimulated(0), 0);
    cv::Mat image;
    HalconCpp::HObject object;
    OrvaneFrameInfo info;
    for (int32_t wait : {-1, INT_MIN}) {
        SCOPED_TRACE(wait);
        EXPECT_EQ(m_pGrabber->getOneImage(0, image, info, wait), OrvaneResult::INVALID_ARGUMENT);
        EXPECT_EQ(m_pGrabber->getOneImage(0, object, info, wait), OrvaneResult::INVALID_ARGUMENT);
        EXPECT_EQ(m_pGrabber->grabOne(0, image, info, wait), OrvaneResult::INVALID_ARGUMENT);
        EXPECT_EQ(m_pGrabber->grabOne(0, object, info, wait), OrvaneResult::INVALID_ARGUMENT);
    }
}

// The delivery is the slot's: refused for an empty slot and for bits the library does not know, kept until
// the next connection of the slot, which starts again from one-byte copies.
TEST_F(CameraControlTest, FrameDeliveryBelongsToTheSlotUntilItsNextConnection) {
    StdoutCapture out;
    uint32_t flags = 77;
    for (int32_t index : {INT_MIN, -1, 0, 9}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(m_pGrabber->setFrameDelivery(index, OrvaneDelivery::NATIVE_DEPTH),
                  OrvaneResult::SLOT_UNAVAILABLE);
        EXPECT_EQ(m_pGrabber->getFrameDelivery(index, flags), OrvaneResult::SLOT_UNAVAILABLE);
        EXPECT_EQ(flags, 77u);
    }
    ASSERT_EQ(connectSimulated(2), 0);
    ASSERT_EQ(connectSimulated(3), 0);
    EXPECT_EQ(m_pGrabber->getFrameDelivery(2, flags), OrvaneResult::OK);
    EXPECT_EQ(flags, 0u);
    const uint32_t both = OrvaneDelivery::NATIVE_DEPTH | OrvaneDelivery::LENT;
    EXPECT_EQ(m_pGrabber->setFrameDelivery(2, both), OrvaneResult::OK);
    for (uint32_t unknown : {4u, both | 8u, 0x80000000u}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(m_pGrabber->setFrameDelivery(2, unknown), OrvaneResult::INVALID_ARGUMENT);
    }
    EXPECT_EQ(m_pGrabber->getFrameDelivery(2, flags), OrvaneResult::OK);
    EXPECT_EQ(flags, both);
    EXPECT_EQ(m_pGrabber->getFrameDelivery(3, flags), OrvaneResult::OK);
    EXPECT_EQ(flags, 0u);

    EXPECT_EQ(out.text(), "");  // the delivery's operations write no line of their own

    // A refused connection leaves the camera in the slot, and its delivery with it.
    EXPECT_EQ(connectSimulated(2), OrvaneResult::SLOT_UNAVAILABLE);
    EXPECT_EQ(m_pGrabber->getFrameDelivery(2, flags), OrvaneResult::OK);
    EXPECT_EQ(flags, both);
    m_pGrabber->disconnectCam(2);
    EXPECT_EQ(m_pGrabber->setFrameDelivery(2, both), OrvaneResult::SLOT_UNAVAILABLE);
    ASSERT_EQ(connectSimulated(2), 0);
    EXPECT_EQ(m_pGrabber->getFrameDelivery(2, flags), OrvaneResult::OK);
    EXPECT_EQ(flags, 0u);
}

// What each type tells a host of itself: what differs between types is the registry's to say.
TEST_F(CameraControlTest, EachTypeSaysWhatItOffers) {
    struct Case {
        int32_t m_nType;
        const char* m_pName;
        bool m_bDiscoverable;
        bool m_bDeliversPixels;
        bool m_bRedFirst;
        bool m_bFeatures;
    } const cases[] = {
        {CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "mvs", true, true, false, true},
        {CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "galaxy", true, true, true, true},
        {CtrlFrameGrabber::CAMERA_TYPE_SIMULATE, "sim", false, false, false, false},
        {CtrlFrameGrabber::CAMERA_TYPE_REPLAY, "replay", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        OrvaneCameraTypeInfo info;
        ASSERT_EQ(CtrlFrameGrabber::cameraTypeInfo(c.m_nType, info), OrvaneResult::OK);
        EXPECT_EQ(info.m_nType, c.m_nType);
        EXPECT_EQ(info.m_strName, c.m_pName);
        EXPECT_EQ(info.m_bDiscoverable, c.m_bDiscoverable);
        EXPECT_EQ(info.m_bDeliversPixels, c.m_bDeliversPixels);
        EXPECT_EQ(info.m_bRedFirst, c.m_bRedFirst);
        EXPECT_EQ(info.m_bFeatures, c.m_bFeatures);
    }
    OrvaneCameraTypeInfo unknown;
    unknown.m_strName = "untouched";
    for (int32_t type : {INT_MIN, -1, 2, INT_MAX}) {
        EXPECT_EQ(CtrlFrameGrabber::cameraTypeInfo(type, unknown), OrvaneResult::UNKNOWN_CAMERA_TYPE);
    }
    EXPECT_EQ(unknown.m_strName, "untouched");
}

// ---- The log sink ----

// Collects what a sink receives.
struct SinkRecord {
    std::mutex m_mutex;
    std::string m_strText;
    std::vector<int32_t> m_vecLevels;

    std::function<void(int32_t, const char*)> sink() {
        return [this](int32_t level, const char* line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_strText += line;
            m_vecLevels.push_back(level);
        };
    }
};

TEST_F(CameraControlTest, TheSinkReceivesEachLineExactlyAsItWouldBePrinted) {
    // What standard output shows without a sink.
    std::string printed;
    {
        StdoutCapture out;
        cv::Mat image;
        HalconCpp::HObject object;
        m_pGrabber->takeSingleImage(2, image);  // DEBUG, no line end
        m_pGrabber->getOneImage(2, object);     // ERROR, with its own line end
        m_pGrabber->clearCameraBuf(2);          // DEBUG
        printed = out.text();
    }
    ASSERT_NE(printed, "");

    SinkRecord record;
    CtrlFrameGrabber::setLogSink(record.sink());
    {
        StdoutCapture out;
        cv::Mat image;
        HalconCpp::HObject object;
        m_pGrabber->takeSingleImage(2, image);
        m_pGrabber->getOneImage(2, object);
        m_pGrabber->clearCameraBuf(2);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(record.m_strText, printed);
    EXPECT_EQ(record.m_vecLevels,
              (std::vector<int32_t>{OrvaneLogLevel::DEBUG, OrvaneLogLevel::ERROR, OrvaneLogLevel::DEBUG}));

    // An empty function gives the lines back to standard output.
    CtrlFrameGrabber::setLogSink({});
    StdoutCapture out;
    m_pGrabber->clearCameraBuf(2);
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::clearCameraBuf:   "
              "failed to clearCameraBuf while camera is not connected 2");
}

TEST_F(CameraControlTest, ASinkReplacedWhileThreadsLogIsNeverCalledAfterward) {
    constexpr int LOGGING_THREADS = 4;
    constexpr int SWAPS = 200;
    const std::string expected =
        "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::clearCameraBuf:   "
        "failed to clearCameraBuf while camera is not connected ";

    // Each sink generation checks, when called, that its replacement has not returned yet: a call after
    // that is the fault this guards against. Lines must arrive whole.
    std::atomic<int> retired{0};
    std::atomic<int> lastCalled{0};
    std::atomic<int> lateCalls{0};
    std::atomic<int> brokenLines{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < LOGGING_THREADS; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                m_pGrabber->clearCameraBuf(t);
            }
        });
    }
    for (int generation = 1; generation <= SWAPS; ++generation) {
        CtrlFrameGrabber::setLogSink([&, generation](int32_t, const char* line) {
            if (generation <= retired.load()) {
                ++lateCalls;
            }
            if (WithoutLineNumbers(line).rfind(expected, 0) != 0) {
                ++brokenLines;
            }
            lastCalled.store(generation);
        });
        retired.store(generation - 1);
        // Each generation takes lines before the next replaces it, so replacements meet running calls.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (lastCalled.load() != generation && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
        ASSERT_EQ(lastCalled.load(), generation);
    }
    // The last sink swaps itself out from inside a call: that must not wait for itself.
    std::atomic<bool> swappedFromInside{false};
    CtrlFrameGrabber::setLogSink([&](int32_t, const char*) {
        if (!swappedFromInside.exchange(true)) {
            CtrlFrameGrabber::setLogSink([](int32_t, const char*) {});
        }
    });
    retired.store(SWAPS);
    while (!swappedFromInside.load()) {
        std::this_thread::yield();
    }
    stop.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_EQ(brokenLines.load(), 0);
}

TEST_F(CameraControlTest, ASinkThatThrowsLosesItsLineButNotTheCall) {
    CtrlFrameGrabber::setLogSink(
        [](int32_t, const char*) { throw std::runtime_error("host's log is full"); });
    cv::Mat image;
    EXPECT_EQ(m_pGrabber->takeSingleImage(3, image), OrvaneResult::SLOT_UNAVAILABLE);
}

// ---- Every emulated feature through every SDK ----

// A camera of each SDK, with a twin of the same configuration that the test opens through the bench's own
// interface to read the feature table as the bench has it.
struct FeatureWalk {
    const char* m_pName;
    const char* m_pSerial;  // short enough for a GigE record's field, with the twin's "-T"
    OrvaneEmu::E_Sdk m_eSdk;
    int32_t m_nType;
    uint32_t m_nFormat;
    OrvaneEmu::E_Transport m_eTransport;
};

const FeatureWalk FEATURE_WALKS[] = {
    {"MvsGigEMono8", "WALK-MVS-GIGE", OrvaneEmu::E_Sdk::MVS, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG,
     OrvaneEmu::PIXEL_MONO8, OrvaneEmu::E_Transport::GIGE},
    {"MvsUsbRgb8", "WALK-MVS-USB", OrvaneEmu::E_Sdk::MVS, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG,
     OrvaneEmu::PIXEL_RGB8, OrvaneEmu::E_Transport::USB},
    {"GalaxyGigEMono8", "WALK-GX-GIGE", OrvaneEmu::E_Sdk::GALAXY, CtrlFrameGrabber::CAMERA_TYPE_DAHENG,
     OrvaneEmu::PIXEL_MONO8, OrvaneEmu::E_Transport::GIGE},
    {"GalaxyUsbBayer", "WALK-GX-USB", OrvaneEmu::E_Sdk::GALAXY, CtrlFrameGrabber::CAMERA_TYPE_DAHENG,
     OrvaneEmu::PIXEL_BAYER_RG8, OrvaneEmu::E_Transport::USB},
};

void PrintTo(const FeatureWalk& walk, std::ostream* out) { *out << walk.m_pName; }

E_OrvaneFeatureKind KindOf(OrvaneEmu::E_FeatureType type) {
    switch (type) {
        case OrvaneEmu::E_FeatureType::FLOAT:
            return E_OrvaneFeatureKind::FLOAT;
        case OrvaneEmu::E_FeatureType::ENUMERATION:
            return E_OrvaneFeatureKind::ENUMERATION;
        case OrvaneEmu::E_FeatureType::BOOLEAN:
            return E_OrvaneFeatureKind::BOOLEAN;
        case OrvaneEmu::E_FeatureType::COMMAND:
            return E_OrvaneFeatureKind::COMMAND;
        case OrvaneEmu::E_FeatureType::INTEGER:
            break;
    }
    return E_OrvaneFeatureKind::INTEGER;
}

class FeatureWalkTest : public GrabberTest, public ::testing::WithParamInterface<FeatureWalk> {
  protected:
    static constexpr int32_t SLOT = 3;

    void SetUp() override {
        GrabberTest::SetUp();
        const FeatureWalk& walk = GetParam();
        m_strSerial = walk.m_pSerial;
        const cv::Size size(64, 48);
        AddBenchCamera(walk.m_eSdk, m_strSerial, walk.m_nFormat, size, walk.m_eTransport);
        AddBenchCamera(walk.m_eSdk, m_strSerial + "-T", walk.m_nFormat, size, walk.m_eTransport);
    }

    // The bench's features of the twin, by name, read through the bench's own interface.
    std::map<std::string, OrvaneEmu::FeatureDescription> benchFeatures() {
        OrvaneEmu::SessionId session = 0;
        EXPECT_EQ(OrvaneEmu::OpenDevice(GetParam().m_eSdk, m_strSerial + "-T", &session),
                  OrvaneEmu::E_Status::OK);
        std::vector<OrvaneEmu::FeatureDescription> listed;
        EXPECT_EQ(OrvaneEmu::ListFeatures(session, &listed), OrvaneEmu::E_Status::OK);
        OrvaneEmu::CloseDevice(session);
        std::map<std::string, OrvaneEmu::FeatureDescription> features;
        for (const OrvaneEmu::FeatureDescription& feature : listed) {
            features[feature.m_strName] = feature;
        }
        return features;
    }

    std::map<std::string, OrvaneFeatureInfo> listed() {
        std::vector<OrvaneFeatureInfo> features;
        EXPECT_EQ(m_pGrabber->listFeatures(SLOT, features), OrvaneResult::OK);
        std::map<std::string, OrvaneFeatureInfo> byName;
        for (const OrvaneFeatureInfo& feature : features) {
            byName[feature.m_strName] = feature;
        }
        return byName;
    }

    // The feature's value through the controller, as the bench's FeatureValue writes it.
    std::string valueText(const std::string& name, E_OrvaneFeatureKind kind) {
        switch (kind) {
            case E_OrvaneFeatureKind::INTEGER: {
                int64_t value = 0;
                EXPECT_EQ(m_pGrabber->getIntFeature(SLOT, name, value), OrvaneResult::OK);
                return std::to_string(value);
            }
            case E_OrvaneFeatureKind::FLOAT: {
                double value = 0;
                EXPECT_EQ(m_pGrabber->getFloatFeature(SLOT, name, value), OrvaneResult::OK);
                return std::to_string(value);
            }
            case E_OrvaneFeatureKind::ENUMERATION: {
                std::string entry;
                EXPECT_EQ(m_pGrabber->getEnumFeature(SLOT, name, entry), OrvaneResult::OK);
                return entry;
            }
            case E_OrvaneFeatureKind::BOOLEAN: {
                bool value = false;
                EXPECT_EQ(m_pGrabber->getBoolFeature(SLOT, name, value), OrvaneResult::OK);
                return value ? "true" : "false";
            }
            case E_OrvaneFeatureKind::COMMAND:
                break;
        }
        return "";
    }

    std::string m_strSerial;
};

// Every feature of the bench's table reaches the host through the camera's SDK with its kind, access,
// range, increment, entries and value, before and while grabbing; and each kind can be written.
TEST_P(FeatureWalkTest, EveryBenchFeatureReachesTheHostAsTheBenchDescribesIt) {
    const std::map<std::string, OrvaneEmu::FeatureDescription> bench = benchFeatures();
    ASSERT_FALSE(bench.empty());
    std::string sn = m_strSerial;
    {
        StdoutCapture quiet;  // a camera that refuses Mono8 warns
        ASSERT_EQ(m_pGrabber->connectCam(SLOT, sn, GetParam().m_nType), 0);
    }
    for (const bool grabbing : {false, true}) {
        if (grabbing) {
            ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
        }
        const std::map<std::string, OrvaneFeatureInfo> host = listed();
        for (const auto& [name, expected] : bench) {
            SCOPED_TRACE(name + (grabbing ? " while grabbing" : ""));
            const auto found = host.find(name);
            ASSERT_NE(found, host.end()) << "not listed by the host";
            const OrvaneFeatureInfo& info = found->second;
            EXPECT_EQ(info.m_eKind, KindOf(expected.m_eType));
            EXPECT_EQ(info.m_bReadable, expected.m_bReadable);
            // Locked features are the bench's writable ones less those that acquisition locks.
            const bool lockedNow = grabbing && (name == "Width" || name == "Height" || name == "OffsetX" ||
                                                name == "OffsetY" || name == "PixelFormat");
            EXPECT_EQ(info.m_bWritable, expected.m_bWritable && !lockedNow);
            if (info.m_eKind == E_OrvaneFeatureKind::INTEGER || info.m_eKind == E_OrvaneFeatureKind::FLOAT) {
                // Float ranges to float precision: the MVS SDK carries them as float.
                EXPECT_FLOAT_EQ(static_cast<float>(info.m_dMinimum), static_cast<float>(expected.m_dMin));
                EXPECT_FLOAT_EQ(static_cast<float>(info.m_dMaximum), static_cast<float>(expected.m_dMax));
                if (info.m_eKind == E_OrvaneFeatureKind::INTEGER) {
                    EXPECT_DOUBLE_EQ(info.m_dIncrement, expected.m_dInc);
                }
            }
            if (info.m_eKind == E_OrvaneFeatureKind::ENUMERATION) {
                std::vector<std::string> symbols;
                for (const OrvaneEmu::FeatureEntry& entry : expected.m_vecEntries) {
                    symbols.push_back(entry.m_strSymbol);
                }
                EXPECT_EQ(info.m_vecEntries, symbols);
            }
            if (info.m_bReadable && info.m_eKind != E_OrvaneFeatureKind::COMMAND) {
                const std::string benchText = OrvaneEmu::FeatureValue(m_strSerial, name);
                const std::string hostText = valueText(name, info.m_eKind);
                if (info.m_eKind == E_OrvaneFeatureKind::FLOAT) {
                    // The MVS SDK carries floats as float: equal to its precision.
                    EXPECT_NEAR(std::strtod(hostText.c_str(), nullptr),
                                std::strtod(benchText.c_str(), nullptr),
                                1e-6 * std::abs(std::strtod(benchText.c_str(), nullptr)) + 1e-3);
                } else {
                    EXPECT_EQ(hostText, benchText);
                }
            }
        }
    }
    ASSERT_EQ(m_pGrabber->stopGrabbing(SLOT), 0);

    // One write of each kind, read back by the bench.
    EXPECT_EQ(m_pGrabber->setIntFeature(SLOT, "Width", static_cast<int64_t>(bench.at("Width").m_dMin)), 0);
    EXPECT_EQ(OrvaneEmu::FeatureValue(m_strSerial, "Width"),
              std::to_string(static_cast<int64_t>(bench.at("Width").m_dMin)));
    EXPECT_EQ(m_pGrabber->setFloatFeature(SLOT, "Gain", 6.0), 0);
    EXPECT_NEAR(std::strtod(OrvaneEmu::FeatureValue(m_strSerial, "Gain").c_str(), nullptr), 6.0, 1e-6);
    EXPECT_EQ(m_pGrabber->setEnumFeature(SLOT, "TriggerMode", "Off"), 0);
    EXPECT_EQ(OrvaneEmu::FeatureValue(m_strSerial, "TriggerMode"), "Off");
    EXPECT_EQ(m_pGrabber->setBoolFeature(SLOT, "AcquisitionFrameRateEnable", false), 0);
    EXPECT_EQ(OrvaneEmu::FeatureValue(m_strSerial, "AcquisitionFrameRateEnable"), "false");
    EXPECT_EQ(m_pGrabber->executeCommand(SLOT, "UserSetLoad"), 0);
    EXPECT_EQ(OrvaneEmu::FeatureValue(m_strSerial, "Width"), "64");
    EXPECT_EQ(m_pGrabber->disconnectCam(SLOT), 0);
}

INSTANTIATE_TEST_SUITE_P(EmulatedCameras, FeatureWalkTest, ::testing::ValuesIn(FEATURE_WALKS),
                         [](const ::testing::TestParamInfo<FeatureWalk>& info) {
                             return info.param.m_pName;
                         });

}  // namespace
