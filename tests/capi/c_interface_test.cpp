// SPDX-License-Identifier: Apache-2.0
// The C interface on the emulated bench: every call given NULL and bad arguments answers a code, frames
// outlive their camera and are released once however often a host releases them, no exception of a camera
// SDK's reaches the caller, and OrvaneFrame lies in memory as the header says.

#include "orvane_camera.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "camera_adapter_base.h"
#include "emu_bench.h"
#include "orvane_camera_module.h"
#include "stdout_capture.h"

namespace {

const char* const MVS_MONO = "MVS-EMU-GIGE-001";  // Mono8: its frames are lent
const char* const GALAXY_MONO = "GX-EMU-MONO-0001";

OrvaneFrame EmptyFrame() {
    OrvaneFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.struct_size = sizeof frame;
    return frame;
}

std::string Name(int32_t result) {
    const char* name = orvane_result_name(result);
    return name != nullptr ? name : std::to_string(result);
}

class CInterfaceTest : public BenchTest {
  protected:
    void TearDown() override {
        for (OrvaneCamera* camera : m_vecOpen) {
            orvane_close(camera);
        }
        CtrlFrameGrabber::releaseInstance();
        BenchTest::TearDown();
    }

    // Opens the camera and starts it on the software trigger; closed at the end of the test.
    OrvaneCamera* openTriggered(int32_t type, const char* serial) {
        StdoutCapture quiet;
        OrvaneCamera* camera = nullptr;
        EXPECT_EQ(Name(orvane_open(type, serial, &camera)), "OK") << serial;
        if (camera != nullptr) {
            m_vecOpen.push_back(camera);
            EXPECT_EQ(orvane_set_trigger_mode(camera, ORVANE_TRIGGER_MODE_ON), ORVANE_OK);
            EXPECT_EQ(orvane_set_trigger_source(camera, ORVANE_TRIGGER_SOURCE_SOFTWARE), ORVANE_OK);
            EXPECT_EQ(orvane_start(camera), ORVANE_OK);
        }
        return camera;
    }

    static int32_t triggerAndTake(OrvaneCamera* camera, OrvaneFrame& frame) {
        StdoutCapture quiet;
        const int32_t triggered = orvane_trigger(camera);
        return triggered != ORVANE_OK ? triggered : orvane_get_frame(camera, 1000, &frame);
    }

    std::vector<OrvaneCamera*> m_vecOpen;
};

// ---- Arguments ----

struct BadCall {
    const char* m_pWhat;
    std::function<int32_t()> m_call;
    const char* m_pExpected;  // the result's name
};

TEST_F(CInterfaceTest, EveryCallAnswersNullAndBadArgumentsWithACode) {
    OrvaneCamera* camera = openTriggered(ORVANE_CAMERA_TYPE_MVS, MVS_MONO);
    ASSERT_NE(camera, nullptr);
    OrvaneCamera* closed = nullptr;
    {
        StdoutCapture quiet;
        ASSERT_EQ(orvane_open(ORVANE_CAMERA_TYPE_SIMULATED, "SIM-1", &closed), ORVANE_OK);
        ASSERT_EQ(orvane_close(closed), ORVANE_OK);
    }
    OrvaneCamera* madeUp = reinterpret_cast<OrvaneCamera*>(uintptr_t{0x1230});
    OrvaneCamera* wrongSlot = reinterpret_cast<OrvaneCamera*>(uintptr_t{0x123F});
    OrvaneFrame frame = EmptyFrame();
    OrvaneFrame small = EmptyFrame();
    small.struct_size = offsetof(OrvaneFrame, reserved);
    OrvaneFrame unsized = EmptyFrame();
    unsized.struct_size = 0;
    int64_t integer = 0;
    double real = 0.0;
    int32_t boolean = 0;
    uint32_t flags = 0;
    char text[64];
    char tiny[2];
    size_t needed = 0;
    OrvaneCamera* opened = reinterpret_cast<OrvaneCamera*>(uintptr_t{1});
    OrvaneFeatureList* list = nullptr;

    const BadCall calls[] = {
        {"open: NULL out", [] { return orvane_open(ORVANE_CAMERA_TYPE_MVS, MVS_MONO, nullptr); },
         "INVALID_ARGUMENT"},
        {"open: NULL serial", [&] { return orvane_open(ORVANE_CAMERA_TYPE_MVS, nullptr, &opened); },
         "INVALID_ARGUMENT"},
        {"open: unknown type", [&] { return orvane_open(2, MVS_MONO, &opened); }, "UNKNOWN_CAMERA_TYPE"},
        {"open: no such serial", [&] { return orvane_open(ORVANE_CAMERA_TYPE_MVS, "NONE", &opened); },
         "FAILED"},
        {"close: NULL", [] { return orvane_close(nullptr); }, "INVALID_ARGUMENT"},
        {"close: closed", [&] { return orvane_close(closed); }, "NOT_OPEN"},
        {"close: made up", [&] { return orvane_close(madeUp); }, "NOT_OPEN"},
        {"close: past the slots", [&] { return orvane_close(wrongSlot); }, "NOT_OPEN"},
        {"start: NULL", [] { return orvane_start(nullptr); }, "INVALID_ARGUMENT"},
        {"start: closed", [&] { return orvane_start(closed); }, "NOT_OPEN"},
        {"stop: NULL", [] { return orvane_stop(nullptr); }, "INVALID_ARGUMENT"},
        {"stop: made up", [&] { return orvane_stop(madeUp); }, "NOT_OPEN"},
        {"trigger: NULL", [] { return orvane_trigger(nullptr); }, "INVALID_ARGUMENT"},
        {"trigger: closed", [&] { return orvane_trigger(closed); }, "NOT_OPEN"},
        {"trigger mode: NULL", [] { return orvane_set_trigger_mode(nullptr, ORVANE_TRIGGER_MODE_ON); },
         "INVALID_ARGUMENT"},
        {"trigger mode: unknown", [&] { return orvane_set_trigger_mode(camera, 2); }, "INVALID_ARGUMENT"},
        {"trigger mode: closed", [&] { return orvane_set_trigger_mode(closed, ORVANE_TRIGGER_MODE_ON); },
         "NOT_OPEN"},
        {"trigger source: NULL", [] { return orvane_set_trigger_source(nullptr, 0); }, "INVALID_ARGUMENT"},
        {"trigger source: negative", [&] { return orvane_set_trigger_source(camera, -1); },
         "INVALID_ARGUMENT"},
        {"trigger source: past line 3", [&] { return orvane_set_trigger_source(camera, 4); },
         "INVALID_ARGUMENT"},
        {"cancel: NULL", [] { return orvane_cancel_wait(nullptr); }, "INVALID_ARGUMENT"},
        {"cancel: closed", [&] { return orvane_cancel_wait(closed); }, "NOT_OPEN"},
        {"delivery: NULL", [] { return orvane_set_frame_delivery(nullptr, 0); }, "INVALID_ARGUMENT"},
        {"delivery: unknown bit", [&] { return orvane_set_frame_delivery(camera, 4); }, "INVALID_ARGUMENT"},
        {"delivery read: NULL out", [&] { return orvane_get_frame_delivery(camera, nullptr); },
         "INVALID_ARGUMENT"},
        {"delivery read: NULL", [&] { return orvane_get_frame_delivery(nullptr, &flags); },
         "INVALID_ARGUMENT"},
        {"frame: NULL camera", [&] { return orvane_get_frame(nullptr, 0, &frame); }, "INVALID_ARGUMENT"},
        {"frame: closed", [&] { return orvane_get_frame(closed, 0, &frame); }, "NOT_OPEN"},
        {"frame: NULL frame", [&] { return orvane_get_frame(camera, 0, nullptr); }, "INVALID_ARGUMENT"},
        {"frame: struct without reserved", [&] { return orvane_get_frame(camera, 0, &small); },
         "INVALID_ARGUMENT"},
        {"frame: struct_size 0", [&] { return orvane_get_frame(camera, 0, &unsized); }, "INVALID_ARGUMENT"},
        {"frame: negative wait", [&] { return orvane_get_frame(camera, -1, &frame); }, "INVALID_ARGUMENT"},
        {"grab: NULL camera", [&] { return orvane_grab_one(nullptr, 0, &frame); }, "INVALID_ARGUMENT"},
        {"grab: NULL frame", [&] { return orvane_grab_one(camera, 0, nullptr); }, "INVALID_ARGUMENT"},
        {"grab: small struct", [&] { return orvane_grab_one(camera, 0, &small); }, "INVALID_ARGUMENT"},
        {"grab: negative wait", [&] { return orvane_grab_one(camera, -5, &frame); }, "INVALID_ARGUMENT"},
        {"int: NULL camera", [&] { return orvane_get_int(nullptr, "Width", &integer); }, "INVALID_ARGUMENT"},
        {"int: NULL name", [&] { return orvane_get_int(camera, nullptr, &integer); }, "INVALID_ARGUMENT"},
        {"int: empty name", [&] { return orvane_get_int(camera, "", &integer); }, "INVALID_ARGUMENT"},
        {"int: NULL value", [&] { return orvane_get_int(camera, "Width", nullptr); }, "INVALID_ARGUMENT"},
        {"int: closed", [&] { return orvane_get_int(closed, "Width", &integer); }, "NOT_OPEN"},
        {"int: unknown", [&] { return orvane_get_int(camera, "NoSuchFeature", &integer); },
         "FEATURE_UNKNOWN"},
        {"int: a float", [&] { return orvane_get_int(camera, "ExposureTime", &integer); },
         "FEATURE_KIND_MISMATCH"},
        {"set int: NULL name", [&] { return orvane_set_int(camera, nullptr, 1); }, "INVALID_ARGUMENT"},
        {"set int: locked while grabbing", [&] { return orvane_set_int(camera, "Width", 64); },
         "FEATURE_NOT_WRITABLE"},
        {"float: NULL value", [&] { return orvane_get_float(camera, "ExposureTime", nullptr); },
         "INVALID_ARGUMENT"},
        {"float: NULL name", [&] { return orvane_get_float(camera, nullptr, &real); }, "INVALID_ARGUMENT"},
        {"set float: NULL camera", [] { return orvane_set_float(nullptr, "ExposureTime", 1.0); },
         "INVALID_ARGUMENT"},
        {"set float: out of range", [&] { return orvane_set_float(camera, "ExposureTime", -1.0); },
         "FEATURE_OUT_OF_RANGE"},
        {"bool: NULL value", [&] { return orvane_get_bool(camera, "ReverseX", nullptr); },
         "INVALID_ARGUMENT"},
        {"bool: NULL name", [&] { return orvane_get_bool(camera, nullptr, &boolean); }, "INVALID_ARGUMENT"},
        {"set bool: empty name", [&] { return orvane_set_bool(camera, "", 1); }, "INVALID_ARGUMENT"},
        {"enum: NULL buffer", [&] { return orvane_get_enum(camera, "TriggerMode", nullptr, 16); },
         "INVALID_ARGUMENT"},
        {"enum: size 0", [&] { return orvane_get_enum(camera, "TriggerMode", text, 0); }, "INVALID_ARGUMENT"},
        {"enum: too small", [&] { return orvane_get_enum(camera, "TriggerMode", tiny, sizeof tiny); },
         "INVALID_ARGUMENT"},
        {"enum: NULL name", [&] { return orvane_get_enum(camera, nullptr, text, sizeof text); },
         "INVALID_ARGUMENT"},
        {"set enum: NULL entry", [&] { return orvane_set_enum(camera, "TriggerMode", nullptr); },
         "INVALID_ARGUMENT"},
        {"set enum: unknown entry", [&] { return orvane_set_enum(camera, "TriggerMode", "Sometimes"); },
         "FEATURE_OUT_OF_RANGE"},
        {"execute: NULL name", [&] { return orvane_execute(camera, nullptr); }, "INVALID_ARGUMENT"},
        {"execute: closed", [&] { return orvane_execute(closed, "TriggerSoftware"); }, "NOT_OPEN"},
        {"list features: NULL out", [&] { return orvane_list_features(camera, nullptr); },
         "INVALID_ARGUMENT"},
        {"list features: NULL camera", [&] { return orvane_list_features(nullptr, &list); },
         "INVALID_ARGUMENT"},
        {"list cameras: NULL buffer", [&] { return orvane_list_cameras(0, nullptr, 16, &needed); },
         "INVALID_ARGUMENT"},
        {"list cameras: unknown type", [&] { return orvane_list_cameras(2, text, sizeof text, &needed); },
         "UNKNOWN_CAMERA_TYPE"},
        {"list cameras: too small", [&] { return orvane_list_cameras(0, tiny, sizeof tiny, nullptr); },
         "INVALID_ARGUMENT"},
        {"feature at: NULL list",
         [] {
             OrvaneFeature feature{};
             feature.struct_size = sizeof feature;
             return orvane_feature_at(nullptr, 0, &feature);
         },
         "INVALID_ARGUMENT"},
        {"log callback: NULL restores standard output",
         [] { return orvane_set_log_callback(nullptr, nullptr); }, "OK"},
    };
    for (const BadCall& call : calls) {
        SCOPED_TRACE(call.m_pWhat);
        StdoutCapture quiet;
        EXPECT_EQ(Name(call.m_call()), call.m_pExpected);
    }
    EXPECT_EQ(opened, nullptr) << "a failed open leaves its handle NULL";
    EXPECT_EQ(list, nullptr);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(frame.data, nullptr);
    // The failed opens left their slots free: beside the one camera open, eight more open, and no tenth.
    StdoutCapture quiet;
    for (int32_t more = 0; more < 8; ++more) {
        OrvaneCamera* simulated = nullptr;
        EXPECT_EQ(Name(orvane_open(ORVANE_CAMERA_TYPE_SIMULATED, "SIM-1", &simulated)), "OK") << more;
        m_vecOpen.push_back(simulated);
    }
    OrvaneCamera* tenth = nullptr;
    EXPECT_EQ(Name(orvane_open(ORVANE_CAMERA_TYPE_SIMULATED, "SIM-1", &tenth)), "SLOT_UNAVAILABLE");
    EXPECT_EQ(tenth, nullptr);
}

// ---- Frames ----

// The last row of a frame, copied.
std::vector<uint8_t> LastRow(const OrvaneFrame& frame) {
    const auto* row = static_cast<const uint8_t*>(frame.data) + (frame.height - 1) * frame.stride;
    return std::vector<uint8_t>(row, row + static_cast<size_t>(frame.width) * frame.channels);
}

TEST_F(CInterfaceTest, ALentFrameOutlivesItsCameraAndGoesBackOnceHoweverOftenItIsReleased) {
    OrvaneCamera* camera = openTriggered(ORVANE_CAMERA_TYPE_MVS, MVS_MONO);
    ASSERT_NE(camera, nullptr);
    uint32_t flags = 0;
    ASSERT_EQ(orvane_get_frame_delivery(camera, &flags), ORVANE_OK);
    EXPECT_EQ(flags, ORVANE_DELIVERY_LENT) << "a camera opened here lends its frames";
    OrvaneFrame frame = EmptyFrame();
    ASSERT_EQ(Name(triggerAndTake(camera, frame)), "OK");
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u) << "the frame is the SDK's own buffer";
    const std::vector<uint8_t> lastRow = LastRow(frame);
    const OrvaneFrame copy = frame;

    {
        StdoutCapture quiet;
        ASSERT_EQ(orvane_close(camera), ORVANE_OK);
    }
    m_vecOpen.clear();
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    EXPECT_EQ(LastRow(frame), lastRow) << "the frame's memory is the host's until released";

    orvane_frame_release(&frame);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    EXPECT_EQ(frame.data, nullptr);
    EXPECT_EQ(frame.struct_size, sizeof frame);
    orvane_frame_release(&frame);
    OrvaneFrame again = copy;  // a copy of a frame already released
    orvane_frame_release(&again);
    OrvaneFrame zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    orvane_frame_release(&zeroed);
    OrvaneFrame sized = EmptyFrame();
    orvane_frame_release(&sized);
    orvane_frame_release(nullptr);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
}

TEST_F(CInterfaceTest, FramesAreCopiedWhereLendingIsOffAndKeepTheirOwnMemory) {
    OrvaneCamera* camera = openTriggered(ORVANE_CAMERA_TYPE_MVS, MVS_MONO);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(orvane_set_frame_delivery(camera, 0), ORVANE_OK);
    OrvaneFrame first = EmptyFrame();
    OrvaneFrame second = EmptyFrame();
    ASSERT_EQ(triggerAndTake(camera, first), ORVANE_OK);
    ASSERT_EQ(triggerAndTake(camera, second), ORVANE_OK);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    EXPECT_NE(first.data, second.data);
    EXPECT_EQ(second.frame_id, first.frame_id + 1);
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(static_cast<const uint8_t*>(first.data), 1), first.frame_id);
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(static_cast<const uint8_t*>(second.data), 1), second.frame_id);
    orvane_frame_release(&first);
    orvane_frame_release(&second);
}

TEST_F(CInterfaceTest, CancelAndCloseEndAnotherThreadsWait) {
    OrvaneEmu::SetTimeScale(1.0);
    OrvaneCamera* camera = openTriggered(ORVANE_CAMERA_TYPE_GALAXY, GALAXY_MONO);
    ASSERT_NE(camera, nullptr);
    for (const char* ender : {"cancel", "close"}) {
        SCOPED_TRACE(ender);
        int32_t waited = ORVANE_OK;
        OrvaneFrame frame = EmptyFrame();
        std::thread waiter([&] { waited = orvane_get_frame(camera, 20000, &frame); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        StdoutCapture quiet;
        if (std::string(ender) == "cancel") {
            EXPECT_EQ(orvane_cancel_wait(camera), ORVANE_OK);
        } else {
            EXPECT_EQ(orvane_close(camera), ORVANE_OK);
            m_vecOpen.clear();
        }
        waiter.join();
        EXPECT_EQ(Name(waited), std::string(ender) == "cancel" ? "CANCELLED" : "NOT_GRABBING");
        EXPECT_EQ(frame.data, nullptr);
    }
    EXPECT_EQ(Name(orvane_get_frame(camera, 0, nullptr)), "INVALID_ARGUMENT");
    OrvaneFrame frame = EmptyFrame();
    EXPECT_EQ(Name(orvane_get_frame(camera, 0, &frame)), "NOT_OPEN");
}

// ---- Features ----

TEST_F(CInterfaceTest, TheFeatureListIsTheControllersInEveryField) {
    OrvaneCamera* camera = openTriggered(ORVANE_CAMERA_TYPE_MVS, MVS_MONO);
    ASSERT_NE(camera, nullptr);
    std::vector<OrvaneFeatureInfo> expected;
    ASSERT_EQ(CtrlFrameGrabber::getInstance()->listFeatures(0, expected), ORVANE_OK);
    OrvaneFeatureList* list = nullptr;
    ASSERT_EQ(orvane_list_features(camera, &list), ORVANE_OK);
    ASSERT_EQ(orvane_feature_count(list), expected.size());
    bool sawEntries = false;
    bool sawLocked = false;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].m_strName);
        OrvaneFeature feature{};
        feature.struct_size = sizeof feature;
        ASSERT_EQ(orvane_feature_at(list, i, &feature), ORVANE_OK);
        EXPECT_STREQ(feature.name, expected[i].m_strName.c_str());
        EXPECT_EQ(feature.kind, static_cast<int32_t>(expected[i].m_eKind));
        EXPECT_EQ(feature.readable, expected[i].m_bReadable ? 1 : 0);
        EXPECT_EQ(feature.writable, expected[i].m_bWritable ? 1 : 0);
        EXPECT_EQ(feature.minimum, expected[i].m_dMinimum);
        EXPECT_EQ(feature.maximum, expected[i].m_dMaximum);
        EXPECT_EQ(feature.increment, expected[i].m_dIncrement);
        ASSERT_EQ(feature.entry_count, expected[i].m_vecEntries.size());
        for (size_t e = 0; e < feature.entry_count; ++e) {
            EXPECT_STREQ(feature.entries[e], expected[i].m_vecEntries[e].c_str());
        }
        sawEntries = sawEntries || feature.entry_count > 1;
        sawLocked = sawLocked || (feature.readable == 1 && feature.writable == 0);
    }
    EXPECT_TRUE(sawEntries) << "an enumeration with its entries";
    EXPECT_TRUE(sawLocked) << "a feature locked while grabbing";
    OrvaneFeature past{};
    past.struct_size = sizeof past;
    EXPECT_EQ(orvane_feature_at(list, expected.size(), &past), ORVANE_INVALID_ARGUMENT);
    OrvaneFeature small{};
    small.struct_size = offsetof(OrvaneFeature, reserved);
    EXPECT_EQ(orvane_feature_at(list, 0, &small), ORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(small.name, nullptr);
    orvane_feature_list_release(list);
    orvane_feature_list_release(nullptr);
    EXPECT_EQ(orvane_feature_count(nullptr), 0u);
}

TEST_F(CInterfaceTest, FeaturesOfEachKindAreSetAndReadBack) {
    OrvaneCamera* camera = openTriggered(ORVANE_CAMERA_TYPE_MVS, MVS_MONO);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(orvane_stop(camera), ORVANE_OK);
    int64_t width = 0;
    EXPECT_EQ(orvane_set_int(camera, "Width", 1024), ORVANE_OK);
    EXPECT_EQ(orvane_get_int(camera, "Width", &width), ORVANE_OK);
    EXPECT_EQ(width, 1024);
    double gain = 0.0;
    EXPECT_EQ(orvane_set_float(camera, "Gain", 3.5), ORVANE_OK);
    EXPECT_EQ(orvane_get_float(camera, "Gain", &gain), ORVANE_OK);
    EXPECT_EQ(gain, 3.5);
    char entry[8] = "x";
    EXPECT_EQ(orvane_set_enum(camera, "TriggerMode", "Off"), ORVANE_OK);
    EXPECT_EQ(orvane_get_enum(camera, "TriggerMode", entry, sizeof entry), ORVANE_OK);
    EXPECT_STREQ(entry, "Off");
    EXPECT_EQ(orvane_get_enum(camera, "TriggerMode", entry, 3), ORVANE_INVALID_ARGUMENT) << "Off and its NUL";
    EXPECT_STREQ(entry, "");
    EXPECT_EQ(orvane_get_enum(camera, "TriggerMode", entry, 4), ORVANE_OK);
    EXPECT_STREQ(entry, "Off");
    EXPECT_EQ(OrvaneEmu::FeatureValue(MVS_MONO, "TriggerMode"), "Off");
    EXPECT_EQ(orvane_execute(camera, "TimestampLatch"), ORVANE_OK);
}

TEST_F(CInterfaceTest, TheLogCallbackGetsEachLineWithItsLevelAndTheHostsPointer) {
    struct Lines {
        std::vector<std::pair<int32_t, std::string>> m_vecLines;
    } lines;
    ASSERT_EQ(orvane_set_log_callback(
                  [](int32_t level, const char* line, void* user) {
                      static_cast<Lines*>(user)->m_vecLines.emplace_back(level, line);
                  },
                  &lines),
              ORVANE_OK);
    OrvaneCamera* camera = nullptr;
    StdoutCapture out;
    EXPECT_EQ(orvane_open(ORVANE_CAMERA_TYPE_MVS, "NONE", &camera), ORVANE_FAILED);
    EXPECT_EQ(out.text(), "");
    ASSERT_FALSE(lines.m_vecLines.empty());
    const auto& last = lines.m_vecLines.back();
    EXPECT_EQ(last.first, ORVANE_LOG_DEBUG);
    EXPECT_NE(last.second.find("failed to connect to camera index 0 sn:NONE type:0 ret:-1"),
              std::string::npos)
        << last.second;

    ASSERT_EQ(orvane_set_log_callback(nullptr, nullptr), ORVANE_OK);
    const size_t seen = lines.m_vecLines.size();
    EXPECT_EQ(orvane_open(ORVANE_CAMERA_TYPE_MVS, "NONE", &camera), ORVANE_FAILED);
    EXPECT_EQ(lines.m_vecLines.size(), seen);
    EXPECT_NE(out.text().find(last.second), std::string::npos) << "standard output again";
}

// ---- Exceptions ----

// A camera whose one operation the test names raises, as a camera SDK's classes do.
class RaisingCamera final : public CameraAdapterBase {
  public:
    enum E_Raises { NONE, OPEN, CONFIGURE, START, STOP, TRIGGER, MODE, SOURCE, FRAME };
    static inline E_Raises s_eRaises = NONE;

    int64_t openCamera(const char*) override { return raiseIf(OPEN); }
    int64_t setInitParameters() override { return raiseIf(CONFIGURE); }
    int64_t startGrabbing() override { return raiseIf(START); }
    int64_t stopGrabbing() override { return raiseIf(STOP); }
    int64_t softTriggerOnce() override { return raiseIf(TRIGGER); }
    void setTriggerMode(E_TRIGGER_MODE) override { raiseIf(MODE); }
    void setTriggerSource(E_TRIGGER_SOURCE) override { raiseIf(SOURCE); }
    int64_t getOneImage(HalconCpp::HObject&) override { return raiseIf(FRAME); }
    int64_t getOneImage(cv::Mat&) override { return raiseIf(FRAME); }

  private:
    static int64_t raiseIf(E_Raises operation) {
        if (s_eRaises == operation) {
            throw std::runtime_error("raised by the camera's SDK");
        }
        return OrvaneResult::OK;
    }
};

constexpr int32_t RAISING_TYPE = 1001;
constexpr CameraTypeEntry RAISING_ROW = {
    RAISING_TYPE, "raising", CreateAdapter<RaisingCamera>, DestroyAdapter<RaisingCamera>, nullptr,
    nullptr,      0};

struct RaisingCall {
    RaisingCamera::E_Raises m_eRaises;
    const char* m_pWhat;
    std::function<int32_t(OrvaneCamera*)> m_call;
};

TEST_F(CInterfaceTest, NoExceptionOfACameraSdkReachesTheCaller) {
    ASSERT_TRUE(RegisterCameraType(&RAISING_ROW));
    const RaisingCall calls[] = {
        {RaisingCamera::START, "start", [](OrvaneCamera* c) { return orvane_start(c); }},
        {RaisingCamera::STOP, "stop", [](OrvaneCamera* c) { return orvane_stop(c); }},
        {RaisingCamera::TRIGGER, "trigger", [](OrvaneCamera* c) { return orvane_trigger(c); }},
        {RaisingCamera::MODE, "trigger mode",
         [](OrvaneCamera* c) { return orvane_set_trigger_mode(c, ORVANE_TRIGGER_MODE_OFF); }},
        {RaisingCamera::SOURCE, "trigger source",
         [](OrvaneCamera* c) { return orvane_set_trigger_source(c, ORVANE_TRIGGER_SOURCE_LINE2); }},
        {RaisingCamera::FRAME, "frame",
         [](OrvaneCamera* c) {
             OrvaneFrame frame = EmptyFrame();
             return orvane_get_frame(c, 0, &frame);
         }},
        {RaisingCamera::TRIGGER, "grab one",
         [](OrvaneCamera* c) {
             OrvaneFrame frame = EmptyFrame();
             return orvane_grab_one(c, 0, &frame);
         }},
    };
    for (const RaisingCall& call : calls) {
        SCOPED_TRACE(call.m_pWhat);
        RaisingCamera::s_eRaises = RaisingCamera::NONE;
        OrvaneCamera* camera = nullptr;
        ASSERT_EQ(orvane_open(RAISING_TYPE, "ANY", &camera), ORVANE_OK);
        RaisingCamera::s_eRaises = call.m_eRaises;
        EXPECT_EQ(Name(call.m_call(camera)), "SDK_ERROR");
        RaisingCamera::s_eRaises = RaisingCamera::NONE;
        EXPECT_EQ(orvane_close(camera), ORVANE_OK);
    }
    for (const RaisingCamera::E_Raises opening : {RaisingCamera::OPEN, RaisingCamera::CONFIGURE}) {
        SCOPED_TRACE(opening);
        RaisingCamera::s_eRaises = opening;
        OrvaneCamera* camera = reinterpret_cast<OrvaneCamera*>(uintptr_t{1});
        EXPECT_EQ(Name(orvane_open(RAISING_TYPE, "ANY", &camera)), "SDK_ERROR");
        EXPECT_EQ(camera, nullptr);
        EXPECT_EQ(CtrlFrameGrabber::getInstance()->getType(0), 0) << "the slot is free again";
    }
    RaisingCamera::s_eRaises = RaisingCamera::NONE;
    RegisterCameraType(nullptr);
}

TEST_F(CInterfaceTest, TheGalaxySdksExceptionForAnUnknownSerialIsACode) {
    OrvaneCamera* camera = nullptr;
    StdoutCapture quiet;
    EXPECT_EQ(Name(orvane_open(ORVANE_CAMERA_TYPE_GALAXY, "NO-SUCH-CAMERA", &camera)), "SDK_ERROR");
    EXPECT_EQ(camera, nullptr);
    EXPECT_EQ(CtrlFrameGrabber::getInstance()->getType(0), 0) << "the slot is free again";
    EXPECT_EQ(Name(orvane_open(ORVANE_CAMERA_TYPE_GALAXY, GALAXY_MONO, &camera)), "OK");
    m_vecOpen.push_back(camera);
}

// ---- Layout ----

// Where each field of OrvaneFrame lies, as the header documents it for 64-bit and 32-bit targets.
struct FieldPlace {
    const char* m_pName;
    size_t m_nOffset;
    size_t m_nOffset64;
    size_t m_nOffset32;
};

TEST(CInterfaceLayout, OrvaneFrameLiesAsTheHeaderSays) {
#define ORVANE_FIELD(name, at64, at32) \
    { #name, offsetof(OrvaneFrame, name), at64, at32 }
    const FieldPlace fields[] = {
        ORVANE_FIELD(struct_size, 0, 0),
        ORVANE_FIELD(width, 4, 4),
        ORVANE_FIELD(height, 8, 8),
        ORVANE_FIELD(pixel_format, 12, 12),
        ORVANE_FIELD(channels, 16, 16),
        ORVANE_FIELD(bytes_per_sample, 20, 20),
        ORVANE_FIELD(stride, 24, 24),
        ORVANE_FIELD(data, 32, 28),
        ORVANE_FIELD(frame_id, 40, 32),
        ORVANE_FIELD(device_timestamp, 48, 40),
        ORVANE_FIELD(host_timestamp_ns, 56, 48),
        ORVANE_FIELD(lost_frames, 64, 56),
        ORVANE_FIELD(channel_order, 72, 64),
        ORVANE_FIELD(significant_bits, 76, 68),
        ORVANE_FIELD(reserved, 80, 72),
    };
#undef ORVANE_FIELD
    const bool wide = sizeof(void*) == 8;
    for (const FieldPlace& field : fields) {
        SCOPED_TRACE(field.m_pName);
        EXPECT_EQ(field.m_nOffset, wide ? field.m_nOffset64 : field.m_nOffset32);
    }
    EXPECT_EQ(sizeof(OrvaneFrame), wide ? 112u : 88u);
}

TEST(CInterfaceLayout, OrvaneFeatureLiesAsTheHeaderSays) {
#define ORVANE_FIELD(name, at64, at32) \
    { #name, offsetof(OrvaneFeature, name), at64, at32 }
    const FieldPlace fields[] = {
        ORVANE_FIELD(struct_size, 0, 0),   ORVANE_FIELD(kind, 4, 4),       ORVANE_FIELD(readable, 8, 8),
        ORVANE_FIELD(writable, 12, 12),    ORVANE_FIELD(minimum, 16, 16),  ORVANE_FIELD(maximum, 24, 24),
        ORVANE_FIELD(increment, 32, 32),   ORVANE_FIELD(name, 40, 40),     ORVANE_FIELD(entries, 48, 44),
        ORVANE_FIELD(entry_count, 56, 48), ORVANE_FIELD(reserved, 64, 52),
    };
#undef ORVANE_FIELD
    const bool wide = sizeof(void*) == 8;
    for (const FieldPlace& field : fields) {
        SCOPED_TRACE(field.m_pName);
        EXPECT_EQ(field.m_nOffset, wide ? field.m_nOffset64 : field.m_nOffset32);
    }
    EXPECT_EQ(sizeof(OrvaneFeature), wide ? 104u : 72u);
}

}  // namespace
