// SPDX-License-Identifier: Apache-2.0
#include "emu_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "emu_bench.h"

namespace OrvaneEmu {

namespace {

// Draws synthetic frames: fading colour bars over a grey ramp for RGB and Bayer formats, a
// diagonal gradient crossed by four thin bars for mono. RenderPattern walks the view in sensor
// coordinates, so a region of interest shows the part of the scene it would show in the full
// picture. The scene functions give 16-bit values, which PutScene scales and PutValue stores.
// StampFrameNumber overwrites the first pixels and so has to run after RenderPattern. Both write
// without a size check, and FrameBytes tells how large the buffer must be.
constexpr int K_FULL_SCALE_BITS = 16;  // the scene is computed in 16 bits and shifted to the format's depth
constexpr uint32_t K_FULL_SCALE = 0xFFFF;      // white in the 16-bit scene
constexpr int K_BAR_COUNT = 8;                 // colour bars across the colour scene
constexpr uint32_t K_BAR_ROWS_NUM = 3;         // the bars fill the top 3/4 of the picture ...
constexpr uint32_t K_BAR_ROWS_DEN = 4;         // ... and a grey ramp the rest
constexpr uint32_t K_DIMMEST_BAR = 0x4000;     // bars fade from white to a quarter towards their bottom
constexpr int K_MONO_BAR_COUNT = 4;            // bars over the mono gradient
constexpr uint32_t K_MONO_BAR_WIDTH_DIV = 32;  // a mono bar is 1/32 of the width
constexpr int K_STAMP_PIXELS = 4;              // one byte of the frame number per pixel
constexpr int K_BITS_PER_BYTE = 8;
constexpr uint32_t K_PFNC_BITS_SHIFT = 16;  // bits 16..23 of a pixel-format code give bits per pixel
constexpr uint32_t K_PFNC_BITS_MASK = 0xFF;

// Red, green, blue, cyan, magenta, yellow, white, black: which of R, G, B each bar lights.
constexpr bool K_BAR_LIGHTS[K_BAR_COUNT][3] = {
    {true, false, false}, {false, true, false}, {false, false, true}, {false, true, true},
    {true, false, true},  {true, true, false},  {true, true, true},   {false, false, false}};

// Each row gives code, name, channels, bits per channel, mosaic and whether blue comes first. Bits
// must not exceed 16, since PutScene shifts right by 16 minus bits.
constexpr FormatInfo K_FORMATS[] = {
    {PIXEL_MONO8, "Mono8", 1, 8, E_Mosaic::NONE, false},
    {PIXEL_MONO10, "Mono10", 1, 10, E_Mosaic::NONE, false},
    {PIXEL_MONO12, "Mono12", 1, 12, E_Mosaic::NONE, false},
    {PIXEL_MONO16, "Mono16", 1, 16, E_Mosaic::NONE, false},
    {PIXEL_BAYER_GR8, "BayerGR8", 1, 8, E_Mosaic::GR, false},
    {PIXEL_BAYER_RG8, "BayerRG8", 1, 8, E_Mosaic::RG, false},
    {PIXEL_BAYER_GB8, "BayerGB8", 1, 8, E_Mosaic::GB, false},
    {PIXEL_BAYER_BG8, "BayerBG8", 1, 8, E_Mosaic::BG, false},
    {PIXEL_BAYER_GR10, "BayerGR10", 1, 10, E_Mosaic::GR, false},
    {PIXEL_BAYER_RG10, "BayerRG10", 1, 10, E_Mosaic::RG, false},
    {PIXEL_BAYER_GB10, "BayerGB10", 1, 10, E_Mosaic::GB, false},
    {PIXEL_BAYER_BG10, "BayerBG10", 1, 10, E_Mosaic::BG, false},
    {PIXEL_BAYER_GR12, "BayerGR12", 1, 12, E_Mosaic::GR, false},
    {PIXEL_BAYER_RG12, "BayerRG12", 1, 12, E_Mosaic::RG, false},
    {PIXEL_BAYER_GB12, "BayerGB12", 1, 12, E_Mosaic::GB, false},
    {PIXEL_BAYER_BG12, "BayerBG12", 1, 12, E_Mosaic::BG, false},
    {PIXEL_RGB8, "RGB8", 3, 8, E_Mosaic::NONE, false},
    {PIXEL_BGR8, "BGR8", 3, 8, E_Mosaic::NONE, true},
};

// The values index rgb and the columns of K_BAR_LIGHTS; RenderPattern also counts on red being 0
// and blue 2.
enum E_Channel { CHANNEL_R = 0, CHANNEL_G = 1, CHANNEL_B = 2 };

// Which colour a Bayer site samples, indexed by mosaic, row parity and column parity.
E_Channel SiteChannel(E_Mosaic mosaic, uint32_t x, uint32_t y) {
    const bool bOddRow = (y & 1U) != 0;
    const bool bOddCol = (x & 1U) != 0;
    // True where row and column parity differ. Those sites are green for RG and BG; for GR and GB
    // they are the red and blue ones, and green lies where the parities agree. In GR, (0,0) is
    // green and x = 1, y = 0 is red.
    const bool bGreen = bOddRow != bOddCol;
    switch (mosaic) {
        case E_Mosaic::RG:
            return bGreen ? CHANNEL_G : (bOddRow ? CHANNEL_B : CHANNEL_R);
        case E_Mosaic::BG:
            return bGreen ? CHANNEL_G : (bOddRow ? CHANNEL_R : CHANNEL_B);
        case E_Mosaic::GR:
            return bGreen ? (bOddRow ? CHANNEL_B : CHANNEL_R) : CHANNEL_G;
        case E_Mosaic::GB:
            return bGreen ? (bOddRow ? CHANNEL_R : CHANNEL_B) : CHANNEL_G;
        case E_Mosaic::NONE:
            break;
    }
    return CHANNEL_G;
}

// Samples of 10 and 12 bits are stored unpacked, each in two bytes.
size_t BytesPerSample(int bits) { return bits > K_BITS_PER_BYTE ? 2 : 1; }

void PutValue(uint8_t* sample, int bits, uint32_t value) {
    // The low byte comes first, whatever the byte order of the host.
    sample[0] = static_cast<uint8_t>(value & 0xFF);
    if (bits > K_BITS_PER_BYTE) sample[1] = static_cast<uint8_t>((value >> K_BITS_PER_BYTE) & 0xFF);
}

// The scene's sample at the format's depth, brightened and held to the format's largest sample.
void PutScene(uint8_t* sample, int bits, uint32_t scene16, double brightness) {
    const double dLargest = static_cast<double>((1U << bits) - 1);
    // Adding 0.5 before floor rounds to nearest. White at 10 bits is 0xFFFF >> 6 = 1023; at
    // brightness 0.5 that is 511.5 and becomes 512.
    const double dValue =
        std::floor(static_cast<double>(scene16 >> (K_FULL_SCALE_BITS - bits)) * brightness + 0.5);
    // The limit is applied while the value is still a double, because converting one too large for
    // uint32_t would be undefined.
    PutValue(sample, bits, static_cast<uint32_t>(std::min(dValue, dLargest)));
}

// The colour scene at one pixel, 16 bits per channel.
void ColourScene(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t rgb[3]) {
    const uint32_t nBarRows = height * K_BAR_ROWS_NUM / K_BAR_ROWS_DEN;
    // Also guards the division by nBarRows below: for a height of 1 it is 0 and the only row
    // belongs to the ramp.
    if (y < nBarRows) {
        // Multiplying before dividing keeps the bars even and the index below 8 for x < width: at
        // width 640, x = 639 gives 5112 / 640 = 7.
        const int nBar = static_cast<int>(static_cast<uint64_t>(x) * K_BAR_COUNT / width);
        // With 360 bar rows, y = 180 takes 49151 * 180 / 360 = 24575 off white and leaves 40960.
        const uint32_t nLevel = K_FULL_SCALE - (K_FULL_SCALE - K_DIMMEST_BAR) * y / nBarRows;
        for (int c = 0; c < 3; ++c) rgb[c] = K_BAR_LIGHTS[nBar][c] ? nLevel : 0;
        return;
    }
    // Dividing by width - 1 makes the last column exactly white; a width of 1 would divide by zero
    // and gets black.
    const uint32_t nGrey = width > 1 ? K_FULL_SCALE * x / (width - 1) : 0;
    for (int c = 0; c < 3; ++c) rgb[c] = nGrey;
}

uint32_t MonoScene(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    // At least one pixel, so that the bars survive on pictures narrower than 32.
    const uint32_t nBarWidth = std::max<uint32_t>(1, width / K_MONO_BAR_WIDTH_DIV);
    for (int k = 0; k < K_MONO_BAR_COUNT; ++k) {
        // Centres lie at fifths of the width: 128, 256, 384 and 512 for 640.
        const uint32_t nCentre =
            static_cast<uint32_t>(static_cast<uint64_t>(width) * (k + 1) / (K_MONO_BAR_COUNT + 1));
        // Half the bar width is added to x instead of taken from the centre, which could wrap
        // below zero in unsigned arithmetic. At width 640 the first bar covers 118 to 137, 20
        // pixels. Bars alternate white and black, starting with white.
        if (x + nBarWidth / 2 >= nCentre && x < nCentre + (nBarWidth + 1) / 2)
            return (k % 2 == 0) ? K_FULL_SCALE : 0;
    }
    // The largest x + y in the picture, so the bottom right corner is full white; it is 0 for a
    // single pixel, hence the test below.
    const uint64_t nSpan = static_cast<uint64_t>(width) + height - 2;
    return nSpan > 0 ? static_cast<uint32_t>(K_FULL_SCALE * (static_cast<uint64_t>(x) + y) / nSpan) : 0;
}

void RenderUnknown(uint32_t code, const PatternView& view, uint8_t* pixels) {
    // The size of one pixel, from the same function that sizes the frame, so the loops fill
    // exactly what FrameBytes reports.
    const size_t nPixelBytes = FrameBytes(code, 1, 1);
    for (uint32_t y = view.m_nOffsetY; y < view.m_nOffsetY + view.m_nHeight; ++y) {
        for (uint32_t x = view.m_nOffsetX; x < view.m_nOffsetX + view.m_nWidth; ++x) {
            for (size_t b = 0; b < nPixelBytes; ++b) *pixels++ = static_cast<uint8_t>((x + y) & 0xFF);
        }
    }
}

}  // namespace

const FormatInfo* FindFormat(uint32_t code) {
    for (const FormatInfo& info : K_FORMATS) {
        if (info.m_nCode == code) return &info;
    }
    return nullptr;
}

const FormatInfo* FindFormat(const std::string& name) {
    for (const FormatInfo& info : K_FORMATS) {
        if (name == info.m_pName) return &info;
    }
    return nullptr;
}

std::string FormatName(uint32_t code) {
    if (const FormatInfo* pInfo = FindFormat(code)) return pInfo->m_pName;
    // sizeof of the literal includes the terminator: ten characters and the null.
    char text[sizeof("0x12345678")];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
    return text;
}

size_t FrameBytes(uint32_t code, uint32_t width, uint32_t height) {
    const size_t nPixels = static_cast<size_t>(width) * height;
    if (const FormatInfo* pInfo = FindFormat(code)) {
        return nPixels * static_cast<size_t>(pInfo->m_nChannels) * BytesPerSample(pInfo->m_nBits);
    }
    const size_t nBits = (code >> K_PFNC_BITS_SHIFT) & K_PFNC_BITS_MASK;
    // Rounds up to whole bytes per pixel, so 12 bits take 2; a code that states 0 bits still gets
    // 1.
    return nPixels * std::max<size_t>(1, (nBits + K_BITS_PER_BYTE - 1) / K_BITS_PER_BYTE);
}

bool PatternView::operator==(const PatternView& other) const {
    // Brightness is compared exactly, so the slightest change makes two views differ.
    return m_nSensorWidth == other.m_nSensorWidth && m_nSensorHeight == other.m_nSensorHeight &&
           m_nOffsetX == other.m_nOffsetX && m_nOffsetY == other.m_nOffsetY && m_nWidth == other.m_nWidth &&
           m_nHeight == other.m_nHeight && m_dBrightness == other.m_dBrightness;
}

void RenderPattern(uint32_t code, const PatternView& view, uint8_t* pixels) {
    const FormatInfo* pInfo = FindFormat(code);
    if (pInfo == nullptr) {
        RenderUnknown(code, view, pixels);
        return;
    }
    const int nBits = pInfo->m_nBits;
    const size_t nStep = BytesPerSample(nBits);
    const uint32_t nWidth = view.m_nSensorWidth;
    const uint32_t nHeight = view.m_nSensorHeight;
    const double dBrightness = view.m_dBrightness;
    uint8_t* pOut = pixels;
    uint32_t rgb[3];
    for (uint32_t y = view.m_nOffsetY; y < view.m_nOffsetY + view.m_nHeight; ++y) {
        for (uint32_t x = view.m_nOffsetX; x < view.m_nOffsetX + view.m_nWidth; ++x) {
            if (pInfo->m_nChannels == 3) {
                ColourScene(x, y, nWidth, nHeight, rgb);
                const int nFirst = pInfo->m_bBgr ? CHANNEL_B : CHANNEL_R;
                PutScene(pOut, nBits, rgb[nFirst], dBrightness);
                PutScene(pOut + nStep, nBits, rgb[CHANNEL_G], dBrightness);
                // CHANNEL_B - nFirst is the opposite end: blue (2) when red came first, red (0)
                // when blue did.
                PutScene(pOut + 2 * nStep, nBits, rgb[CHANNEL_B - nFirst], dBrightness);
                pOut += 3 * nStep;
            } else if (pInfo->m_eMosaic != E_Mosaic::NONE) {
                ColourScene(x, y, nWidth, nHeight, rgb);
                // Uses sensor coordinates, so an odd offset would start the image on another
                // colour of the mosaic; OffsetRange prevents that by stepping in twos.
                PutScene(pOut, nBits, rgb[SiteChannel(pInfo->m_eMosaic, x, y)], dBrightness);
                pOut += nStep;
            } else {
                PutScene(pOut, nBits, MonoScene(x, y, nWidth, nHeight), dBrightness);
                pOut += nStep;
            }
        }
    }
}

void StampFrameNumber(uint32_t code, uint32_t width, uint32_t height, uint64_t frameNumber, uint8_t* pixels) {
    const FormatInfo* pInfo = FindFormat(code);
    // Formats outside the table are left unstamped.
    if (pInfo == nullptr) return;
    const size_t nStep = BytesPerSample(pInfo->m_nBits);
    // 10- and 12-bit samples are reduced by dropping their low 2 or 4 bits; 16-bit ones by keeping bits 0..7.
    const int nShift = (pInfo->m_nBits == 10 || pInfo->m_nBits == 12) ? pInfo->m_nBits - K_BITS_PER_BYTE : 0;
    // A picture of fewer than four pixels gets only the low bytes of the number.
    const uint64_t nPixels = std::min<uint64_t>(K_STAMP_PIXELS, static_cast<uint64_t>(width) * height);
    uint8_t* pOut = pixels;
    for (uint64_t i = 0; i < nPixels; ++i) {
        // Lowest byte first: frame 258 (0x102) gives 2, 1, 0, 0. Only the low 32 bits are stamped.
        const uint32_t nByte = static_cast<uint32_t>((frameNumber >> (K_BITS_PER_BYTE * i)) & 0xFF);
        for (int c = 0; c < pInfo->m_nChannels; ++c) {
            // Every channel of a pixel carries the same byte. At 12 bits it is shifted left by 4,
            // so dropping the low bits gives it back.
            PutValue(pOut, pInfo->m_nBits, nByte << nShift);
            pOut += nStep;
        }
    }
}

}  // namespace OrvaneEmu
