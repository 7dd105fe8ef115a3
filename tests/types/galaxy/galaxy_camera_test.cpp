// SPDX-License-Identifier: Apache-2.0
// The Galaxy adapter against emulated cameras: discovery, opening and first configuration with each step
// failing in turn, acquisition and trigger control, frame capture and conversion, adapters left without
// handles or without their camera, and a camera unplugged under the controller. Its camera control through
// the controller: the SDK calls of features and image requests, frames without all their bytes, the host's
// waits, grabOne, and SDK exceptions kept inside. What it shares with the MVS adapter is tabled over both
// SDKs: frame bytes, trigger values and its branch of the controller in adapters_test.cpp; the features
// with their kinds, values and refusals, the region's lock, frame ids, lost frames and time stamps, the
// picture that follows exposure, gain and region, and an unplugged camera in sdk_control_test.cpp.

#include "orvane_gx_camera_imp.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "bench_fixture.h"
#include "camera_adapter.h"
#include "emu_bench.h"
#include "halcon_image.h"
#include "log_text.h"
#include "orvane_camera_control.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_wait_gate.h"
#include "stdout_capture.h"
#include "triggered_camera.h"

namespace {

const std::string MONO_SN = "GX-EMU-MONO-0001";        // GigE, Mono12, 2448 x 2048
const std::string COLOR_SN = "GX-EMU-COLOR-0002";      // USB, BayerRG8, 1920 x 1200
constexpr int INJECTED_CODE = GX_STATUS_INVALID_CALL;  // what injected faults raise
constexpr uint32_t TINY_WIDTH = 4;                     // queued frames small enough to check byte by byte
constexpr uint32_t TINY_HEIGHT = 2;                    // their rows
const std::vector<std::string> LIFE_CALLS = {"ICommandFeature::Execute", "IGXStream::StartGrab",
                                             "IGXStream::StopGrab", "IGXStream::Close", "IGXDevice::Close"};
const std::vector<std::string> CONVERSION_CALLS = {"IImageData::GetBuffer", "IImageData::ConvertToRaw8",
                                                   "IImageData::ConvertToRGB24"};

// A tiny Galaxy camera, small enough for frames checked byte by byte.
OrvaneEmu::DeviceConfig GalaxyDevice(const std::string& serial, OrvaneEmu::E_Transport transport) {
    return BenchCamera(OrvaneEmu::E_Sdk::GALAXY, serial, OrvaneEmu::PIXEL_MONO8,
                       cv::Size(TINY_WIDTH, TINY_HEIGHT), transport);
}

// A tiny frame of the format with distinct bytes.
std::vector<uint8_t> TinyFrame(uint32_t format) {
    const uint32_t bytesPerPixel = BitsPerPixel(format) / BITS_PER_BYTE;
    std::vector<uint8_t> bytes(TINY_WIDTH * TINY_HEIGHT * bytesPerPixel);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(7 * i + 1);
    }
    return bytes;
}

// Closes the camera when the test's scope ends, as the controller does before it destroys an adapter.
struct ClosedAtEnd {
    CameraDahengImp& m_camera;
    ~ClosedAtEnd() { m_camera.closeCamera(); }
};

class GalaxyCameraTest : public BenchTest {
  protected:
    // The given bytes of a tiny frame become the camera's next frame, and the camera is triggered to send it.
    static void sendFrame(CameraDahengImp& camera, const std::string& serial, uint32_t format,
                          const std::vector<uint8_t>& bytes, uint32_t width = TINY_WIDTH,
                          uint32_t height = TINY_HEIGHT) {
        SendFrame(camera, serial, format, width, height, bytes);
    }
};

// ---------------------------------------------------------------------------------------------------
// Discovery

TEST_F(GalaxyCameraTest, DiscoveryAppendsEveryGalaxyCameraInOrderAndCountsThem) {
    OrvaneEmu::AddDevice(GalaxyDevice("GX-THIRD", OrvaneEmu::E_Transport::USB));
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    std::vector<std::string> serials{"OLD"};
    int64_t result = 1;
    const std::string printed = Printed([&] { result = camera.enumDevicesSN(serials); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(serials, (std::vector<std::string>{"OLD", MONO_SN, COLOR_SN, "GX-THIRD"}));
    EXPECT_EQ(printed,
              "[DEBUG] [orvane_gx_camera_imp.cpp:N] CameraDahengImp::enumDevicesSN:   Find 3 devices! \n");
}

TEST_F(GalaxyCameraTest, DiscoveryWithoutCamerasAnswersNoDeviceAndLeavesTheList) {
    OrvaneEmu::ResetBench();
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    std::vector<std::string> serials{"KEEP"};
    int64_t result = 0;
    const std::string printed = Printed([&] { result = camera.enumDevicesSN(serials); });
    EXPECT_EQ(result, -97999);
    EXPECT_EQ(serials, std::vector<std::string>{"KEEP"});
    EXPECT_EQ(printed,
              "[DEBUG] [orvane_gx_camera_imp.cpp:N] CameraDahengImp::enumDevicesSN:   Find No devices!\r\n");
}

// ---------------------------------------------------------------------------------------------------
// Opening, first configuration and closing

// Every SDK step of openCamera and setInitParameters fails in turn: its exception reaches the caller, the
// steps after it are skipped, and closeCamera releases exactly what was acquired, so the camera can be
// opened again.
TEST_F(GalaxyCameraTest, EachFailingOpeningOrConfigurationStepLeavesWhatWasAcquiredForClosing) {
    struct Case {
        const char* call;
        const char* argMatch;
        bool configuring;  // the step belongs to setInitParameters
        bool deviceHeld;
        bool streamHeld;
    } const cases[] = {
        {"IGXFactory::OpenDeviceBySN", "", false, false, false},
        {"IGXDevice::GetRemoteFeatureControl", "", false, true, false},
        {"IGXDevice::GetStreamCount", "", false, true, false},
        {"IGXDevice::OpenStream", "", false, true, false},
        // The stream is open but not held with its feature control: the device's close ends it.
        {"IGXStream::GetFeatureControl", "", false, true, false},
        {"IGXDevice::GetDeviceInfo", "", false, true, true},
        {"IGXFeatureControl::IsImplemented", "GevSCPSPacketSize", false, true, true},
        {"IGXStream::GetOptimalPacketSize", "", false, true, true},
        {"IIntFeature::SetValue", "GevSCPSPacketSize", false, true, true},
        {"IGXFeatureControl::GetEnumFeature", "AcquisitionMode", true, true, true},
        {"IEnumFeature::SetValue", "AcquisitionMode", true, true, true},
        {"IEnumFeature::SetValue", "TriggerMode", true, true, true},
        {"IEnumFeature::SetValue", "TriggerSource", true, true, true},
        {"IGXFeatureControl::IsImplemented", "PixelColorFilter", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.argMatch);
        CameraDahengImp camera;
        ClosedAtEnd closing{camera};
        if (c.configuring) {
            ASSERT_EQ(camera.openCamera(MONO_SN.c_str()), 0);
        }
        OrvaneEmu::FailCall(c.call, INJECTED_CODE, 1, c.argMatch);
        EXPECT_EQ(AttemptVoid([&] {
                      if (c.configuring) {
                          camera.setInitParameters();
                      } else {
                          camera.openCamera(MONO_SN.c_str());
                      }
                  }),
                  Outcome::thrown(INJECTED_CODE));
        const std::vector<std::string> lines = OrvaneEmu::JournalLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.call, 0), 0u) << "a step after the failing one ran: " << lines.back();
        EXPECT_EQ(OrvaneEmu::OpenDevices(), c.deviceHeld ? 1u : 0u);

        OrvaneEmu::ClearJournal();
        EXPECT_EQ(camera.closeCamera(), 0);
        std::vector<std::string> released;
        if (c.streamHeld) {
            released.push_back("IGXStream::Close");
        }
        if (c.deviceHeld) {
            released.push_back("IGXDevice::Close");
        }
        EXPECT_EQ(Calls(LIFE_CALLS), released);
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);

        EXPECT_EQ(camera.openCamera(MONO_SN.c_str()), 0);
        EXPECT_EQ(camera.setInitParameters(), 0);
        EXPECT_EQ(camera.closeCamera(), 0);
        OrvaneEmu::ClearFaults();
    }
}

TEST_F(GalaxyCameraTest, GigECamerasGetTheOptimalPacketSizeWhenTheyOfferTheFeature) {
    struct Case {
        const char* name;
        OrvaneEmu::E_Transport transport;
        bool packetSizeFeature;
        std::vector<std::string> calls;
    } const cases[] = {
        {"GigE with the feature",
         OrvaneEmu::E_Transport::GIGE,
         true,
         {"IGXFeatureControl::IsImplemented GevSCPSPacketSize", "IGXStream::GetOptimalPacketSize",
          "IIntFeature::SetValue GevSCPSPacketSize=9000"}},
        {"GigE without it",
         OrvaneEmu::E_Transport::GIGE,
         false,
         {"IGXFeatureControl::IsImplemented GevSCPSPacketSize"}},
        {"USB", OrvaneEmu::E_Transport::USB, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvaneEmu::DeviceConfig config = GalaxyDevice("GX-PACKET", c.transport);
        config.m_nOptimalPacketSize = 9000;
        config.m_bPacketSizeFeature = c.packetSizeFeature;
        OrvaneEmu::AddDevice(config);
        OrvaneEmu::ClearJournal();
        CameraDahengImp camera;
        ClosedAtEnd closing{camera};
        EXPECT_EQ(camera.openCamera("GX-PACKET"), 0);
        EXPECT_EQ(Calls({"IGXFeatureControl::IsImplemented", "IGXStream::GetOptimalPacketSize",
                         "IIntFeature::SetValue"}),
                  c.calls);
        if (c.calls.size() == 3) {
            EXPECT_EQ(OrvaneEmu::FeatureValue("GX-PACKET", "GevSCPSPacketSize"), "9000");
        }
        camera.closeCamera();
        OrvaneEmu::RemoveDevice("GX-PACKET");
    }
}

TEST_F(GalaxyCameraTest, FirstConfigurationSetsModeTriggerAndBufferHandlingSilently) {
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    ASSERT_EQ(camera.openCamera(MONO_SN.c_str()), 0);
    camera.setTriggerMode(CameraAdapter::TRIGGER_MODE_OFF);
    OrvaneEmu::ClearJournal();
    int64_t result = 1;
    EXPECT_EQ(Printed([&] { result = camera.setInitParameters(); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(
        Calls({"IEnumFeature::SetValue", "IGXFeatureControl::IsImplemented"}),
        (std::vector<std::string>{
            "IEnumFeature::SetValue AcquisitionMode=Continuous", "IEnumFeature::SetValue TriggerMode=On",
            "IEnumFeature::SetValue TriggerSource=Line0", "IGXFeatureControl::IsImplemented PixelColorFilter",
            "IEnumFeature::SetValue StreamBufferHandlingMode=OldestFirst"}));
    EXPECT_EQ(OrvaneEmu::FeatureValue(MONO_SN, "TriggerMode"), "On");
    camera.closeCamera();
}

TEST_F(GalaxyCameraTest, AStreamRefusingOldestFirstStillConfiguresSilently) {
    for (bool injected : {false, true}) {
        SCOPED_TRACE(injected ? "the SDK raises" : "the stream lacks the value");
        OrvaneEmu::DeviceConfig config = GalaxyDevice("GX-HANDLING", OrvaneEmu::E_Transport::USB);
        config.m_bAcceptsOldestFirst = injected;
        OrvaneEmu::AddDevice(config);
        CameraDahengImp camera;
        ClosedAtEnd closing{camera};
        ASSERT_EQ(camera.openCamera("GX-HANDLING"), 0);
        if (injected) {
            OrvaneEmu::FailCall("IEnumFeature::SetValue", INJECTED_CODE, 1, "StreamBufferHandlingMode");
        }
        OrvaneEmu::ClearJournal();
        int64_t result = 1;
        EXPECT_EQ(Printed([&] { result = camera.setInitParameters(); }), "");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Calls({"IEnumFeature::SetValue"}),
                  (std::vector<std::string>{"IEnumFeature::SetValue AcquisitionMode=Continuous",
                                            "IEnumFeature::SetValue TriggerMode=On",
                                            "IEnumFeature::SetValue TriggerSource=Line0",
                                            "IEnumFeature::SetValue StreamBufferHandlingMode=OldestFirst"}));
        camera.closeCamera();
        OrvaneEmu::RemoveDevice("GX-HANDLING");
    }
}

TEST_F(GalaxyCameraTest, StartAndStopRunStreamAndCameraInMirroredOrder) {
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    ASSERT_EQ(camera.openCamera(MONO_SN.c_str()), 0);
    ASSERT_EQ(camera.setInitParameters(), 0);
    OrvaneEmu::ClearJournal();
    // Never started: the stop is still sent, and the idle stream's stop changes nothing.
    EXPECT_EQ(camera.stopGrabbing(), 0);
    EXPECT_EQ(Calls(LIFE_CALLS),
              (std::vector<std::string>{"ICommandFeature::Execute AcquisitionStop", "IGXStream::StopGrab"}));

    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.startGrabbing(), 0);
    EXPECT_EQ(camera.startGrabbing(), 0);  // repeated in full; the grabbing stream takes no harm
    EXPECT_EQ(Calls(LIFE_CALLS), (std::vector<std::string>{
                                     "IGXStream::StartGrab", "ICommandFeature::Execute AcquisitionStart",
                                     "IGXStream::StartGrab", "ICommandFeature::Execute AcquisitionStart"}));
    EXPECT_TRUE(OrvaneEmu::IsAcquiring(MONO_SN));

    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.stopGrabbing(), 0);
    EXPECT_EQ(Calls(LIFE_CALLS),
              (std::vector<std::string>{"ICommandFeature::Execute AcquisitionStop", "IGXStream::StopGrab"}));
    EXPECT_FALSE(OrvaneEmu::IsAcquiring(MONO_SN));

    // Stopped: closing sends no stop of its own.
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.closeCamera(), 0);
    EXPECT_EQ(Calls(LIFE_CALLS), (std::vector<std::string>{"IGXStream::Close", "IGXDevice::Close"}));
}

TEST_F(GalaxyCameraTest, ClosingWhileGrabbingStopsBeforeClosingAndOnlyOnce) {
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    StartOnSoftwareTrigger(camera, MONO_SN);
    EXPECT_EQ(camera.closeCamera(), 0);
    EXPECT_EQ(Calls(LIFE_CALLS),
              (std::vector<std::string>{"ICommandFeature::Execute AcquisitionStop", "IGXStream::StopGrab",
                                        "IGXStream::Close", "IGXDevice::Close"}));
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.closeCamera(), 0);
    EXPECT_TRUE(OrvaneEmu::Journal().empty());
}

// Each release step runs although an earlier one raised: a camera whose stop or stream close fails must
// still let go of its device.
TEST_F(GalaxyCameraTest, ClosingRunsEveryReleaseStepWhateverFails) {
    struct Case {
        const char* call;
        const char* argMatch;
    } const cases[] = {
        {"ICommandFeature::Execute", "AcquisitionStop"},
        {"IGXStream::StopGrab", ""},
        {"IGXStream::Close", ""},
        {"IGXDevice::Close", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        {
            CameraDahengImp camera;
            ClosedAtEnd closing{camera};
            StartOnSoftwareTrigger(camera, MONO_SN);
            OrvaneEmu::FailCall(c.call, INJECTED_CODE, 1, c.argMatch);
            EXPECT_EQ(camera.closeCamera(), 0);
            EXPECT_EQ(Calls(LIFE_CALLS), (std::vector<std::string>{"ICommandFeature::Execute AcquisitionStop",
                                                                   "IGXStream::StopGrab", "IGXStream::Close",
                                                                   "IGXDevice::Close"}));
            // Closed for the adapter: a second close asks nothing of the SDK.
            OrvaneEmu::ClearJournal();
            EXPECT_EQ(camera.closeCamera(), 0);
            EXPECT_TRUE(OrvaneEmu::Journal().empty());
        }
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
        OrvaneEmu::ClearJournal();
    }
}

// ---------------------------------------------------------------------------------------------------
// Adapters without handles

TEST_F(GalaxyCameraTest, AnAdapterThatNeverOpenedAnswersWithoutCallingTheSdk) {
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    OrvaneEmu::ClearJournal();
    cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(9));
    HalconCpp::HObject object;
    int64_t started = 0;
    EXPECT_EQ(Printed([&] { started = camera.startGrabbing(); }),
              "[DEBUG] [orvane_gx_camera_imp.cpp:N] CameraDahengImp::startGrabbing:   start failed! \n");
    EXPECT_EQ(started, -1);
    std::vector<int64_t> results;
    double exposure = -1.0;
    const std::string printed = Printed([&] {
        results.push_back(camera.softTriggerOnce());
        results.push_back(camera.stopGrabbing());
        camera.setTriggerMode(CameraAdapter::TRIGGER_MODE_OFF);
        camera.setTriggerSource(CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        exposure = camera.getExposureTime();
        results.push_back(camera.getOneImage(mat));
        results.push_back(camera.getOneImage(object));
        results.push_back(camera.takeSingleImage(mat));
        results.push_back(camera.takeSingleImage(object));
        results.push_back(camera.setInitParameters());
        results.push_back(camera.reConnectCam());
        camera.clearCameraBuf();
        results.push_back(camera.closeCamera());
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(results, (std::vector<int64_t>{-1, 0, CAPTURE_FAILED, CAPTURE_FAILED, CAPTURE_FAILED,
                                             CAPTURE_FAILED, 0, 0, 0}));
    EXPECT_EQ(exposure, 0.0);
    EXPECT_TRUE(OrvaneEmu::Journal().empty());
    EXPECT_EQ(mat.at<uint8_t>(0, 0), 9);
    EXPECT_FALSE(object.IsInitialized());
}

// A camera that offers no stream leaves its device open with the camera's features usable; the adapter
// drives what it holds and closes the device without touching a stream.
TEST_F(GalaxyCameraTest, ACameraWithoutStreamStopsOpeningButStaysUsableAndClosable) {
    OrvaneEmu::DeviceConfig config = GalaxyDevice("GX-NOSTREAM", OrvaneEmu::E_Transport::GIGE);
    config.m_nStreamCount = 0;
    OrvaneEmu::AddDevice(config);
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(AttemptVoid([&] { camera.openCamera("GX-NOSTREAM"); }),
                  Outcome::other("Not Find Device Stream"));
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 1u);

        OrvaneEmu::ClearJournal();
        camera.setTriggerSource(CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        EXPECT_EQ(camera.startGrabbing(), 0);
        EXPECT_TRUE(OrvaneEmu::IsAcquiring("GX-NOSTREAM"));
        cv::Mat mat;
        EXPECT_EQ(camera.getOneImage(mat), CAPTURE_FAILED);
        EXPECT_EQ(camera.takeSingleImage(mat), CAPTURE_FAILED);
        EXPECT_TRUE(mat.empty());
        EXPECT_EQ(camera.closeCamera(), 0);
        EXPECT_EQ(Calls(LIFE_CALLS),
                  (std::vector<std::string>{"ICommandFeature::Execute AcquisitionStart",
                                            "ICommandFeature::Execute TriggerSoftware",
                                            "ICommandFeature::Execute AcquisitionStop", "IGXDevice::Close"}));
        EXPECT_FALSE(Called("IGXStream::GetImage"));
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    }
}

// The stream handle of an earlier opening survives closing; a re-opening that finds no stream must leave
// that closed stream alone.
TEST_F(GalaxyCameraTest, AReopenedCameraThatLostItsStreamLeavesTheOldStreamAlone) {
    OrvaneEmu::AddDevice(GalaxyDevice("GX-LATER", OrvaneEmu::E_Transport::USB));
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    StartOnSoftwareTrigger(camera, "GX-LATER");
    ASSERT_EQ(camera.closeCamera(), 0);

    OrvaneEmu::DeviceConfig config = GalaxyDevice("GX-LATER", OrvaneEmu::E_Transport::USB);
    config.m_nStreamCount = 0;
    OrvaneEmu::RemoveDevice("GX-LATER");
    OrvaneEmu::AddDevice(config);
    EXPECT_EQ(AttemptVoid([&] { camera.openCamera("GX-LATER"); }), Outcome::other("Not Find Device Stream"));
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(AttemptVoid([&] { EXPECT_EQ(camera.startGrabbing(), 0); }), Outcome::result(0));
    cv::Mat mat;
    EXPECT_EQ(camera.getOneImage(mat), CAPTURE_FAILED);
    EXPECT_EQ(AttemptVoid([&] { EXPECT_EQ(camera.stopGrabbing(), 0); }), Outcome::result(0));
    EXPECT_EQ(AttemptVoid([&] { EXPECT_EQ(camera.startGrabbing(), 0); }), Outcome::result(0));
    EXPECT_EQ(AttemptVoid([&] { EXPECT_EQ(camera.closeCamera(), 0); }), Outcome::result(0));
    EXPECT_EQ(Calls(LIFE_CALLS),
              (std::vector<std::string>{"ICommandFeature::Execute AcquisitionStart",
                                        "ICommandFeature::Execute AcquisitionStop",
                                        "ICommandFeature::Execute AcquisitionStart",
                                        "ICommandFeature::Execute AcquisitionStop", "IGXDevice::Close"}));
    EXPECT_FALSE(Called("IGXStream::GetImage"));
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Trigger control and exposure

TEST_F(GalaxyCameraTest, ExposureTimeIsTheCamerasOwnValue) {
    OrvaneEmu::DeviceConfig config = GalaxyDevice("GX-EXPOSURE", OrvaneEmu::E_Transport::USB);
    config.m_dExposureTime = 1234.5;
    OrvaneEmu::AddDevice(config);
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    ASSERT_EQ(camera.openCamera("GX-EXPOSURE"), 0);
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.getExposureTime(), 1234.5);
    EXPECT_EQ(Calls({"IFloatFeature::GetValue"}),
              std::vector<std::string>{"IFloatFeature::GetValue ExposureTime"});
    camera.closeCamera();
}

// ---------------------------------------------------------------------------------------------------
// Frame capture

// Which conversion each pixel format gets, with which selector, on a monochrome and on a colour camera. A
// colour matrix is converted by the SDK into the buffer of the matrix it is delivered in.
TEST_F(GalaxyCameraTest, EachPixelFormatGetsItsConversionAndValidBits) {
    struct Case {
        const char* name;
        uint32_t format;
        bool colour;
        const char* call;
    } const cases[] = {
        {"Mono8", OrvaneEmu::PIXEL_MONO8, false, "IImageData::GetBuffer"},
        {"BayerGR8 on a mono camera", OrvaneEmu::PIXEL_BAYER_GR8, false, "IImageData::GetBuffer"},
        {"Mono10", OrvaneEmu::PIXEL_MONO10, false, "IImageData::ConvertToRaw8 2"},
        {"Mono12", OrvaneEmu::PIXEL_MONO12, false, "IImageData::ConvertToRaw8 4"},
        {"Mono16", OrvaneEmu::PIXEL_MONO16, false, "IImageData::ConvertToRaw8 0"},
        {"BayerRG10 on a mono camera", OrvaneEmu::PIXEL_BAYER_RG10, false, "IImageData::ConvertToRaw8 2"},
        {"BayerBG12 on a mono camera", OrvaneEmu::PIXEL_BAYER_BG12, false, "IImageData::ConvertToRaw8 4"},
        {"BayerRG8", OrvaneEmu::PIXEL_BAYER_RG8, true, "IImageData::ConvertToRGB24 0 0 true"},
        {"BayerBG8", OrvaneEmu::PIXEL_BAYER_BG8, true, "IImageData::ConvertToRGB24 0 0 true"},
        {"BayerRG10", OrvaneEmu::PIXEL_BAYER_RG10, true, "IImageData::ConvertToRGB24 2 0 true"},
        {"BayerGR10", OrvaneEmu::PIXEL_BAYER_GR10, true, "IImageData::ConvertToRGB24 2 0 true"},
        {"BayerGB12", OrvaneEmu::PIXEL_BAYER_GB12, true, "IImageData::ConvertToRGB24 4 0 true"},
        {"BayerRG12", OrvaneEmu::PIXEL_BAYER_RG12, true, "IImageData::ConvertToRGB24 4 0 true"},
        {"Mono16 on a colour camera", OrvaneEmu::PIXEL_MONO16, true, "IImageData::ConvertToRGB24 0 0 true"},
    };
    CameraDahengImp mono;
    CameraDahengImp colour;
    ClosedAtEnd closingMono{mono};
    ClosedAtEnd closingColour{colour};
    StartOnSoftwareTrigger(mono, MONO_SN);
    StartOnSoftwareTrigger(colour, COLOR_SN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDahengImp& camera = c.colour ? colour : mono;
        const std::string& serial = c.colour ? COLOR_SN : MONO_SN;
        sendFrame(camera, serial, c.format, TinyFrame(c.format));
        sendFrame(camera, serial, c.format, TinyFrame(c.format));
        OrvaneEmu::ClearJournal();
        cv::Mat mat;
        ASSERT_EQ(camera.getOneImage(mat), 0);
        EXPECT_EQ(Calls(CONVERSION_CALLS),
                  std::vector<std::string>{c.colour ? std::string(c.call) + " buffer" : c.call});
        EXPECT_EQ(mat.type(), c.colour ? CV_8UC3 : CV_8UC1);
        EXPECT_EQ(mat.size(), cv::Size(TINY_WIDTH, TINY_HEIGHT));

        OrvaneEmu::ClearJournal();
        HalconCpp::HObject object;
        ASSERT_EQ(camera.getOneImage(object), 0);
        EXPECT_EQ(Calls(CONVERSION_CALLS), std::vector<std::string>{c.call});
        EXPECT_EQ(Planes(object).size(), c.colour ? 3u : 1u);
        EXPECT_EQ(SizeOf(object), cv::Size(TINY_WIDTH, TINY_HEIGHT));
    }
}

// The SDK's conversions answer a failure with a null buffer: the capture fails and the host's image stays
// as it was, matrix and HALCON image alike.
TEST_F(GalaxyCameraTest, AConversionThatAnswersNoBufferFailsTheCaptureAndLeavesTheImage) {
    struct Case {
        const char* name;
        uint32_t format;
        bool colour;
        const char* call;
    } const cases[] = {
        {"Mono12", OrvaneEmu::PIXEL_MONO12, false, "IImageData::ConvertToRaw8"},
        {"BayerRG8", OrvaneEmu::PIXEL_BAYER_RG8, true, "IImageData::ConvertToRGB24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDahengImp camera;
        ClosedAtEnd closing{camera};
        const std::string& serial = c.colour ? COLOR_SN : MONO_SN;
        StartOnSoftwareTrigger(camera, serial);
        cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(42));
        sendFrame(camera, serial, c.format, TinyFrame(c.format));
        OrvaneEmu::FailCall(c.call, GX_STATUS_ERROR);
        EXPECT_EQ(camera.getOneImage(mat), OrvaneResult::CAPTURE_FAILED);
        EXPECT_EQ(mat.size(), cv::Size(1, 1));
        EXPECT_EQ(mat.at<uint8_t>(0, 0), 42);

        HalconCpp::HObject object;
        sendFrame(camera, serial, c.format, TinyFrame(c.format));
        OrvaneEmu::FailCall(c.call, GX_STATUS_ERROR);
        EXPECT_EQ(camera.getOneImage(object), OrvaneResult::CAPTURE_FAILED);
        EXPECT_FALSE(object.IsInitialized());
    }
}

// The colour decision is made by the first configuration: before it, a colour camera's mosaic comes out
// as it was sent.
TEST_F(GalaxyCameraTest, OnlyAConfiguredColourCameraDeliversColour) {
    struct Case {
        const char* name;
        const std::string& serial;
        bool configure;
        int type;
    } const cases[] = {
        {"colour camera, configured", COLOR_SN, true, CV_8UC3},
        {"colour camera, never configured", COLOR_SN, false, CV_8UC1},
        {"mono camera, configured", MONO_SN, true, CV_8UC1},
    };
    const std::vector<uint8_t> mosaic = TinyFrame(OrvaneEmu::PIXEL_BAYER_RG8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDahengImp camera;
        ClosedAtEnd closing{camera};
        StartOnSoftwareTrigger(camera, c.serial, c.configure);
        sendFrame(camera, c.serial, OrvaneEmu::PIXEL_BAYER_RG8, mosaic);
        sendFrame(camera, c.serial, OrvaneEmu::PIXEL_BAYER_RG8, mosaic);
        cv::Mat mat;
        ASSERT_EQ(camera.getOneImage(mat), 0);
        EXPECT_EQ(mat.type(), c.type);
        if (c.type == CV_8UC1) {
            EXPECT_EQ(Bytes(mat), mosaic);
        }
        HalconCpp::HObject object;
        ASSERT_EQ(camera.getOneImage(object), 0);
        EXPECT_EQ(static_cast<int>(Planes(object).size()), CV_MAT_CN(c.type));
        camera.closeCamera();
    }
}

// The SDK's buffers are reused for later frames: what a capture hands out must be a copy of its own.
TEST_F(GalaxyCameraTest, EveryCaptureHandsOutPixelsOfItsOwn) {
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    StartOnSoftwareTrigger(camera, MONO_SN);
    const std::vector<uint8_t> first{1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> second{80, 70, 60, 50, 40, 30, 20, 10};
    sendFrame(camera, MONO_SN, OrvaneEmu::PIXEL_MONO8, first);
    sendFrame(camera, MONO_SN, OrvaneEmu::PIXEL_MONO8, second);
    sendFrame(camera, MONO_SN, OrvaneEmu::PIXEL_MONO8, first);
    sendFrame(camera, MONO_SN, OrvaneEmu::PIXEL_MONO8, second);
    cv::Mat mat(TINY_HEIGHT, TINY_WIDTH, CV_8UC1, cv::Scalar(5));
    const cv::Mat sharer = mat;
    HalconCpp::HObject object;
    ASSERT_EQ(camera.getOneImage(mat), 0);
    ASSERT_EQ(camera.getOneImage(object), 0);
    cv::Mat later;
    HalconCpp::HObject laterObject;
    ASSERT_EQ(camera.getOneImage(later), 0);
    ASSERT_EQ(camera.getOneImage(laterObject), 0);
    EXPECT_EQ(Bytes(mat), first);
    EXPECT_EQ(Bytes(sharer), std::vector<uint8_t>(8, 5));
    EXPECT_EQ(Planes(object), std::vector<std::vector<uint8_t>>{second});
    EXPECT_EQ(Bytes(later), first);
    EXPECT_EQ(Planes(laterObject), std::vector<std::vector<uint8_t>>{second});
}

// A colour frame costs one pass: the SDK's conversion writes the host's own matrix (or a recycled buffer when
// the host shares its matrix), with the bytes it gives in its own buffer; a conversion that fails leaves the
// host's matrix as it was.
TEST_F(GalaxyCameraTest, AColourFrameIsConvertedStraightIntoTheMatrixItIsDeliveredIn) {
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    StartOnSoftwareTrigger(camera, COLOR_SN);
    const std::vector<uint8_t> mosaic = TinyFrame(OrvaneEmu::PIXEL_BAYER_RG8);
    for (int i = 0; i < 3; ++i) {
        sendFrame(camera, COLOR_SN, OrvaneEmu::PIXEL_BAYER_RG8, mosaic);
    }
    HalconCpp::HObject object;  // from the SDK's own buffer
    ASSERT_EQ(camera.getOneImage(object), 0);
    const std::vector<std::vector<uint8_t>> planes = Planes(object);

    cv::Mat mat(TINY_HEIGHT, TINY_WIDTH, CV_8UC3, cv::Scalar(5, 5, 5));
    const uint8_t* own = mat.data;
    ASSERT_EQ(camera.getOneImage(mat), 0);
    EXPECT_EQ(mat.data, own);
    std::vector<cv::Mat> channels;
    cv::split(mat, channels);  // red, green, blue: the SDK's order
    ASSERT_EQ(planes.size(), 3u);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(Bytes(channels[c]), planes[c]) << "channel " << c;
    }

    cv::Mat shared(TINY_HEIGHT, TINY_WIDTH, CV_8UC3, cv::Scalar(9, 9, 9));
    const cv::Mat sharer = shared;
    ASSERT_EQ(camera.getOneImage(shared), 0);
    EXPECT_NE(shared.data, sharer.data);
    EXPECT_EQ(Bytes(shared), Bytes(mat));
    EXPECT_EQ(Bytes(sharer), std::vector<uint8_t>(sharer.total() * 3, 9));

    sendFrame(camera, COLOR_SN, OrvaneEmu::PIXEL_BAYER_RG8, std::vector<uint8_t>(mosaic.size(), 200));
    const std::vector<uint8_t> before = Bytes(mat);
    OrvaneEmu::FailCall("IImageData::ConvertToRGB24", GX_STATUS_ERROR);
    EXPECT_EQ(camera.getOneImage(mat), CAPTURE_FAILED);
    EXPECT_EQ(mat.data, own);
    EXPECT_EQ(Bytes(mat), before);
}

TEST_F(GalaxyCameraTest, NoFrameWithinTheTimeOutLeavesImageAndPreviousFrame) {
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    StartOnSoftwareTrigger(camera, MONO_SN);
    const std::vector<uint8_t> bytes = TinyFrame(OrvaneEmu::PIXEL_MONO8);
    sendFrame(camera, MONO_SN, OrvaneEmu::PIXEL_MONO8, bytes);
    sendFrame(camera, MONO_SN, OrvaneEmu::PIXEL_MONO8, bytes);
    cv::Mat mat;
    HalconCpp::HObject object;
    ASSERT_EQ(camera.getOneImage(mat), 0);
    ASSERT_EQ(camera.getOneImage(object), 0);
    const uchar* pixels = mat.data;
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u);  // the newest frame stays with the adapter

    OrvaneEmu::ClearJournal();
    EXPECT_EQ(camera.getOneImage(mat), CAPTURE_FAILED);
    EXPECT_EQ(camera.getOneImage(object), CAPTURE_FAILED);
    // The adapter waits in slices of the SDK's wait; the journal shows a thread's slices that end without
    // a frame as one wait, here the two time-outs in a row.
    EXPECT_EQ(Calls({"IGXStream::GetImage"}), std::vector<std::string>{"IGXStream::GetImage 2000"});
    EXPECT_EQ(mat.data, pixels);
    EXPECT_EQ(Bytes(mat), bytes);
    EXPECT_EQ(Planes(object), std::vector<std::vector<uint8_t>>{bytes});
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u);  // still the previous frame

    sendFrame(camera, MONO_SN, OrvaneEmu::PIXEL_MONO8, std::vector<uint8_t>(8, 3));
    EXPECT_EQ(camera.getOneImage(mat), 0);
    EXPECT_EQ(Bytes(mat), std::vector<uint8_t>(8, 3));
}

// ---------------------------------------------------------------------------------------------------
// Single images

TEST_F(GalaxyCameraTest, TakeSingleImageTriggersThenCapturesInBothImageKinds) {
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    StartOnSoftwareTrigger(camera, MONO_SN);
    cv::Mat mat;
    HalconCpp::HObject object;
    EXPECT_EQ(camera.takeSingleImage(mat), 0);
    EXPECT_EQ(camera.takeSingleImage(object), 0);
    // A frame already waiting is taken in the wait's first slice.
    const std::string firstSlice = "IGXStream::GetImage " + std::to_string(WAIT_SLICE_MS);
    EXPECT_EQ(Calls({"ICommandFeature::Execute", "IGXStream::GetImage"}),
              (std::vector<std::string>{"ICommandFeature::Execute TriggerSoftware", firstSlice,
                                        "ICommandFeature::Execute TriggerSoftware", firstSlice}));
    EXPECT_EQ(mat.size(), cv::Size(2448, 2048));
    EXPECT_EQ(mat.type(), CV_8UC1);
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(mat.data, 1), 1u);
    EXPECT_EQ(SizeOf(object), cv::Size(2448, 2048));
}

TEST_F(GalaxyCameraTest, TakeSingleImagePassesATriggerFailureOnAndRequestsNoFrame) {
    const char* failingCalls[] = {"IGXFeatureControl::GetCommandFeature", "ICommandFeature::Execute"};
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    StartOnSoftwareTrigger(camera, MONO_SN);
    for (const char* call : failingCalls) {
        SCOPED_TRACE(call);
        cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(4));
        HalconCpp::HObject object;
        OrvaneEmu::FailCall(call, INJECTED_CODE, 1, "TriggerSoftware");
        EXPECT_EQ(AttemptVoid([&] { camera.takeSingleImage(mat); }), Outcome::thrown(INJECTED_CODE));
        OrvaneEmu::FailCall(call, INJECTED_CODE, 1, "TriggerSoftware");
        EXPECT_EQ(AttemptVoid([&] { camera.takeSingleImage(object); }), Outcome::thrown(INJECTED_CODE));
        EXPECT_FALSE(Called("IGXStream::GetImage"));
        EXPECT_EQ(Bytes(mat), std::vector<uint8_t>{4});
        EXPECT_FALSE(object.IsInitialized());
    }
}

// A trigger that yields no frame is no success: the capture's time-out is the answer.
TEST_F(GalaxyCameraTest, TakeSingleImageAnswersWithItsCapture) {
    CameraDahengImp camera;
    ClosedAtEnd closing{camera};
    StartOnSoftwareTrigger(camera, MONO_SN);
    camera.setTriggerSource(CameraAdapter::TRIGGER_SOURCE_LINE0);  // the software trigger is lost
    cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(6));
    HalconCpp::HObject object;
    EXPECT_EQ(camera.takeSingleImage(mat), CAPTURE_FAILED);
    EXPECT_EQ(camera.takeSingleImage(object), CAPTURE_FAILED);
    EXPECT_EQ(Bytes(mat), std::vector<uint8_t>{6});
    EXPECT_FALSE(object.IsInitialized());
    ASSERT_TRUE(OrvaneEmu::FireLine(MONO_SN, "Line0"));
    EXPECT_EQ(camera.getOneImage(mat), 0);
}

// ---------------------------------------------------------------------------------------------------
// Through the controller

class GalaxyControllerTest : public GrabberTest {};

// A camera that vanishes while grabbing fails its captures, is still released by disconnecting, and once
// back connects and delivers under the same serial.
TEST_F(GalaxyControllerTest, ACameraUnpluggedWhileGrabbingIsReleasedAndConnectsAgainOncePlugged) {
    ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(0, COLOR_SN, TYPE_GALAXY));
    cv::Mat mat;
    HalconCpp::HObject object;
    std::vector<int32_t> results;
    Printed([&] {
        results.push_back(m_pGrabber->takeSingleImage(0, mat));
        ASSERT_TRUE(OrvaneEmu::Unplug(COLOR_SN));
        results.push_back(m_pGrabber->getOneImage(0, mat));
        results.push_back(m_pGrabber->getOneImage(0, object));
    });
    EXPECT_EQ(results, (std::vector<int32_t>{0, CAPTURE_FAILED, CAPTURE_FAILED}));
    EXPECT_EQ(mat.size(), cv::Size(1920, 1200));  // the frame from before
    EXPECT_FALSE(object.IsInitialized());
    EXPECT_EQ(AttemptVoid([&] { EXPECT_EQ(m_pGrabber->disconnectCam(0), 0); }), Outcome::result(0));
    EXPECT_EQ(m_pGrabber->getType(0), 0);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);

    ASSERT_TRUE(OrvaneEmu::Plug(COLOR_SN));
    ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(0, COLOR_SN, TYPE_GALAXY));
    cv::Mat again;
    int32_t taken = -1;
    Printed([&] { taken = m_pGrabber->takeSingleImage(0, again); });
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(again.size(), cv::Size(1920, 1200));
    EXPECT_EQ(again.type(), CV_8UC3);
}

// ---------------------------------------------------------------------------------------------------
// Camera control through the controller

const std::string CTRL_SN = "GX-CTRL-0001";  // Mono8, SMALL_WIDTH x SMALL_HEIGHT, USB
constexpr int32_t WAIT_MS = 1000;            // the host's wait where its length does not matter

class GalaxyControlTest : public GrabberTest {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        AddBenchCamera(OrvaneEmu::E_Sdk::GALAXY, CTRL_SN);
    }

    // Connects the camera into slot 0, on the software trigger, not yet grabbing.
    void connectIdle(const std::string& serial = CTRL_SN) {
        std::string sn = serial;
        StdoutCapture quiet;
        ASSERT_EQ(Attempt([&] { return m_pGrabber->connectCam(0, sn, TYPE_GALAXY); }), Outcome::result(0));
        m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    }

    void start() {
        StdoutCapture quiet;
        ASSERT_EQ(m_pGrabber->startGrabbing(0), 0);
    }

    void stop() {
        StdoutCapture quiet;
        ASSERT_EQ(m_pGrabber->stopGrabbing(0), 0);
    }

    void trigger(int times = 1) {
        StdoutCapture quiet;
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(m_pGrabber->softTriggerOnce(0), 0);
        }
    }

    int32_t take(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs = WAIT_MS) {
        return m_pGrabber->getOneImage(0, image, info, timeoutMs);
    }

    // One frame made after the call, or an empty matrix.
    cv::Mat grab(OrvaneFrameInfo* info = nullptr) {
        cv::Mat image;
        OrvaneFrameInfo taken;
        EXPECT_EQ(m_pGrabber->grabOne(0, image, taken, WAIT_MS), 0);
        if (info != nullptr) {
            *info = taken;
        }
        return image;
    }
};

// A feature's name and value reach the SDK as the host gave them.
TEST_F(GalaxyControlTest, FeatureNamesAndValuesReachTheSdkAsGiven) {
    ASSERT_NO_FATAL_FAILURE(connectIdle());
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(m_pGrabber->setFloatFeature(0, "Gain", 6.5), 0);
    EXPECT_EQ(m_pGrabber->setEnumFeature(0, "TriggerSource", "Software"), 0);
    EXPECT_EQ(Calls({"IGXFeatureControl::GetFloatFeature", "IFloatFeature::SetValue",
                     "IGXFeatureControl::GetEnumFeature", "IEnumFeature::SetValue"}),
              (std::vector<std::string>{"IGXFeatureControl::GetFloatFeature Gain",
                                        "IFloatFeature::SetValue Gain=6.5",
                                        "IGXFeatureControl::GetEnumFeature TriggerSource",
                                        "IEnumFeature::SetValue TriggerSource=Software"}));
}

// The host's wait is the SDK's: a frame that comes after 1000 ms is delivered within a longer wait, and a
// shorter wait ends before it. The bench runs at a tenth of real time; the line fires a frame at 1500 ms.
TEST_F(GalaxyControlTest, TheHostsWaitDecidesWhetherALateFrameIsTaken) {
    constexpr double SCALE = 0.1;
    constexpr int32_t FRAME_AFTER_MS = 1500;
    struct Case {
        int32_t timeoutMs;
        int32_t result;
    } const cases[] = {{500, OrvaneResult::TIMEOUT}, {3000, 0}};
    ASSERT_NO_FATAL_FAILURE(connectIdle());
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_LINE0);
    ASSERT_NO_FATAL_FAILURE(start());
    OrvaneEmu::SetTimeScale(SCALE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        cv::Mat image = SentinelImage();
        OrvaneFrameInfo info;
        std::thread line([] {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(FRAME_AFTER_MS * SCALE));
            OrvaneEmu::FireLine(CTRL_SN, "Line0");
        });
        OrvaneEmu::ClearJournal();
        const int32_t result = take(image, info, c.timeoutMs);
        line.join();
        EXPECT_EQ(result, c.result);
        const std::vector<std::string> gets = Calls({"IGXStream::GetImage"});
        ASSERT_FALSE(gets.empty());
        // The wait's slices add up to the host's wait when it runs out, and stop short of it with the frame.
        const std::string fetch = "IGXStream::GetImage ";
        ASSERT_EQ(gets.front().rfind(fetch, 0), 0u);
        const int32_t waitedMs = std::stoi(gets.front().substr(fetch.size()));
        if (c.result == 0) {
            EXPECT_LT(waitedMs, c.timeoutMs);
        } else {
            EXPECT_EQ(waitedMs, c.timeoutMs);
        }
        EXPECT_EQ(IsSentinel(image), c.result != 0);
        // The late frame of the short wait is still queued: take it, so both cases start empty.
        if (c.result != 0) {
            EXPECT_EQ(take(image, info, WAIT_MS), 0);
        }
    }
    OrvaneEmu::SetTimeScale(TIME_SCALE);
    cv::Mat image;
    OrvaneFrameInfo info;
    OrvaneEmu::ClearJournal();
    EXPECT_EQ(take(image, info, 0), OrvaneResult::TIMEOUT) << "a wait of 0 takes only what waits";
    EXPECT_EQ(Calls({"IGXStream::GetImage"}), std::vector<std::string>{"IGXStream::GetImage 0"});
}

// grabOne passes over every frame waiting before the call (without counting them lost) and answers the
// frame its own software trigger made; a camera on a line is not triggered by it.
TEST_F(GalaxyControlTest, GrabOneDeliversTheFrameAfterTheCallNotTheStaleOnes) {
    constexpr int STALE = 3;
    ASSERT_NO_FATAL_FAILURE(connectIdle());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(trigger(STALE));
    OrvaneEmu::ClearJournal();
    OrvaneFrameInfo info;
    const cv::Mat image = grab(&info);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(image.data, 1), static_cast<uint32_t>(info.m_nFrameId));
    EXPECT_EQ(info.m_nLostFrames, 0u);
    const std::vector<std::string> gets(STALE + 1, "IGXStream::GetImage 0");
    std::vector<std::string> expected = gets;
    expected.insert(expected.end(),
                    {"ICommandFeature::Execute TimestampLatch", "ICommandFeature::Execute TriggerSoftware"});
    std::vector<std::string> calls = Calls({"IGXStream::GetImage", "ICommandFeature::Execute"});
    // The last fetch waits for what is left of grabOne's time: at most the host's wait, less on a slow
    // machine.
    ASSERT_FALSE(calls.empty());
    const std::string last = calls.back();
    calls.pop_back();
    EXPECT_EQ(calls, expected);
    const std::string fetch = "IGXStream::GetImage ";
    ASSERT_EQ(last.rfind(fetch, 0), 0u) << last;
    const long lastWait = std::stol(last.substr(fetch.size()));
    EXPECT_GT(lastWait, 0);
    EXPECT_LE(lastWait, WAIT_MS);
    int64_t latched = 0;
    ASSERT_EQ(m_pGrabber->getIntFeature(0, "TimestampLatchValue", latched), 0);
    EXPECT_GT(latched, 0);
    EXPECT_GE(info.m_nDeviceTimestamp, static_cast<uint64_t>(latched));

    // The first frame after the stale ones has the next id: none was lost, the stale ones were dropped.
    ASSERT_NO_FATAL_FAILURE(trigger());
    OrvaneFrameInfo next;
    cv::Mat nextImage;
    ASSERT_EQ(take(nextImage, next), 0);
    EXPECT_EQ(next.m_nFrameId, info.m_nFrameId + 1);

    // On a line the camera starts its own frames: grabOne fires no trigger and waits for one.
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_LINE0);
    OrvaneEmu::ClearJournal();
    cv::Mat none = SentinelImage();
    EXPECT_EQ(m_pGrabber->grabOne(0, none, info, WAIT_MS), OrvaneResult::TIMEOUT);
    EXPECT_EQ(Calls({"ICommandFeature::Execute"}),
              std::vector<std::string>{"ICommandFeature::Execute TimestampLatch"});
    EXPECT_TRUE(IsSentinel(none));
}

// A frame that came without all its bytes is never delivered: it counts as lost and the next one is taken.
TEST_F(GalaxyControlTest, IncompleteFramesArePassedOverAndCountedLost) {
    ASSERT_NO_FATAL_FAILURE(connectIdle());
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<uint8_t> shortFrame(SMALL_WIDTH * SMALL_HEIGHT / 2, 9);
    ASSERT_TRUE(
        OrvaneEmu::QueueFrameBytes(CTRL_SN, OrvaneEmu::PIXEL_MONO8, SMALL_WIDTH, SMALL_HEIGHT, shortFrame));
    ASSERT_NO_FATAL_FAILURE(trigger(2));
    cv::Mat image;
    OrvaneFrameInfo first;
    OrvaneEmu::ClearJournal();
    ASSERT_EQ(take(image, first), 0);
    EXPECT_EQ(first.m_nLostFrames, 1u);
    EXPECT_EQ(CallCount("IGXStream::GetImage"), 2);
    EXPECT_EQ(CallCount("IImageData::GetBuffer"), 1) << "only the complete frame is read";
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(image.data, 1), static_cast<uint32_t>(first.m_nFrameId));

    // Alone in the queue, it leaves the wait to end without a frame.
    ASSERT_TRUE(
        OrvaneEmu::QueueFrameBytes(CTRL_SN, OrvaneEmu::PIXEL_MONO8, SMALL_WIDTH, SMALL_HEIGHT, shortFrame));
    ASSERT_NO_FATAL_FAILURE(trigger());
    cv::Mat kept = SentinelImage();
    OrvaneFrameInfo info;
    EXPECT_EQ(take(kept, info), OrvaneResult::TIMEOUT);
    EXPECT_TRUE(IsSentinel(kept));
    ASSERT_NO_FATAL_FAILURE(trigger());
    ASSERT_EQ(take(image, info), 0);
    EXPECT_EQ(info.m_nLostFrames, 2u);
}

// The SDK calls of an image request with information, and of the specified one, which reads no id.
TEST_F(GalaxyControlTest, AnImageRequestWithInformationReadsIdStatusAndTimeStamp) {
    const std::vector<std::string> imageCalls = {"IGXStream::GetImage",        "IImageData::GetStatus",
                                                 "IImageData::GetFrameID",     "IImageData::GetTimeStamp",
                                                 "IImageData::GetPixelFormat", "IImageData::GetWidth",
                                                 "IImageData::GetHeight",      "IImageData::GetBuffer"};
    ASSERT_NO_FATAL_FAILURE(connectIdle());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(trigger(2));
    OrvaneEmu::ClearJournal();
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(take(image, info, 250), 0);
    EXPECT_EQ(Calls(imageCalls),
              (std::vector<std::string>{
                  "IGXStream::GetImage " + std::to_string(WAIT_SLICE_MS), "IImageData::GetStatus",
                  "IImageData::GetFrameID", "IImageData::GetTimeStamp", "IImageData::GetPixelFormat",
                  "IImageData::GetWidth", "IImageData::GetHeight", "IImageData::GetBuffer"}));
    OrvaneEmu::ClearJournal();
    std::vector<int32_t> results;
    Printed([&] { results.push_back(m_pGrabber->getOneImage(0, image)); });
    EXPECT_EQ(results, std::vector<int32_t>{0});
    EXPECT_EQ(Calls(imageCalls),
              (std::vector<std::string>{"IGXStream::GetImage " + std::to_string(WAIT_SLICE_MS),
                                        "IImageData::GetPixelFormat", "IImageData::GetWidth",
                                        "IImageData::GetHeight", "IImageData::GetBuffer"}));
}

// An SDK exception inside a camera control operation stays there: the host gets the common code it maps
// to, or the exception's own code, never the exception and never the controller's last-resort SDK_ERROR
// (except for a code that is no failure code at all).
TEST_F(GalaxyControlTest, SdkExceptionsInsideCameraControlBecomeResults) {
    constexpr int64_t NOT_A_FAILURE_CODE = 12345;  // positive: no GX_STATUS code
    using Call = std::function<int32_t(CtrlFrameGrabber&)>;
    std::vector<OrvaneFeatureInfo> kept(1);
    kept[0].m_strName = "kept";
    cv::Mat image = SentinelImage();
    OrvaneFrameInfo info;
    const Call list = [&](CtrlFrameGrabber& g) { return g.listFeatures(0, kept); };
    const Call getFrame = [&](CtrlFrameGrabber& g) { return g.getOneImage(0, image, info, WAIT_MS); };
    const Call grabOne = [&](CtrlFrameGrabber& g) { return g.grabOne(0, image, info, WAIT_MS); };
    const Call getFloat = [](CtrlFrameGrabber& g) {
        double value = 0.0;
        return g.getFloatFeature(0, "ExposureTime", value);
    };
    const Call setInt = [](CtrlFrameGrabber& g) { return g.setIntFeature(0, "Width", 16); };
    const Call getBool = [](CtrlFrameGrabber& g) {
        bool value = false;
        return g.getBoolFeature(0, "AcquisitionFrameRateEnable", value);
    };
    struct Case {
        const char* call;
        const char* argMatch;
        int64_t code;
        bool grabbing;
        const Call& operation;
        int32_t result;
    } const cases[] = {
        {"IGXFeatureControl::GetFeatureNameList", "", GX_STATUS_OFFLINE, false, list, GX_STATUS_OFFLINE},
        {"IIntFeature::GetInc", "Width", GX_STATUS_INVALID_CALL, false, list, GX_STATUS_INVALID_CALL},
        {"IEnumFeature::GetEnumEntryList", "", GX_STATUS_NOT_IMPLEMENTED, false, list,
         OrvaneResult::FEATURE_UNKNOWN},
        {"IFloatFeature::GetValue", "ExposureTime", GX_STATUS_TIMEOUT, false, getFloat,
         OrvaneResult::TIMEOUT},
        {"IFloatFeature::GetValue", "ExposureTime", NOT_A_FAILURE_CODE, false, getFloat,
         OrvaneResult::SDK_ERROR},
        {"IIntFeature::SetValue", "Width", GX_STATUS_OUT_OF_RANGE, false, setInt,
         OrvaneResult::FEATURE_OUT_OF_RANGE},
        {"IGXFeatureControl::GetIntFeature", "Width", GX_STATUS_INVALID_ACCESS, false, setInt,
         OrvaneResult::FEATURE_NOT_WRITABLE},
        {"IBoolFeature::GetValue", "", GX_STATUS_ERROR_TYPE, false, getBool,
         OrvaneResult::FEATURE_KIND_MISMATCH},
        {"IImageData::GetTimeStamp", "", GX_STATUS_INVALID_CALL, true, getFrame, GX_STATUS_INVALID_CALL},
        {"IImageData::GetStatus", "", GX_STATUS_OFFLINE, true, getFrame, GX_STATUS_OFFLINE},
        {"IGXStream::GetImage", "0", GX_STATUS_OFFLINE, true, grabOne, GX_STATUS_OFFLINE},
        {"IImageData::GetFrameID", "", GX_STATUS_ERROR, true, grabOne, GX_STATUS_ERROR},
        // Without a latch or with the trigger source unread, grabOne still answers.
        {"ICommandFeature::Execute", "TimestampLatch", GX_STATUS_OFFLINE, true, grabOne, 0},
        {"IEnumFeature::GetValue", "TriggerSource", GX_STATUS_OFFLINE, true, grabOne, OrvaneResult::TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.argMatch + " " + std::to_string(c.code));
        ASSERT_NO_FATAL_FAILURE(connectIdle());
        if (c.grabbing) {
            ASSERT_NO_FATAL_FAILURE(start());
            ASSERT_NO_FATAL_FAILURE(trigger());
        }
        image = SentinelImage();
        info = OrvaneFrameInfo{};
        OrvaneEmu::ClearJournal();
        OrvaneEmu::FailCall(c.call, c.code, 1, c.argMatch);
        EXPECT_EQ(Attempt([&] { return c.operation(*m_pGrabber); }), Outcome::result(c.result));
        EXPECT_FALSE(Called("IGXDevice::Close")) << "nothing closed the camera";
        if (c.result != 0) {
            EXPECT_TRUE(IsSentinel(image));
            EXPECT_EQ(info.m_nFrameId, 0u);
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].m_strName, "kept");
        OrvaneEmu::ClearFaults();
        StdoutCapture quiet;
        EXPECT_EQ(m_pGrabber->disconnectCam(0), 0);
    }
}

}  // namespace
