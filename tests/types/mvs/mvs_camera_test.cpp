// SPDX-License-Identifier: Apache-2.0
// The MVS adapter against emulated cameras: discovery, opening, first configuration, acquisition and
// trigger control, frame capture, and the camera control the controller reaches through it (the SDK calls
// and node-map codes of features, frames it cannot deliver, the host's waits, grabOne). What it shares
// with the Galaxy adapter is tabled over both SDKs: frame bytes, trigger values and its branch of the
// controller in adapters_test.cpp; the features with their kinds, values and refusals, the region's lock,
// frame ids, lost frames and time stamps, the picture that follows exposure, gain and region, and an
// unplugged camera in sdk_control_test.cpp.

#include "orvane_mvs_camera_imp.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "halcon_image.h"
#include "host_outcome.h"
#include "journal.h"
#include "log_text.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_wait_gate.h"
#include "stdout_capture.h"
#include "triggered_camera.h"

namespace {

const std::string GIGE_SN = "MVS-EMU-GIGE-001";
constexpr uint32_t PIXEL_RGB10 = 0x02300018;  // PFNC RGB10: converted by no adapter
const std::string USB_SN = "MVS-EMU-USB-0002";
constexpr int64_t CODE_HANDLE = static_cast<int32_t>(MV_E_HANDLE);
constexpr int64_t CODE_SUPPORT = static_cast<int32_t>(MV_E_SUPPORT);
constexpr int64_t CODE_CALLORDER = static_cast<int32_t>(MV_E_CALLORDER);
constexpr int64_t CODE_PARAMETER = static_cast<int32_t>(MV_E_PARAMETER);
constexpr int64_t CODE_NODATA = static_cast<int32_t>(MV_E_NODATA);

const std::vector<std::string> FEATURE_CALLS = {"MV_CC_SetEnumValue", "MV_CC_SetIntValueEx",
                                                "MV_CC_SetCommandValue", "MV_CC_GetOptimalPacketSize"};
const std::vector<std::string> LIFE_CALLS = {"MV_CC_CreateHandle",  "MV_CC_OpenDevice",
                                             "MV_CC_StartGrabbing", "MV_CC_StopGrabbing",
                                             "MV_CC_CloseDevice",   "MV_CC_DestroyHandle"};

// An MVS camera whose GigE packet size is answered as 8164.
OrvaneEmu::DeviceConfig MvsDevice(const std::string& serial, OrvaneEmu::E_Transport transport, uint32_t width,
                                  uint32_t height) {
    OrvaneEmu::DeviceConfig config = BenchCamera(OrvaneEmu::E_Sdk::MVS, serial, OrvaneEmu::PIXEL_MONO8,
                                                 cv::Size(width, height), transport);
    config.m_nOptimalPacketSize = 8164;
    return config;
}

class MvsCameraTest : public BenchTest {
  protected:
    // A tiny USB camera of one pixel format keeps byte checks readable.
    static void addTinyCamera(const std::string& serial, uint32_t format) {
        AddBenchCamera(OrvaneEmu::E_Sdk::MVS, serial, format, cv::Size(4, 2));
    }
};

// ---------------------------------------------------------------------------------------------------
// Discovery

TEST_F(MvsCameraTest, DiscoveryAppendsEveryDeviceInOrderAndSaysSo) {
    CameraHaiKangImp camera{};
    std::vector<std::string> serials{"OLD-1", "OLD-2"};
    StdoutCapture out;
    EXPECT_EQ(camera.enumDevicesSN(serials), 0);
    EXPECT_EQ(serials, (std::vector<std::string>{"OLD-1", "OLD-2", GIGE_SN, USB_SN}));
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[DEBUG] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::enumDevicesSN:   Find 2 devices!\r\n"
              "[DEBUG] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::enumDevicesSN:   <device 0> : "
              "MVS-EMU-GIGE-001\n"
              "[DEBUG] [orvane_mvs_camera_imp.cpp:N] CameraHaiKangImp::enumDevicesSN:   <device 1> : "
              "MVS-EMU-USB-0002\n");
}

// A serial that fills its record's field has no terminator: the camera's user-defined name follows it
// there, and is not part of the serial.
TEST_F(MvsCameraTest, ASerialThatFillsItsFieldIsListedAndOpenedWithoutWhatFollowsIt) {
    UseEmptyBench();
    const std::string gigeSerial(MVCC_GIGE_SERIAL_SIZE, 'G');
    const std::string usbSerial(MVCC_USB_TEXT_SIZE, 'U');
    AddBenchCamera(OrvaneEmu::E_Sdk::MVS, gigeSerial, OrvaneEmu::PIXEL_MONO8, cv::Size(4, 2),
                   OrvaneEmu::E_Transport::GIGE);
    AddBenchCamera(OrvaneEmu::E_Sdk::MVS, usbSerial, OrvaneEmu::PIXEL_MONO8, cv::Size(4, 2),
                   OrvaneEmu::E_Transport::USB);
    CameraHaiKangImp camera{};
    std::vector<std::string> serials;
    {
        StdoutCapture quiet;
        EXPECT_EQ(camera.enumDevicesSN(serials), 0);
    }
    EXPECT_EQ(serials, (std::vector<std::string>{gigeSerial, usbSerial}));
    for (const std::string& serial : {gigeSerial, usbSerial}) {
        CameraHaiKangImp opened{};
        StdoutCapture quiet;
        EXPECT_EQ(opened.openCamera(serial.c_str()), 0) << serial;
        opened.closeCamera();
    }
}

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
            OrvaneEmu::FailCall(c.failingCall, static_cast<int32_t>(MV_E_ACCESS_DENIED));
        }
        OrvaneEmu::ClearJournal();
        {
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
        EXPECT_EQ(Called("MV_CC_DestroyHandle"), handleMade);
        OrvaneEmu::ClearFaults();
    }
}

TEST_F(MvsCameraTest, NoCameraAtAllAnswersNoDevice) {
    OrvaneEmu::ResetBench();
    CameraHaiKangImp camera{};
    EXPECT_EQ(camera.openCamera(GIGE_SN.c_str()), -97999);
}

TEST_F(MvsCameraTest, ACameraOpenElsewhereCannotBeOpenedAgain) {
    CameraHaiKangImp first{};
    CameraHaiKangImp second{};
    ASSERT_EQ(first.openCamera(GIGE_SN.c_str()), 0);
    StdoutCapture out;
    EXPECT_EQ(second.openCamera(GIGE_SN.c_str()), -2);
    // The same adapter asked again already holds a handle: refused, and what it holds stays open.
    EXPECT_EQ(first.openCamera(USB_SN.c_str()), -2);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 1u);
    EXPECT_EQ(first.softTriggerOnce(), 0);
}

TEST_F(MvsCameraTest, TheFirstOfTwoCamerasWithTheSameSerialIsOpened) {
    UseEmptyBench();
    OrvaneEmu::AddDevice(MvsDevice("TWIN", OrvaneEmu::E_Transport::USB, 8, 4));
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
    EXPECT_EQ(Calls(FEATURE_CALLS), (std::vector<std::string>{"MV_CC_GetOptimalPacketSize",
                                                              "MV_CC_SetIntValueEx GevSCPSPacketSize=8164"}));
    OrvaneEmu::ClearJournal();
    CameraHaiKangImp usb{};
    ASSERT_EQ(usb.openCamera(USB_SN.c_str()), 0);
    EXPECT_EQ(Calls(FEATURE_CALLS), std::vector<std::string>{});
}

TEST_F(MvsCameraTest, AFailedPacketSizeStepWarnsButStillOpens) {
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
        UseEmptyBench();
        OrvaneEmu::DeviceConfig config = MvsDevice("PKT", OrvaneEmu::E_Transport::GIGE, 8, 4);
        config.m_nOptimalPacketSize = c.optimalPacketSize;
        OrvaneEmu::AddDevice(config);
        if (c.failingCall != nullptr) {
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
    OrvaneEmu::ClearJournal();
    StdoutCapture out;
    EXPECT_EQ(camera.setInitParameters(), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(Calls(FEATURE_CALLS), (std::vector<std::string>{"MV_CC_SetEnumValue TriggerMode=1",
                                                              "MV_CC_SetEnumValue TriggerSource=0",
                                                              "MV_CC_SetEnumValue PixelFormat=17301505"}));
    EXPECT_EQ(OrvaneEmu::FeatureValue(GIGE_SN, "TriggerMode"), "On");
    EXPECT_EQ(OrvaneEmu::FeatureValue(GIGE_SN, "TriggerSource"), "Line0");
}

TEST_F(MvsCameraTest, FirstConfigurationWarnsForEachRefusedSettingAndStillSucceeds) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(USB_SN.c_str()), 0);  // colour only: refuses Mono8
    OrvaneEmu::FailCall("MV_CC_SetEnumValue", static_cast<int32_t>(MV_E_CALLORDER), 1, "TriggerMode");
    OrvaneEmu::FailCall("MV_CC_SetEnumValue", static_cast<int32_t>(MV_E_SUPPORT), 1, "TriggerSource");
    StdoutCapture out;
    EXPECT_EQ(camera.setInitParameters(), 0);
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
    EXPECT_EQ(camera.closeCamera(), CODE_PARAMETER);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    OrvaneEmu::ClearJournal();
    // Still marked grabbing, so the next stop asks the SDK again (which now has no handle).
    EXPECT_EQ(camera.stopGrabbing(), CODE_HANDLE);
    EXPECT_EQ(Calls(LIFE_CALLS), std::vector<std::string>{"MV_CC_StopGrabbing"});
}

TEST_F(MvsCameraTest, DestroyingAGrabbingAdapterStopsClosesAndDestroysInOrder) {
    {
        CameraHaiKangImp camera{};
        StartOnSoftwareTrigger(camera, GIGE_SN);
    }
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
    OrvaneEmu::FailCall("MV_CC_StartGrabbing", static_cast<int32_t>(MV_E_CALLORDER));
    EXPECT_EQ(camera.startGrabbing(), CODE_CALLORDER);  // a second start asks the SDK again
    OrvaneEmu::FailCall("MV_CC_StopGrabbing", static_cast<int32_t>(MV_E_CALLORDER));
    EXPECT_EQ(camera.stopGrabbing(), CODE_CALLORDER);
    EXPECT_EQ(camera.stopGrabbing(), 0);  // still grabbing after the failed stop: tried again
    EXPECT_EQ(camera.stopGrabbing(), 0);  // now stopped: no call
    EXPECT_EQ(Calls(LIFE_CALLS), (std::vector<std::string>{"MV_CC_StartGrabbing", "MV_CC_StartGrabbing",
                                                           "MV_CC_StopGrabbing", "MV_CC_StopGrabbing"}));
}

TEST_F(MvsCameraTest, AnAdapterWhoseOpeningFailedPassesTheSdkHandleErrorOn) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera("NOPE"), -1);
    cv::Mat image;
    EXPECT_EQ(camera.startGrabbing(), CODE_HANDLE);
    EXPECT_EQ(camera.stopGrabbing(), 0);  // not grabbing after the failed start
    EXPECT_EQ(camera.softTriggerOnce(), CODE_HANDLE);
    EXPECT_EQ(camera.getOneImage(image), CODE_HANDLE);
    EXPECT_EQ(camera.getExposureTime(), 0.0);
    EXPECT_EQ(camera.closeCamera(), 0);
    EXPECT_TRUE(image.empty());
}

TEST_F(MvsCameraTest, SoftwareTriggerIsSentAlsoBeforeAcquisitionStarts) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.softTriggerOnce(), 0);
    OrvaneEmu::FailCall("MV_CC_SetCommandValue", static_cast<int32_t>(MV_E_CALLORDER));
    EXPECT_EQ(camera.softTriggerOnce(), CODE_CALLORDER);
    EXPECT_EQ(Calls(FEATURE_CALLS), (std::vector<std::string>{"MV_CC_SetCommandValue TriggerSoftware",
                                                              "MV_CC_SetCommandValue TriggerSoftware"}));
}

TEST_F(MvsCameraTest, ExposureTimeIsReadFromTheCamera) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    EXPECT_DOUBLE_EQ(camera.getExposureTime(), 5000.0);
    OrvaneEmu::FailCall("MV_CC_GetFloatValue", static_cast<int32_t>(MV_E_SUPPORT));
    EXPECT_EQ(camera.getExposureTime(), 0.0);
}

TEST_F(MvsCameraTest, StubsAnswerZeroWithoutCallingTheSdk) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.reConnectCam(), 0);
    camera.clearCameraBuf();
    EXPECT_TRUE(OrvaneEmu::Journal().empty());
}

// ---------------------------------------------------------------------------------------------------
// Frame capture

TEST_F(MvsCameraTest, AFrameOfAPixelTypeNotConvertedIsHandedBackUnconverted) {
    addTinyCamera("TINY", OrvaneEmu::PIXEL_MONO8);
    CameraHaiKangImp camera{};
    StartOnSoftwareTrigger(camera, "TINY");
    // RGB10, six bytes a pixel: a PFNC format the library does not convert.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(OrvaneEmu::QueueFrameBytes("TINY", PIXEL_RGB10, 4, 2, std::vector<uint8_t>(48)));
    }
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
    // The wait runs in slices of the SDK's wait: a frame already waiting comes in the first.
    const std::string firstSlice = "MV_CC_GetImageBuffer " + std::to_string(WAIT_SLICE_MS);
    EXPECT_EQ(
        Calls({"MV_CC_GetImageBuffer", "MV_CC_FreeImageBuffer"}),
        (std::vector<std::string>{firstSlice, "MV_CC_FreeImageBuffer", firstSlice, "MV_CC_FreeImageBuffer"}));
}

// The SDK lends each frame in the camera's own pixel type; the library converts every type it knows, as it
// does for every camera type: wide grey samples to their top 8 bits, colour blue first (to HALCON red,
// green, blue planes), Bayer demosaiced. A frame shorter than its type says is no frame.
TEST_F(MvsCameraTest, EveryPixelTypeTheLibraryConvertsIsDeliveredAndAShortFrameIsNot) {
    struct Case {
        const char* pWhat;
        uint32_t nFormat;
        int nWidth;
        int nHeight;
        std::vector<uint8_t> frame;
        int64_t nExpected;
        std::vector<uint8_t> matrix;               // the matrix's bytes
        std::vector<std::vector<uint8_t>> planes;  // the HALCON image's
    };
    const Case cases[] = {
        {"Mono12", OrvaneEmu::PIXEL_MONO12, 2, 1, {0x34, 0x0A, 0xFF, 0x0F}, 0, {0xA3, 0xFF}, {{0xA3, 0xFF}}},
        {"BGR8", OrvaneEmu::PIXEL_BGR8, 1, 1, {1, 2, 3}, 0, {1, 2, 3}, {{3}, {2}, {1}}},
        {"RGB8", OrvaneEmu::PIXEL_RGB8, 1, 1, {1, 2, 3}, 0, {3, 2, 1}, {{1}, {2}, {3}}},
        {"BayerRG8, one cell: red 200, green 100, blue 50 everywhere",
         OrvaneEmu::PIXEL_BAYER_RG8,
         2,
         2,
         {200, 100, 100, 50},
         0,
         {50, 100, 200, 50, 100, 200, 50, 100, 200, 50, 100, 200},
         {{200, 200, 200, 200}, {100, 100, 100, 100}, {50, 50, 50, 50}}},
        {"Mono16 one byte short", OrvaneEmu::PIXEL_MONO16, 2, 1, {1, 2, 3}, CODE_NODATA, {}, {}},
    };
    addTinyCamera("TINY", OrvaneEmu::PIXEL_MONO8);
    CameraHaiKangImp camera{};
    StartOnSoftwareTrigger(camera, "TINY");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_TRUE(OrvaneEmu::QueueFrameBytes("TINY", c.nFormat, c.nWidth, c.nHeight, c.frame));
        }
        cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(99));
        HalconCpp::HObject object;
        StdoutCapture out;
        ASSERT_EQ(camera.softTriggerOnce(), 0);
        EXPECT_EQ(camera.getOneImage(mat), c.nExpected);
        ASSERT_EQ(camera.softTriggerOnce(), 0);
        EXPECT_EQ(camera.getOneImage(object), c.nExpected);
        EXPECT_EQ(out.text(), "");
        if (c.nExpected != 0) {
            EXPECT_EQ(mat.at<uint8_t>(0, 0), 99);
            EXPECT_FALSE(object.IsInitialized());
            continue;
        }
        EXPECT_EQ(mat.size(), cv::Size(c.nWidth, c.nHeight));
        EXPECT_EQ(mat.channels(), static_cast<int>(c.planes.size()));
        EXPECT_EQ(std::vector<uint8_t>(mat.data, mat.data + mat.total() * mat.elemSize()), c.matrix);
        EXPECT_EQ(Planes(object), c.planes);
    }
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
    EXPECT_FALSE(Called("MV_CC_FreeImageBuffer"));
}

TEST_F(MvsCameraTest, AMatrixSharingItsBufferGetsANewOneAndTheSharerKeepsItsPixels) {
    CameraHaiKangImp camera{};
    StartOnSoftwareTrigger(camera, GIGE_SN);
    cv::Mat image(2048, 2448, CV_8UC1, cv::Scalar(5));
    const cv::Mat sharer = image;
    ASSERT_EQ(camera.softTriggerOnce(), 0);
    ASSERT_EQ(camera.takeSingleImage(image), 0);
    ASSERT_EQ(camera.softTriggerOnce(), 0);
    cv::Mat second;
    ASSERT_EQ(camera.getOneImage(second), 0);
    EXPECT_NE(image.data, sharer.data);
    EXPECT_EQ(cv::countNonZero(sharer != 5), 0);
    EXPECT_EQ(image.size(), cv::Size(2448, 2048));
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(second.data, 1), OrvaneEmu::ReadFrameNumber(image.data, 1) + 1);
}

// ---------------------------------------------------------------------------------------------------
// Camera control through the controller

const std::string CONTROL_SN = "MVS-CTRL";
constexpr int32_t SLOT = 0;
constexpr uint32_t CONTROL_WIDTH = 64;
constexpr uint32_t CONTROL_HEIGHT = 48;
constexpr int32_t NODE_GENERIC = static_cast<int32_t>(MV_E_GC_GENERIC);
const std::vector<std::string> CONTROL_CALLS = {
    "MV_CC_GetIntValueEx",        "MV_CC_SetIntValueEx",        "MV_CC_GetFloatValue",
    "MV_CC_SetFloatValue",        "MV_CC_GetEnumValue",         "MV_CC_SetEnumValue",
    "MV_CC_SetEnumValueByString", "MV_CC_GetEnumEntrySymbolic", "MV_CC_GetBoolValue",
    "MV_CC_SetBoolValue",         "MV_CC_SetCommandValue",      "MV_XML_GetNodeInterfaceType",
    "MV_XML_GetNodeAccessMode",   "MV_CC_GetImageBuffer",       "MV_CC_FreeImageBuffer"};

// A small MVS camera in slot 0 of the controller, connected (and so given its first configuration) but
// not started, and the journal cleared.
class MvsControlTest : public GrabberTest {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        AddBenchCamera(OrvaneEmu::E_Sdk::MVS, CONTROL_SN, OrvaneEmu::PIXEL_MONO8,
                       cv::Size(CONTROL_WIDTH, CONTROL_HEIGHT));
        std::string serial = CONTROL_SN;
        StdoutCapture quiet;
        ASSERT_EQ(m_pGrabber->connectCam(SLOT, serial, TYPE_MVS), 0);
        OrvaneEmu::ClearJournal();
    }

    void startOnSoftwareTrigger() {
        m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
    }

    void trigger(int times = 1) {
        StdoutCapture quiet;
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
        }
    }

    int32_t take(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs = 1000) {
        return m_pGrabber->getOneImage(SLOT, image, info, timeoutMs);
    }
};

using GrabberCall = std::function<int32_t(CtrlFrameGrabber&)>;

TEST_F(MvsControlTest, ASuccessfulFeatureCallIsOneSdkCallAndAFailureAsksTheNodeMapWhy) {
    struct Case {
        const char* name;
        GrabberCall call;
        std::vector<std::string> journal;
    } const cases[] = {
        {"float set",
         [](CtrlFrameGrabber& g) { return g.setFloatFeature(SLOT, "Gain", 6.0); },
         {"MV_CC_SetFloatValue Gain=6"}},
        {"enumeration get",
         [](CtrlFrameGrabber& g) {
             std::string entry;
             return g.getEnumFeature(SLOT, "TriggerMode", entry);
         },
         {"MV_CC_GetEnumValue TriggerMode", "MV_CC_GetEnumEntrySymbolic TriggerMode 1"}},
        {"unknown",
         [](CtrlFrameGrabber& g) { return g.setBoolFeature(SLOT, "Nope", true); },
         {"MV_CC_SetBoolValue Nope=1", "MV_XML_GetNodeInterfaceType Nope"}},
        {"read-only",
         [](CtrlFrameGrabber& g) { return g.setIntFeature(SLOT, "WidthMax", 8); },
         {"MV_CC_SetIntValueEx WidthMax=8", "MV_XML_GetNodeInterfaceType WidthMax",
          "MV_XML_GetNodeAccessMode WidthMax"}},
        {"read of another kind",
         [](CtrlFrameGrabber& g) {
             double value = 0.0;
             return g.getFloatFeature(SLOT, "TriggerMode", value);
         },
         {"MV_CC_GetFloatValue TriggerMode", "MV_XML_GetNodeInterfaceType TriggerMode"}},
        {"entry by its symbol",
         [](CtrlFrameGrabber& g) { return g.setEnumFeature(SLOT, "TriggerSource", "Line3"); },
         {"MV_CC_SetEnumValueByString TriggerSource=Line3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvaneEmu::ClearJournal();
        c.call(*m_pGrabber);
        EXPECT_EQ(Calls(CONTROL_CALLS), c.journal);
    }
}

TEST_F(MvsControlTest, SdkFailuresOtherThanTheNodesArePassedOnAsTheirCodes) {
    struct Case {
        const char* name;
        const char* function;
        int32_t injected;
        int32_t expected;
    } const cases[] = {
        {"node map failure", "MV_CC_SetFloatValue", NODE_GENERIC, NODE_GENERIC},
        {"range as the node map answers it", "MV_CC_SetFloatValue", static_cast<int32_t>(MV_E_GC_RANGE),
         OrvaneResult::FEATURE_OUT_OF_RANGE},
        {"access as the node map answers it", "MV_CC_SetFloatValue", static_cast<int32_t>(MV_E_GC_ACCESS),
         OrvaneResult::FEATURE_NOT_WRITABLE},
        {"handle lost", "MV_CC_SetFloatValue", static_cast<int32_t>(CODE_HANDLE),
         static_cast<int32_t>(CODE_HANDLE)},
        {"node map down while asked why", "MV_XML_GetNodeInterfaceType", static_cast<int32_t>(CODE_HANDLE),
         static_cast<int32_t>(CODE_PARAMETER)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvaneEmu::ClearFaults();
        OrvaneEmu::FailCall(c.function, c.injected);
        // The last case's setter refuses the value itself, and the node map fails to tell why.
        const double value = std::string(c.function) == "MV_XML_GetNodeInterfaceType" ? -1.0 : 2500.0;
        EXPECT_EQ(m_pGrabber->setFloatFeature(SLOT, "ExposureTime", value), c.expected);
    }
}

// A frame of a format not converted and one without all its pixels answer their SDK codes, leave the host's
// image and information as they were, and count as lost for the next frame delivered.
TEST_F(MvsControlTest, UndeliverableFramesAnswerTheirCodesAndCountAsLost) {
    ASSERT_NO_FATAL_FAILURE(startOnSoftwareTrigger());
    ASSERT_TRUE(OrvaneEmu::QueueFrameBytes(CONTROL_SN, PIXEL_RGB10, 2, 2, std::vector<uint8_t>(24)));
    ASSERT_TRUE(
        OrvaneEmu::QueueFrameBytes(CONTROL_SN, OrvaneEmu::PIXEL_MONO8, 2, 2, std::vector<uint8_t>(3)));
    trigger(3);
    cv::Mat kept(1, 1, CV_8UC1, cv::Scalar(SENTINEL));
    OrvaneFrameInfo keptInfo;
    keptInfo.m_nFrameId = 99;
    {
        StdoutCapture quiet;
        EXPECT_EQ(take(kept, keptInfo), CODE_SUPPORT);
        EXPECT_EQ(take(kept, keptInfo), CODE_NODATA);
    }
    EXPECT_EQ(kept.at<uint8_t>(0, 0), SENTINEL);
    EXPECT_EQ(keptInfo.m_nFrameId, 99u);
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(take(image, info), 0);
    EXPECT_EQ(info.m_nFrameId, 3u);
    EXPECT_EQ(info.m_nLostFrames, 2u);
}

TEST_F(MvsControlTest, TheHostsWaitIsTheSdksAndATimeOutIsTimeoutWhateverItsLength) {
    ASSERT_NO_FATAL_FAILURE(startOnSoftwareTrigger());
    OrvaneEmu::SetTimeScale(1.0);
    cv::Mat image(1, 1, CV_8UC1, cv::Scalar(SENTINEL));
    HalconCpp::HObject object;
    OrvaneFrameInfo info;
    info.m_nFrameId = 99;
    for (int32_t waitMs : {300, 1300}) {
        SCOPED_TRACE(waitMs);
        OrvaneEmu::ClearJournal();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(take(image, info, waitMs), OrvaneResult::TIMEOUT);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(waited.count(), waitMs - 50);
        EXPECT_LT(waited.count(), waitMs + 700);
        EXPECT_EQ(Calls({"MV_CC_GetImageBuffer"}),
                  std::vector<std::string>{"MV_CC_GetImageBuffer " + std::to_string(waitMs)});
    }
    OrvaneEmu::SetTimeScale(TIME_SCALE);
    EXPECT_EQ(m_pGrabber->getOneImage(SLOT, object, info, 0), OrvaneResult::TIMEOUT);
    EXPECT_EQ(image.at<uint8_t>(0, 0), SENTINEL);
    EXPECT_EQ(info.m_nFrameId, 99u);
    EXPECT_FALSE(object.IsInitialized());

    // A frame waiting is taken at once, also with no wait at all, in either image kind.
    trigger(2);
    EXPECT_EQ(take(image, info, 0), 0);
    EXPECT_EQ(info.m_nFrameId, 1u);
    EXPECT_EQ(m_pGrabber->getOneImage(SLOT, object, info, 0), 0);
    EXPECT_EQ(info.m_nFrameId, 2u);
    EXPECT_TRUE(object.IsInitialized());
}

TEST_F(MvsControlTest, GrabOnePassesOverStaleFramesAndTriggersOnce) {
    ASSERT_NO_FATAL_FAILURE(startOnSoftwareTrigger());
    trigger(3);  // stale frames 1 to 3
    cv::Mat image;
    OrvaneFrameInfo info;
    OrvaneEmu::ClearJournal();
    ASSERT_EQ(m_pGrabber->grabOne(SLOT, image, info, 1000), 0);
    EXPECT_EQ(info.m_nFrameId, 4u);
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(image.data, 1), 4u);
    EXPECT_EQ(info.m_nLostFrames, 0u);  // discarded by the host, not lost
    std::vector<std::string> calls = Calls(CONTROL_CALLS);
    ASSERT_EQ(calls.size(), 14u);
    // The last wait is what is left of the host's.
    EXPECT_EQ(calls[12].rfind("MV_CC_GetImageBuffer ", 0), 0u);
    calls.resize(12);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "MV_CC_GetImageBuffer 0", "MV_CC_FreeImageBuffer", "MV_CC_GetImageBuffer 0",
                         "MV_CC_FreeImageBuffer", "MV_CC_GetImageBuffer 0", "MV_CC_FreeImageBuffer",
                         "MV_CC_GetImageBuffer 0", "MV_CC_SetCommandValue TimestampLatch",
                         "MV_CC_GetIntValueEx TimestampLatchValue", "MV_CC_GetEnumValue TriggerMode",
                         "MV_CC_GetEnumValue TriggerSource", "MV_CC_SetCommandValue TriggerSoftware"}));

    // On a hardware trigger no software trigger is sent: the next frame the camera starts is waited for.
    m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_LINE2);
    // A camera without the standard clock latch is asked for the older GigE Vision one.
    ASSERT_TRUE(OrvaneEmu::FireLine(CONTROL_SN, "Line2"));  // stale frame 5
    OrvaneEmu::ClearJournal();
    OrvaneEmu::FailCall("MV_CC_SetCommandValue", static_cast<int32_t>(MV_E_SUPPORT), 1, "TimestampLatch");
    EXPECT_EQ(m_pGrabber->grabOne(SLOT, image, info, 200), OrvaneResult::TIMEOUT);
    EXPECT_EQ(Calls({"MV_CC_SetCommandValue"}),
              (std::vector<std::string>{"MV_CC_SetCommandValue TimestampLatch",
                                        "MV_CC_SetCommandValue GevTimestampControlLatch"}));
    ASSERT_TRUE(OrvaneEmu::FireLine(CONTROL_SN, "Line2"));
    EXPECT_EQ(take(image, info), 0);
    EXPECT_EQ(info.m_nFrameId, 6u);
}

TEST_F(MvsControlTest, GrabOneInFreeRunReturnsAFrameMadeAfterTheCall) {
    m_pGrabber->setTriggerMode(SLOT, CameraAdapter::TRIGGER_MODE_OFF);
    ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
    cv::Mat image;
    OrvaneFrameInfo info;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // frames pile up
    ASSERT_EQ(take(image, info, 1000), 0);
    const uint64_t staleId = info.m_nFrameId;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t latchedBefore = info.m_nDeviceTimestamp;
    ASSERT_EQ(m_pGrabber->grabOne(SLOT, image, info, 1000), 0);
    EXPECT_GT(info.m_nFrameId, staleId + 1);
    EXPECT_GT(info.m_nDeviceTimestamp, latchedBefore);
    EXPECT_EQ(Calls({"MV_CC_SetCommandValue"}),
              std::vector<std::string>{"MV_CC_SetCommandValue TimestampLatch"});
}

}  // namespace
