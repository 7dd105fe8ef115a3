// SPDX-License-Identifier: Apache-2.0
// The shared frame conversion on frames built here, for every pixel format it converts: each frame packed the
// way its format lays samples out, with row padding where rows are whole bytes, checked byte for byte
// against OpenCV's own conversion (Bayer and YUV) or the samples' top 8 bits, border pixels included, as
// matrices in both colour orders and as HALCON images; every frame one byte short is refused, as are the
// frames no layout allows. Then the significant bits of 16-bit containers, and the one copy into the host's
// own matrix.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "halcon_image.h"
#include "orvane_frame_convert.h"
#include "orvane_pixel_convert.h"

using namespace OrvaneCore;

namespace {

enum class E_Packing { BYTE, WORD, PAIRS, LSB_PACKED, YUV };

struct FormatCase {
    const char* pName;
    uint32_t nFormat;
    E_Packing ePacking;
    int nBits;          // significant bits of a sample
    int nBitsPerPixel;  // of the format's code
    int nSamples;       // per pixel in the frame: 1 (mono, Bayer), 2 (YUV), 3 or 4 (colour, alpha last)
    int nBayerCode;     // OpenCV's demosaic for the layout, or -1
    int nYuvCode;       // OpenCV's YUV conversion, or -1
    bool bRedFirst;     // colour: red first in the frame
};

void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.pName; }

// GenICam names Bayer layouts by the first two pixels of the first row, OpenCV by the second and third of
// the second row.
constexpr int CV_RG = cv::COLOR_BayerBG2BGR;
constexpr int CV_GR = cv::COLOR_BayerGB2BGR;
constexpr int CV_GB = cv::COLOR_BayerGR2BGR;
constexpr int CV_BG = cv::COLOR_BayerRG2BGR;

#define BAYER_CASES(suffix, rg, gr, gb, bg, packing, bits, bpp)                                            \
    FormatCase{"BayerRG" suffix, rg, E_Packing::packing, bits, bpp, 1, CV_RG, -1, false},                  \
        FormatCase{"BayerGR" suffix, gr, E_Packing::packing, bits, bpp, 1, CV_GR, -1, false},              \
        FormatCase{"BayerGB" suffix, gb, E_Packing::packing, bits, bpp, 1, CV_GB, -1, false}, FormatCase { \
        "BayerBG" suffix, bg, E_Packing::packing, bits, bpp, 1, CV_BG, -1, false                           \
    }

// The codes as PFNC publishes them, written out here rather than taken from the unit's names.
const FormatCase FORMATS[] = {
    {"Mono8", 0x01080001, E_Packing::BYTE, 8, 8, 1, -1, -1, false},
    {"Mono10", 0x01100003, E_Packing::WORD, 10, 16, 1, -1, -1, false},
    {"Mono12", 0x01100005, E_Packing::WORD, 12, 16, 1, -1, -1, false},
    {"Mono14", 0x01100025, E_Packing::WORD, 14, 16, 1, -1, -1, false},
    {"Mono16", 0x01100007, E_Packing::WORD, 16, 16, 1, -1, -1, false},
    {"Mono10Packed", 0x010C0004, E_Packing::PAIRS, 10, 12, 1, -1, -1, false},
    {"Mono12Packed", 0x010C0006, E_Packing::PAIRS, 12, 12, 1, -1, -1, false},
    {"Mono10p", 0x010A0046, E_Packing::LSB_PACKED, 10, 10, 1, -1, -1, false},
    {"Mono12p", 0x010C0047, E_Packing::LSB_PACKED, 12, 12, 1, -1, -1, false},
    {"RGB8", 0x02180014, E_Packing::BYTE, 8, 24, 3, -1, -1, true},
    {"BGR8", 0x02180015, E_Packing::BYTE, 8, 24, 3, -1, -1, false},
    {"RGBa8", 0x02200016, E_Packing::BYTE, 8, 32, 4, -1, -1, true},
    {"BGRa8", 0x02200017, E_Packing::BYTE, 8, 32, 4, -1, -1, false},
    {"RGB16", 0x02300033, E_Packing::WORD, 16, 48, 3, -1, -1, true},
    {"BGR16", 0x0230004B, E_Packing::WORD, 16, 48, 3, -1, -1, false},
    {"RGBa16", 0x02400064, E_Packing::WORD, 16, 64, 4, -1, -1, true},
    {"BGRa16", 0x02400051, E_Packing::WORD, 16, 64, 4, -1, -1, false},
    {"YUV422_8_UYVY", 0x0210001F, E_Packing::YUV, 8, 16, 2, -1, cv::COLOR_YUV2BGR_UYVY, false},
    {"YUV422_8", 0x02100032, E_Packing::YUV, 8, 16, 2, -1, cv::COLOR_YUV2BGR_YUYV, false},
    BAYER_CASES("8", 0x01080009, 0x01080008, 0x0108000A, 0x0108000B, BYTE, 8, 8),
    BAYER_CASES("10", 0x0110000D, 0x0110000C, 0x0110000E, 0x0110000F, WORD, 10, 16),
    BAYER_CASES("12", 0x01100011, 0x01100010, 0x01100012, 0x01100013, WORD, 12, 16),
    BAYER_CASES("10Packed", 0x010C0027, 0x010C0026, 0x010C0028, 0x010C0029, PAIRS, 10, 12),
    BAYER_CASES("12Packed", 0x010C002B, 0x010C002A, 0x010C002C, 0x010C002D, PAIRS, 12, 12),
    BAYER_CASES("10p", 0x010A0058, 0x010A0056, 0x010A0054, 0x010A0052, LSB_PACKED, 10, 10),
    BAYER_CASES("12p", 0x010C0059, 0x010C0057, 0x010C0055, 0x010C0053, LSB_PACKED, 12, 12),
};
#undef BAYER_CASES

// A frame as a camera sends it, with the 8-bit image the conversion must make of its samples.
struct BuiltFrame {
    std::vector<uint8_t> bytes;
    int nPadding = 0;
    // Mono and Bayer: each sample's top 8 bits; colour: red, green and blue (alpha left out) in the frame's
    // order; YUV: two bytes a pixel.
    cv::Mat samples;
    // Every sample as the camera sent it, alpha included: 16 bits each, nSamples a pixel.
    cv::Mat raw;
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

// A frame of random samples, packed as its format says, each sample's top 8 bits the image's byte and
// random bits below, or lowBits there when it is not negative (alpha random throughout). Rows of whole bytes
// get padding bytes of 0xEE after them; packed rows that end inside a byte run on as one stream.
BuiltFrame Build(const FormatCase& format, int width, int height, int padding, std::mt19937& random,
                 int lowBits = -1) {
    BuiltFrame built;
    const int kept = format.nSamples == 4 ? 3 : format.nSamples;
    built.samples = cv::Mat(height, width, CV_8UC(kept));
    built.raw = cv::Mat(height, width, CV_16UC(format.nSamples));
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width * kept; ++i) {
            built.samples.ptr<uint8_t>(y)[i] = static_cast<uint8_t>(random());
        }
    }
    const bool byteRows = (static_cast<size_t>(width) * format.nBitsPerPixel) % 8 == 0;
    built.nPadding = byteRows ? padding : 0;
    const int belowTop = format.nBits - 8;
    const bool packed = format.ePacking == E_Packing::PAIRS || format.ePacking == E_Packing::LSB_PACKED;
    std::vector<unsigned> stream;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = built.samples.ptr<uint8_t>(y);
        std::vector<unsigned> samples;
        for (int x = 0; x < width; ++x) {
            for (int s = 0; s < format.nSamples; ++s) {
                const unsigned top = s < kept ? row[x * kept + s] : static_cast<uint8_t>(random());
                const unsigned low = lowBits >= 0 ? static_cast<unsigned>(lowBits) : random();
                samples.push_back(top << belowTop | (low & ((1u << belowTop) - 1)));
                built.raw.ptr<uint16_t>(y)[x * format.nSamples + s] = static_cast<uint16_t>(samples.back());
            }
        }
        if (packed && !byteRows) {
            stream.insert(stream.end(), samples.begin(), samples.end());
            continue;
        }
        std::vector<uint8_t> bytes;
        if (packed) {
            bytes = Pack(format, samples);
        } else if (format.ePacking == E_Packing::WORD) {
            for (unsigned sample : samples) {
                bytes.push_back(static_cast<uint8_t>(sample));
                bytes.push_back(static_cast<uint8_t>(sample >> 8));
            }
        } else {
            bytes.assign(samples.begin(), samples.end());
        }
        built.bytes.insert(built.bytes.end(), bytes.begin(), bytes.end());
        built.bytes.insert(built.bytes.end(), static_cast<size_t>(built.nPadding), 0xEE);
    }
    if (packed && !byteRows) {
        built.bytes = Pack(format, stream);
    }
    return built;
}

// What a matrix must hold, blue first: OpenCV's demosaic over the frame mirrored by two pixels on each side
// (mirroring by an even count keeps the layout; the conversion mirrors its border so, keeping each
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

FrameImage Described(const FormatCase& format, const BuiltFrame& built, int width, int height) {
    return {format.nFormat, width, height, built.nPadding, built.bytes.data(), built.bytes.size()};
}

class FrameConversion : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FrameConversion, EveryPixelAsTheFormatSaysInBothOrdersPaddingSkippedShortFramesRefused) {
    const FormatCase& format = GetParam();
    std::mt19937 random(format.nFormat);
    struct Size {
        int nWidth;
        int nHeight;
        int nPadding;
    };
    EXPECT_EQ(ConvertedChannels(format.nFormat), format.nSamples == 1 && format.nBayerCode < 0 ? 1 : 3);
    // Small, wide enough for the vectorised demosaic, odd widths (packed rows that end inside a byte), and
    // the widths about the narrowest the vectorised demosaic takes (18: one span of 16 inner columns).
    for (const Size size : {Size{6, 5, 3}, Size{40, 6, 3}, Size{53, 7, 0}, Size{2, 2, 1}, Size{3, 3, 2},
                            Size{16, 4, 1}, Size{17, 4, 0}, Size{18, 3, 2}, Size{19, 4, 1}}) {
        if (format.ePacking == E_Packing::YUV && size.nWidth % 2 != 0) {
            continue;
        }
        SCOPED_TRACE(std::to_string(size.nWidth) + " x " + std::to_string(size.nHeight));
        const BuiltFrame built = Build(format, size.nWidth, size.nHeight, size.nPadding, random);
        const cv::Mat expected = Expected(format, built.samples);
        const FrameImage described = Described(format, built, size.nWidth, size.nHeight);

        cv::Mat image;
        ASSERT_EQ(ConvertFrame(described, image), E_FrameConversion::OK);
        ASSERT_EQ(image.size(), expected.size());
        ASSERT_EQ(image.type(), expected.type());
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);

        // Red first: the same pixels with the first and third byte exchanged; grey as it was.
        cv::Mat redFirst;
        ASSERT_EQ(ConvertFrame(described, redFirst, E_ColourOrder::RED_FIRST), E_FrameConversion::OK);
        cv::Mat expectedRedFirst;
        if (expected.channels() == 3) {
            cv::cvtColor(expected, expectedRedFirst, cv::COLOR_BGR2RGB);
        } else {
            expectedRedFirst = expected;
        }
        ASSERT_EQ(redFirst.type(), expected.type());
        EXPECT_EQ(cv::norm(redFirst, expectedRedFirst, cv::NORM_INF), 0.0);

        // HALCON: one byte plane, or red, green and blue planes.
        HalconCpp::HObject halcon;
        std::vector<uint8_t> scratch;
        ASSERT_EQ(ConvertFrame(described, halcon, scratch), E_FrameConversion::OK);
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

        // One byte short of what size, format and padding need: never delivered, the images untouched.
        FrameImage shortFrame = described;
        shortFrame.m_nSize -= 1 + static_cast<size_t>(built.nPadding);
        const cv::Mat before = image;
        EXPECT_EQ(ConvertFrame(shortFrame, image), E_FrameConversion::INCOMPLETE);
        EXPECT_EQ(image.data, before.data);
        HalconCpp::HObject untouched;
        EXPECT_EQ(ConvertFrame(shortFrame, untouched, scratch), E_FrameConversion::INCOMPLETE);
        EXPECT_FALSE(untouched.IsInitialized());
    }
}

// The reference at the native depth, blue first: the camera's samples (alpha dropped), or OpenCV's 16-bit
// demosaic over the frame mirrored as above.
cv::Mat ExpectedNative(const FormatCase& format, const cv::Mat& raw) {
    cv::Mat expected;
    if (format.nBayerCode >= 0) {
        cv::Mat mirrored;
        cv::copyMakeBorder(raw, mirrored, 2, 2, 2, 2, cv::BORDER_REFLECT_101);
        cv::Mat full;
        cv::cvtColor(mirrored, full, format.nBayerCode);
        expected = full(cv::Rect(2, 2, raw.cols, raw.rows)).clone();
    } else if (format.nSamples == 4) {
        cv::cvtColor(raw, expected, format.bRedFirst ? cv::COLOR_RGBA2BGR : cv::COLOR_BGRA2BGR);
    } else if (format.nSamples == 3 && format.bRedFirst) {
        cv::cvtColor(raw, expected, cv::COLOR_RGB2BGR);
    } else {
        expected = raw.clone();
    }
    return expected;
}

// At the native depth every format of more than 8 bits comes as its camera's samples in 16 bits, demosaiced
// with the 8-bit demosaic's sums and rounding, in both orders and as "uint2" HALCON planes; 8-bit formats
// come exactly as at one byte.
TEST_P(FrameConversion, NativeDepthDeliversTheCamerasOwnSamples) {
    const FormatCase& format = GetParam();
    std::mt19937 random(format.nFormat + 1);
    const int sizes[][3] = {{6, 5, 3}, {40, 6, 3}, {53, 7, 0}, {2, 2, 1}, {3, 3, 2}};
    for (const auto& size : sizes) {
        if (format.ePacking == E_Packing::YUV && size[0] % 2 != 0) {
            continue;
        }
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        const BuiltFrame built = Build(format, size[0], size[1], size[2], random);
        const FrameImage described = Described(format, built, size[0], size[1]);
        cv::Mat native;
        ASSERT_EQ(ConvertFrame(described, native, E_ColourOrder::BLUE_FIRST, E_SampleDepth::NATIVE),
                  E_FrameConversion::OK);
        if (format.nBits == 8) {
            cv::Mat eightBit;
            ASSERT_EQ(ConvertFrame(described, eightBit), E_FrameConversion::OK);
            ASSERT_EQ(native.type(), eightBit.type());
            EXPECT_EQ(cv::norm(native, eightBit, cv::NORM_INF), 0.0);
            EXPECT_EQ(DeliveredSignificantBits(described, E_SampleDepth::NATIVE), 8);
            continue;
        }
        EXPECT_EQ(DeliveredSignificantBits(described, E_SampleDepth::NATIVE), format.nBits);
        EXPECT_EQ(DeliveredSignificantBits(described, E_SampleDepth::EIGHT_BIT), 8);
        const cv::Mat expected = ExpectedNative(format, built.raw);
        ASSERT_EQ(native.type(), expected.type());
        ASSERT_EQ(native.size(), expected.size());
        EXPECT_EQ(cv::norm(native, expected, cv::NORM_INF), 0.0);

        cv::Mat redFirst;
        ASSERT_EQ(ConvertFrame(described, redFirst, E_ColourOrder::RED_FIRST, E_SampleDepth::NATIVE),
                  E_FrameConversion::OK);
        cv::Mat expectedRedFirst = expected;
        if (expected.channels() == 3) {
            cv::cvtColor(expected, expectedRedFirst, cv::COLOR_BGR2RGB);
        }
        ASSERT_EQ(redFirst.type(), expected.type());
        EXPECT_EQ(cv::norm(redFirst, expectedRedFirst, cv::NORM_INF), 0.0);

        HalconCpp::HObject halcon;
        std::vector<uint8_t> scratch;
        ASSERT_EQ(ConvertFrame(described, halcon, scratch, E_SampleDepth::NATIVE), E_FrameConversion::OK);
        std::vector<cv::Mat> channels;
        cv::split(expectedRedFirst, channels);
        const std::vector<std::vector<uint16_t>> planes = Planes<uint16_t>(halcon);
        ASSERT_EQ(planes.size(), channels.size());
        for (size_t plane = 0; plane < planes.size(); ++plane) {
            const cv::Mat got(expected.rows, expected.cols, CV_16UC1,
                              const_cast<uint16_t*>(planes[plane].data()));
            EXPECT_EQ(cv::norm(got, channels[plane], cv::NORM_INF), 0.0) << "plane " << plane;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryConvertedFormat, FrameConversion, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.pName);
                         });

// With each sample's low bits at half their range, rounding the 16-bit sums and dropping the low bits gives
// exactly the 8-bit demosaic's rounding of the top bits: the two depths agree pixel for pixel.
TEST(FrameConversionNativeDepth, DemosaicReducedIsTheEightBitOne) {
    for (const FormatCase& format : FORMATS) {
        if (format.nBayerCode < 0 || format.nBits == 8) {
            continue;
        }
        SCOPED_TRACE(format.pName);
        std::mt19937 random(format.nFormat);
        const int belowTop = format.nBits - 8;
        const BuiltFrame built = Build(format, 37, 9, 0, random, 1 << (belowTop - 1));
        const FrameImage described = Described(format, built, 37, 9);
        cv::Mat eightBit;
        cv::Mat native;
        ASSERT_EQ(ConvertFrame(described, eightBit), E_FrameConversion::OK);
        ASSERT_EQ(ConvertFrame(described, native, E_ColourOrder::BLUE_FIRST, E_SampleDepth::NATIVE),
                  E_FrameConversion::OK);
        cv::Mat shifted(native.size(), CV_8UC3);
        for (int y = 0; y < native.rows; ++y) {
            for (int i = 0; i < native.cols * 3; ++i) {
                shifted.ptr<uint8_t>(y)[i] = static_cast<uint8_t>(native.ptr<uint16_t>(y)[i] >> belowTop);
            }
        }
        EXPECT_EQ(cv::norm(shifted, eightBit, cv::NORM_INF), 0.0);
    }
}

// The YUV kernels at every level the processor runs give cvtColor's bytes: every Y with every U and V pair
// once (both layouts), and rows of every length a vector step leaves a tail of, with padding, in both orders.
class YuvKernel : public ::testing::TestWithParam<E_SwapLevel> {
  protected:
    void TearDown() override { UseSwapLevel(SupportedSwapLevel()); }
};

TEST_P(YuvKernel, GivesOpenCvsBytesForEveryValueRowLengthAndOrder) {
    if (static_cast<int>(GetParam()) > static_cast<int>(SupportedSwapLevel())) {
        GTEST_SKIP() << "this processor does not run the level";
    }
    UseSwapLevel(GetParam());
    struct Layout {
        uint32_t nFormat;
        int nCode;
        int nYAt;  // the first Y's byte in a pair; U and V take the other two, U first
    };
    for (const Layout layout :
         {Layout{0x02100032, cv::COLOR_YUV2BGR_YUYV, 0}, Layout{0x0210001F, cv::COLOR_YUV2BGR_UYVY, 1}}) {
        SCOPED_TRACE(layout.nFormat);
        // Pair k of row r: U = k, V = r / 128, the Ys 2 (r % 128) and one more: every triple once.
        cv::Mat every(256 * 128, 256, CV_8UC4);
        for (int r = 0; r < every.rows; ++r) {
            for (int k = 0; k < 256; ++k) {
                uint8_t* pair = every.ptr<uint8_t>(r) + 4 * k;
                const int u = layout.nYAt == 0 ? 1 : 0;
                pair[layout.nYAt] = static_cast<uint8_t>(2 * (r % 128));
                pair[layout.nYAt + 2] = static_cast<uint8_t>(2 * (r % 128) + 1);
                pair[u] = static_cast<uint8_t>(k);
                pair[u + 2] = static_cast<uint8_t>(r / 128);
            }
        }
        const cv::Mat asYuv(every.rows, 512, CV_8UC2, every.data);
        cv::Mat expected;
        cv::cvtColor(asYuv, expected, layout.nCode);
        cv::Mat image;
        ASSERT_EQ(ConvertFrame(FrameImage{layout.nFormat, 512, every.rows, 0, every.data, every.total() * 4},
                               image),
                  E_FrameConversion::OK);
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);

        std::mt19937 random(layout.nFormat);
        for (int width = 2; width <= 50; width += 2) {
            SCOPED_TRACE(width);
            constexpr int PADDING = 3;
            constexpr int HEIGHT = 3;
            std::vector<uint8_t> bytes(static_cast<size_t>(2 * width + PADDING) * HEIGHT);
            for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
            cv::Mat expectedRows;
            cv::cvtColor(cv::Mat(HEIGHT, width, CV_8UC2, bytes.data(), 2 * width + PADDING), expectedRows,
                         layout.nCode);
            const FrameImage frame{layout.nFormat, width, HEIGHT, PADDING, bytes.data(), bytes.size()};
            cv::Mat blueFirst;
            cv::Mat redFirst;
            ASSERT_EQ(ConvertFrame(frame, blueFirst), E_FrameConversion::OK);
            ASSERT_EQ(ConvertFrame(frame, redFirst, E_ColourOrder::RED_FIRST), E_FrameConversion::OK);
            EXPECT_EQ(cv::norm(blueFirst, expectedRows, cv::NORM_INF), 0.0);
            cv::Mat expectedRedFirst;
            cv::cvtColor(expectedRows, expectedRedFirst, cv::COLOR_BGR2RGB);
            EXPECT_EQ(cv::norm(redFirst, expectedRedFirst, cv::NORM_INF), 0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, YuvKernel,
                         ::testing::Values(E_SwapLevel::PLAIN, E_SwapLevel::SSSE3, E_SwapLevel::AVX2),
                         [](const ::testing::TestParamInfo<E_SwapLevel>& info) {
                             return std::string(info.param == E_SwapLevel::AVX2    ? "Avx2"
                                                : info.param == E_SwapLevel::SSSE3 ? "Ssse3"
                                                                                   : "Plain");
                         });

TEST(FrameConversionLimits, FramesNoLayoutAllowsAreRefused) {
    std::vector<uint8_t> bytes(64, 0);
    struct Case {
        const char* pWhat;
        uint32_t nFormat;
        int nWidth;
        int nHeight;
        int nPadding;
        const void* pData;
        E_FrameConversion eExpected;
    };
    const Case cases[] = {
        {"RGB10 packed", 0x02300018, 2, 2, 0, bytes.data(), E_FrameConversion::UNSUPPORTED_FORMAT},
        {"no format at all", 0, 2, 2, 0, bytes.data(), E_FrameConversion::UNSUPPORTED_FORMAT},
        {"Bayer one pixel wide", 0x01080009, 1, 4, 0, bytes.data(), E_FrameConversion::UNSUPPORTED_FORMAT},
        {"Bayer one row high", 0x0110000D, 4, 1, 0, bytes.data(), E_FrameConversion::UNSUPPORTED_FORMAT},
        {"YUV 4:2:2 of odd width", 0x0210001F, 3, 2, 0, bytes.data(), E_FrameConversion::UNSUPPORTED_FORMAT},
        {"padding inside a packed stream", 0x010C0047, 3, 2, 1, bytes.data(), E_FrameConversion::INCOMPLETE},
        {"negative padding", 0x01080001, 2, 2, -1, bytes.data(), E_FrameConversion::INCOMPLETE},
        {"no width", 0x01080001, 0, 2, 0, bytes.data(), E_FrameConversion::INCOMPLETE},
        {"negative height", 0x02180014, 2, -2, 0, bytes.data(), E_FrameConversion::INCOMPLETE},
        {"no pixels", 0x01080001, 2, 2, 0, nullptr, E_FrameConversion::INCOMPLETE},
        {"sizes whose product overflows", 0x01100007, 0x7FFFFFFF, 0x7FFFFFFF, 0, bytes.data(),
         E_FrameConversion::INCOMPLETE},
        {"padding beyond the payload", 0x01080001, 1, 0x7FFFFFFF, 0x7FFFFFFF, bytes.data(),
         E_FrameConversion::INCOMPLETE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        const FrameImage frame{c.nFormat, c.nWidth, c.nHeight, c.nPadding, c.pData, bytes.size()};
        cv::Mat image;
        EXPECT_EQ(ConvertFrame(frame, image), c.eExpected);
        EXPECT_TRUE(image.empty());
        HalconCpp::HObject object;
        std::vector<uint8_t> scratch;
        EXPECT_EQ(ConvertFrame(frame, object, scratch), c.eExpected);
        EXPECT_FALSE(object.IsInitialized());
    }
}

// A 16-bit container whose camera or file says how many of its bits carry the picture: those bits' top 8,
// whatever the format's name says, clamped where a sample holds more than its bits promise; formats of
// bytes and packed streams keep their own.
TEST(FrameConversionSignificantBits, SixteenBitContainersKeepTheTopEightOfTheirSignificantBits) {
    struct Case {
        const char* pWhat;
        uint32_t nFormat;
        int nSignificantBits;
        std::vector<uint16_t> samples;  // one pixel's (three for colour)
        std::vector<uint8_t> expected;  // as the matrix holds them, blue first
    };
    const Case cases[] = {
        {"Mono16 of its own 16 bits", 0x01100007, 0, {0xABCD}, {0xAB}},
        {"Mono16 carrying 12 bits", 0x01100007, 12, {0x0ABC}, {0xAB}},
        {"Mono16 carrying 10 bits, a sample above them", 0x01100007, 10, {0x0500}, {0xFF}},
        {"Mono12 carrying 8 bits", 0x01100005, 8, {0x00C8}, {0xC8}},
        {"bits below 8 read as 8", 0x01100007, 4, {0x0012}, {0x12}},
        {"bits above 16 read as 16", 0x01100007, 20, {0x1234}, {0x12}},
        {"BGR16 carrying 12 bits", 0x0230004B, 12, {0x0010, 0x0FF0, 0x0AB0}, {0x01, 0xFF, 0xAB}},
        {"RGB16 carrying 10 bits", 0x02300033, 10, {0x03FF, 0x0004, 0x0100}, {0x40, 0x01, 0xFF}},
        {"BGR16 carrying 12 bits, samples above them",
         0x0230004B,
         12,
         {0x1000, 0xFFFF, 0x0FFF},
         {0xFF, 0xFF, 0xFF}},
        {"RGB16 carrying 10 bits, samples above them",
         0x02300033,
         10,
         {0x0400, 0x0001, 0x0800},
         {0xFF, 0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        std::vector<uint8_t> bytes;
        for (uint16_t sample : c.samples) {
            bytes.push_back(static_cast<uint8_t>(sample));
            bytes.push_back(static_cast<uint8_t>(sample >> 8));
        }
        FrameImage frame{c.nFormat, 1, 1, 0, bytes.data(), bytes.size(), c.nSignificantBits};
        cv::Mat image;
        ASSERT_EQ(ConvertFrame(frame, image), E_FrameConversion::OK);
        EXPECT_EQ(std::vector<uint8_t>(image.data, image.data + image.total() * image.elemSize()),
                  c.expected);
    }
    // Bytes and packed streams: their bits are what their layout says.
    const uint8_t mono8[] = {0x9A};
    cv::Mat image;
    ASSERT_EQ(ConvertFrame(FrameImage{0x01080001, 1, 1, 0, mono8, sizeof mono8, 12}, image),
              E_FrameConversion::OK);
    EXPECT_EQ(image.at<uint8_t>(0, 0), 0x9A);
    const uint8_t mono12p[] = {0xBC, 0x0A};  // one 12-bit sample 0xABC
    ASSERT_EQ(ConvertFrame(FrameImage{0x010C0047, 1, 1, 0, mono12p, sizeof mono12p, 16}, image),
              E_FrameConversion::OK);
    EXPECT_EQ(image.at<uint8_t>(0, 0), 0xAB);
}

// The significant bits a frame is delivered with: 8 at one byte and for 8-bit formats; at the native depth
// the format's own, or what the camera or file says of a 16-bit container (10 to 16), the samples unshifted.
TEST(FrameConversionSignificantBits, NativeDepthTellsTheBitsAndKeepsTheSamples) {
    struct Case {
        const char* pWhat;
        uint32_t nFormat;
        int nSignificantBits;
        int nEightBit;
        int nNative;
    };
    const Case cases[] = {
        {"Mono8", 0x01080001, 0, 8, 8},
        {"BayerRG8 said to carry 12", 0x01080009, 12, 8, 8},
        {"Mono12", 0x01100005, 0, 8, 12},
        {"Mono16 carrying 12 bits", 0x01100007, 12, 8, 12},
        {"Mono16 said to carry 4", 0x01100007, 4, 8, 10},
        {"Mono16 said to carry 20", 0x01100007, 20, 8, 16},
        {"RGB16 carrying 10 bits", 0x02300033, 10, 8, 10},
        {"Mono10p, a stream keeps its own", 0x010A0046, 16, 8, 10},
        {"BayerGB12Packed", 0x010C002C, 0, 8, 12},
        {"a format not converted", 0x02300018, 0, 0, 0},
    };
    const uint16_t sample = 0x0ABC;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        const FrameImage frame{c.nFormat, 2, 2, 0, &sample, sizeof sample, c.nSignificantBits};
        EXPECT_EQ(DeliveredSignificantBits(frame, E_SampleDepth::EIGHT_BIT), c.nEightBit);
        EXPECT_EQ(DeliveredSignificantBits(frame, E_SampleDepth::NATIVE), c.nNative);
    }
    FrameImage mono16{0x01100007, 1, 1, 0, &sample, sizeof sample, 12};
    cv::Mat image;
    ASSERT_EQ(ConvertFrame(mono16, image, E_ColourOrder::BLUE_FIRST, E_SampleDepth::NATIVE),
              E_FrameConversion::OK);
    ASSERT_EQ(image.type(), CV_16UC1);
    EXPECT_EQ(image.at<uint16_t>(0, 0), sample);
}

// The one copy goes into the host's own matrix when it alone owns one of the frame's shape, and never into
// a buffer the host shares with another matrix.
TEST(FrameConversionTarget, TheHostsOwnMatrixIsFilledASharedOneIsLeftAlone) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    const FrameImage frame{0x01080001, 3, 2, 0, bytes.data(), bytes.size()};
    const cv::Mat expected = (cv::Mat_<uint8_t>(2, 3) << 1, 2, 3, 4, 5, 6);

    cv::Mat own(2, 3, CV_8UC1, cv::Scalar(0));
    const uint8_t* ownBuffer = own.data;
    ASSERT_EQ(ConvertFrame(frame, own), E_FrameConversion::OK);
    EXPECT_EQ(own.data, ownBuffer);
    EXPECT_EQ(cv::norm(own, expected, cv::NORM_INF), 0.0);

    cv::Mat shared(2, 3, CV_8UC1, cv::Scalar(9));
    const cv::Mat other = shared;
    ASSERT_EQ(ConvertFrame(frame, shared), E_FrameConversion::OK);
    EXPECT_NE(shared.data, other.data);
    EXPECT_EQ(cv::norm(shared, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(other != 9), 0);
}

}  // namespace
