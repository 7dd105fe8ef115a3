// The MVS adapter against emulated cameras: discovery, opening, first configuration, acquisition and
// trigger control, frame capture and conversion, and its branch of the controller.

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
#include "halcon_image.h"
#include "log_text.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"
#include "trigger_values.h"

namespace {

const std::string GIGE_SN = "MVS-EMU-GIGE-001";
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

OrvaneEmu::DeviceConfig MvsDevice(const std::string& serial, OrvaneEmu::E_Transport transport, uint32_t width,
                                  uint32_t height, std::vector<uint32_t> formats) {
    OrvaneEmu::DeviceConfig config;
    config.sdk = OrvaneEmu::E_Sdk::MVS;
    config.serial = serial;
    config.transport = transport;
    config.width = width;
    config.height = height;
    config.pixelFormat = formats.front();
    config.pixelFormats = std::move(formats);
    config.optimalPacketSize = 8164;
    return config;
}

class MvsCameraTest : public BenchTest {
  protected:
    // Opens and configures the camera, starts it on the software trigger and clears the journal.
    void startOnSoftwareTrigger(CameraHaiKangImp& camera, const std::string& serial) {
        ASSERT_EQ(camera.openCamera(serial.c_str()), 0);
        ASSERT_EQ(camera.setInitParameters(), 0);
        camera.setTriggerSource(CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(camera.startGrabbing(), 0);
        OrvaneEmu::ClearJournal();
    }

    // The USB camera answers RGB8 only; a tiny one keeps byte checks readable.
    void addTinyCamera(const std::string& serial, uint32_t format) {
        OrvaneEmu::AddDevice(MvsDevice(serial, OrvaneEmu::E_Transport::USB, 4, 2, {format}));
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

TEST_F(MvsCameraTest, DiscoveryWithoutCamerasOrWithAFailingSdkLeavesTheListAlone) {
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        if (failing) {
            OrvaneEmu::FailCall("MV_CC_EnumDevices", static_cast<int32_t>(MV_E_SUPPORT));
        } else {
            OrvaneEmu::ResetBench();
            OrvaneEmu::SetTimeScale(TIME_SCALE);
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
    OrvaneEmu::ResetBench();
    OrvaneEmu::SetTimeScale(TIME_SCALE);
    OrvaneEmu::AddDevice(MvsDevice("TWIN", OrvaneEmu::E_Transport::USB, 8, 4, {OrvaneEmu::PIXEL_MONO8}));
    OrvaneEmu::AddDevice(MvsDevice("TWIN", OrvaneEmu::E_Transport::USB, 6, 2, {OrvaneEmu::PIXEL_MONO8}));
    CameraHaiKangImp camera{};
    startOnSoftwareTrigger(camera, "TWIN");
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
        OrvaneEmu::ResetBench();
        OrvaneEmu::SetTimeScale(TIME_SCALE);
        OrvaneEmu::DeviceConfig config =
            MvsDevice("PKT", OrvaneEmu::E_Transport::GIGE, 8, 4, {OrvaneEmu::PIXEL_MONO8});
        config.optimalPacketSize = c.optimalPacketSize;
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
    startOnSoftwareTrigger(camera, GIGE_SN);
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
        startOnSoftwareTrigger(camera, GIGE_SN);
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

TEST_F(MvsCameraTest, TriggerSourceAndModeMapOntoTheCameraValues) {
    CameraHaiKangImp camera{};
    ASSERT_EQ(camera.openCamera(GIGE_SN.c_str()), 0);
    OrvaneEmu::ClearJournal();
    SetEveryTriggerValue(camera);
    EXPECT_EQ(
        Calls(FEATURE_CALLS),
        (std::vector<std::string>{"MV_CC_SetEnumValue TriggerSource=7", "MV_CC_SetEnumValue TriggerSource=0",
                                  "MV_CC_SetEnumValue TriggerSource=2", "MV_CC_SetEnumValue TriggerSource=3",
                                  "MV_CC_SetEnumValue TriggerMode=0", "MV_CC_SetEnumValue TriggerMode=1"}));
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

TEST_F(MvsCameraTest, Mono8FramesArriveByteForByteInBothImageKinds) {
    addTinyCamera("MONO", OrvaneEmu::PIXEL_MONO8);
    CameraHaiKangImp camera{};
    startOnSoftwareTrigger(camera, "MONO");
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(OrvaneEmu::QueueFrameBytes("MONO", OrvaneEmu::PIXEL_MONO8, 4, 2, bytes));
        ASSERT_EQ(camera.softTriggerOnce(), 0);
    }
    cv::Mat mat;
    ASSERT_EQ(camera.getOneImage(mat), 0);
    ASSERT_EQ(mat.type(), CV_8UC1);
    ASSERT_EQ(mat.rows, 2);
    ASSERT_EQ(mat.cols, 4);
    EXPECT_EQ(std::vector<uint8_t>(mat.datastart, mat.dataend), bytes);

    HalconCpp::HObject object;
    ASSERT_EQ(camera.getOneImage(object), 0);
    EXPECT_EQ(SizeOf(object), cv::Size(4, 2));
    EXPECT_EQ(Planes(object), std::vector<std::vector<uint8_t>>({bytes}));
}

TEST_F(MvsCameraTest, Rgb8FramesBecomeBlueFirstMatricesAndRedFirstHalconImages) {
    addTinyCamera("COLOR", OrvaneEmu::PIXEL_RGB8);
    CameraHaiKangImp camera{};
    startOnSoftwareTrigger(camera, "COLOR");
    std::vector<uint8_t> bytes(4 * 2 * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(10 * (i + 1));  // first pixel 10, 20, 30
    }
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(OrvaneEmu::QueueFrameBytes("COLOR", OrvaneEmu::PIXEL_RGB8, 4, 2, bytes));
        ASSERT_EQ(camera.softTriggerOnce(), 0);
    }
    cv::Mat mat;
    ASSERT_EQ(camera.getOneImage(mat), 0);
    ASSERT_EQ(mat.type(), CV_8UC3);
    ASSERT_EQ(mat.size(), cv::Size(4, 2));
    for (int pixel = 0; pixel < 8; ++pixel) {
        const cv::Vec3b bgr = mat.at<cv::Vec3b>(pixel / 4, pixel % 4);
        EXPECT_EQ(bgr, cv::Vec3b(bytes[3 * pixel + 2], bytes[3 * pixel + 1], bytes[3 * pixel])) << pixel;
    }

    HalconCpp::HObject object;
    ASSERT_EQ(camera.getOneImage(object), 0);
    EXPECT_EQ(SizeOf(object), cv::Size(4, 2));
    std::vector<std::vector<uint8_t>> planes(3);  // red, green, blue: first pixel 10, 20, 30
    for (size_t i = 0; i < bytes.size(); ++i) {
        planes[i % 3].push_back(bytes[i]);
    }
    EXPECT_EQ(Planes(object), planes);
}

TEST_F(MvsCameraTest, AFrameOfAnotherPixelTypeIsHandedBackUnconverted) {
    addTinyCamera("MONO10", OrvaneEmu::PIXEL_MONO10);
    CameraHaiKangImp camera{};
    startOnSoftwareTrigger(camera, "MONO10");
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
    startOnSoftwareTrigger(camera, GIGE_SN);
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
    startOnSoftwareTrigger(camera, GIGE_SN);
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

TEST_F(MvsCameraTest, FramesWithoutAllTheirPixelsAreHandedBackWithoutTouchingTheImage) {
    struct Case {
        const char* name;
        uint32_t format;
        uint32_t width;
        uint32_t height;
        size_t bytes;
    } const cases[] = {
        {"0 x 0", OrvaneEmu::PIXEL_MONO8, 0, 0, 0},
        {"no rows", OrvaneEmu::PIXEL_MONO8, 4, 0, 0},
        {"Mono8 one byte short", OrvaneEmu::PIXEL_MONO8, 4, 2, 7},
        {"RGB8 one pixel short", OrvaneEmu::PIXEL_RGB8, 4, 2, 21},
    };
    addTinyCamera("SHORT", OrvaneEmu::PIXEL_MONO8);
    CameraHaiKangImp camera{};
    startOnSoftwareTrigger(camera, "SHORT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(3));
        HalconCpp::HObject object;
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(OrvaneEmu::QueueFrameBytes("SHORT", c.format, c.width, c.height,
                                                   std::vector<uint8_t>(c.bytes, 1)));
            ASSERT_EQ(camera.softTriggerOnce(), 0);
        }
        EXPECT_EQ(camera.getOneImage(mat), CODE_NODATA);
        EXPECT_EQ(camera.getOneImage(object), CODE_NODATA);
        EXPECT_EQ(mat.at<uint8_t>(0, 0), 3);
        EXPECT_FALSE(object.IsInitialized());
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    }
}

TEST(SwapRedBlue, ExchangesTheOuterBytesOfEveryPixel) {
    std::vector<unsigned char> pixels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(SwapRedBlue(pixels.data(), 2, 2), 0);
    EXPECT_EQ(pixels, (std::vector<unsigned char>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
    EXPECT_EQ(SwapRedBlue(nullptr, 2, 2), static_cast<int>(MV_E_PARAMETER));
}

// ---------------------------------------------------------------------------------------------------
// Through the controller

class MvsControllerTest : public GrabberTest {};

TEST_F(MvsControllerTest, ListsConnectsTriggersAndDeliversBothDefaultCameras) {
    std::vector<std::string> serials;
    EXPECT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG), 0);
    ASSERT_EQ(serials, (std::vector<std::string>{GIGE_SN, USB_SN}));

    struct Case {
        int32_t slot;
        cv::Size size;
        int type;
    } const cases[] = {{0, {2448, 2048}, CV_8UC1}, {8, {1920, 1200}, CV_8UC3}};
    for (size_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(serials[i]);
        StdoutCapture out;
        ASSERT_EQ(m_pGrabber->connectCam(c.slot, serials[i], CtrlFrameGrabber::CAMERA_TYPE_HAIKANG), 0);
        EXPECT_EQ(m_pGrabber->getType(c.slot), 0);
        m_pGrabber->setTriggerSource(c.slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(m_pGrabber->startGrabbing(c.slot), 0);
        cv::Mat mat;
        HalconCpp::HObject object;
        ASSERT_EQ(m_pGrabber->softTriggerOnce(c.slot), 0);
        ASSERT_EQ(m_pGrabber->getOneImage(c.slot, mat), 0);
        ASSERT_EQ(m_pGrabber->softTriggerOnce(c.slot), 0);
        ASSERT_EQ(m_pGrabber->takeSingleImage(c.slot, object), 0);
        EXPECT_EQ(mat.size(), c.size);
        EXPECT_EQ(mat.type(), c.type);
        HalconCpp::HTuple channels;
        HalconCpp::CountChannels(object, &channels);
        EXPECT_EQ(channels.I(), CV_MAT_CN(c.type));
        EXPECT_EQ(SizeOf(object), c.size);
        EXPECT_EQ(m_pGrabber->stopGrabbing(c.slot), 0);
    }
    EXPECT_EQ(m_pGrabber->disconnectALL(), 0);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
}

TEST_F(MvsControllerTest, AnUnknownSerialKeepsTheFailedAdapterInItsSlotUntilDisconnected) {
    std::string sn = "NOPE";
    StdoutCapture out;
    EXPECT_EQ(m_pGrabber->connectCam(2, sn, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG), -1);
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   "
              "failed to connect to camera index 2 sn:NOPE type:0 ret:-1 \n");
    EXPECT_EQ(m_pGrabber->getType(2), 0);
    std::string good = GIGE_SN;
    EXPECT_EQ(m_pGrabber->connectCam(2, good, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG), -100001);
    EXPECT_EQ(m_pGrabber->startGrabbing(2), static_cast<int32_t>(MV_E_HANDLE));
    EXPECT_EQ(m_pGrabber->disconnectCam(2), 0);
    EXPECT_EQ(m_pGrabber->connectCam(2, good, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG), 0);
}

TEST_F(MvsControllerTest, DiscoveryWithoutCamerasStillAnswersZero) {
    OrvaneEmu::ResetBench();
    std::vector<std::string> serials{"KEEP"};
    EXPECT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG), 0);
    EXPECT_EQ(serials, std::vector<std::string>{"KEEP"});
}

}  // namespace
