// SPDX-License-Identifier: Apache-2.0
// What every frame says of itself (channel order, significant bits, lent) and what the slot's delivery
// makes of it: one table row per default emulated camera and pixel format, and per kind of recording the
// replay camera plays, each frame built by the test so that its samples can be checked one by one.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "HalconCpp.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "halcon_image.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t MVS = CtrlFrameGrabber::CAMERA_TYPE_HAIKANG;
constexpr int32_t GALAXY = CtrlFrameGrabber::CAMERA_TYPE_DAHENG;
constexpr int32_t REPLAY = CtrlFrameGrabber::CAMERA_TYPE_REPLAY;
constexpr int32_t SLOT = 0;
constexpr int32_t WAIT_MS = 1000;
constexpr int WIDTH = 8;  // even, so that a Bayer frame holds whole cells
constexpr int HEIGHT = 4;
constexpr uint32_t MONO = OrvaneChannelOrder::MONO;
constexpr uint32_t BLUE_FIRST = OrvaneChannelOrder::BLUE_FIRST;
constexpr uint32_t RED_FIRST = OrvaneChannelOrder::RED_FIRST;
// The scene of colour frames, red, green and blue in 12 bits; a format of other depth takes its top bits.
constexpr unsigned SCENE_RED = 0xFA5;
constexpr unsigned SCENE_GREEN = 0x7C3;
constexpr unsigned SCENE_BLUE = 0x3E1;

// Where a row's frame comes from: bytes queued on a bench camera, or a file of a recording the replay
// camera plays (16-bit samples as recorded; colour stored in true colours, blue first as OpenCV writes it).
enum class E_Source { BENCH, RECORDING, RED_FIRST_RECORDING };

struct DeliveryCase {
    const char* m_pName;
    E_Source m_eSource;
    int32_t m_nType;
    const char* m_pSerial;  // bench cameras; the replay camera is named by its folder
    uint32_t m_nFormat;     // of the frame (and the recording's sidecar)
    int m_nBits;            // the format's significant bits
    bool m_bColour;
    // The frame as the host gets it: without a delivery, and at the native depth.
    int m_nMatType;
    int m_nNativeMatType;
    uint32_t m_nMatOrder;  // the matrix's order; a HALCON colour image is always red, green, blue
};

void PrintTo(const DeliveryCase& c, std::ostream* out) { *out << c.m_pName; }

const DeliveryCase DELIVERY_CASES[] = {
    {"MvsGigeMono8", E_Source::BENCH, MVS, "MVS-EMU-GIGE-001", OrvaneEmu::PIXEL_MONO8, 8, false, CV_8UC1,
     CV_8UC1, MONO},
    {"MvsGigeMono12", E_Source::BENCH, MVS, "MVS-EMU-GIGE-001", OrvaneEmu::PIXEL_MONO12, 12, false, CV_8UC1,
     CV_16UC1, MONO},
    {"MvsUsbRgb8", E_Source::BENCH, MVS, "MVS-EMU-USB-0002", OrvaneEmu::PIXEL_RGB8, 8, true, CV_8UC3, CV_8UC3,
     BLUE_FIRST},
    {"GalaxyMonoMono8", E_Source::BENCH, GALAXY, "GX-EMU-MONO-0001", OrvaneEmu::PIXEL_MONO8, 8, false,
     CV_8UC1, CV_8UC1, MONO},
    {"GalaxyMonoMono10", E_Source::BENCH, GALAXY, "GX-EMU-MONO-0001", OrvaneEmu::PIXEL_MONO10, 10, false,
     CV_8UC1, CV_16UC1, MONO},
    {"GalaxyMonoMono12", E_Source::BENCH, GALAXY, "GX-EMU-MONO-0001", OrvaneEmu::PIXEL_MONO12, 12, false,
     CV_8UC1, CV_16UC1, MONO},
    {"GalaxyColourBayerRG8", E_Source::BENCH, GALAXY, "GX-EMU-COLOR-0002", OrvaneEmu::PIXEL_BAYER_RG8, 8,
     true, CV_8UC3, CV_8UC3, RED_FIRST},
    {"GalaxyColourBayerRG12", E_Source::BENCH, GALAXY, "GX-EMU-COLOR-0002", OrvaneEmu::PIXEL_BAYER_RG12, 12,
     true, CV_8UC3, CV_16UC3, RED_FIRST},
    {"ReplayMono8", E_Source::RECORDING, REPLAY, "", OrvaneEmu::PIXEL_MONO8, 8, false, CV_8UC1, CV_8UC1,
     MONO},
    {"ReplayMono12", E_Source::RECORDING, REPLAY, "", OrvaneEmu::PIXEL_MONO12, 12, false, CV_8UC1, CV_16UC1,
     MONO},
    {"ReplayMono16", E_Source::RECORDING, REPLAY, "", OrvaneEmu::PIXEL_MONO16, 16, false, CV_8UC1, CV_16UC1,
     MONO},
    {"ReplayBgr8", E_Source::RECORDING, REPLAY, "", OrvaneEmu::PIXEL_BGR8, 8, true, CV_8UC3, CV_8UC3,
     BLUE_FIRST},
    {"ReplayRedFirstRgb8", E_Source::RED_FIRST_RECORDING, REPLAY, "", OrvaneEmu::PIXEL_RGB8, 8, true, CV_8UC3,
     CV_8UC3, RED_FIRST},
};

// The camera's own samples: a ramp over the whole range of a mono format, the scene's colour in every pixel
// of a colour one. Samples of 8-bit formats are the scene's top eight bits.
unsigned MonoSample(const DeliveryCase& c, int x, int y) {
    const unsigned largest = (1u << c.m_nBits) - 1;
    return (static_cast<unsigned>(y * WIDTH + x) * 0x9E3u + 0x35u) & largest;
}

unsigned SceneSample(const DeliveryCase& c, int channel) {  // 0 red, 1 green, 2 blue
    const unsigned full[] = {SCENE_RED, SCENE_GREEN, SCENE_BLUE};
    return c.m_nBits >= 12 ? full[channel] << (c.m_nBits - 12) : full[channel] >> (12 - c.m_nBits);
}

// The sample as delivered: the camera's own at the native depth, else its top eight bits.
unsigned Delivered(const DeliveryCase& c, unsigned sample, bool native) {
    return native || c.m_nBits <= 8 ? sample : sample >> (c.m_nBits - 8);
}

// The bytes a bench camera sends: samples of more than 8 bits in two bytes, little-endian; a Bayer frame
// takes each pixel's sample from the scene's colour of its cell site (RG: red, green / green, blue).
std::vector<uint8_t> FrameBytes(const DeliveryCase& c) {
    std::vector<uint8_t> bytes;
    const auto put = [&](unsigned sample) {
        bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
        if (c.m_nBits > 8) {
            bytes.push_back(static_cast<uint8_t>(sample >> 8));
        }
    };
    const bool bayer =
        c.m_nFormat == OrvaneEmu::PIXEL_BAYER_RG8 || c.m_nFormat == OrvaneEmu::PIXEL_BAYER_RG12;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            if (!c.m_bColour) {
                put(MonoSample(c, x, y));
            } else if (bayer) {
                put(SceneSample(c, y % 2 == 0 ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2)));
            } else {
                for (int channel = 0; channel < 3; ++channel) {
                    put(SceneSample(c, channel));
                }
            }
        }
    }
    return bytes;
}

// The matrix the host should get, in the given channel order.
cv::Mat ExpectedMat(const DeliveryCase& c, bool native, uint32_t order) {
    const bool wide = native && c.m_nBits > 8;
    cv::Mat expected(HEIGHT, WIDTH, CV_MAKETYPE(wide ? CV_16U : CV_8U, c.m_bColour ? 3 : 1));
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            for (int channel = 0; channel < expected.channels(); ++channel) {
                const int source = order == BLUE_FIRST ? 2 - channel : channel;
                const unsigned sample =
                    Delivered(c, c.m_bColour ? SceneSample(c, source) : MonoSample(c, x, y), native);
                if (wide) {
                    expected.ptr<uint16_t>(y)[x * expected.channels() + channel] =
                        static_cast<uint16_t>(sample);
                } else {
                    expected.ptr<uint8_t>(y)[x * expected.channels() + channel] =
                        static_cast<uint8_t>(sample);
                }
            }
        }
    }
    return expected;
}

// A one-file recording of the case's frame as the grab tool's record command writes one: the PNG in true
// colours, and the sidecar's line with the camera's pixel format (and its channel order, when red first).
void WriteRecording(const DeliveryCase& c, const fs::path& folder) {
    fs::create_directories(folder);
    cv::Mat picture = ExpectedMat(c, true, BLUE_FIRST);
    ASSERT_TRUE(cv::imwrite((folder / "000001.png").string(), picture));
    std::ofstream sidecar(folder / "frames.jsonl");
    sidecar << "{\"file\":\"000001.png\",\"frame_id\":7,\"pixel_format\":" << c.m_nFormat
            << (c.m_eSource == E_Source::RED_FIRST_RECORDING ? ",\"channel_order\":\"rgb\"" : "") << "}\n";
}

class FrameDeliveryTest : public GrabberTest, public ::testing::WithParamInterface<DeliveryCase> {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        const DeliveryCase& c = GetParam();
        std::string serial = c.m_pSerial;
        if (c.m_nType == REPLAY) {
            m_recording =
                fs::temp_directory_path() / ("orvane-delivery-" + std::to_string(getpid()) + "-" + c.m_pName);
            fs::remove_all(m_recording);
            ASSERT_NO_FATAL_FAILURE(WriteRecording(c, m_recording));
            serial = m_recording.string();
        }
        ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(SLOT, serial, c.m_nType));
    }
    void TearDown() override {
        GrabberTest::TearDown();
        if (!m_recording.empty()) {
            fs::remove_all(m_recording);
        }
    }

    // The next frame the camera makes is the case's (the replay camera plays its one file again).
    void sendFrame() {
        const DeliveryCase& c = GetParam();
        if (c.m_eSource == E_Source::BENCH) {
            ASSERT_TRUE(OrvaneEmu::QueueFrameBytes(c.m_pSerial, c.m_nFormat, WIDTH, HEIGHT, FrameBytes(c)));
        }
    }

    fs::path m_recording;
};

TEST_P(FrameDeliveryTest, EachFrameSaysItsOrderAndDepthAndCarriesTheCamerasSamples) {
    const DeliveryCase& c = GetParam();
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native depth" : "one byte per sample");
        ASSERT_EQ(m_pGrabber->setFrameDelivery(SLOT, native ? OrvaneDelivery::NATIVE_DEPTH : 0), 0);
        const uint32_t bits = native ? static_cast<uint32_t>(c.m_nBits) : 8u;

        ASSERT_NO_FATAL_FAILURE(sendFrame());
        ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(m_pGrabber->getOneImage(SLOT, image, info, WAIT_MS), 0);
        EXPECT_EQ(image.type(), native ? c.m_nNativeMatType : c.m_nMatType);
        EXPECT_EQ(info.m_nChannelOrder, c.m_nMatOrder);
        EXPECT_EQ(info.m_nSignificantBits, bits);
        EXPECT_FALSE(info.m_bLent);
        EXPECT_EQ(info.m_nPixelFormat, c.m_nFormat);
        const cv::Mat expected = ExpectedMat(c, native, c.m_nMatOrder);
        ASSERT_EQ(image.size(), expected.size());
        if (image.type() == expected.type()) {
            EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0) << "the samples differ";
        }

        // The HALCON kind through grabOne, which triggers the camera itself.
        ASSERT_NO_FATAL_FAILURE(sendFrame());
        HalconCpp::HObject object;
        OrvaneFrameInfo objectInfo;
        ASSERT_EQ(m_pGrabber->grabOne(SLOT, object, objectInfo, WAIT_MS), 0);
        EXPECT_EQ(objectInfo.m_nChannelOrder, c.m_bColour ? RED_FIRST : MONO);
        EXPECT_EQ(objectInfo.m_nSignificantBits, bits);
        std::string type;
        const std::vector<std::vector<uint16_t>> planes = WidenedPlanes(object, type);
        EXPECT_EQ(type, native && c.m_nBits > 8 ? "uint2" : "byte");
        const cv::Mat planar = ExpectedMat(c, native, RED_FIRST);
        ASSERT_EQ(planes.size(), static_cast<size_t>(planar.channels()));
        for (size_t p = 0; p < planes.size(); ++p) {
            SCOPED_TRACE("plane " + std::to_string(p));
            cv::Mat expectedPlane;
            cv::extractChannel(planar, expectedPlane, static_cast<int>(p));
            expectedPlane.convertTo(expectedPlane, CV_16U);
            const cv::Mat plane(HEIGHT, WIDTH, CV_16UC1, const_cast<uint16_t*>(planes[p].data()));
            EXPECT_EQ(cv::norm(plane, expectedPlane, cv::NORM_INF), 0.0) << "the samples differ";
        }
    }
}

// A host written for the specified requests sees them unchanged whatever the slot's delivery: one byte per
// sample, by the same SDK calls.
TEST_P(FrameDeliveryTest, TheRequestsWithoutFrameInformationIgnoreTheDelivery) {
    const DeliveryCase& c = GetParam();
    std::vector<std::vector<std::string>> calls;
    for (const uint32_t delivery : {0u, OrvaneDelivery::NATIVE_DEPTH}) {
        SCOPED_TRACE(delivery);
        ASSERT_EQ(m_pGrabber->setFrameDelivery(SLOT, delivery), 0);
        ASSERT_NO_FATAL_FAILURE(sendFrame());
        OrvaneEmu::ClearJournal();
        cv::Mat image;
        ASSERT_EQ(triggerAndTake(SLOT, image), 0);
        EXPECT_EQ(image.type(), c.m_nMatType);
        std::vector<std::string> functions;
        for (const OrvaneEmu::JournalEntry& entry : OrvaneEmu::Journal()) {
            functions.push_back(entry.m_strFunction);
        }
        calls.push_back(functions);
        EXPECT_EQ(cv::norm(image, ExpectedMat(c, false, c.m_nMatOrder), cv::NORM_INF), 0.0);
    }
    EXPECT_EQ(calls[0], calls[1]);
}

INSTANTIATE_TEST_SUITE_P(DefaultCameras, FrameDeliveryTest, ::testing::ValuesIn(DELIVERY_CASES),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) {
                             return info.param.m_pName;
                         });

}  // namespace
