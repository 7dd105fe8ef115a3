// SPDX-License-Identifier: Apache-2.0
// What a host sees of the two SDK adapters side by side, one table row per adapter or camera: the bytes of
// a frame in both image kinds, frames without all their pixels, the trigger values each writes to its camera,
// and each branch of the controller from listing to disconnecting, with an unknown serial and with no camera
// at all.

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "bench_camera.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "halcon_image.h"
#include "host_outcome.h"
#include "journal.h"
#include "log_text.h"
#include "orvane_ctrl_frame_grabber.h"
#include "triggered_camera.h"

namespace {

using OrvaneEmu::E_Sdk;

const std::string MVS_GIGE_SN = "MVS-EMU-GIGE-001";                   // Mono8, 2448 x 2048
const std::string MVS_USB_SN = "MVS-EMU-USB-0002";                    // RGB8, 1920 x 1200
const std::string GX_MONO_SN = "GX-EMU-MONO-0001";                    // GigE, Mono12, 2448 x 2048
const std::string GX_COLOR_SN = "GX-EMU-COLOR-0002";                  // USB, BayerRG8, 1920 x 1200
constexpr int64_t MVS_NO_HANDLE = static_cast<int32_t>(MV_E_HANDLE);  // an adapter whose opening failed

using Planes3 = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> Repeated(const std::vector<uint8_t>& pixel, size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------------
// The bytes of a frame

struct FrameCase {
    const char* name;
    E_Sdk sdk;
    uint32_t format;  // the camera's and the frame's
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> sent;
    int matType;
    std::vector<uint8_t> matBytes;  // the cv::Mat's bytes, row after row
    Planes3 planes;                 // the HALCON image's planes
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

// The MVS adapter turns RGB8 into blue-first matrices; the Galaxy adapter hands its colour conversion out
// red first, in the matrix as in the HALCON image. A uniformly red scene through an RG mosaic shows it.
const std::vector<uint8_t> RED_MOSAIC = {255, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0};
const FrameCase FRAME_CASES[] = {
    {"MvsMono8",
     E_Sdk::MVS,
     OrvaneEmu::PIXEL_MONO8,
     4,
     2,
     {1, 2, 3, 4, 5, 6, 7, 8},
     CV_8UC1,
     {1, 2, 3, 4, 5, 6, 7, 8},
     {{1, 2, 3, 4, 5, 6, 7, 8}}},
    {"MvsRgb8",
     E_Sdk::MVS,
     OrvaneEmu::PIXEL_RGB8,
     2,
     2,
     {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
     CV_8UC3,
     {30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100},
     {{10, 40, 70, 100}, {20, 50, 80, 110}, {30, 60, 90, 120}}},
    {"GalaxyMono8",
     E_Sdk::GALAXY,
     OrvaneEmu::PIXEL_MONO8,
     4,
     2,
     {8, 7, 6, 5, 4, 3, 2, 1},
     CV_8UC1,
     {8, 7, 6, 5, 4, 3, 2, 1},
     {{8, 7, 6, 5, 4, 3, 2, 1}}},
    // Twelve-bit samples keep their bits 4 to 11.
    {"GalaxyMono12",
     E_Sdk::GALAXY,
     OrvaneEmu::PIXEL_MONO12,
     4,
     2,
     LittleEndian({0x0FF0, 0x0120, 0x0ABC, 0x000F, 0x0FFF, 0x0800, 0x07F1, 0x0356}),
     CV_8UC1,
     {0xFF, 0x12, 0xAB, 0x00, 0xFF, 0x80, 0x7F, 0x35},
     {{0xFF, 0x12, 0xAB, 0x00, 0xFF, 0x80, 0x7F, 0x35}}},
    {"GalaxyBayerRG8RedScene",
     E_Sdk::GALAXY,
     OrvaneEmu::PIXEL_BAYER_RG8,
     4,
     4,
     RED_MOSAIC,
     CV_8UC3,
     Repeated({255, 0, 0}, 16),
     {std::vector<uint8_t>(16, 255), std::vector<uint8_t>(16, 0), std::vector<uint8_t>(16, 0)}},
};

class FrameBytesTest : public BenchTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameBytesTest, AFrameArrivesAsItsExactBytesInBothImageKinds) {
    const FrameCase& c = GetParam();
    AddBenchCamera(c.sdk, "FRAME", c.format, cv::Size(c.width, c.height));
    AdapterPtr camera = MakeAdapter(c.sdk);
    ASSERT_NO_FATAL_FAILURE(StartOnSoftwareTrigger(*camera, "FRAME"));
    SendFrame(*camera, "FRAME", c.format, c.width, c.height, c.sent);
    SendFrame(*camera, "FRAME", c.format, c.width, c.height, c.sent);

    cv::Mat mat;
    ASSERT_EQ(camera->getOneImage(mat), 0);
    EXPECT_EQ(mat.type(), c.matType);
    EXPECT_EQ(mat.size(), cv::Size(c.width, c.height));
    EXPECT_TRUE(mat.isContinuous());
    EXPECT_EQ(Bytes(mat), c.matBytes);

    HalconCpp::HObject object;
    ASSERT_EQ(camera->getOneImage(object), 0);
    EXPECT_EQ(SizeOf(object), cv::Size(c.width, c.height));
    EXPECT_EQ(Planes(object), c.planes);
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameBytesTest, ::testing::ValuesIn(FRAME_CASES),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// A frame without all its pixels is not delivered: the MVS adapter answers that it has no data and hands the
// buffer back at once, the Galaxy adapter answers that the capture failed; neither touches the image.
struct IncompleteCase {
    const char* name;
    E_Sdk sdk;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    size_t bytes;
    int64_t result;
};

void PrintTo(const IncompleteCase& c, std::ostream* out) { *out << c.name; }

constexpr int64_t MVS_NO_DATA = static_cast<int32_t>(MV_E_NODATA);
const IncompleteCase INCOMPLETE_CASES[] = {
    {"MvsZeroByZero", E_Sdk::MVS, OrvaneEmu::PIXEL_MONO8, 0, 0, 0, MVS_NO_DATA},
    {"MvsNoRows", E_Sdk::MVS, OrvaneEmu::PIXEL_MONO8, 4, 0, 0, MVS_NO_DATA},
    {"MvsMono8OneByteShort", E_Sdk::MVS, OrvaneEmu::PIXEL_MONO8, 4, 2, 7, MVS_NO_DATA},
    {"MvsRgb8OnePixelShort", E_Sdk::MVS, OrvaneEmu::PIXEL_RGB8, 4, 2, 21, MVS_NO_DATA},
    {"GalaxyZeroByZero", E_Sdk::GALAXY, OrvaneEmu::PIXEL_MONO8, 0, 0, 0, CAPTURE_FAILED},
    {"GalaxyNoRows", E_Sdk::GALAXY, OrvaneEmu::PIXEL_MONO8, 4, 0, 0, CAPTURE_FAILED},
    {"GalaxyNoColumns", E_Sdk::GALAXY, OrvaneEmu::PIXEL_MONO8, 0, 2, 0, CAPTURE_FAILED},
    {"GalaxyMono8OneByteShort", E_Sdk::GALAXY, OrvaneEmu::PIXEL_MONO8, 4, 2, 7, CAPTURE_FAILED},
    {"GalaxyMono12OneSampleShort", E_Sdk::GALAXY, OrvaneEmu::PIXEL_MONO12, 4, 2, 14, CAPTURE_FAILED},
};

class IncompleteFrameTest : public BenchTest, public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(IncompleteFrameTest, IsNotDeliveredAndLeavesTheImageAsItWas) {
    const IncompleteCase& c = GetParam();
    AddBenchCamera(c.sdk, "SHORT", OrvaneEmu::PIXEL_MONO8, cv::Size(4, 2));
    AdapterPtr camera = MakeAdapter(c.sdk);
    ASSERT_NO_FATAL_FAILURE(StartOnSoftwareTrigger(*camera, "SHORT"));
    const std::vector<uint8_t> bytes(c.bytes, 1);
    SendFrame(*camera, "SHORT", c.format, c.width, c.height, bytes);
    SendFrame(*camera, "SHORT", c.format, c.width, c.height, bytes);
    cv::Mat mat = SentinelImage();
    HalconCpp::HObject object;
    EXPECT_EQ(camera->getOneImage(mat), c.result);
    EXPECT_EQ(camera->getOneImage(object), c.result);
    EXPECT_TRUE(IsSentinel(mat));
    EXPECT_FALSE(object.IsInitialized());
    if (c.sdk == E_Sdk::MVS) {
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, IncompleteFrameTest, ::testing::ValuesIn(INCOMPLETE_CASES),
                         [](const ::testing::TestParamInfo<IncompleteCase>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------------
// Trigger values

struct TriggerCase {
    const char* name;
    E_Sdk sdk;
    std::string serial;
    std::string setter;  // the SDK function that writes an enumeration
    std::vector<std::string> written;
};

void PrintTo(const TriggerCase& c, std::ostream* out) { *out << c.name; }

// Every source and mode a host can name, then values outside the enumerations, which are ignored.
const TriggerCase TRIGGER_CASES[] = {
    {"Mvs",
     E_Sdk::MVS,
     MVS_GIGE_SN,
     "MV_CC_SetEnumValue",
     {"MV_CC_SetEnumValue TriggerSource=7", "MV_CC_SetEnumValue TriggerSource=0",
      "MV_CC_SetEnumValue TriggerSource=2", "MV_CC_SetEnumValue TriggerSource=3",
      "MV_CC_SetEnumValue TriggerMode=0", "MV_CC_SetEnumValue TriggerMode=1"}},
    {"Galaxy",
     E_Sdk::GALAXY,
     GX_MONO_SN,
     "IEnumFeature::SetValue",
     {"IEnumFeature::SetValue TriggerSource=Software", "IEnumFeature::SetValue TriggerSource=Line0",
      "IEnumFeature::SetValue TriggerSource=Line2", "IEnumFeature::SetValue TriggerSource=Line3",
      "IEnumFeature::SetValue TriggerMode=Off", "IEnumFeature::SetValue TriggerMode=On"}},
};

class TriggerValueTest : public BenchTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerValueTest, EachNamedValueReachesTheCameraAndOthersAreIgnored) {
    const TriggerCase& c = GetParam();
    AdapterPtr camera = MakeAdapter(c.sdk);
    ASSERT_EQ(camera->openCamera(c.serial.c_str()), 0);
    OrvaneEmu::ClearJournal();
    for (const int32_t source :
         {int32_t{CameraAdapter::TRIGGER_SOURCE_SOFTWARE}, int32_t{CameraAdapter::TRIGGER_SOURCE_LINE0},
          int32_t{CameraAdapter::TRIGGER_SOURCE_LINE2}, int32_t{CameraAdapter::TRIGGER_SOURCE_LINE3}, 4,
          -1}) {
        camera->setTriggerSource(static_cast<CameraAdapter::E_TRIGGER_SOURCE>(source));
    }
    for (const int32_t mode :
         {int32_t{CameraAdapter::TRIGGER_MODE_OFF}, int32_t{CameraAdapter::TRIGGER_MODE_ON}, 2, INT_MIN}) {
        camera->setTriggerMode(static_cast<CameraAdapter::E_TRIGGER_MODE>(mode));
    }
    EXPECT_EQ(Calls({c.setter}), c.written);
    EXPECT_EQ(OrvaneEmu::FeatureValue(c.serial, "TriggerSource"), "Line3");
    EXPECT_EQ(OrvaneEmu::FeatureValue(c.serial, "TriggerMode"), "On");
}

INSTANTIATE_TEST_SUITE_P(Sdks, TriggerValueTest, ::testing::ValuesIn(TRIGGER_CASES),
                         [](const ::testing::TestParamInfo<TriggerCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------
// Through the controller

struct TourCase {
    const char* name;
    int32_t type;
    std::string serial;
    int32_t slot;
    cv::Size size;
    int matType;
    bool takeTriggers;  // takeSingleImage fires the software trigger itself
};

void PrintTo(const TourCase& c, std::ostream* out) { *out << c.name; }

const TourCase TOUR_CASES[] = {
    {"MvsGigEMono8", TYPE_MVS, MVS_GIGE_SN, 0, {2448, 2048}, CV_8UC1, false},
    {"MvsUsbRgb8", TYPE_MVS, MVS_USB_SN, 8, {1920, 1200}, CV_8UC3, false},
    {"GalaxyGigEMono12", TYPE_GALAXY, GX_MONO_SN, 1, {2448, 2048}, CV_8UC1, true},
    {"GalaxyUsbBayerRG8", TYPE_GALAXY, GX_COLOR_SN, 6, {1920, 1200}, CV_8UC3, true},
};

class ControllerTourTest : public GrabberTest, public ::testing::WithParamInterface<TourCase> {};

TEST_P(ControllerTourTest, ConnectsTriggersAndDeliversEveryImageKindThenReleasesTheCamera) {
    const TourCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(c.slot, c.serial, c.type));
    EXPECT_EQ(m_pGrabber->getType(c.slot), c.type);
    cv::Mat mat;
    HalconCpp::HObject object;
    HalconCpp::HObject single;
    ASSERT_EQ(triggerAndTake(c.slot, mat), 0);
    ASSERT_EQ(triggerAndTake(c.slot, object), 0);
    int32_t taken = -1;
    Printed([&] {
        if (!c.takeTriggers) {
            m_pGrabber->softTriggerOnce(c.slot);
        }
        taken = m_pGrabber->takeSingleImage(c.slot, single);
    });
    ASSERT_EQ(taken, 0);
    EXPECT_EQ(mat.size(), c.size);
    EXPECT_EQ(mat.type(), c.matType);
    for (const HalconCpp::HObject* image : {&object, &single}) {
        EXPECT_EQ(static_cast<int>(Planes(*image).size()), CV_MAT_CN(c.matType));
        EXPECT_EQ(SizeOf(*image), c.size);
    }
    EXPECT_EQ(m_pGrabber->stopGrabbing(c.slot), 0);
    EXPECT_EQ(m_pGrabber->disconnectCam(c.slot), 0);
    EXPECT_EQ(m_pGrabber->getType(c.slot), 0);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
}

INSTANTIATE_TEST_SUITE_P(DefaultCameras, ControllerTourTest, ::testing::ValuesIn(TOUR_CASES),
                         [](const ::testing::TestParamInfo<TourCase>& info) { return info.param.name; });

class BothSdksControllerTest : public GrabberTest {};

// Each SDK lists its cameras in order; all four are held at once, and disconnectALL lets go of every one.
TEST_F(BothSdksControllerTest, BothSdksListTheirCamerasAndAllOfThemConnectAtOnce) {
    std::vector<std::string> mvs;
    std::vector<std::string> galaxy;
    Printed([&] {
        EXPECT_EQ(CtrlFrameGrabber::enumDevicesSN(mvs, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG), 0);
        EXPECT_EQ(CtrlFrameGrabber::enumDevicesSN(galaxy, CtrlFrameGrabber::CAMERA_TYPE_DAHENG), 0);
    });
    EXPECT_EQ(mvs, (std::vector<std::string>{MVS_GIGE_SN, MVS_USB_SN}));
    EXPECT_EQ(galaxy, (std::vector<std::string>{GX_MONO_SN, GX_COLOR_SN}));
    for (const TourCase& c : TOUR_CASES) {
        ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(c.slot, c.serial, c.type)) << c.name;
    }
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 4u);
    EXPECT_EQ(m_pGrabber->disconnectALL(), 0);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    for (const TourCase& c : TOUR_CASES) {
        EXPECT_EQ(m_pGrabber->getType(c.slot), 0) << c.name;
    }
}

struct UnknownSerialCase {
    const char* name;
    int32_t type;
    int32_t slot;
    std::string serial;
    Outcome connected;
    std::string printed;
    int32_t typeAfter;  // what getType answers for the slot that kept the failed adapter
    Outcome started;    // the failed adapter's answer to startGrabbing
    std::string good;   // a serial the slot takes once it is emptied
};

void PrintTo(const UnknownSerialCase& c, std::ostream* out) { *out << c.name; }

// The MVS adapter answers -1 and the controller says so; the Galaxy SDK's exception reaches the host
// unannounced. Either way the failed adapter stays in its slot until the host disconnects it.
const UnknownSerialCase UNKNOWN_SERIAL_CASES[] = {
    {"Mvs", TYPE_MVS, 2, "NOPE", Outcome::result(MVS_NOT_FOUND),
     "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   "
     "failed to connect to camera index 2 sn:NOPE type:0 ret:-1 \n",
     0, Outcome::result(MVS_NO_HANDLE), MVS_GIGE_SN},
    {"Galaxy", TYPE_GALAXY, 3, "GX-NOPE", Outcome::thrown(GX_STATUS_NOT_FOUND_DEVICE), "", 1,
     Outcome::result(-1), GX_MONO_SN},
};

class UnknownSerialTest : public GrabberTest, public ::testing::WithParamInterface<UnknownSerialCase> {};

TEST_P(UnknownSerialTest, TheFailedAdapterKeepsItsSlotUntilDisconnected) {
    const UnknownSerialCase& c = GetParam();
    std::string sn = c.serial;
    Outcome connected;
    EXPECT_EQ(
        Printed([&] { connected = Attempt([&] { return m_pGrabber->connectCam(c.slot, sn, c.type); }); }),
        c.printed);
    EXPECT_EQ(connected, c.connected);
    EXPECT_EQ(m_pGrabber->getType(c.slot), c.typeAfter);
    std::string good = c.good;
    int32_t again = 0;
    Printed([&] { again = m_pGrabber->connectCam(c.slot, good, c.type); });
    EXPECT_EQ(again, SLOT_UNAVAILABLE);
    Outcome started;
    Printed([&] { started = Attempt([&] { return m_pGrabber->startGrabbing(c.slot); }); });
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(m_pGrabber->disconnectCam(c.slot), 0);
    EXPECT_EQ(m_pGrabber->getType(c.slot), 0);
    EXPECT_EQ(m_pGrabber->connectCam(c.slot, good, c.type), 0);
}

INSTANTIATE_TEST_SUITE_P(Sdks, UnknownSerialTest, ::testing::ValuesIn(UNKNOWN_SERIAL_CASES),
                         [](const ::testing::TestParamInfo<UnknownSerialCase>& info) {
                             return info.param.name;
                         });

// The adapters' own "no device" answer is not passed on: the controller answers 0 and leaves the list.
TEST_F(BothSdksControllerTest, DiscoveryOnAnEmptyBenchAnswersZeroAndLeavesTheListAlone) {
    UseEmptyBench();
    for (const int32_t type : {TYPE_MVS, TYPE_GALAXY, TYPE_SIMULATED}) {
        SCOPED_TRACE(type);
        std::vector<std::string> serials{"KEEP"};
        int32_t listed = -1;
        Printed([&] {
            listed =
                CtrlFrameGrabber::enumDevicesSN(serials, static_cast<CtrlFrameGrabber::E_CameraType>(type));
        });
        EXPECT_EQ(listed, 0);
        EXPECT_EQ(serials, std::vector<std::string>{"KEEP"});
    }
}

}  // namespace
