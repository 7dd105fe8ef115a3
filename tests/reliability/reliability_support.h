#pragma once
// What the reliability suites share: small emulated cameras of both SDKs, what one host call gave back (its
// result, or the exception that left it), and a fixture that drives the controller over the bench and
// checks at the end that every camera and every frame buffer was released.

#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

namespace Reliability {

constexpr uint32_t SMALL_WIDTH = 32;   // frames small enough that thousands of them take no time
constexpr uint32_t SMALL_HEIGHT = 24;  // their rows
constexpr int32_t MVS = CtrlFrameGrabber::CAMERA_TYPE_HAIKANG;
constexpr int32_t GALAXY = CtrlFrameGrabber::CAMERA_TYPE_DAHENG;
constexpr int32_t SIMULATED = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;
constexpr int64_t CAPTURE_FAILED = -97987;     // a Galaxy capture that delivered no frame
constexpr int64_t SLOT_UNAVAILABLE = -100001;  // slot outside 0 to 8, occupied, or empty for an image
constexpr uint8_t SENTINEL = 77;               // the pixel of an image that must come back untouched

inline OrvaneEmu::DeviceConfig SmallCamera(OrvaneEmu::E_Sdk sdk, const std::string& serial,
                                           OrvaneEmu::E_Transport transport, uint32_t format,
                                           bool colour = false) {
    OrvaneEmu::DeviceConfig config;
    config.sdk = sdk;
    config.serial = serial;
    config.transport = transport;
    config.width = SMALL_WIDTH;
    config.height = SMALL_HEIGHT;
    config.pixelFormat = format;
    config.pixelFormats = {format};
    config.colorFilter = colour;
    return config;
}

// What one call into the controller gave the host.
struct Outcome {
    enum E_Kind { RESULT, GALAXY_EXCEPTION, OTHER_EXCEPTION };

    E_Kind m_eKind = RESULT;
    int64_t m_nCode = 0;  // the result, or the Galaxy exception's error code
    std::string m_strWhat;

    static Outcome result(int64_t code) { return {RESULT, code, ""}; }
    static Outcome thrown(int64_t code) { return {GALAXY_EXCEPTION, code, ""}; }

    bool operator==(const Outcome& other) const {
        return m_eKind == other.m_eKind && m_nCode == other.m_nCode;
    }
    bool operator!=(const Outcome& other) const { return !(*this == other); }
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    switch (outcome.m_eKind) {
        case Outcome::RESULT:
            return out << "result " << outcome.m_nCode;
        case Outcome::GALAXY_EXCEPTION:
            return out << "CGalaxyException " << outcome.m_nCode << " (" << outcome.m_strWhat << ")";
        case Outcome::OTHER_EXCEPTION:
            break;
    }
    return out << "exception (" << outcome.m_strWhat << ")";
}

inline Outcome Attempt(const std::function<int64_t()>& call) {
    try {
        return Outcome::result(call());
    } catch (const CGalaxyException& error) {
        return {Outcome::GALAXY_EXCEPTION, error.GetErrorCode(), error.what()};
    } catch (const std::exception& error) {
        return {Outcome::OTHER_EXCEPTION, 0, error.what()};
    }
}

// A 1 x 1 matrix holding SENTINEL, to show that a failed capture left the caller's image alone.
inline cv::Mat SentinelImage() { return cv::Mat(1, 1, CV_8UC1, cv::Scalar(SENTINEL)); }

inline bool IsSentinel(const cv::Mat& image) {
    return image.rows == 1 && image.cols == 1 && image.type() == CV_8UC1 &&
           image.at<uint8_t>(0, 0) == SENTINEL;
}

// The controller over the bench, with the checks the reliability suites share.
class ControllerBenchTest : public GrabberTest {
  protected:
    // Whether the slot holds a camera: an occupied slot refuses a simulated camera, an empty one takes it
    // and is emptied again.
    bool slotOccupied(int32_t index) {
        std::string serial = "PROBE";
        StdoutCapture quiet;  // the refusal is logged
        if (m_pGrabber->connectCam(index, serial, SIMULATED) == SLOT_UNAVAILABLE) {
            return true;
        }
        m_pGrabber->disconnectCam(index);
        return false;
    }

    // Connects the camera, starts it on the software trigger, takes one frame and disconnects it again.
    void expectDeliversAFrame(int32_t index, const std::string& serial, int32_t type) {
        std::string sn = serial;
        Outcome connected;
        {
            StdoutCapture quiet;  // a camera that refuses Mono8 warns
            connected = Attempt([&] { return m_pGrabber->connectCam(index, sn, type); });
        }
        ASSERT_EQ(connected, Outcome::result(0));
        m_pGrabber->setTriggerSource(index, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(m_pGrabber->startGrabbing(index), 0);
        ASSERT_EQ(m_pGrabber->softTriggerOnce(index), 0);
        cv::Mat image;
        EXPECT_EQ(m_pGrabber->getOneImage(index, image), 0);
        EXPECT_EQ(image.size(), cv::Size(SMALL_WIDTH, SMALL_HEIGHT));
        EXPECT_EQ(m_pGrabber->disconnectCam(index), 0);
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    }
};

}  // namespace Reliability
