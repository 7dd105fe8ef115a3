// SPDX-License-Identifier: Apache-2.0
// Grabs frames from emulated MVS and Galaxy cameras of every pixel format the adapters convert, as matrices
// and as HALCON images, and prints one line per frame: camera, image kind, frame, size, layout and a 64-bit
// FNV-1a digest of the pixels. The bench's frames carry their frame number, so the text is the same on
// every run and on every system that delivers the same bytes. Last, the camera types the library drives and
// what it answers for GenICam, built on neither system here. Exits with 1 when a request fails.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"

namespace {

using OrvaneEmu::E_Sdk;
using OrvaneEmu::E_Transport;

constexpr int FRAMES_PER_KIND = 3;  // per camera and image kind
// The digest starts from this value, so an image with no pixels would print it unchanged.
constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;
// One slot serves every camera, because Grab disconnects each one it connected before the next
// connects.
constexpr int32_t SLOT = 0;

// One row describes a camera twice over: main builds the emulated device from it, and Grab
// connects to that device by the same serial.
struct Camera {
    E_Sdk m_eSdk;
    const char* m_pSerial;
    E_Transport m_eTransport;
    uint32_t m_nFormat;
    uint32_t m_nWidth;  // odd widths leave every vector kernel a tail
    uint32_t m_nHeight;
    bool m_bColorFilter;
};

// Rows are grabbed and printed in this order, so moving one reorders the output. Each row that
// succeeds adds six lines: three matrices, then three HALCON images. Serials must stay distinct,
// since they are what connectCam is given to find the camera.
const Camera CAMERAS[] = {
    {E_Sdk::MVS, "DIGEST-MVS-MONO8", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO8, 317, 121, false},
    {E_Sdk::MVS, "DIGEST-MVS-RGB8", E_Transport::USB, OrvaneEmu::PIXEL_RGB8, 317, 121, false},
    {E_Sdk::MVS, "DIGEST-MVS-MONO12", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO12, 317, 121, false},
    {E_Sdk::MVS, "DIGEST-MVS-BGR8", E_Transport::USB, OrvaneEmu::PIXEL_BGR8, 317, 121, false},
    {E_Sdk::MVS, "DIGEST-MVS-BAYER-RG8", E_Transport::USB, OrvaneEmu::PIXEL_BAYER_RG8, 317, 121, true},
    {E_Sdk::MVS, "DIGEST-MVS-BAYER-GB12", E_Transport::GIGE, OrvaneEmu::PIXEL_BAYER_GB12, 317, 121, true},
    {E_Sdk::GALAXY, "DIGEST-GX-MONO8", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO8, 317, 121, false},
    {E_Sdk::GALAXY, "DIGEST-GX-MONO10", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO10, 317, 121, false},
    {E_Sdk::GALAXY, "DIGEST-GX-MONO12", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO12, 317, 121, false},
    {E_Sdk::GALAXY, "DIGEST-GX-MONO16", E_Transport::USB, OrvaneEmu::PIXEL_MONO16, 317, 121, false},
    {E_Sdk::GALAXY, "DIGEST-GX-BAYER-RG8", E_Transport::USB, OrvaneEmu::PIXEL_BAYER_RG8, 318, 122, true},
    {E_Sdk::GALAXY, "DIGEST-GX-BAYER-GB8", E_Transport::USB, OrvaneEmu::PIXEL_BAYER_GB8, 318, 122, true},
    {E_Sdk::GALAXY, "DIGEST-GX-BAYER-BG12", E_Transport::USB, OrvaneEmu::PIXEL_BAYER_BG12, 318, 122, true},
};

// Takes the running state and returns the new one, so calls can be chained: hashing row 0 and
// passing the result in for row 1 gives the same value as hashing both rows as one block. Start a
// chain with FNV_OFFSET.
uint64_t Digest(uint64_t digest, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The exclusive or must come before the multiplication; the reverse order is FNV-1, with
        // other digests. The unsigned product wraps modulo 2^64, as the hash requires.
        digest = (digest ^ bytes[i]) * FNV_PRIME;
    }
    return digest;
}

std::string Hex(uint64_t value) {
    // Sixteen hex digits and the terminating zero.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

void PrintMat(const char* serial, int frame, const cv::Mat& image) {
    uint64_t digest = FNV_OFFSET;
    // Counts pixel bytes alone, for example 317 * 3 = 951 for a three-channel row. Hashing row by
    // row with this length keeps any bytes between rows out of the digest.
    const size_t rowBytes = image.cols * image.elemSize();
    for (int y = 0; y < image.rows; ++y) {
        digest = Digest(digest, image.ptr<uint8_t>(y), rowBytes);
    }
    std::printf("%s mat %d: %dx%d, %d channels, %s\n", serial, frame, image.cols, image.rows,
                image.channels(), Hex(digest).c_str());
}

// Expects one or three channels of byte samples: whatever is not a single channel is read through
// the three-plane call, which needs three entries in pointers.
void PrintObject(const char* serial, int frame, const HalconCpp::HObject& image) {
    HalconCpp::HTuple channels, type, width, height;
    HalconCpp::CountChannels(image, &channels);
    std::vector<HalconCpp::HTuple> pointers(static_cast<size_t>(channels.I()));
    if (channels.I() == 1) {
        HalconCpp::GetImagePointer1(image, &pointers[0], &type, &width, &height);
    } else {
        HalconCpp::GetImagePointer3(image, &pointers[0], &pointers[1], &pointers[2], &type, &width, &height);
    }
    uint64_t digest = FNV_OFFSET;
    for (const HalconCpp::HTuple& pointer : pointers) {
        // HALCON returns each plane's address as an integer. Planes are hashed whole, one after
        // another, while PrintMat hashes interleaved pixels, so the two digests of a colour frame
        // are not comparable.
        digest = Digest(digest, reinterpret_cast<const uint8_t*>(pointer.L()),
                        static_cast<size_t>(width.I()) * static_cast<size_t>(height.I()));
    }
    std::printf("%s halcon %d: %dx%d, %d planes of %s, %s\n", serial, frame, width.I(), height.I(),
                channels.I(), type.S(), Hex(digest).c_str());
}

bool Grab(CtrlFrameGrabber& grabber, const Camera& camera) {
    const int32_t type = camera.m_eSdk == E_Sdk::MVS ? CtrlFrameGrabber::CAMERA_TYPE_HAIKANG
                                                     : CtrlFrameGrabber::CAMERA_TYPE_DAHENG;
    std::string serial = camera.m_pSerial;
    if (grabber.connectCam(SLOT, serial, type) != 0) {
        std::printf("%s: connectCam failed\n", camera.m_pSerial);
        // Nothing is connected yet, so this path skips the disconnect below.
        return false;
    }
    grabber.setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    bool ok = grabber.startGrabbing(SLOT) == 0;
    for (int i = 0; ok && i < FRAMES_PER_KIND; ++i) {
        cv::Mat image;
        // The short circuit fetches an image only after its trigger was accepted, and the first
        // failure ends both loops.
        ok = grabber.softTriggerOnce(SLOT) == 0 && grabber.getOneImage(SLOT, image) == 0;
        if (ok) {
            PrintMat(camera.m_pSerial, i, image);
        }
    }
    // Grabbing continues from the matrix loop, so the line "halcon 0" belongs to the camera's
    // fourth trigger, not to the frame printed as "mat 0".
    for (int i = 0; ok && i < FRAMES_PER_KIND; ++i) {
        HalconCpp::HObject image;
        ok = grabber.softTriggerOnce(SLOT) == 0 && grabber.getOneImage(SLOT, image) == 0;
        if (ok) {
            PrintObject(camera.m_pSerial, i, image);
        }
    }
    if (!ok) {
        std::printf("%s: a frame request failed\n", camera.m_pSerial);
    }
    // Runs after a failed request too, leaving the slot free for the next camera.
    grabber.disconnectCam(SLOT);
    return ok;
}

}  // namespace

int main() {
    OrvaneEmu::ResetBench();
    for (const Camera& camera : CAMERAS) {
        OrvaneEmu::DeviceConfig config;
        config.m_eSdk = camera.m_eSdk;
        config.m_strSerial = camera.m_pSerial;
        config.m_eTransport = camera.m_eTransport;
        // The only format offered is also the one selected below, so the row alone decides what
        // the camera sends.
        config.m_vecPixelFormats = {camera.m_nFormat};
        config.m_nPixelFormat = camera.m_nFormat;
        config.m_nWidth = camera.m_nWidth;
        config.m_nHeight = camera.m_nHeight;
        config.m_bColorFilter = camera.m_bColorFilter;
        OrvaneEmu::AddDevice(config);
    }
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    bool ok = true;
    for (const Camera& camera : CAMERAS) {
        // Grab stands left of the && so that it still runs once ok is false: one failing camera
        // does not hide the others, yet the exit code stays 1.
        ok = Grab(*grabber, camera) && ok;
        // The library leaves its diagnostic lines open; each camera's lines start afresh.
        std::printf("\n");
    }
    std::printf("types:");
    for (const int32_t type : CtrlFrameGrabber::cameraTypes()) {
        std::printf(" %d", type);
    }
    OrvaneCameraTypeInfo info;
    // Prints the returned code itself, whatever it is; it has no effect on the exit code.
    std::printf("\ngenicam: %d\n",
                CtrlFrameGrabber::cameraTypeInfo(CtrlFrameGrabber::CAMERA_TYPE_GENICAM, info));
    CtrlFrameGrabber::releaseInstance();
    return ok ? 0 : 1;
}
