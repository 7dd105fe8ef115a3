// SPDX-License-Identifier: Apache-2.0
// The C interface on the emulated bench: every call given NULL and bad arguments answers a code, frames
// outlive their camera and are released once however often a host releases them, no exception of a camera
// SDK's reaches the caller, and OrvaneFrame lies in memory as the header says.

#include "orvane_camera.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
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

}  // namespace
