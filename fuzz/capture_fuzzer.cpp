// SPDX-License-Identifier: Apache-2.0
// libFuzzer target for the capture paths: frames of any pixel type, size (up to 255 x 255) and content,
// delivered through the emulated bench to an MVS camera and to a Galaxy monochrome and colour camera,
// and taken through the controller as both image kinds with both image requests; and images as a camera
// describes them (pixel format, size, row padding, payload), through the shared frame conversion that every
// adapter uses. Besides the sanitizers' reports it stops on a broken promise: a failed capture that touched
// the image, a delivered one of the wrong size, an MVS Mono8 image that differs from the frame, or a frame
// buffer left lent.
//
// Input: byte 0 picks the camera (bits 0-1), the image kind (bit 2), the request (bit 3), whether the frame
// holds exactly the bytes its size needs or just the rest of the input (bit 4), and whether bytes 1-4 are
// the pixel-format code itself or an index into the formats both SDKs name (bit 5), and whether the frame
// goes to the shared conversion instead (bit 6; bits 0-1 are then its row padding, bit 3 asks for the
// native depth, bit 7 for a matrix red first, and an index picks from every format the conversion knows).
// Bytes 5 and 6 are width and height; the rest is pixel data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_frame_convert.h"

using namespace OrvaneCore;

namespace {

constexpr size_t HEADER_BYTES = 7;             // selector, pixel format, width, height
constexpr uint8_t KIND_OBJECT = 0x04;          // take a HALCON image instead of a matrix
constexpr uint8_t REQUEST_TAKE = 0x08;         // takeSingleImage instead of getOneImage
constexpr uint8_t PAYLOAD_AS_GIVEN = 0x10;     // the frame holds the rest of the input, whatever its size
constexpr uint8_t FORMAT_RAW = 0x20;           // bytes 1-4 are the pixel-format code itself
constexpr uint8_t DESCRIBED_IMAGE = 0x40;      // the shared conversion instead of a bench camera
constexpr uint8_t PADDING_MASK = 0x03;         // described image: bytes of padding after each row
constexpr uint8_t RED_FIRST = 0x80;            // described image: a matrix red first
constexpr uint8_t NATIVE_DEPTH = 0x08;         // described image: at the camera's own depth
constexpr uint32_t BITS_PER_PIXEL_SHIFT = 16;  // PFNC: bits per pixel in bits 16 to 23
constexpr uint32_t BITS_PER_PIXEL_MASK = 0xFF;
constexpr uint32_t BITS_PER_BYTE = 8;
constexpr int EIGHT_BITS = 8;          // the significant bits of a sample delivered at one byte
constexpr uint8_t SENTINEL = 77;       // the pixel a failed capture must leave alone
constexpr double TIME_SCALE = 0.001;   // a lost trigger costs a millisecond, not a second
constexpr size_t MAX_HELD_FRAMES = 2;  // each Galaxy adapter keeps its newest frame
constexpr int64_t MVS_OK = 0;

// The formats both SDKs name first (a bench camera's index picks among them), then every other format the
// shared conversion knows (PFNC codes, as a camera sends them).
const uint32_t FORMATS[] = {
    OrvaneEmu::PIXEL_MONO8,
    OrvaneEmu::PIXEL_MONO10,
    OrvaneEmu::PIXEL_MONO12,
    OrvaneEmu::PIXEL_MONO16,
    OrvaneEmu::PIXEL_BAYER_GR8,
    OrvaneEmu::PIXEL_BAYER_RG8,
    OrvaneEmu::PIXEL_BAYER_GB8,
    OrvaneEmu::PIXEL_BAYER_BG8,
    OrvaneEmu::PIXEL_BAYER_GR10,
    OrvaneEmu::PIXEL_BAYER_RG10,
    OrvaneEmu::PIXEL_BAYER_GB10,
    OrvaneEmu::PIXEL_BAYER_BG10,
    OrvaneEmu::PIXEL_BAYER_GR12,
    OrvaneEmu::PIXEL_BAYER_RG12,
    OrvaneEmu::PIXEL_BAYER_GB12,
    OrvaneEmu::PIXEL_BAYER_BG12,
    OrvaneEmu::PIXEL_RGB8,
    OrvaneEmu::PIXEL_BGR8,
    // Mono14, Mono10Packed, Mono12Packed, Mono10p, Mono12p
    0x01100025,
    0x010C0004,
    0x010C0006,
    0x010A0046,
    0x010C0047,
    // RGBa8, BGRa8, RGB16, BGR16, RGBa16, BGRa16, YUV422_8_UYVY, YUV422_8
    0x02200016,
    0x02200017,
    0x02300033,
    0x0230004B,
    0x02400064,
    0x02400051,
    0x0210001F,
    0x02100032,
    // Bayer RG, GR, GB, BG: 10Packed, 12Packed, 10p, 12p
    0x010C0027,
    0x010C0026,
    0x010C0028,
    0x010C0029,
    0x010C002B,
    0x010C002A,
    0x010C002C,
    0x010C002D,
    0x010A0058,
    0x010A0056,
    0x010A0054,
    0x010A0052,
    0x010C0059,
    0x010C0057,
    0x010C0055,
    0x010C0053,
};
constexpr size_t SDK_FORMAT_COUNT = 18;  // the formats both SDKs name, at the front
constexpr size_t FORMAT_COUNT = sizeof(FORMATS) / sizeof(FORMATS[0]);

struct Camera {
    const char* serial;
    int32_t type;
    int32_t slot;
    bool colour;
};

const Camera CAMERAS[] = {
    {"FUZZ-MVS", CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, 0, false},
    {"FUZZ-GX-MONO", CtrlFrameGrabber::CAMERA_TYPE_DAHENG, 1, false},
    {"FUZZ-GX-COLOUR", CtrlFrameGrabber::CAMERA_TYPE_DAHENG, 2, true},
};
constexpr size_t CAMERA_COUNT = sizeof(CAMERAS) / sizeof(CAMERAS[0]);

// Stops the run so that libFuzzer keeps the input that broke the promise.
[[noreturn]] void Broken(const char* promise) {
    std::fprintf(stderr, "capture_fuzzer: %s\n", promise);
    std::abort();
}

// The bench's cameras, connected and started on the software trigger once for the whole run.
CtrlFrameGrabber& Grabber() {
    static CtrlFrameGrabber* grabber = [] {
        OrvaneEmu::ResetBench();
        OrvaneEmu::SetTimeScale(TIME_SCALE);
        for (const Camera& camera : CAMERAS) {
            OrvaneEmu::DeviceConfig config;
            config.m_eSdk = camera.type == CtrlFrameGrabber::CAMERA_TYPE_HAIKANG ? OrvaneEmu::E_Sdk::MVS
                                                                                 : OrvaneEmu::E_Sdk::GALAXY;
            config.m_strSerial = camera.serial;
            config.m_eTransport = OrvaneEmu::E_Transport::USB;
            config.m_bColorFilter = camera.colour;
            OrvaneEmu::AddDevice(config);
        }
        CtrlFrameGrabber* instance = CtrlFrameGrabber::getInstance();
        for (const Camera& camera : CAMERAS) {
            std::string sn = camera.serial;
            if (instance->connectCam(camera.slot, sn, camera.type) != 0) Broken("a camera did not connect");
            instance->setTriggerSource(camera.slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
            if (instance->startGrabbing(camera.slot) != 0) Broken("a camera did not start");
        }
        // The bench journals every call; the run would otherwise hold a million of them.
        OrvaneEmu::ClearJournal();
        return instance;
    }();
    return *grabber;
}

// The grey formats (PFNC Mono8, Mono10, Mono10Packed, Mono10p, Mono12, Mono12Packed, Mono12p, Mono14,
// Mono16) come as one channel; every other format delivered (Bayer of any depth, RGB, BGR, YUV) as three.
bool IsGrey(uint32_t format) {
    constexpr uint32_t GREY_FORMATS[] = {0x01080001, 0x01100003, 0x010C0004, 0x010A0046, 0x01100005,
                                         0x010C0006, 0x010C0047, 0x01100025, 0x01100007};
    return std::find(std::begin(GREY_FORMATS), std::end(GREY_FORMATS), format) != std::end(GREY_FORMATS);
}

uint32_t ReadCode(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

size_t FrameBytes(uint32_t format, uint32_t width, uint32_t height) {
    const uint64_t bits =
        static_cast<uint64_t>((format >> BITS_PER_PIXEL_SHIFT) & BITS_PER_PIXEL_MASK) * width * height;
    return static_cast<size_t>((bits + BITS_PER_BYTE - 1) / BITS_PER_BYTE);
}

// An image as its camera described it, converted into both image kinds: a refused one must leave the image
// alone, a delivered one must have the camera's size, its format's channels and the depth it was asked for
// (16 bits a sample at the native depth for formats of more than 8 bits), and a Mono8 matrix must hold the
// payload's rows.
void ConvertDescribed(uint8_t selector, uint32_t format, int width, int height, const uint8_t* payload,
                      size_t payloadSize) {
    const FrameImage received{format, width, height, selector & PADDING_MASK, payload, payloadSize};
    const E_ColourOrder order =
        (selector & RED_FIRST) != 0 ? E_ColourOrder::RED_FIRST : E_ColourOrder::BLUE_FIRST;
    const bool mono = IsGrey(format);
    const cv::Size expected(width, height);
    const E_SampleDepth depth =
        (selector & NATIVE_DEPTH) != 0 ? E_SampleDepth::NATIVE : E_SampleDepth::EIGHT_BIT;
    const bool wide = DeliveredSignificantBits(received, depth) > EIGHT_BITS;
    const int depthCode = wide ? CV_16U : CV_8U;

    cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(SENTINEL));
    if (ConvertFrame(received, mat, order, depth) != E_FrameConversion::OK) {
        if (!(mat.rows == 1 && mat.cols == 1 && mat.type() == CV_8UC1 && mat.at<uint8_t>(0, 0) == SENTINEL)) {
            Broken("a refused described image touched the matrix");
        }
    } else {
        if (mat.size() != expected) Broken("a described image's matrix of the wrong size was delivered");
        if (mat.type() != CV_MAKETYPE(depthCode, mono ? 1 : 3))
            Broken("a described image's matrix of the wrong type was delivered");
        if (format == OrvaneEmu::PIXEL_MONO8) {
            const size_t step = static_cast<size_t>(width) + received.m_nRowPadding;
            for (int y = 0; y < height; ++y) {
                if (std::memcmp(mat.ptr(y), payload + step * y, static_cast<size_t>(width)) != 0) {
                    Broken("a described Mono8 matrix differs from its payload");
                }
            }
        }
    }

    HalconCpp::HObject image;
    std::vector<uint8_t> scratch;
    if (ConvertFrame(received, image, scratch, depth) != E_FrameConversion::OK) {
        if (image.IsInitialized()) Broken("a refused described image touched the HALCON image");
    } else {
        HalconCpp::HTuple w, h, n, type;
        HalconCpp::GetImageSize(image, &w, &h);
        HalconCpp::CountChannels(image, &n);
        HalconCpp::GetImageType(image, &type);
        if (std::strcmp(type.S(), wide ? "uint2" : "byte") != 0)
            Broken("a described HALCON image of the wrong pixel type was delivered");
        if (cv::Size(w.I(), h.I()) != expected)
            Broken("a described HALCON image of the wrong size was delivered");
        if (n.I() != (mono ? 1 : 3)) Broken("a described HALCON image with the wrong channels was delivered");
    }
}

// One fuzz input, read as the header above describes.
struct FuzzInput {
    uint8_t m_nSelector;
    uint32_t m_nFormat;
    uint32_t m_nWidth;
    uint32_t m_nHeight;
    const uint8_t* m_pPayload;
    size_t m_nPayloadBytes;
};

FuzzInput ParseInput(const uint8_t* data, size_t size) {
    const uint8_t selector = data[0];
    const size_t choices = (selector & DESCRIBED_IMAGE) != 0 ? FORMAT_COUNT : SDK_FORMAT_COUNT;
    const uint32_t format = (selector & FORMAT_RAW) != 0 ? ReadCode(data + 1) : FORMATS[data[1] % choices];
    return {selector, format, data[5], data[6], data + HEADER_BYTES, size - HEADER_BYTES};
}

// The frame the bench delivers next: the payload as given, or cut or zero-padded to the size's bytes.
std::vector<uint8_t> QueueFrame(const FuzzInput& input, const Camera& camera) {
    std::vector<uint8_t> pixels(input.m_pPayload, input.m_pPayload + input.m_nPayloadBytes);
    if ((input.m_nSelector & PAYLOAD_AS_GIVEN) == 0) {
        pixels.resize(FrameBytes(input.m_nFormat, input.m_nWidth, input.m_nHeight));
    }
    if (!OrvaneEmu::QueueFrameBytes(camera.serial, input.m_nFormat, input.m_nWidth, input.m_nHeight,
                                    pixels)) {
        Broken("frame not queued");
    }
    return pixels;
}

// Triggers where the request needs it, then asks the controller for the frame in the image kind chosen.
int32_t RequestImage(const FuzzInput& input, const Camera& camera, cv::Mat& mat, HalconCpp::HObject& image) {
    CtrlFrameGrabber& grabber = Grabber();
    const bool take = (input.m_nSelector & REQUEST_TAKE) != 0;
    // The Galaxy adapter's takeSingleImage fires the trigger itself; every other request needs one.
    const bool galaxy = camera.type == CtrlFrameGrabber::CAMERA_TYPE_DAHENG;
    if (!(take && galaxy) && grabber.softTriggerOnce(camera.slot) != MVS_OK) Broken("trigger refused");
    int32_t result = 0;
    if ((input.m_nSelector & KIND_OBJECT) != 0) {
        result = take ? grabber.takeSingleImage(camera.slot, image) : grabber.getOneImage(camera.slot, image);
    } else {
        result = take ? grabber.takeSingleImage(camera.slot, mat) : grabber.getOneImage(camera.slot, mat);
    }
    OrvaneEmu::ClearJournal();
    return result;
}

// The promises a capture keeps, whatever the frame was.
void CheckCapture(const FuzzInput& input, const Camera& camera, const std::vector<uint8_t>& pixels,
                  int32_t result, const cv::Mat& mat, const HalconCpp::HObject& image) {
    const bool object = (input.m_nSelector & KIND_OBJECT) != 0;
    const bool galaxy = camera.type == CtrlFrameGrabber::CAMERA_TYPE_DAHENG;
    const cv::Size expected(static_cast<int>(input.m_nWidth), static_cast<int>(input.m_nHeight));
    // Galaxy frames take the camera's colour; MVS frames the channels the shared conversion gives their
    // format.
    const int channels = (galaxy ? camera.colour : !IsGrey(input.m_nFormat)) ? 3 : 1;
    if (result != 0) {
        if (object ? image.IsInitialized()
                   : !(mat.rows == 1 && mat.cols == 1 && mat.type() == CV_8UC1 &&
                       mat.at<uint8_t>(0, 0) == SENTINEL)) {
            Broken("a failed capture touched the image");
        }
    } else if (object) {
        HalconCpp::HTuple w, h, n;
        HalconCpp::GetImageSize(image, &w, &h);
        HalconCpp::CountChannels(image, &n);
        if (cv::Size(w.I(), h.I()) != expected) Broken("an image of the wrong size was delivered");
        if (n.I() != channels) Broken("an image with the wrong channels was delivered");
    } else {
        if (mat.size() != expected) Broken("a matrix of the wrong size was delivered");
        if (mat.type() != CV_8UC(channels)) Broken("a matrix of the wrong type was delivered");
        if (!galaxy && input.m_nFormat == OrvaneEmu::PIXEL_MONO8 &&
            (pixels.size() < mat.total() || std::memcmp(mat.data, pixels.data(), mat.total()) != 0)) {
            Broken("an MVS Mono8 matrix differs from its frame");
        }
    }
    if (OrvaneEmu::LentBuffers() > MAX_HELD_FRAMES) Broken("frame buffers stay lent");
}

// A frame through one of the bench's cameras and the controller.
void CaptureFromBench(const FuzzInput& input) {
    Grabber();
    const Camera& camera = CAMERAS[(input.m_nSelector & 0x03) % CAMERA_COUNT];
    const std::vector<uint8_t> pixels = QueueFrame(input, camera);
    cv::Mat mat(1, 1, CV_8UC1, cv::Scalar(SENTINEL));
    HalconCpp::HObject image;
    const int32_t result = RequestImage(input, camera, mat, image);
    CheckCapture(input, camera, pixels, result, mat, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HEADER_BYTES) {
        return 0;
    }
    const FuzzInput input = ParseInput(data, size);
    if ((input.m_nSelector & DESCRIBED_IMAGE) != 0) {
        ConvertDescribed(input.m_nSelector, input.m_nFormat, static_cast<int>(input.m_nWidth),
                         static_cast<int>(input.m_nHeight), input.m_pPayload, input.m_nPayloadBytes);
        return 0;
    }
    CaptureFromBench(input);
    return 0;
}
