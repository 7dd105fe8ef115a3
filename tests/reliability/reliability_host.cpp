// SPDX-License-Identifier: Apache-2.0
// A host program for memcheck (scripts/valgrind): small emulated MVS and Galaxy cameras driven through the
// shipped library: listed, connected, grabbed into both image kinds, one lost and found again, one refused,
// disconnected and the controller released. Exits with 1 when a request does not answer as it should.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"

namespace {

constexpr double TIME_SCALE = 0.01;  // a lost trigger costs 10 ms
constexpr uint32_t WIDTH = 64;       // small frames keep memcheck quick
constexpr uint32_t HEIGHT = 48;
constexpr int FRAMES_PER_CAMERA = 8;  // per camera, both image kinds and both requests
constexpr int32_t SPARE_SLOT = 8;

struct Camera {
    OrvaneEmu::E_Sdk sdk;
    const char* serial;
    OrvaneEmu::E_Transport transport;
    uint32_t format;
    bool colour;
};

const Camera CAMERAS[] = {
    {OrvaneEmu::E_Sdk::MVS, "HOST-MVS-GIGE", OrvaneEmu::E_Transport::GIGE, OrvaneEmu::PIXEL_MONO8, false},
    {OrvaneEmu::E_Sdk::MVS, "HOST-MVS-USB", OrvaneEmu::E_Transport::USB, OrvaneEmu::PIXEL_RGB8, false},
    {OrvaneEmu::E_Sdk::GALAXY, "HOST-GX-MONO", OrvaneEmu::E_Transport::GIGE, OrvaneEmu::PIXEL_MONO12, false},
    {OrvaneEmu::E_Sdk::GALAXY, "HOST-GX-COLOUR", OrvaneEmu::E_Transport::USB, OrvaneEmu::PIXEL_BAYER_RG8,
     true},
};

int g_nFailures = 0;

void Expect(bool holds, const char* what, const std::string& detail) {
    if (!holds) {
        ++g_nFailures;
        std::fprintf(stderr, "reliability_host: %s (%s)\n", what, detail.c_str());
    }
}

int32_t TypeOf(const Camera& camera) {
    return camera.sdk == OrvaneEmu::E_Sdk::MVS ? CtrlFrameGrabber::CAMERA_TYPE_HAIKANG
                                               : CtrlFrameGrabber::CAMERA_TYPE_DAHENG;
}

// Triggers and takes the camera's frames; answers how many arrived with the camera's size.
int Grab(CtrlFrameGrabber& grabber, int32_t slot, const Camera& camera) {
    int frames = 0;
    for (int i = 0; i < FRAMES_PER_CAMERA; ++i) {
        const bool takeSingle = i % 2 == 1;
        // The Galaxy adapter's takeSingleImage fires the trigger itself.
        if (!takeSingle || camera.sdk == OrvaneEmu::E_Sdk::MVS) {
            Expect(grabber.softTriggerOnce(slot) == 0, "trigger refused", camera.serial);
        }
        cv::Mat mat;
        HalconCpp::HObject object;
        int32_t result = 0;
        cv::Size size;
        if (i % 4 < 2) {
            result = takeSingle ? grabber.takeSingleImage(slot, mat) : grabber.getOneImage(slot, mat);
            size = mat.size();
        } else {
            result = takeSingle ? grabber.takeSingleImage(slot, object) : grabber.getOneImage(slot, object);
            if (result == 0) {
                HalconCpp::HTuple width, height;
                HalconCpp::GetImageSize(object, &width, &height);
                size = cv::Size(width.I(), height.I());
            }
        }
        Expect(result == 0, "capture failed", camera.serial);
        const bool rightSize = size == cv::Size(WIDTH, HEIGHT);
        Expect(result != 0 || rightSize, "frame of the wrong size", camera.serial);
        frames += rightSize ? 1 : 0;
    }
    return frames;
}

}  // namespace

int main() {
    OrvaneEmu::ResetBench();
    OrvaneEmu::SetTimeScale(TIME_SCALE);
    for (const Camera& camera : CAMERAS) {
        OrvaneEmu::DeviceConfig config;
        config.m_eSdk = camera.sdk;
        config.m_strSerial = camera.serial;
        config.m_eTransport = camera.transport;
        config.m_nWidth = WIDTH;
        config.m_nHeight = HEIGHT;
        config.m_nPixelFormat = camera.format;
        config.m_vecPixelFormats = {camera.format};
        config.m_bColorFilter = camera.colour;
        OrvaneEmu::AddDevice(config);
    }

    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    std::vector<std::string> serials;
    CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG);
    CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_DAHENG);
    Expect(serials.size() == sizeof(CAMERAS) / sizeof(CAMERAS[0]), "cameras not listed",
           std::to_string(serials.size()));

    int frames = 0;
    int32_t slot = 0;
    for (const Camera& camera : CAMERAS) {
        std::string sn = camera.serial;
        Expect(grabber->connectCam(slot, sn, TypeOf(camera)) == 0, "connect failed", camera.serial);
        grabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        Expect(grabber->startGrabbing(slot) == 0, "start failed", camera.serial);
        frames += Grab(*grabber, slot, camera);
        ++slot;
    }

    // One camera vanishes while acquiring: its capture fails, and after disconnecting and plugging it in
    // again it connects and delivers as before.
    const Camera& lost = CAMERAS[2];
    OrvaneEmu::Unplug(lost.serial);
    cv::Mat untouched;
    Expect(grabber->getOneImage(2, untouched) != 0 && untouched.empty(), "capture from a lost camera",
           lost.serial);
    grabber->disconnectCam(2);
    OrvaneEmu::Plug(lost.serial);
    std::string sn = lost.serial;
    Expect(grabber->connectCam(2, sn, TypeOf(lost)) == 0, "reconnect failed", lost.serial);
    grabber->setTriggerSource(2, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    grabber->startGrabbing(2);
    frames += Grab(*grabber, 2, lost);

    // Serials no camera has: the MVS adapter answers -1, the Galaxy SDK's exception reaches the host.
    std::string unknown = "HOST-NO-SUCH-CAMERA";
    Expect(grabber->connectCam(SPARE_SLOT, unknown, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG) == -1,
           "unknown MVS serial", unknown);
    grabber->disconnectCam(SPARE_SLOT);
    bool raised = false;
    try {
        grabber->connectCam(SPARE_SLOT, unknown, CtrlFrameGrabber::CAMERA_TYPE_DAHENG);
    } catch (const CGalaxyException&) {
        raised = true;
    }
    Expect(raised, "unknown Galaxy serial", unknown);

    for (int32_t index = 0; index < slot; index += 2) {
        grabber->stopGrabbing(index);
    }
    grabber->disconnectALL();
    CtrlFrameGrabber::releaseInstance();
    Expect(OrvaneEmu::LentBuffers() == 0, "frame buffers still lent",
           std::to_string(OrvaneEmu::LentBuffers()));
    Expect(OrvaneEmu::OpenDevices() == 0, "cameras still open", std::to_string(OrvaneEmu::OpenDevices()));
    std::fflush(stdout);
    std::fprintf(stderr, "reliability_host: %d frames, %d failures\n", frames, g_nFailures);
    return g_nFailures == 0 ? 0 : 1;
}
