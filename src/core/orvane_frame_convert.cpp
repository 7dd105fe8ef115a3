// SPDX-License-Identifier: Apache-2.0
#include "orvane_frame_convert.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <opencv2/core/hal/intrin.hpp>
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

#include "orvane_frame_pool.h"
#include "orvane_pixel_convert.h"

namespace OrvaneCore {

namespace {

constexpr uint32_t BITS_PER_PIXEL_SHIFT = 16;  // PFNC: bits a pixel occupies, in bits 16 to 23
constexpr uint32_t BITS_PER_PIXEL_MASK = 0xFF;
constexpr int EIGHT_BITS = 8;
constexpr int CONTAINER_BITS = 16;   // the widest significant bits a 16-bit container holds
constexpr int NATIVE_BITS_MIN = 10;  // the fewest significant bits a sample delivered at native depth has

enum class E_FrameKind { MONO, COLOUR, BAYER, YUV_UYVY, YUV_YUYV };

// How the samples of a frame lie in memory.
enum class E_SampleLayout {
    BYTE,        // one byte per sample
    WORD,        // little-endian 16-bit containers, the significant bits at the bottom
    PAIRS,       // GigE Vision "Packed": two samples in three bytes, their top 8 bits in the first and third
    LSB_PACKED,  // PFNC "p": a bit stream, each sample's least significant bit first
};

struct PixelFormatEntry {
    uint32_t m_nFormat;
    E_FrameKind m_eKind;
    E_SampleLayout m_eLayout;
    int m_nBits;     // significant bits of a sample
    int m_nSamples;  // COLOUR: samples per pixel, alpha included
    bool m_bRed;     // COLOUR: red first
    int m_nRedX;     // BAYER: column of the red site within each 2 x 2 cell
    int m_nRedY;     // BAYER: row of the red site within each 2 x 2 cell
};

// Bayer entries for the four layouts, red site first at (0, 0), then (1, 0), (0, 1), (1, 1).
#define ORVANE_BAYER_ENTRIES(rg, gr, gb, bg, layout, bits)                        \
    {rg, E_FrameKind::BAYER, E_SampleLayout::layout, bits, 1, false, 0, 0},       \
        {gr, E_FrameKind::BAYER, E_SampleLayout::layout, bits, 1, false, 1, 0},   \
        {gb, E_FrameKind::BAYER, E_SampleLayout::layout, bits, 1, false, 0, 1}, { \
        bg, E_FrameKind::BAYER, E_SampleLayout::layout, bits, 1, false, 1, 1      \
    }
#define ORVANE_MONO_ENTRY(format, layout, bits) \
    { format, E_FrameKind::MONO, E_SampleLayout::layout, bits, 1, false, 0, 0 }
#define ORVANE_COLOUR_ENTRY(format, layout, bits, samples, red) \
    { format, E_FrameKind::COLOUR, E_SampleLayout::layout, bits, samples, red, 0, 0 }

// The pixel formats converted; every other one is answered as unsupported.
constexpr PixelFormatEntry PIXEL_FORMATS[] = {
    ORVANE_MONO_ENTRY(PFNC_MONO8, BYTE, 8),
    ORVANE_MONO_ENTRY(PFNC_MONO10, WORD, 10),
    ORVANE_MONO_ENTRY(PFNC_MONO12, WORD, 12),
    ORVANE_MONO_ENTRY(PFNC_MONO14, WORD, 14),
    ORVANE_MONO_ENTRY(PFNC_MONO16, WORD, 16),
    ORVANE_MONO_ENTRY(PFNC_MONO10_PACKED, PAIRS, 10),
    ORVANE_MONO_ENTRY(PFNC_MONO12_PACKED, PAIRS, 12),
    ORVANE_MONO_ENTRY(PFNC_MONO10P, LSB_PACKED, 10),
    ORVANE_MONO_ENTRY(PFNC_MONO12P, LSB_PACKED, 12),
    ORVANE_COLOUR_ENTRY(PFNC_RGB8, BYTE, 8, 3, true),
    ORVANE_COLOUR_ENTRY(PFNC_BGR8, BYTE, 8, 3, false),
    ORVANE_COLOUR_ENTRY(PFNC_RGBA8, BYTE, 8, 4, true),
    ORVANE_COLOUR_ENTRY(PFNC_BGRA8, BYTE, 8, 4, false),
    ORVANE_COLOUR_ENTRY(PFNC_RGB16, WORD, 16, 3, true),
    ORVANE_COLOUR_ENTRY(PFNC_BGR16, WORD, 16, 3, false),
    ORVANE_COLOUR_ENTRY(PFNC_RGBA16, WORD, 16, 4, true),
    ORVANE_COLOUR_ENTRY(PFNC_BGRA16, WORD, 16, 4, false),
    {PFNC_YUV422_8_UYVY, E_FrameKind::YUV_UYVY, E_SampleLayout::BYTE, 8, 2, false, 0, 0},
    {PFNC_YUV422_8, E_FrameKind::YUV_YUYV, E_SampleLayout::BYTE, 8, 2, false, 0, 0},
    ORVANE_BAYER_ENTRIES(PFNC_BAYER_RG8, PFNC_BAYER_GR8, PFNC_BAYER_GB8, PFNC_BAYER_BG8, BYTE, 8),
    ORVANE_BAYER_ENTRIES(PFNC_BAYER_RG10, PFNC_BAYER_GR10, PFNC_BAYER_GB10, PFNC_BAYER_BG10, WORD, 10),
    ORVANE_BAYER_ENTRIES(PFNC_BAYER_RG12, PFNC_BAYER_GR12, PFNC_BAYER_GB12, PFNC_BAYER_BG12, WORD, 12),
    ORVANE_BAYER_ENTRIES(PFNC_BAYER_RG10_PACKED, PFNC_BAYER_GR10_PACKED, PFNC_BAYER_GB10_PACKED,
                         PFNC_BAYER_BG10_PACKED, PAIRS, 10),
    ORVANE_BAYER_ENTRIES(PFNC_BAYER_RG12_PACKED, PFNC_BAYER_GR12_PACKED, PFNC_BAYER_GB12_PACKED,
                         PFNC_BAYER_BG12_PACKED, PAIRS, 12),
    ORVANE_BAYER_ENTRIES(PFNC_BAYER_RG10P, PFNC_BAYER_GR10P, PFNC_BAYER_GB10P, PFNC_BAYER_BG10P, LSB_PACKED,
                         10),
    ORVANE_BAYER_ENTRIES(PFNC_BAYER_RG12P, PFNC_BAYER_GR12P, PFNC_BAYER_GB12P, PFNC_BAYER_BG12P, LSB_PACKED,
                         12),
};
#undef ORVANE_BAYER_ENTRIES
#undef ORVANE_MONO_ENTRY
#undef ORVANE_COLOUR_ENTRY

const PixelFormatEntry* FindFormat(uint32_t format) {
    for (const PixelFormatEntry& entry : PIXEL_FORMATS) {
        if (entry.m_nFormat == format) {
            return &entry;
        }
    }
    return nullptr;
}

// One received image as the conversions read it. Rows of byte-aligned frames start step bytes apart; the
// packed formats whose rows do not end on a byte run on as one stream of samples (step 0).
struct FrameView {
    const uint8_t* m_pData;
    size_t m_nStep;
    int m_nWidth;
    int m_nHeight;
    E_FrameKind m_eKind;
    E_SampleLayout m_eLayout;
    int m_nBits;   // bits of a sample in a packed stream
    int m_nShift;  // WORD and LSB_PACKED: the low bits dropped to keep the top 8 significant ones
    int m_nSamples;
    bool m_bRed;
    int m_nRedX;
    int m_nRedY;
    size_t m_nPixel;  // BYTE and WORD layouts: bytes per pixel
};

void CopyFrameRows(const FrameView& frame, uint8_t* dst, size_t dstStep) {
    CopyRows(frame.m_pData, frame.m_nStep, dst, dstStep, static_cast<size_t>(frame.m_nWidth) * frame.m_nPixel,
             frame.m_nHeight);
}

// The whole groups of bytes a packed layout repeats: GigE Vision "Packed" and 12-bit "p" hold two samples in
// three bytes, 10-bit "p" four samples in five.
struct PackedGroup {
    size_t m_nSamples;
    size_t m_nBytes;
};

inline PackedGroup GroupOf(const FrameView& frame) {
    return frame.m_eLayout == E_SampleLayout::LSB_PACKED && frame.m_nBits == 10 ? PackedGroup{4, 5}
                                                                                : PackedGroup{2, 3};
}

// Sample k of a packed run that starts at base, as its camera's bits. Only for the samples before the first
// whole group and after the last one of a run.
inline unsigned PackedSample(const FrameView& frame, const uint8_t* base, size_t k) {
    if (frame.m_eLayout == E_SampleLayout::PAIRS) {
        // The pair's top bits are its first and third byte, both samples' low bits share the middle one.
        const uint8_t* pair = base + 3 * (k / 2);
        const int low = frame.m_nBits - EIGHT_BITS;
        const unsigned mask = (1u << low) - 1;
        return (k & 1) == 0 ? (static_cast<unsigned>(pair[0]) << low) | (pair[1] & mask)
                            : (static_cast<unsigned>(pair[2]) << low) | ((pair[1] >> 4) & mask);
    }
    const size_t bit = k * static_cast<size_t>(frame.m_nBits);
    // 10- and 12-bit samples span exactly two bytes, both inside the frame.
    const uint8_t* at = base + bit / 8;
    const unsigned word = static_cast<unsigned>(at[0]) | (static_cast<unsigned>(at[1]) << 8);
    return (word >> (bit % 8)) & ((1u << frame.m_nBits) - 1);
}

// count samples of a packed run from sample first on (first counted from base), each as put makes it of
// the camera's bits (Put::BITS, the frame's): single samples up to the first whole group, then whole groups
// with fixed offsets and masks (no bit position per sample), then single samples again.
template <typename Sample, typename Put>
void UnpackRun(const FrameView& frame, const uint8_t* base, size_t first, size_t count, Sample* out,
               Put put) {
    const PackedGroup group = GroupOf(frame);
    size_t k = first;
    const size_t end = first + count;
    for (; k < end && k % group.m_nSamples != 0; ++k) {
        *out++ = put(PackedSample(frame, base, k));
    }
    const size_t groups = (end - k) / group.m_nSamples;
    const uint8_t* in = base + k / group.m_nSamples * group.m_nBytes;
    const auto b = [&in](int i) { return static_cast<unsigned>(in[i]); };
    if (frame.m_eLayout == E_SampleLayout::PAIRS) {
        constexpr int LOW = Put::BITS - EIGHT_BITS;
        constexpr unsigned MASK = (1u << LOW) - 1;
        for (size_t g = 0; g < groups; ++g, in += 3, out += 2) {
            out[0] = put((b(0) << LOW) | (b(1) & MASK));
            out[1] = put((b(2) << LOW) | ((b(1) >> 4) & MASK));
        }
    } else if constexpr (Put::BITS == 10) {
        for (size_t g = 0; g < groups; ++g, in += 5, out += 4) {
            out[0] = put(b(0) | ((b(1) & 0x03) << 8));
            out[1] = put((b(1) >> 2) | ((b(2) & 0x0F) << 6));
            out[2] = put((b(2) >> 4) | ((b(3) & 0x3F) << 4));
            out[3] = put((b(3) >> 6) | (b(4) << 2));
        }
    } else {
        for (size_t g = 0; g < groups; ++g, in += 3, out += 2) {
            out[0] = put(b(0) | ((b(1) & 0x0F) << 8));
            out[1] = put((b(1) >> 4) | (b(2) << 4));
        }
    }
    for (k += groups * group.m_nSamples; k < end; ++k) {
        *out++ = put(PackedSample(frame, base, k));
    }
}

// Row y of a packed frame: its own bytes where rows are whole bytes, else its part of the one stream.
template <typename Sample, typename Put>
void UnpackRow(const FrameView& frame, int y, Sample* out, Put put) {
    const size_t width = static_cast<size_t>(frame.m_nWidth);
    if (frame.m_nStep != 0) {
        UnpackRun(frame, frame.m_pData + static_cast<size_t>(y) * frame.m_nStep, 0, width, out, put);
    } else {
        UnpackRun(frame, frame.m_pData, static_cast<size_t>(y) * width, width, out, put);
    }
}

// A packed sample of BITS_ bits as its top 8, or as it is; the bits known when compiled, so that the group
// loops reduce to the bytes they need.
template <int BITS_>
struct TopEightOf {
    static constexpr int BITS = BITS_;
    uint8_t operator()(unsigned sample) const { return static_cast<uint8_t>(sample >> (BITS - EIGHT_BITS)); }
};
template <int BITS_>
struct NativeOf {
    static constexpr int BITS = BITS_;
    uint16_t operator()(unsigned sample) const { return static_cast<uint16_t>(sample); }
};

// Row y of a mono or Bayer frame as 8-bit samples, the top 8 significant bits of each (clamped for
// containers holding more than their bits promise).
void EightBitRow(const FrameView& frame, int y, uint8_t* out) {
    const int width = frame.m_nWidth;
    const int shift = frame.m_nShift;
    const uint8_t* row = frame.m_pData + static_cast<size_t>(y) * frame.m_nStep;
    switch (frame.m_eLayout) {
        case E_SampleLayout::BYTE:
            std::memcpy(out, row, static_cast<size_t>(width));
            break;
        case E_SampleLayout::WORD:
            for (int x = 0; x < width; ++x, row += 2) {
                const unsigned sample = static_cast<unsigned>(row[0]) | (static_cast<unsigned>(row[1]) << 8);
                out[x] = static_cast<uint8_t>(std::min(sample >> shift, 255u));
            }
            break;
        case E_SampleLayout::PAIRS:
        case E_SampleLayout::LSB_PACKED:
            if (frame.m_nBits == 10) {
                UnpackRow(frame, y, out, TopEightOf<10>{});
            } else {
                UnpackRow(frame, y, out, TopEightOf<12>{});
            }
            break;
    }
}

// Row y of a mono or Bayer frame of more than 8 bits as its camera's own samples, unshifted.
void NativeRow(const FrameView& frame, int y, uint16_t* out) {
    if (frame.m_eLayout == E_SampleLayout::WORD) {
        // Little-endian containers, as the host's own 16-bit samples are.
        std::memcpy(out, frame.m_pData + static_cast<size_t>(y) * frame.m_nStep,
                    static_cast<size_t>(frame.m_nWidth) * sizeof(uint16_t));
        return;
    }
    if (frame.m_nBits == 10) {
        UnpackRow(frame, y, out, NativeOf<10>{});
    } else {
        UnpackRow(frame, y, out, NativeOf<12>{});
    }
}

inline void SampleRow(const FrameView& frame, int y, uint8_t* out) { EightBitRow(frame, y, out); }
inline void SampleRow(const FrameView& frame, int y, uint16_t* out) { NativeRow(frame, y, out); }

// Rows of samples for the demosaic: the frame's own rows where they are bytes, else the three rows around
// the one being interpolated, unpacked once each.
template <typename Sample>
class SampleRows {
  public:
    explicit SampleRows(const FrameView& frame) : m_frame(frame) {
        if (!ownRows()) {
            m_rows.resize(3 * static_cast<size_t>(frame.m_nWidth));
        }
    }
    const Sample* row(int y) {
        if (ownRows()) {
            return reinterpret_cast<const Sample*>(m_frame.m_pData +
                                                   static_cast<size_t>(y) * m_frame.m_nStep);
        }
        Sample* slot = m_rows.data() + static_cast<size_t>(y % 3) * static_cast<size_t>(m_frame.m_nWidth);
        if (m_nHeld[y % 3] != y) {
            SampleRow(m_frame, y, slot);
            m_nHeld[y % 3] = y;
        }
        return slot;
    }

  private:
    bool ownRows() const { return sizeof(Sample) == 1 && m_frame.m_eLayout == E_SampleLayout::BYTE; }

    const FrameView& m_frame;
    std::vector<Sample> m_rows;
    int m_nHeld[3] = {-1, -1, -1};
};
using EightBitRows = SampleRows<uint8_t>;

// Mirrors an index that runs one past either end back inside, keeping its parity, so that a border pixel
// reads neighbours of the same colour as an inner one would.
inline int Reflect(int i, int size) { return i < 0 ? 1 : i >= size ? size - 2 : i; }

// One pixel of the bilinear demosaic, at any column (borders reflected), for 8-bit or native samples; its
// three colours channelStep apart.
template <typename Sample>
inline void DemosaicPixel(const Sample* up, const Sample* row, const Sample* down, int x, int width,
                          bool redRow, bool site, int red, int blue, Sample* out, size_t channelStep = 1) {
    const int left = Reflect(x - 1, width);
    const int right = Reflect(x + 1, width);
    const unsigned own = row[x];
    const unsigned cross = (static_cast<unsigned>(up[x]) + down[x] + row[left] + row[right] + 2) / 4;
    const unsigned diagonal =
        (static_cast<unsigned>(up[left]) + up[right] + down[left] + down[right] + 2) / 4;
    const unsigned horizontal = (static_cast<unsigned>(row[left]) + row[right] + 1) / 2;
    const unsigned vertical = (static_cast<unsigned>(up[x]) + down[x] + 1) / 2;
    // site: the row's own colour (red on a red row, blue on a blue row) rather than green.
    const size_t ownColour = static_cast<size_t>(redRow ? red : blue) * channelStep;
    const size_t otherColour = static_cast<size_t>(redRow ? blue : red) * channelStep;
    if (site) {
        out[ownColour] = static_cast<Sample>(own);
        out[channelStep] = static_cast<Sample>(cross);
        out[otherColour] = static_cast<Sample>(diagonal);
    } else {
        out[channelStep] = static_cast<Sample>(own);
        out[ownColour] = static_cast<Sample>(horizontal);
        out[otherColour] = static_cast<Sample>(vertical);
    }
}

#if CV_SIMD128
// Three byte vectors stored as sixteen three-byte pixels. SSE2 has no byte shuffle, so OpenCV's baseline
// interleave costs some 35 instructions; x86 processors since 2006 have SSSE3's, which does it in 18: each
// output block gathers its bytes from the three vectors with one shuffle each.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SSSE3__)
#define ORVANE_SSSE3_STORE 1
// Byte j of output block k is pixel (16k + j) / 3's channel (16k + j) % 3: for each block and channel, the
// source byte to take, or -128 (take none).
struct ShuffleMasks {
    alignas(16) int8_t m_lanes[3][3][16];
};
constexpr ShuffleMasks MakeShuffleMasks() {
    ShuffleMasks masks{};
    for (int block = 0; block < 3; ++block) {
        for (int channel = 0; channel < 3; ++channel) {
            for (int j = 0; j < 16; ++j) {
                const int byte = 16 * block + j;
                masks.m_lanes[block][channel][j] = static_cast<int8_t>(byte % 3 == channel ? byte / 3 : -128);
            }
        }
    }
    return masks;
}
constexpr ShuffleMasks SHUFFLE_MASKS = MakeShuffleMasks();

__attribute__((target("ssse3"))) void StoreThreeSsse3(uint8_t* out, __m128i first, __m128i second,
                                                      __m128i third) {
    const auto mask = [](int block, int channel) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(SHUFFLE_MASKS.m_lanes[block][channel]));
    };
    for (int block = 0; block < 3; ++block) {
        const __m128i gathered = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(first, mask(block, 0)), _mm_shuffle_epi8(second, mask(block, 1))),
            _mm_shuffle_epi8(third, mask(block, 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * block), gathered);
    }
}

#endif

// ssse3: the processor has SSSE3's byte shuffle (asked once per frame).
inline void StoreThree(uint8_t* out, const cv::v_uint8x16& first, const cv::v_uint8x16& second,
                       const cv::v_uint8x16& third, bool ssse3) {
#if defined(ORVANE_SSSE3_STORE)
    if (ssse3) {
        StoreThreeSsse3(out, first.val, second.val, third.val);
        return;
    }
#endif
    static_cast<void>(ssse3);
    cv::v_store_interleave(out, first, second, third);
}
#endif

#if CV_SIMD128
// Sixteen inner pixels from column x on (x - 1 and x + 16 exist), with the sums and rounding of
// DemosaicPixel. Each 16-bit lane holds a pair of neighbouring pixels: the low byte is column x + 2k ("a"),
// the high byte column x + 2k + 1 ("b"). One of the two is the row's own colour (siteIsA says which), the
// other green, so each half needs only its own two sums, and the results pair up again by a shift and an or.
inline void DemosaicSpan(const uint8_t* up, const uint8_t* row, const uint8_t* down, int x, bool redRow,
                         bool siteIsA, bool redFirst, bool ssse3, uint8_t* out) {
    const cv::v_uint16x8 lowByte = cv::v_setall_u16(0x00FF);
    const cv::v_uint16x8 one = cv::v_setall_u16(1);
    const cv::v_uint16x8 two = cv::v_setall_u16(2);
    const auto pairs = [](const uint8_t* at) { return cv::v_reinterpret_as_u16(cv::v_load(at)); };
    const cv::v_uint16x8 left = pairs(row + x - 1);   // low: b - 2 (the b left of a), high: a
    const cv::v_uint16x8 middle = pairs(row + x);     // low: a, high: b
    const cv::v_uint16x8 right = pairs(row + x + 1);  // low: b, high: a + 2 (the a right of b)
    const cv::v_uint16x8 upLeft = pairs(up + x - 1);
    const cv::v_uint16x8 upMiddle = pairs(up + x);
    const cv::v_uint16x8 upRight = pairs(up + x + 1);
    const cv::v_uint16x8 downLeft = pairs(down + x - 1);
    const cv::v_uint16x8 downMiddle = pairs(down + x);
    const cv::v_uint16x8 downRight = pairs(down + x + 1);
    const auto low = [&](const cv::v_uint16x8& v) { return v & lowByte; };
    const auto high = [](const cv::v_uint16x8& v) { return cv::v_shr<8>(v); };
    const cv::v_uint16x8 ownA = low(middle);
    const cv::v_uint16x8 ownB = high(middle);
    const cv::v_uint16x8 verticalA = low(upMiddle) + low(downMiddle);
    const cv::v_uint16x8 verticalB = high(upMiddle) + high(downMiddle);
    // Per pixel: the row's own colour, green, and the third colour.
    cv::v_uint16x8 ownColourA, greenA, otherA, ownColourB, greenB, otherB;
    if (siteIsA) {
        const cv::v_uint16x8 horizontalA = low(left) + ownB;
        ownColourA = ownA;
        greenA = cv::v_shr<2>(verticalA + horizontalA + two);
        otherA = cv::v_shr<2>(low(upLeft) + high(upMiddle) + low(downLeft) + high(downMiddle) + two);
        greenB = ownB;
        ownColourB = cv::v_shr<1>(ownA + high(right) + one);
        otherB = cv::v_shr<1>(verticalB + one);
    } else {
        const cv::v_uint16x8 horizontalB = ownA + high(right);
        greenA = ownA;
        ownColourA = cv::v_shr<1>(low(left) + ownB + one);
        otherA = cv::v_shr<1>(verticalA + one);
        ownColourB = ownB;
        greenB = cv::v_shr<2>(verticalB + horizontalB + two);
        otherB = cv::v_shr<2>(low(upMiddle) + high(upRight) + low(downMiddle) + high(downRight) + two);
    }
    const auto paired = [](const cv::v_uint16x8& a, const cv::v_uint16x8& b) {
        return cv::v_reinterpret_as_u8(a | cv::v_shl<8>(b));
    };
    const cv::v_uint8x16 ownColour = paired(ownColourA, ownColourB);
    const cv::v_uint8x16 green = paired(greenA, greenB);
    const cv::v_uint8x16 other = paired(otherA, otherB);
    const cv::v_uint8x16& r = redRow ? ownColour : other;
    const cv::v_uint8x16& b = redRow ? other : ownColour;
    if (redFirst) {
        StoreThree(out, r, green, b, ssse3);
    } else {
        StoreThree(out, b, green, r, ssse3);
    }
}
#endif

// Bilinear demosaic of a Bayer frame into three bytes per pixel, blue first unless redFirst. Single-threaded
// on purpose (the library computes on the calling thread), vectorised over the inner columns. Frames
// narrower or lower than two pixels have no complete 2 x 2 cell and are answered as unsupported before this.
void Demosaic(const FrameView& frame, uint8_t* dst, size_t dstStep, bool redFirst) {
    const int width = frame.m_nWidth;
    const int height = frame.m_nHeight;
    const int red = redFirst ? 0 : 2;
    const int blue = 2 - red;
    EightBitRows rows(frame);
#if CV_SIMD128
    const bool ssse3 = SupportedSwapLevel() >= E_SwapLevel::SSSE3;
#endif
    for (int y = 0; y < height; ++y) {
        // Fetch the rows in order, so that each is unpacked once.
        const uint8_t* up = rows.row(Reflect(y - 1, height));
        const uint8_t* row = rows.row(y);
        const uint8_t* down = rows.row(Reflect(y + 1, height));
        const bool redRow = (y & 1) == frame.m_nRedY;
        // Columns of the row's own colour: the red column on a red row, the other one on a blue row.
        const int siteParity = redRow ? frame.m_nRedX : 1 - frame.m_nRedX;
        uint8_t* out = dst + static_cast<size_t>(y) * dstStep;
        int x = 0;
        DemosaicPixel(up, row, down, 0, width, redRow, siteParity == 0, red, blue, out);
        x = 1;
#if CV_SIMD128
        // Spans from column 1 on, then one more ending at the last inner column (it may overlap the one
        // before and gives the same bytes there), so that only the two outer columns are left to the scalar
        // pixel.
        if (width >= 18) {
            for (; x + 16 < width; x += 16) {
                DemosaicSpan(up, row, down, x, redRow, (x & 1) == siteParity, redFirst, ssse3,
                             out + 3 * static_cast<size_t>(x));
            }
            const int last = width - 17;
            DemosaicSpan(up, row, down, last, redRow, (last & 1) == siteParity, redFirst, ssse3,
                         out + 3 * static_cast<size_t>(last));
            x = width - 1;
        }
#endif
        for (; x < width; ++x) {
            DemosaicPixel(up, row, down, x, width, redRow, (x & 1) == siteParity, red, blue,
                          out + 3 * static_cast<size_t>(x));
        }
    }
}

// The same bilinear demosaic at the camera's own depth, the same sums and rounding on 16-bit samples: three
// samples a pixel (pixelStep 3, channelStep 1) or three planes (pixelStep 1, channelStep one plane's
// samples); dstStep counts samples. Blue first unless redFirst.
void DemosaicNative(const FrameView& frame, uint16_t* dst, size_t dstStep, size_t pixelStep,
                    size_t channelStep, bool redFirst) {
    const int width = frame.m_nWidth;
    const int height = frame.m_nHeight;
    const int red = redFirst ? 0 : 2;
    const int blue = 2 - red;
    SampleRows<uint16_t> rows(frame);
    for (int y = 0; y < height; ++y) {
        const uint16_t* up = rows.row(Reflect(y - 1, height));
        const uint16_t* row = rows.row(y);
        const uint16_t* down = rows.row(Reflect(y + 1, height));
        const bool redRow = (y & 1) == frame.m_nRedY;
        const int siteParity = redRow ? frame.m_nRedX : 1 - frame.m_nRedX;
        uint16_t* out = dst + static_cast<size_t>(y) * dstStep;
        for (int x = 0; x < width; ++x, out += pixelStep) {
            DemosaicPixel(up, row, down, x, width, redRow, (x & 1) == siteParity, red, blue, out,
                          channelStep);
        }
    }
}

// YUV 4:2:2 to three bytes per pixel, blue first unless redFirst, byte for byte as OpenCV's cvtColor gives
// them.
void ConvertYuv422(const FrameView& frame, uint8_t* dst, size_t dstStep, bool redFirst) {
    ConvertYuv422Rows(frame.m_pData, frame.m_nStep, dst, dstStep, frame.m_nWidth, frame.m_nHeight,
                      frame.m_eKind == E_FrameKind::YUV_UYVY, redFirst);
}

void EightBitPlane(const FrameView& frame, uint8_t* dst, size_t dstStep) {
    if (frame.m_eLayout == E_SampleLayout::BYTE) {
        CopyFrameRows(frame, dst, dstStep);
        return;
    }
    for (int y = 0; y < frame.m_nHeight; ++y) {
        EightBitRow(frame, y, dst + static_cast<size_t>(y) * dstStep);
    }
}

// A colour frame as three bytes per pixel, red first or blue first: the three-byte formats copied (their
// order exchanged where it differs), alpha dropped, 16-bit samples brought to their top 8 significant bits
// (clamped for containers holding more than their bits promise).
void ColourPlane(const FrameView& frame, uint8_t* dst, size_t dstStep, bool redFirst) {
    const bool exchange = frame.m_bRed != redFirst;
    if (frame.m_eLayout == E_SampleLayout::BYTE && frame.m_nSamples == 3) {
        if (exchange) {
            CopySwapRedBlue(frame.m_pData, frame.m_nStep, dst, dstStep, frame.m_nWidth, frame.m_nHeight);
        } else {
            CopyFrameRows(frame, dst, dstStep);
        }
        return;
    }
    const bool words = frame.m_eLayout == E_SampleLayout::WORD;
    const size_t sampleBytes = words ? 2 : 1;
    const int shift = frame.m_nShift;
    for (int y = 0; y < frame.m_nHeight; ++y) {
        const uint8_t* in = frame.m_pData + static_cast<size_t>(y) * frame.m_nStep;
        uint8_t* out = dst + static_cast<size_t>(y) * dstStep;
        for (int x = 0; x < frame.m_nWidth; ++x, in += frame.m_nPixel, out += 3) {
            for (int channel = 0; channel < 3; ++channel) {
                const uint8_t* sample =
                    in + sampleBytes * static_cast<size_t>(exchange ? 2 - channel : channel);
                if (words) {
                    const unsigned value =
                        static_cast<unsigned>(sample[0]) | (static_cast<unsigned>(sample[1]) << 8);
                    out[channel] = static_cast<uint8_t>(std::min(value >> shift, 255u));
                } else {
                    out[channel] = sample[0];
                }
            }
        }
    }
}

// A mono frame of more than 8 bits as its own samples; dstStep counts samples.
void NativePlane(const FrameView& frame, uint16_t* dst, size_t dstStep) {
    for (int y = 0; y < frame.m_nHeight; ++y) {
        NativeRow(frame, y, dst + static_cast<size_t>(y) * dstStep);
    }
}

// A 16-bit colour frame as its own samples, alpha dropped, red first or blue first: three samples a pixel
// (pixelStep 3, channelStep 1) or three planes (pixelStep 1, channelStep one plane's samples).
void NativeColourPlane(const FrameView& frame, uint16_t* dst, size_t dstStep, size_t pixelStep,
                       size_t channelStep, bool redFirst) {
    const bool exchange = frame.m_bRed != redFirst;
    const size_t first = exchange ? 2 * channelStep : 0;
    const size_t third = exchange ? 0 : 2 * channelStep;
    for (int y = 0; y < frame.m_nHeight; ++y) {
        const uint8_t* in = frame.m_pData + static_cast<size_t>(y) * frame.m_nStep;
        uint16_t* out = dst + static_cast<size_t>(y) * dstStep;
        for (int x = 0; x < frame.m_nWidth; ++x, in += frame.m_nPixel, out += pixelStep) {
            uint16_t samples[3];
            std::memcpy(samples, in, sizeof samples);  // little-endian, as the host's own
            out[first] = samples[0];
            out[channelStep] = samples[1];
            out[third] = samples[2];
        }
    }
}

// Whether the frame is delivered at its camera's own depth: asked for, and more than 8 bits a sample.
bool Native(const FrameView& frame, E_SampleDepth depth) {
    return depth == E_SampleDepth::NATIVE && frame.m_eLayout != E_SampleLayout::BYTE;
}

void ConvertToMat(const FrameView& frame, cv::Mat& image, bool redFirst, E_SampleDepth depth) {
    const bool mono = frame.m_eKind == E_FrameKind::MONO;
    if (Native(frame, depth)) {
        cv::Mat target = FrameMatFor(image, frame.m_nHeight, frame.m_nWidth, mono ? CV_16UC1 : CV_16UC3);
        auto* data = reinterpret_cast<uint16_t*>(target.data);
        const size_t step = target.step / sizeof(uint16_t);
        if (mono) {
            NativePlane(frame, data, step);
        } else if (frame.m_eKind == E_FrameKind::COLOUR) {
            NativeColourPlane(frame, data, step, 3, 1, redFirst);
        } else {
            DemosaicNative(frame, data, step, 3, 1, redFirst);
        }
        image = std::move(target);
        return;
    }
    cv::Mat target = FrameMatFor(image, frame.m_nHeight, frame.m_nWidth, mono ? CV_8UC1 : CV_8UC3);
    switch (frame.m_eKind) {
        case E_FrameKind::MONO:
            EightBitPlane(frame, target.data, target.step);
            break;
        case E_FrameKind::COLOUR:
            ColourPlane(frame, target.data, target.step, redFirst);
            break;
        case E_FrameKind::BAYER:
            Demosaic(frame, target.data, target.step, redFirst);
            break;
        case E_FrameKind::YUV_UYVY:
        case E_FrameKind::YUV_YUYV:
            ConvertYuv422(frame, target.data, target.step, redFirst);
            break;
    }
    image = std::move(target);
}

Hlong AddressOf(const void* data) { return static_cast<Hlong>(reinterpret_cast<uintptr_t>(data)); }

// At the native depth HALCON gets "uint2" images: one plane, or red, green and blue planes made in scratch
// in one pass over the frame.
void ConvertToNativeHObject(const FrameView& frame, HalconCpp::HObject& image,
                            std::vector<uint8_t>& scratch) {
    const Hlong width = frame.m_nWidth;
    const Hlong height = frame.m_nHeight;
    const size_t pixels = static_cast<size_t>(frame.m_nWidth) * frame.m_nHeight;
    const bool mono = frame.m_eKind == E_FrameKind::MONO;
    scratch.resize(pixels * sizeof(uint16_t) * (mono ? 1 : 3));
    auto* planes = reinterpret_cast<uint16_t*>(scratch.data());
    HalconCpp::HObject filled;
    if (mono) {
        NativePlane(frame, planes, static_cast<size_t>(frame.m_nWidth));
        HalconCpp::GenImage1(&filled, "uint2", width, height, AddressOf(planes));
    } else {
        if (frame.m_eKind == E_FrameKind::COLOUR) {
            NativeColourPlane(frame, planes, static_cast<size_t>(frame.m_nWidth), 1, pixels, true);
        } else {
            DemosaicNative(frame, planes, static_cast<size_t>(frame.m_nWidth), 1, pixels, true);
        }
        HalconCpp::GenImage3(&filled, "uint2", width, height, AddressOf(planes), AddressOf(planes + pixels),
                             AddressOf(planes + 2 * pixels));
    }
    image = std::move(filled);
}

// HALCON makes its own copy of the pixels; frames it cannot take as they are go through scratch first.
void ConvertToHObject(const FrameView& frame, HalconCpp::HObject& image, std::vector<uint8_t>& scratch,
                      E_SampleDepth depth) {
    if (Native(frame, depth)) {
        ConvertToNativeHObject(frame, image, scratch);
        return;
    }
    const Hlong width = frame.m_nWidth;
    const Hlong height = frame.m_nHeight;
    const size_t pixels = static_cast<size_t>(frame.m_nWidth) * frame.m_nHeight;
    const size_t colourRow = static_cast<size_t>(frame.m_nWidth) * 3;
    const uint8_t* data = frame.m_pData;
    const char* colourFormat = nullptr;
    switch (frame.m_eKind) {
        case E_FrameKind::MONO:
            // Mono frames reach HALCON as bytes, whatever their samples were.
            if (frame.m_eLayout != E_SampleLayout::BYTE ||
                frame.m_nStep != static_cast<size_t>(frame.m_nWidth)) {
                scratch.resize(pixels);
                EightBitPlane(frame, scratch.data(), static_cast<size_t>(frame.m_nWidth));
                data = scratch.data();
            }
            break;
        case E_FrameKind::COLOUR:
            // In the frame's own order, which HALCON is told.
            if (frame.m_eLayout != E_SampleLayout::BYTE || frame.m_nSamples != 3 ||
                frame.m_nStep != colourRow) {
                scratch.resize(pixels * 3);
                ColourPlane(frame, scratch.data(), colourRow, frame.m_bRed);
                data = scratch.data();
            }
            colourFormat = frame.m_bRed ? "rgb" : "bgr";
            break;
        case E_FrameKind::BAYER:
            scratch.resize(pixels * 3);
            Demosaic(frame, scratch.data(), colourRow, true);
            data = scratch.data();
            colourFormat = "rgb";
            break;
        case E_FrameKind::YUV_UYVY:
        case E_FrameKind::YUV_YUYV:
            scratch.resize(pixels * 3);
            ConvertYuv422(frame, scratch.data(), colourRow, true);
            data = scratch.data();
            colourFormat = "rgb";
            break;
    }
    const Hlong address = AddressOf(data);
    HalconCpp::HObject filled;
    if (colourFormat == nullptr) {
        HalconCpp::GenImage1(&filled, "byte", width, height, address);
    } else {
        HalconCpp::GenImageInterleaved(&filled, address, colourFormat, width, height, -1, "byte", 0, 0, 0, 0,
                                       -1, 0);
    }
    image = std::move(filled);
}

bool MultiplyOverflows(size_t a, size_t b, size_t* product) {
#if defined(__GNUC__)
    return __builtin_mul_overflow(a, b, product);
#else
    *product = a * b;
    return a != 0 && *product / a != b;
#endif
}

bool AddOverflows(size_t a, size_t b, size_t* sum) {
#if defined(__GNUC__)
    return __builtin_add_overflow(a, b, sum);
#else
    *sum = a + b;
    return *sum < a;
#endif
}

// Describes one image for the conversions. Every size comes from the camera, so each product is checked
// for overflow, and a payload shorter than the camera's own size, format and padding say is incomplete.
E_FrameConversion DescribeFrame(const FrameImage& received, FrameView& frame) {
    const PixelFormatEntry* entry = FindFormat(received.m_nPixelFormat);
    const int width = received.m_nWidth;
    const int height = received.m_nHeight;
    const bool bayerTooSmall =
        entry != nullptr && entry->m_eKind == E_FrameKind::BAYER && (width < 2 || height < 2);
    // Two pixels share their chroma in YUV 4:2:2.
    const bool yuvOdd =
        entry != nullptr &&
        (entry->m_eKind == E_FrameKind::YUV_UYVY || entry->m_eKind == E_FrameKind::YUV_YUYV) &&
        width % 2 != 0;
    if (entry == nullptr || bayerTooSmall || yuvOdd) {
        return E_FrameConversion::UNSUPPORTED_FORMAT;
    }
    if (received.m_pData == nullptr || width <= 0 || height <= 0 || received.m_nRowPadding < 0) {
        return E_FrameConversion::INCOMPLETE;
    }
    const size_t bitsPerPixel = (received.m_nPixelFormat >> BITS_PER_PIXEL_SHIFT) & BITS_PER_PIXEL_MASK;
    size_t rowBits = 0;
    size_t step = 0;
    size_t needed = 0;
    bool overflows = MultiplyOverflows(static_cast<size_t>(width), bitsPerPixel, &rowBits);
    const bool byteRows = rowBits % 8 == 0;
    if (!overflows && byteRows) {
        // Rows of whole bytes, each followed by the camera's padding.
        const size_t row = rowBits / 8;
        overflows = AddOverflows(row, static_cast<size_t>(received.m_nRowPadding), &step) ||
                    MultiplyOverflows(step, static_cast<size_t>(height - 1), &needed) ||
                    AddOverflows(needed, row, &needed);
    } else if (!overflows) {
        // Packed rows that end inside a byte run on as one stream; padding cannot be placed in it.
        if (received.m_nRowPadding != 0) {
            return E_FrameConversion::INCOMPLETE;
        }
        overflows = MultiplyOverflows(rowBits, static_cast<size_t>(height), &needed);
        needed = (needed + 7) / 8;
    }
    if (overflows || received.m_nSize < needed) {
        return E_FrameConversion::INCOMPLETE;
    }
    // Samples in 16-bit containers may carry fewer bits than their format names.
    int shift = entry->m_nBits - EIGHT_BITS;
    if (entry->m_eLayout == E_SampleLayout::WORD && received.m_nSignificantBits != 0) {
        shift = std::clamp(received.m_nSignificantBits, EIGHT_BITS, CONTAINER_BITS) - EIGHT_BITS;
    }
    frame = {static_cast<const uint8_t*>(received.m_pData),
             byteRows ? step : 0,
             width,
             height,
             entry->m_eKind,
             entry->m_eLayout,
             entry->m_nBits,
             shift,
             entry->m_nSamples,
             entry->m_bRed,
             entry->m_nRedX,
             entry->m_nRedY,
             bitsPerPixel / 8};
    return E_FrameConversion::OK;
}

}  // namespace

E_FrameConversion ConvertFrame(const FrameImage& frame, cv::Mat& image, E_ColourOrder order,
                               E_SampleDepth depth) {
    FrameView view{};
    const E_FrameConversion described = DescribeFrame(frame, view);
    if (described == E_FrameConversion::OK) {
        ConvertToMat(view, image, order == E_ColourOrder::RED_FIRST, depth);
    }
    return described;
}

E_FrameConversion ConvertFrame(const FrameImage& frame, HalconCpp::HObject& image,
                               std::vector<uint8_t>& scratch, E_SampleDepth depth) {
    FrameView view{};
    const E_FrameConversion described = DescribeFrame(frame, view);
    if (described == E_FrameConversion::OK) {
        ConvertToHObject(view, image, scratch, depth);
    }
    return described;
}

int ConvertedChannels(uint32_t pixelFormat) {
    const PixelFormatEntry* entry = FindFormat(pixelFormat);
    if (entry == nullptr) {
        return 0;
    }
    return entry->m_eKind == E_FrameKind::MONO ? 1 : 3;
}

int DeliveredSignificantBits(const FrameImage& frame, E_SampleDepth depth) {
    const PixelFormatEntry* entry = FindFormat(frame.m_nPixelFormat);
    if (entry == nullptr) {
        return 0;
    }
    if (depth != E_SampleDepth::NATIVE || entry->m_eLayout == E_SampleLayout::BYTE) {
        return EIGHT_BITS;
    }
    if (entry->m_eLayout == E_SampleLayout::WORD && frame.m_nSignificantBits != 0) {
        return std::clamp(frame.m_nSignificantBits, NATIVE_BITS_MIN, CONTAINER_BITS);
    }
    return entry->m_nBits;
}

}  // namespace OrvaneCore
