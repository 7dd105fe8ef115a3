// The MVS adapter against emulated cameras: discovery, opening, first configuration, acquisition and
// trigger control, and frame capture. What it shares with the Galaxy adapter (frame bytes, trigger values,
// its branch of the controller) is tabled beside it in adapters_test.cpp.

#include "orvane_mvs_camera_imp.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "log_text.h"
#include "stdout_capture.h"
#include "triggered_camera.h"

namespace {

const std::string GIGE_SN = "MVS-EMU-GIGE-001";
const std::string USB_SN = "MVS-EMU-USB-0002";
// The SDK's codes are unsigned with the top bit set, while the adapter answers signed 64-bit
// values. Casting to int32_t first turns 0x80000003 into -2147483645, and widening keeps that
// value; widened directly it would be 2147483651 and equal nothing the adapter answers.
constexpr int64_t CODE_HANDLE = static_cast<int32_t>(MV_E_HANDLE);
constexpr int64_t CODE_SUPPORT = static_cast<int32_t>(MV_E_SUPPORT);
constexpr int64_t CODE_CALLORDER = static_cast<int32_t>(MV_E_CALLORDER);
constexpr int64_t CODE_PARAMETER = static_cast<int32_t>(MV_E_PARAMETER);
constexpr int64_t CODE_NODATA = static_cast<int32_t>(MV_E_NODATA);

// Filter for Calls(): the journal is narrowed to these functions, in the order they were called. A
// new SDK call made while opening or configuring stays invisible to the comparisons below until
// its name is added here.
const std::vector<std::string> FEATURE_CALLS = {"MV_CC_SetEnumValue", "MV_CC_SetIntValueEx",
                                                "MV_CC_SetCommandValue", "MV_CC_GetOptimalPacketSize"};
// The same kind of filter for the life of a handle, from creation through acquisition to
// destruction. The tests of closing, destroying, starting and stopping compare against it, so
// feature calls made in between do not disturb them.
const std::vector<std::string> LIFE_CALLS = {"MV_CC_CreateHandle",  "MV_CC_OpenDevice",
                                             "MV_CC_StartGrabbing", "MV_CC_StopGrabbing",
                                             "MV_CC_CloseDevice",   "MV_CC_DestroyHandle"};

// An MVS camera whose GigE packet size is answered as 8164.
OrvaneEmu::DeviceConfig MvsDevice(const std::string& serial, OrvaneEmu::E_Transport transport, uint32_t width,
                                  uint32_t height) {
    OrvaneEmu::DeviceConfig config = BenchCamera(OrvaneEmu::E_Sdk::MVS, serial, OrvaneEmu::PIXEL_MONO8,
                                                 cv::Size(width, height), transport);
    // Matters for GigE only: opening a USB camera is expected to make no packet size call at all.
    // Tests that need another answer overwrite the field on the returned configuration before
    // adding the device.
    config.m_nOptimalPacketSize = 8164;
    return config;
}

// Discovery and opening tests lean on the two cameras the bench starts with. Tests that count
// devices or reuse one serial empty it first with UseEmptyBench; the frame tests just add one more
// camera beside them.
class MvsCameraTest : public BenchTest {
  protected:
    // A tiny USB camera of one pixel format keeps byte checks readable.
    static void addTinyCamera(const std::string& serial, uint32_t format) {
        // The transport is left at the helper's default. The size and format given here bind only
        // the camera's own pictures: frames queued with QueueFrameBytes bring their own, which is
        // how one Mono8 camera delivers every format tested below.
        AddBenchCamera(OrvaneEmu::E_Sdk::MVS, serial, format, cv::Size(4, 2));
    }
};

// ---------------------------------------------------------------------------------------------------
// Discovery

TEST_F(MvsCameraTest, DiscoveryAppendsEveryDeviceInOrderAndSaysSo) {
    CameraHaiKangImp camera{};
    // The list starts filled because the adapter must append: a version that cleared the list
    // first would still find both cameras but would lose OLD-1 and OLD-2.
    std::vector<std::string> serials{"OLD-1", "OLD-2"};
    StdoutCapture out;
    EXPECT_EQ(camera.enumDevicesSN(serials), 0);
    EXPECT_EQ(serials, (std::vector<std::string>{"OLD-1", "OLD-2", GIGE_SN, USB_SN}));
    // The text is compared byte for byte once the source line numbers are replaced by N. The
    // endings differ on purpose of the comparison: the count line ends in CR LF, each device line
    // in LF alone.
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[DEBUG] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::enumDevicesSN:   Find 2 devices!\r\n"
              "[DEBUG] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::enumDevicesSN:   <device 0> : "
              "MVS-EMU-GIGE-001\n"
              "[DEBUG] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::enumDevicesSN:   <device 1> : "
              "MVS-EMU-USB-0002\n");
}

// An empty bench and a failing enumeration give the same answer, -97999, and the same log line, so
// a caller cannot tell them apart. In both cases the list keeps what it held.
TEST_F(MvsCameraTest, DiscoveryWithoutCamerasOrWithAFailingSdkLeavesTheListAlone) {
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        if (failing) {
            OrvaneEmu::FailCall("MV_CC_EnumDevices", static_cast<int32_t>(MV_E_SUPPORT));
        } else {
            UseEmptyBench();
        }
        CameraHaiKangImp camera{};
        std::vector<std::string> serials{"KEEP"};
        StdoutCapture out;
        EXPECT_EQ(camera.enumDevicesSN(serials), -97999);
        EXPECT_EQ(serials, std::vector<std::string>{"KEEP"});
        EXPECT_EQ(
            WithoutLineNumbers(out.text()),
            "[DEBUG] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::enumDevicesSN:   Find no device!\r\n");
    }
}

// ---------------------------------------------------------------------------------------------------
// Opening

TEST_F(MvsCameraTest, OpeningFailuresAnswerTheirCodes) {
    const std::string tooLong(200, 'M');
    // One way for opening to fail. A null failingCall means no fault is injected and the serial
    // alone causes the failure. The results fall into three groups: -1 when devices were listed
    // but none matches, -97999 when enumeration yields nothing, and -2 when the handle or the
    // device is refused. The last field is the exact log text.
    struct Case {
        const char* name;
        std::string serial;
        const char* failingCall;
        int64_t result;
        const char* line;
    } const cases[] = {
        {"unknown serial", "NOPE", nullptr, -1, ""},
        {"empty serial", "", nullptr, -1, ""},
        {"serial longer than the buffer", tooLong, nullptr, -1, ""},
        {"enumeration fails", GIGE_SN, "MV_CC_EnumDevices", -97999, ""},
        {"handle not made", GIGE_SN, "MV_CC_CreateHandle", -2,
         "[DEBUG] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::openCamera:   Cam open failed\r\n"},
        {"device not opened", GIGE_SN, "MV_CC_OpenDevice", -2,
         "[DEBUG] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::openCamera:   Cam open failed\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failingCall != nullptr) {
            // The injected code appears in no row's result: openCamera answers with its own small
            // codes here and does not pass the SDK's on, unlike startGrabbing or softTriggerOnce.
            OrvaneEmu::FailCall(c.failingCall, static_cast<int32_t>(MV_E_ACCESS_DENIED));
        }
        // Each row needs its own journal, since Called() below would otherwise find the handle
        // calls of an earlier row.
        OrvaneEmu::ClearJournal();
        {
            // The adapter lives only within this block. OpenDevices is read while it still exists,
            // so a device left open by a failed attempt is seen before the destructor could tidy
            // it up.
            CameraHaiKangImp camera{};
            StdoutCapture out;
            EXPECT_EQ(camera.openCamera(c.serial.c_str()), c.result);
            EXPECT_EQ(WithoutLineNumbers(out.text()), c.line);
            EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
        }
        // A handle made for a device that then refused to open is destroyed at once.
        const bool handleMade =
            Called("MV_CC_CreateHandle") &&
            (c.failingCall == nullptr || std::string(c.failingCall) != "MV_CC_CreateHandle");
        // Destruction has to match creation exactly. When CreateHandle is not reached, or is the
        // call that fails, there is nothing to destroy; when OpenDevice fails, the handle already
        // exists and would leak without the destroy call.
        EXPECT_EQ(Called("MV_CC_DestroyHandle"), handleMade);
        // Faults belong to one row. A fault left over would make the next row fail at the wrong
        // step.
        OrvaneEmu::ClearFaults();
    }
}

TEST_F(MvsCameraTest, NoCameraAtAllAnswersNoDevice) {
    OrvaneEmu::ResetBench();
    CameraHaiKangImp camera{};
    // With no device on the bench the answer is -97999, the same as for a failed enumeration, and
    // not the -1 given for a serial missing among the devices that are there.
    EXPECT_EQ(camera.openCamera(GIGE_SN.c_str()), -97999);
}

TEST_F(MvsCameraTest, ACameraOpenElsewhereCannotBeOpenedAgain) {
    CameraHaiKangImp first{};
    CameraHaiKangImp second{};
    ASSERT_EQ(first.openCamera(GIGE_SN.c_str()), 0);
    StdoutCapture out;
    // The device is held by the first adapter, so the SDK refuses the second one. The answer is
    // the same -2 as for any other device that does not open.
    EXPECT_EQ(second.openCamera(GIGE_SN.c_str()), -2);
    // The same adapter asked again already holds a handle: refused, and what it holds stays open.
    EXPECT_EQ(first.openCamera(USB_SN.c_str()), -2);
    // One open device proves both halves: the refused attempts opened nothing more, and asking the
    // first adapter for USB_SN did not make it drop GIGE_SN. The trigger after this shows that its
    // handle still works.
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 1u);
    EXPECT_EQ(first.softTriggerOnce(), 0);
}

TEST_F(MvsCameraTest, TheFirstOfTwoCamerasWithTheSameSerialIsOpened) {
    UseEmptyBench();
    OrvaneEmu::AddDevice(MvsDevice("TWIN", OrvaneEmu::E_Transport::USB, 8, 4));
    // The twins differ in size only, 8x4 against 6x2, so the width of a captured frame tells which
    // of the two was opened.
    OrvaneEmu::AddDevice(MvsDevice("TWIN", OrvaneEmu::E_Transport::USB, 6, 2));
    CameraHaiKangImp camera{};
    StartOnSoftwareTrigger(camera, "TWIN");
    ASSERT_EQ(camera.softTriggerOnce(), 0);
    cv::Mat image;
    ASSERT_EQ(camera.getOneImage(image), 0);
    EXPECT_EQ(image.cols, 8);
}

TEST_F(MvsCameraTest, GigECamerasGetTheirOptimalPacketSizeAndUsbCamerasNone) {
    CameraHaiKangImp gige{};
    ASSERT_EQ(gige.openCamera(GIGE_SN.c_str()), 0);
    // The order matters: the size is asked for first, and the very number answered is then written
    // to the camera.
    EXPECT_EQ(Calls(FEATURE_CALLS), (std::vector<std::string>{"MV_CC_GetOptimalPacketSize",
                                                              "MV_CC_SetIntValueEx GevSCPSPacketSize=8164"}));
    // The first camera is still open at this point; clearing the journal leaves only what opening
    // the USB camera adds.
    OrvaneEmu::ClearJournal();
    CameraHaiKangImp usb{};
    ASSERT_EQ(usb.openCamera(USB_SN.c_str()), 0);
    EXPECT_EQ(Calls(FEATURE_CALLS), std::vector<std::string>{});
}

TEST_F(MvsCameraTest, AFailedPacketSizeStepWarnsButStillOpens) {
    // Packet size is a tuning step, so each row expects opening to answer 0 and to log one
    // warning. A size of 0 or below counts as a failed query and is itself the code printed: 0
    // appears as plain "0", a negative value as hexadecimal with its prefix.
    struct Case {
        const char* name;
        int64_t optimalPacketSize;
        const char* failingCall;
        const char* code;
    } const cases[] = {
        {"size answered as 0", 0, nullptr, "0"},
        {"size query fails", static_cast<int32_t>(MV_E_SUPPORT), nullptr, "0x80000001"},
        {"setting the size fails", 8164, "MV_CC_SetIntValueEx", "0x80000004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass adds another camera called PKT. Without emptying the bench the first one would
        // be opened again, and the later rows would be testing the first row's packet size.
        UseEmptyBench();
        OrvaneEmu::DeviceConfig config = MvsDevice("PKT", OrvaneEmu::E_Transport::GIGE, 8, 4);
        config.m_nOptimalPacketSize = c.optimalPacketSize;
        OrvaneEmu::AddDevice(config);
        if (c.failingCall != nullptr) {
            // Only the last row comes here. The query succeeds with 8164 and the write is refused,
            // so the warning carries the write's code, 0x80000004.
            OrvaneEmu::FailCall(c.failingCall, static_cast<int32_t>(MV_E_PARAMETER));
        }
        CameraHaiKangImp camera{};
        StdoutCapture out;
        EXPECT_EQ(camera.openCamera("PKT"), 0);
        EXPECT_EQ(WithoutLineNumbers(out.text()),
                  std::string("[WARN] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::openCamera:   "
                              "Set Packet Size fail! nRet[") +
                      c.code + "]\r\n");
    }
}

// ---------------------------------------------------------------------------------------------------
// First configuration and closing

TEST_F(MvsCameraTest, FirstConfigurationSetsTriggerModeSourceAndMono8InThatOrder) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    // Opening a GigE camera already journals its packet size calls, which FEATURE_CALLS lets
    // through; they have to go before the configuration calls are compared.
    OrvaneEmu::ClearJournal();
    StdoutCapture out;
    EXPECT_EQ(camera.setInitParameters(), 0);
    EXPECT_EQ(out.text(), "");
    // The settings are written as numbers: trigger mode 1 reads back as On and source 0 as Line0
    // below. The pixel format 17301505 is Mono8, 0x01080001 in hexadecimal.
    EXPECT_EQ(Calls(FEATURE_CALLS), (std::vector<std::string>{"MV_CC_SetEnumValue TriggerMode=1",
                                                              "MV_CC_SetEnumValue TriggerSource=0",
                                                              "MV_CC_SetEnumValue PixelFormat=17301505"}));
    EXPECT_EQ(OrvaneEmu::FeatureValue(GIGE_SN, "TriggerMode"), "On");
    EXPECT_EQ(OrvaneEmu::FeatureValue(GIGE_SN, "TriggerSource"), "Line0");
}

TEST_F(MvsCameraTest, FirstConfigurationWarnsForEachRefusedSettingAndStillSucceeds) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(USB_SN.c_str()), 0);  // colour only: refuses Mono8
    // The two faults are tied to one feature each, so both trigger settings fail with different
    // codes and each warning can be matched to its cause. The third refusal is not injected: it
    // comes from the camera itself.
    OrvaneEmu::FailCall("MV_CC_SetEnumValue", static_cast<int32_t>(MV_E_CALLORDER), 1, "TriggerMode");
    OrvaneEmu::FailCall("MV_CC_SetEnumValue", static_cast<int32_t>(MV_E_SUPPORT), 1, "TriggerSource");
    StdoutCapture out;
    // The caller gets 0 even when all three settings are refused, so the log is the only sign that
    // the camera may still run with other settings. Each setting is tried regardless of the one
    // before it.
    EXPECT_EQ(camera.setInitParameters(), 0);
    // The pixel format line has its own shape: the code is in hexadecimal without the 0x prefix,
    // and the line ends in LF alone, where the two trigger lines end in CR LF.
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[WARN] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::setInitParameters:   "
              "Set Trigger mode fail! nRet[0x80000003]\r\n"
              "[WARN] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::setInitParameters:   "
              "Set Trigger source fail! nRet[0x80000001]\r\n"
              "[WARN] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::setInitParameters:   "
              "error: Set PixelFormat fail [80000004]\n");
}

TEST_F(MvsCameraTest, ClosingTwiceCallsTheSdkOnce) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.closeCamera(), 0);
    EXPECT_EQ(Calls(LIFE_CALLS), (std::vector<std::string>{"MV_CC_CloseDevice", "MV_CC_DestroyHandle"}));
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.closeCamera(), 0);
    // The whole journal is checked, not just LIFE_CALLS: with no handle left, a second close
    // returns 0 without reaching the SDK.
    EXPECT_TRUE(OrvaneEmu::Journal().empty());
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    // A closed adapter can be opened again.
    EXPECT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
}

TEST_F(MvsCameraTest, ClosingWhileAFailingStopStillClosesAndKeepsGrabbingSet) {
    CameraHaiKangImp camera{};
    StartOnSoftwareTrigger(camera, GIGE_SN);
    OrvaneEmu::FailCall("MV_CC_StopGrabbing", static_cast<int32_t>(MV_E_CALLORDER));
    OrvaneEmu::FailCall("MV_CC_DestroyHandle", static_cast<int32_t>(MV_E_PARAMETER));
    // Two steps fail and one code comes back: that of DestroyHandle, the later one. The stop's
    // CALLORDER is not reported and does not keep the device from being closed, as the count of
    // open devices shows.
    EXPECT_EQ(camera.closeCamera(), CODE_PARAMETER);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    OrvaneEmu::ClearJournal();
    // Still marked grabbing, so the next stop asks the SDK again (which now has no handle).
    EXPECT_EQ(camera.stopGrabbing(), CODE_HANDLE);
    EXPECT_EQ(Calls(LIFE_CALLS), std::vector<std::string>{"MV_CC_StopGrabbing"});
}

TEST_F(MvsCameraTest, DestroyingAGrabbingAdapterStopsClosesAndDestroysInOrder) {
    {
        // The block exists to run the destructor while the camera is still grabbing, with no
        // explicit stop or close before it.
        CameraHaiKangImp camera{};
        StartOnSoftwareTrigger(camera, GIGE_SN);
    }
    // Stopping comes before closing and closing before destroying, as each step needs what the
    // next one takes away. That the list lacks the create, open and start calls relies on the
    // journal being cleared once StartOnSoftwareTrigger is done.
    EXPECT_EQ(Calls(LIFE_CALLS),
              (std::vector<std::string>{"MV_CC_StopGrabbing", "MV_CC_CloseDevice", "MV_CC_DestroyHandle"}));
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Acquisition and trigger control

TEST_F(MvsCameraTest, StartAndStopPassTheSdkAnswersOnAndTrackGrabbing) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.stopGrabbing(), 0);  // never started: no SDK call
    EXPECT_TRUE(OrvaneEmu::Journal().empty());

    EXPECT_EQ(camera.startGrabbing(), 0);
    // Starting is not guarded by the grabbing mark, so the second start reaches the SDK and its
    // refusal is passed on. That refusal does not clear the mark: the stop that follows still
    // calls the SDK.
    OrvaneEmu::FailCall("MV_CC_StartGrabbing", static_cast<int32_t>(MV_E_CALLORDER));
    EXPECT_EQ(camera.startGrabbing(), CODE_CALLORDER);  // a second start asks the SDK again
    OrvaneEmu::FailCall("MV_CC_StopGrabbing", static_cast<int32_t>(MV_E_CALLORDER));
    EXPECT_EQ(camera.stopGrabbing(), CODE_CALLORDER);
    EXPECT_EQ(camera.stopGrabbing(), 0);  // still grabbing after the failed stop: tried again
    EXPECT_EQ(camera.stopGrabbing(), 0);  // now stopped: no call
    // Two starts and four stops were asked for, but only four calls arrive. The stop before any
    // start and the one after the successful stop are answered 0 by the adapter alone; the failed
    // stop and its retry both reach the SDK.
    EXPECT_EQ(Calls(LIFE_CALLS), (std::vector<std::string>{"MV_CC_StartGrabbing", "MV_CC_StartGrabbing",
                                                           "MV_CC_StopGrabbing", "MV_CC_StopGrabbing"}));
}

TEST_F(MvsCameraTest, AnAdapterWhoseOpeningFailedPassesTheSdkHandleErrorOn) {
    CameraHaiKangImp camera{};
    // Leaves the adapter without a handle. The calls below go to the SDK all the same, and its
    // MV_E_HANDLE comes back as their answer.
    ASSERT_EQ(camera.openCamera("NOPE"), -1);
    cv::Mat image;
    EXPECT_EQ(camera.startGrabbing(), CODE_HANDLE);
    EXPECT_EQ(camera.stopGrabbing(), 0);  // not grabbing after the failed start
    EXPECT_EQ(camera.softTriggerOnce(), CODE_HANDLE);
    EXPECT_EQ(camera.getOneImage(image), CODE_HANDLE);
    // The exposure is returned as the value itself, with no room for a code, so a missing handle
    // shows up as 0.0. The failing read in the exposure test further down gives the same.
    EXPECT_EQ(camera.getExposureTime(), 0.0);
    // With no handle there is nothing to close, so the answer is 0 and not the handle error of the
    // calls above.
    EXPECT_EQ(camera.closeCamera(), 0);
    EXPECT_TRUE(image.empty());
}

TEST_F(MvsCameraTest, SoftwareTriggerIsSentAlsoBeforeAcquisitionStarts) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    OrvaneEmu::ClearJournal();
    // startGrabbing was not called: the adapter does not check for acquisition and leaves the
    // judgement to the SDK, whose answer it returns.
    EXPECT_EQ(camera.softTriggerOnce(), 0);
    OrvaneEmu::FailCall("MV_CC_SetCommandValue", static_cast<int32_t>(MV_E_CALLORDER));
    EXPECT_EQ(camera.softTriggerOnce(), CODE_CALLORDER);
    // The refused attempt is journalled as well, so the journal shows what was asked of the SDK,
    // not what succeeded.
    EXPECT_EQ(Calls(FEATURE_CALLS), (std::vector<std::string>{"MV_CC_SetCommandValue TriggerSoftware",
                                                              "MV_CC_SetCommandValue TriggerSoftware"}));
}

TEST_F(MvsCameraTest, ExposureTimeIsReadFromTheCamera) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    // 5000 is the exposure the emulated camera starts with. The controller tests below rely on the
    // same number, both as the base of their brightness scales and as what UserSetLoad restores.
    EXPECT_DOUBLE_EQ(camera.getExposureTime(), 5000.0);
    OrvaneEmu::FailCall("MV_CC_GetFloatValue", static_cast<int32_t>(MV_E_SUPPORT));
    EXPECT_EQ(camera.getExposureTime(), 0.0);
}

TEST_F(MvsCameraTest, StubsAnswerZeroWithoutCallingTheSdk) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    OrvaneEmu::ClearJournal();
    // An answer of 0 from reConnectCam therefore does not mean that a connection was renewed: the
    // journal stays empty through both calls.
    EXPECT_EQ(camera.reConnectCam(), 0);
    camera.clearCameraBuf();
    EXPECT_TRUE(OrvaneEmu::Journal().empty());
}

// ---------------------------------------------------------------------------------------------------
// Frame capture

TEST_F(MvsCameraTest, AFrameOfAnotherPixelTypeIsHandedBackUnconverted) {
    addTinyCamera("MONO10", OrvaneEmu::PIXEL_MONO10);
    CameraHaiKangImp camera{};
    StartOnSoftwareTrigger(camera, "MONO10");
    cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(99));
    HalconCpp::HObject object;
    StdoutCapture out;
    ASSERT_EQ(camera.softTriggerOnce(), 0);
    EXPECT_EQ(camera.getOneImage(mat), CODE_SUPPORT);
    ASSERT_EQ(camera.softTriggerOnce(), 0);
    EXPECT_EQ(camera.takeSingleImage(object), CODE_SUPPORT);
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[WARN] [orvane_mvs_camera_imp.cpp:N] Convert2Mat:   unsupported pixel format\n"
              "[WARN] [orvane_mvs_camera_imp.cpp:N] Convert2HObject:   unsupported pixel format\n");
    EXPECT_EQ(mat.at<uint8_t>(0, 0), 99);
    EXPECT_FALSE(object.IsInitialized());
    EXPECT_EQ(Calls({"MV_CC_GetImageBuffer", "MV_CC_FreeImageBuffer"}),
              (std::vector<std::string>{"MV_CC_GetImageBuffer 1000", "MV_CC_FreeImageBuffer",
                                        "MV_CC_GetImageBuffer 1000", "MV_CC_FreeImageBuffer"}));
}

TEST_F(MvsCameraTest, NoFrameWithinTheTimeOutLeavesTheImageAsItWas) {
    CameraHaiKangImp camera{};
    StartOnSoftwareTrigger(camera, GIGE_SN);
    cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(7));
    HalconCpp::HObject object;
    // takeSingleImage fires no trigger of its own: with nothing triggered both kinds time out.
    EXPECT_EQ(camera.getOneImage(mat), CODE_NODATA);
    EXPECT_EQ(camera.takeSingleImage(mat), CODE_NODATA);
    EXPECT_EQ(camera.takeSingleImage(object), CODE_NODATA);
    EXPECT_EQ(mat.at<uint8_t>(0, 0), 7);
    EXPECT_FALSE(object.IsInitialized());
    EXPECT_FALSE(Called("MV_CC_SetCommandValue"));
    // No frame was lent, so there is none to give back: the free belongs to a successful
    // GetImageBuffer only.
    EXPECT_FALSE(Called("MV_CC_FreeImageBuffer"));
}

TEST_F(MvsCameraTest, AMatrixSharingItsBufferGetsANewOneAndTheSharerKeepsItsPixels) {
    CameraHaiKangImp camera{};
    StartOnSoftwareTrigger(camera, GIGE_SN);
    // The size and type already equal the camera's frame, so a plain cv::Mat::create would keep
    // this buffer and the new picture would be written over what the sharer sees. Note the order:
    // rows, columns here, but width, height in cv::Size below.
    cv::Mat image(2048, 2448, CV_8UC1, cv::Scalar(5));
    // Copying a cv::Mat copies its header only; both matrices now point at the same pixels.
    const cv::Mat sharer = image;
    ASSERT_EQ(camera.softTriggerOnce(), 0);
    ASSERT_EQ(camera.takeSingleImage(image), 0);
    ASSERT_EQ(camera.softTriggerOnce(), 0);
    cv::Mat second;
    ASSERT_EQ(camera.getOneImage(second), 0);
    EXPECT_NE(image.data, sharer.data);
    EXPECT_EQ(cv::countNonZero(sharer != 5), 0);
    EXPECT_EQ(image.size(), cv::Size(2448, 2048));
    // The first image is read after a second frame was captured and still holds its own number,
    // one lower. Its pixels are therefore a copy and do not point into a buffer the SDK has taken
    // back.
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(second.data, 1), OrvaneEmu::ReadFrameNumber(image.data, 1) + 1);
}

}  // namespace
