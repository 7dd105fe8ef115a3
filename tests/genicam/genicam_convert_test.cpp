// SPDX-License-Identifier: Apache-2.0
// The GenICam conversions on frames built here, for every pixel format the adapter converts: each frame
// packed the way its format lays samples out, with row padding where rows are whole bytes, checked byte for
// byte against OpenCV's own conversion (Bayer and YUV) or the samples' top 8 bits, border pixels included,
// as matrices and as HALCON images; and every frame one byte short is refused.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "halcon_image.h"
#include "orvane_genicam_camera_imp.h"

namespace {

enum class E_Packing { BYTE, WORD, PAIRS, LSB_PACKED, RGB, YUV };

struct FormatCase {
    const char* pName;
    uint32_t nFormat;
    E_Packing ePacking;
    int nBits;          // significant bits of a sample
    int nBitsPerPixel;  // of the format's code
    int nBayerCode;     // OpenCV's demosaic for the layout, or -1
    int nYuvCode;       // OpenCV's YUV conversion, or -1
    bool bRedFirst;     // RGB8 rather than BGR8
};

void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.pName; }

// GenICam names Bayer layouts by the first two pixels of the first row, OpenCV by the second and third of
// the second row.
constexpr int CV_RG = cv::COLOR_BayerBG2BGR;
constexpr int CV_GR = cv::COLOR_BayerGB2BGR;
constexpr int CV_GB = cv::COLOR_BayerGR2BGR;
constexpr int CV_BG = cv::COLOR_BayerRG2BGR;

#define BAYER_CASES(suffix, rg, gr, gb, bg, packing, bits, bpp)                                         \
    FormatCase{"BayerRG" suffix, rg, E_Packing::packing, bits, bpp, CV_RG, -1, false},                  \
        FormatCase{"BayerGR" suffix, gr, E_Packing::packing, bits, bpp, CV_GR, -1, false},              \
        FormatCase{"BayerGB" suffix, gb, E_Packing::packing, bits, bpp, CV_GB, -1, false}, FormatCase { \
        "BayerBG" suffix, bg, E_Packing::packing, bits, bpp, CV_BG, -1, false                           \
    }

const FormatCase FORMATS[] = {
    {"Mono8", 0x01080001, E_Packing::BYTE, 8, 8, -1, -1, false},
    {"Mono10", 0x01100003, E_Packing::WORD, 10, 16, -1, -1, false},
    {"Mono12", 0x01100005, E_Packing::WORD, 12, 16, -1, -1, false},
    {"Mono14", 0x01100025, E_Packing::WORD, 14, 16, -1, -1, false},
    {"Mono16", 0x01100007, E_Packing::WORD, 16, 16, -1, -1, false},
    {"Mono10Packed", 0x010C0004, E_Packing::PAIRS, 10, 12, -1, -1, false},
    {"Mono12Packed", 0x010C0006, E_Packing::PAIRS, 12, 12, -1, -1, false},
    {"Mono10p", 0x010A0046, E_Packing::LSB_PACKED, 10, 10, -1, -1, false},
    {"Mono12p", 0x010C0047, E_Packing::LSB_PACKED, 12, 12, -1, -1, false},
    {"RGB8", 0x02180014, E_Packing::RGB, 8, 24, -1, -1, true},
    {"BGR8", 0x02180015, E_Packing::RGB, 8, 24, -1, -1, false},
    {"YUV422_8_UYVY", 0x0210001F, E_Packing::YUV, 8, 16, -1, cv::COLOR_YUV2BGR_UYVY, false},
    {"YUV422_8", 0x02100032, E_Packing::YUV, 8, 16, -1, cv::COLOR_YUV2BGR_YUYV, false},
    BAYER_CASES("8", 0x01080009, 0x01080008, 0x0108000A, 0x0108000B, BYTE, 8, 8),
    BAYER_CASES("10", 0x0110000D, 0x0110000C, 0x0110000E, 0x0110000F, WORD, 10, 16),
    BAYER_CASES("12", 0x01100011, 0x01100010, 0x01100012, 0x01100013, WORD, 12, 16),
    BAYER_CASES("10Packed", 0x010C0027, 0x010C0026, 0x010C0028, 0x010C0029, PAIRS, 10, 12),
    BAYER_CASES("12Packed", 0x010C002B, 0x010C002A, 0x010C002C, 0x010C002D, PAIRS, 12, 12),
    BAYER_CASES("10p", 0x010A0058, 0x010A0056, 0x010A0054, 0x010A0052, LSB_PACKED, 10, 10),
    BAYER_CASES("12p", 0x010C0059, 0x010C0057, 0x010C0055, 0x010C0053, LSB_PACKED, 12, 12),
};
#undef BAYER_CASES

// A frame as a camera sends it, with the 8-bit image the adapter must make of its samples.
struct BuiltFrame {
    std::vector<uint8_t> bytes;
    int nPadding = 0;
    cv::Mat samples;  // mono and Bayer: each sample's top 8 bits; RGB: as sent; YUV: two bytes a pixel
};

// Packs samples as the format lays them out: GigE Vision "Packed" puts the top 8 bits of two samples in bytes
// 0 and 2 and their low bits in byte 1; PFNC "p" is a bit stream, least significant bit first.
std::vector<uint8_t> Pack(const FormatCase& format, const std::vector<unsigned>& samples) {
    std::vector<uint8_t> out;
    const int lowBits = format.nBits - 8;
    if (format.ePacking == E_Packing::PAIRS) {
        for (size_t i = 0; i < samples.size(); i += 2) {
            const bool pair = i + 1 < samples.size();
            const unsigned first = samples[i];
            const unsigned second = pair ? samples[i + 1] : 0;
            const unsigned mask = (1u << lowBits) - 1;
            out.push_back(static_cast<uint8_t>(first >> lowBits));
            out.push_back(static_cast<uint8_t>((first & mask) | ((second & mask) << 4)));
            if (pair) {
                out.push_back(static_cast<uint8_t>(second >> lowBits));
            }
        }
        return out;
    }
    uint64_t pending = 0;
    int held = 0;
    for (unsigned sample : samples) {
        pending |= static_cast<uint64_t>(sample) << held;
        held += format.nBits;
        while (held >= 8) {
            out.push_back(static_cast<uint8_t>(pending));
            pending >>= 8;
            held -= 8;
        }
    }
    if (held > 0) {
        out.push_back(static_cast<uint8_t>(pending));
    }
    return out;
}

// A frame of random samples, packed as its format says, each mono or Bayer sample's top 8 bits the image's
// byte and random bits below. Rows of whole bytes get padding bytes of 0xEE after them; packed rows that end
// inside a byte run on as one stream.
BuiltFrame Build(const FormatCase& format, int width, int height, int padding, std::mt19937& random) {
    BuiltFrame built;
    const int channels = format.ePacking == E_Packing::RGB ? 3 : format.ePacking == E_Packing::YUV ? 2 : 1;
    built.samples = cv::Mat(height, width, CV_8UC(channels));
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width * channels; ++i) {
            built.samples.ptr<uint8_t>(y)[i] = static_cast<uint8_t>(random());
        }
    }
    const bool byteRows = (static_cast<size_t>(width) * format.nBitsPerPixel) % 8 == 0;
    built.nPadding = byteRows ? padding : 0;
    const int lowBits = format.nBits - 8;
    const bool packed = format.ePacking == E_Packing::PAIRS || format.ePacking == E_Packing::LSB_PACKED;
    std::vector<unsigned> stream;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = built.samples.ptr<uint8_t>(y);
        std::vector<unsigned> samples;
        for (int x = 0; x < width; ++x) {
            samples.push_back(static_cast<unsigned>(row[x]) << lowBits | (random() & ((1u << lowBits) - 1)));
        }
        std::vector<uint8_t> bytes;
        if (packed && !byteRows) {
            stream.insert(stream.end(), samples.begin(), samples.end());
            continue;
        }
        if (packed) {
            bytes = Pack(format, samples);
        } else if (format.ePacking == E_Packing::WORD) {
            for (unsigned sample : samples) {
                bytes.push_back(static_cast<uint8_t>(sample));
                bytes.push_back(static_cast<uint8_t>(sample >> 8));
            }
        } else {
            bytes.assign(row, row + width * channels);
        }
        built.bytes.insert(built.bytes.end(), bytes.begin(), bytes.end());
        built.bytes.insert(built.bytes.end(), static_cast<size_t>(built.nPadding), 0xEE);
    }
    if (packed && !byteRows) {
        built.bytes = Pack(format, stream);
    }
    return built;
}

// What the adapter must deliver as a matrix: OpenCV's demosaic over the frame mirrored by two pixels on each
// side (mirroring by an even count keeps the layout; the adapter mirrors its border so, keeping each
// neighbour's colour), OpenCV's YUV conversion, or the samples as they are.
cv::Mat Expected(const FormatCase& format, const cv::Mat& samples) {
    cv::Mat expected;
    if (format.nBayerCode >= 0) {
        cv::Mat mirrored;
        cv::copyMakeBorder(samples, mirrored, 2, 2, 2, 2, cv::BORDER_REFLECT_101);
        cv::Mat full;
        cv::cvtColor(mirrored, full, format.nBayerCode);
        expected = full(cv::Rect(2, 2, samples.cols, samples.rows)).clone();
    } else if (format.nYuvCode >= 0) {
        cv::cvtColor(samples, expected, format.nYuvCode);
    } else if (format.bRedFirst) {
        cv::cvtColor(samples, expected, cv::COLOR_RGB2BGR);
    } else {
        expected = samples.clone();
    }
    return expected;
}

GenICamImage Received(const FormatCase& format, const BuiltFrame& built, int width, int height) {
    GenICamImage received{};
    received.m_nPixelFormat = format.nFormat;
    received.m_nWidth = width;
    received.m_nHeight = height;
    received.m_nRowPadding = built.nPadding;
    received.m_pData = built.bytes.data();
    received.m_nSize = built.bytes.size();
    return received;
}

class GenICamConversion : public ::testing::TestWithParam<FormatCase> {};

TEST_P(GenICamConversion, EveryPixelAsTheFormatSaysPaddingSkippedShortFramesRefused) {
    const FormatCase& format = GetParam();
    std::mt19937 random(format.nFormat);
    struct Size {
        int nWidth;
        int nHeight;
        int nPadding;
    };
    // Small, wide enough for the vectorised demosaic, odd widths (packed rows that end inside a byte).
    for (const Size size : {Size{6, 5, 3}, Size{40, 6, 3}, Size{53, 7, 0}, Size{2, 2, 1}}) {
        if (format.ePacking == E_Packing::YUV && size.nWidth % 2 != 0) {
            continue;
        }
        SCOPED_TRACE(std::to_string(size.nWidth) + " x " + std::to_string(size.nHeight));
        const BuiltFrame built = Build(format, size.nWidth, size.nHeight, size.nPadding, random);
        const cv::Mat expected = Expected(format, built.samples);
        const GenICamImage received = Received(format, built, size.nWidth, size.nHeight);

        cv::Mat image;
        ASSERT_EQ(ConvertGenICamImage(received, image), OrvaneResult::OK);
        ASSERT_EQ(image.size(), expected.size());
        ASSERT_EQ(image.type(), expected.type());
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);

        // HALCON: one byte plane, or red, green and blue planes.
        HalconCpp::HObject halcon;
        std::vector<uint8_t> scratch;
        ASSERT_EQ(ConvertGenICamImage(received, halcon, scratch), OrvaneResult::OK);
        std::vector<cv::Mat> channels;
        cv::split(expected, channels);
        const std::vector<std::vector<uint8_t>> planes = Planes(halcon);
        ASSERT_EQ(planes.size(), channels.size());
        for (size_t plane = 0; plane < planes.size(); ++plane) {
            const cv::Mat& channel = channels[channels.size() - 1 - plane];
            const cv::Mat got(expected.rows, expected.cols, CV_8UC1,
                              const_cast<uint8_t*>(planes[plane].data()));
            EXPECT_EQ(cv::norm(got, channel, cv::NORM_INF), 0.0) << "plane " << plane;
        }

        // One byte short of what size, format and padding need: never delivered, the image untouched.
        GenICamImage shortFrame = received;
        shortFrame.m_nSize -= 1 + static_cast<size_t>(built.nPadding);
        const cv::Mat before = image;
        EXPECT_EQ(ConvertGenICamImage(shortFrame, image), OrvaneResult::GENICAM_INCOMPLETE_FRAME);
        EXPECT_EQ(image.data, before.data);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryConvertedFormat, GenICamConversion, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.pName);
                         });

TEST(GenICamConversionLimits, FramesTheAdapterCannotConvertAreRefused) {
    std::vector<uint8_t> bytes(64, 0);
    struct Case {
        const char* pWhat;
        uint32_t nFormat;
        int nWidth;
        int nHeight;
        int nPadding;
        int64_t nExpected;
    };
    const Case cases[] = {
        {"RGB10 packed", 0x02300018, 2, 2, 0, OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT},
        {"Bayer one pixel wide", 0x01080009, 1, 4, 0, OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT},
        {"YUV 4:2:2 of odd width", 0x0210001F, 3, 2, 0, OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT},
        {"padding inside a packed stream", 0x010C0047, 3, 2, 1, OrvaneResult::GENICAM_INCOMPLETE_FRAME},
        {"negative padding", 0x01080001, 2, 2, -1, OrvaneResult::GENICAM_INCOMPLETE_FRAME},
        {"sizes whose product overflows", 0x01100007, 0x7FFFFFFF, 0x7FFFFFFF, 0,
         OrvaneResult::GENICAM_INCOMPLETE_FRAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        GenICamImage received{c.nFormat, c.nWidth, c.nHeight, c.nPadding, bytes.data(), bytes.size()};
        cv::Mat image;
        EXPECT_EQ(ConvertGenICamImage(received, image), c.nExpected);
        EXPECT_TRUE(image.empty());
    }
}

}  // namespace
