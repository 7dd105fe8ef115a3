// SPDX-License-Identifier: Apache-2.0
#include "emu_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "emu_bench.h"

namespace OrvaneEmu {

namespace {

constexpr int FULL_SCALE_BITS = 16;      // the scene is computed in 16 bits and shifted to the format's depth
constexpr uint32_t FULL_SCALE = 0xFFFF;  // white in the 16-bit scene
constexpr int BAR_COUNT = 8;             // colour bars across the colour scene
constexpr uint32_t BAR_ROWS_NUM = 3;     // the bars fill the top 3/4 of the picture ...
constexpr uint32_t BAR_ROWS_DEN = 4;     // ... and a grey ramp the rest
constexpr uint32_t DIMMEST_BAR = 0x4000;     // bars fade from white to a quarter towards their bottom
constexpr int MONO_BAR_COUNT = 4;            // bars over the mono gradient
constexpr uint32_t MONO_BAR_WIDTH_DIV = 32;  // a mono bar is 1/32 of the width
constexpr int STAMP_PIXELS = 4;              // one byte of the frame number per pixel
constexpr int BITS_PER_BYTE = 8;
constexpr uint32_t PFNC_BITS_SHIFT = 16;  // bits 16..23 of a pixel-format code give bits per pixel
constexpr uint32_t PFNC_BITS_MASK = 0xFF;

// Red, green, blue, cyan, magenta, yellow, white, black: which of R, G, B each bar lights.
constexpr bool BAR_LIGHTS[BAR_COUNT][3] = {{true, false, false}, {false, true, false}, {false, false, true},
                                           {false, true, true},  {true, false, true},  {true, true, false},
                                           {true, true, true},   {false, false, false}};

constexpr FormatInfo FORMATS[] = {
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
    const bool oddRow = (y & 1U) != 0;
    const bool oddCol = (x & 1U) != 0;
    const bool green = oddRow != oddCol;
    switch (mosaic) {
        case E_Mosaic::RG:
            return green ? CHANNEL_G : (oddRow ? CHANNEL_B : CHANNEL_R);
        case E_Mosaic::BG:
            return green ? CHANNEL_G : (oddRow ? CHANNEL_R : CHANNEL_B);
        case E_Mosaic::GR:
            return green ? (oddRow ? CHANNEL_B : CHANNEL_R) : CHANNEL_G;
        case E_Mosaic::GB:
            return green ? (oddRow ? CHANNEL_R : CHANNEL_B) : CHANNEL_G;
        case E_Mosaic::NONE:
            break;
    }
    return CHANNEL_G;
}

size_t BytesPerSample(int bits) { return bits > BITS_PER_BYTE ? 2 : 1; }

void PutValue(uint8_t* sample, int bits, uint32_t value) {
    sample[0] = static_cast<uint8_t>(value & 0xFF);
    if (bits > BITS_PER_BYTE) sample[1] = static_cast<uint8_t>((value >> BITS_PER_BYTE) & 0xFF);
}

// The scene's sample at the format's depth, brightened and held to the format's largest sample.
void PutScene(uint8_t* sample, int bits, uint32_t scene16, double brightness) {
    const double largest = static_cast<double>((1U << bits) - 1);
    const double value =
        std::floor(static_cast<double>(scene16 >> (FULL_SCALE_BITS - bits)) * brightness + 0.5);
    PutValue(sample, bits, static_cast<uint32_t>(std::min(value, largest)));
}

// The colour scene at one pixel, 16 bits per channel.
void ColourScene(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t rgb[3]) {
    const uint32_t barRows = height * BAR_ROWS_NUM / BAR_ROWS_DEN;
    if (y < barRows) {
        const int bar = static_cast<int>(static_cast<uint64_t>(x) * BAR_COUNT / width);
        const uint32_t level = FULL_SCALE - (FULL_SCALE - DIMMEST_BAR) * y / barRows;
        for (int c = 0; c < 3; ++c) rgb[c] = BAR_LIGHTS[bar][c] ? level : 0;
        return;
    }
    const uint32_t grey = width > 1 ? FULL_SCALE * x / (width - 1) : 0;
    for (int c = 0; c < 3; ++c) rgb[c] = grey;
}

uint32_t MonoScene(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    const uint32_t barWidth = std::max<uint32_t>(1, width / MONO_BAR_WIDTH_DIV);
    for (int k = 0; k < MONO_BAR_COUNT; ++k) {
        const uint32_t centre =
            static_cast<uint32_t>(static_cast<uint64_t>(width) * (k + 1) / (MONO_BAR_COUNT + 1));
        if (x + barWidth / 2 >= centre && x < centre + (barWidth + 1) / 2)
            return (k % 2 == 0) ? FULL_SCALE : 0;
    }
    const uint64_t span = static_cast<uint64_t>(width) + height - 2;
    return span > 0 ? static_cast<uint32_t>(FULL_SCALE * (static_cast<uint64_t>(x) + y) / span) : 0;
}

void RenderUnknown(uint32_t code, const PatternView& view, uint8_t* pixels) {
    const size_t pixelBytes = FrameBytes(code, 1, 1);
    for (uint32_t y = view.m_nOffsetY; y < view.m_nOffsetY + view.m_nHeight; ++y) {
        for (uint32_t x = view.m_nOffsetX; x < view.m_nOffsetX + view.m_nWidth; ++x) {
            for (size_t b = 0; b < pixelBytes; ++b) *pixels++ = static_cast<uint8_t>((x + y) & 0xFF);
        }
    }
}

}  // namespace

const FormatInfo* FindFormat(uint32_t code) {
    for (const FormatInfo& info : FORMATS) {
        if (info.m_nCode == code) return &info;
    }
    return nullptr;
}

const FormatInfo* FindFormat(const std::string& name) {
    for (const FormatInfo& info : FORMATS) {
        if (name == info.m_pName) return &info;
    }
    return nullptr;
}

std::string FormatName(uint32_t code) {
    if (const FormatInfo* info = FindFormat(code)) return info->m_pName;
    char text[sizeof("0x12345678")];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
    return text;
}

size_t FrameBytes(uint32_t code, uint32_t width, uint32_t height) {
    const size_t pixels = static_cast<size_t>(width) * height;
    if (const FormatInfo* info = FindFormat(code)) {
        return pixels * static_cast<size_t>(info->m_nChannels) * BytesPerSample(info->m_nBits);
    }
    const size_t bits = (code >> PFNC_BITS_SHIFT) & PFNC_BITS_MASK;
    return pixels * std::max<size_t>(1, (bits + BITS_PER_BYTE - 1) / BITS_PER_BYTE);
}

bool PatternView::operator==(const PatternView& other) const {
    // Brightness is compared exactly, so the slightest change makes two views differ.
    return m_nSensorWidth == other.m_nSensorWidth && m_nSensorHeight == other.m_nSensorHeight &&
           m_nOffsetX == other.m_nOffsetX && m_nOffsetY == other.m_nOffsetY && m_nWidth == other.m_nWidth &&
           m_nHeight == other.m_nHeight && m_dBrightness == other.m_dBrightness;
}

void RenderPattern(uint32_t code, const PatternView& view, uint8_t* pixels) {
    const FormatInfo* info = FindFormat(code);
    if (info == nullptr) {
        RenderUnknown(code, view, pixels);
        return;
    }
    const int bits = info->m_nBits;
    const size_t step = BytesPerSample(bits);
    const uint32_t width = view.m_nSensorWidth;
    const uint32_t height = view.m_nSensorHeight;
    const double brightness = view.m_dBrightness;
    uint8_t* out = pixels;
    uint32_t rgb[3];
    for (uint32_t y = view.m_nOffsetY; y < view.m_nOffsetY + view.m_nHeight; ++y) {
        for (uint32_t x = view.m_nOffsetX; x < view.m_nOffsetX + view.m_nWidth; ++x) {
            if (info->m_nChannels == 3) {
                ColourScene(x, y, width, height, rgb);
                const int first = info->m_bBgr ? CHANNEL_B : CHANNEL_R;
                PutScene(out, bits, rgb[first], brightness);
                PutScene(out + step, bits, rgb[CHANNEL_G], brightness);
                PutScene(out + 2 * step, bits, rgb[CHANNEL_B - first], brightness);
                out += 3 * step;
            } else if (info->m_eMosaic != E_Mosaic::NONE) {
                ColourScene(x, y, width, height, rgb);
                PutScene(out, bits, rgb[SiteChannel(info->m_eMosaic, x, y)], brightness);
                out += step;
            } else {
                PutScene(out, bits, MonoScene(x, y, width, height), brightness);
                out += step;
            }
        }
    }
}

void StampFrameNumber(uint32_t code, uint32_t width, uint32_t height, uint64_t frameNumber, uint8_t* pixels) {
    const FormatInfo* info = FindFormat(code);
    if (info == nullptr) return;
    const size_t step = BytesPerSample(info->m_nBits);
    // 10- and 12-bit samples are reduced by dropping their low 2 or 4 bits; 16-bit ones by keeping bits 0..7.
    const int shift = (info->m_nBits == 10 || info->m_nBits == 12) ? info->m_nBits - BITS_PER_BYTE : 0;
    const uint64_t stampPixels = std::min<uint64_t>(STAMP_PIXELS, static_cast<uint64_t>(width) * height);
    uint8_t* out = pixels;
    for (uint64_t i = 0; i < stampPixels; ++i) {
        const uint32_t byte = static_cast<uint32_t>((frameNumber >> (BITS_PER_BYTE * i)) & 0xFF);
        for (int c = 0; c < info->m_nChannels; ++c) {
            PutValue(out, info->m_nBits, byte << shift);
            out += step;
        }
    }
}

}  // namespace OrvaneEmu
