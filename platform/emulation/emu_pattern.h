// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bench's test pattern: how each pixel format lays out its samples, the sensor's picture cut to the
// frame's region and brightened as exposure and gain say, rendered into a frame buffer once per such view,
// and the frame number stamped into its first pixels on every lend.

#include <cstddef>
#include <cstdint>
#include <string>

namespace OrvaneEmu {

// The colour filter of a Bayer format, named by its top-left 2 x 2 cell read row by row.
enum class E_Mosaic { NONE, RG, GR, GB, BG };

struct FormatInfo {
    uint32_t m_nCode;
    const char* m_pName;  // the feature's symbol, e.g. "BayerRG8"
    int m_nChannels;      // samples per pixel: 1, or 3 for RGB8 and BGR8
    int m_nBits;          // significant bits per sample; more than 8 means 2 bytes, little-endian
    E_Mosaic m_eMosaic;
    bool m_bBgr;  // samples stored blue first
};

// nullptr for a code or name outside the bench's table.
const FormatInfo* FindFormat(uint32_t code);
const FormatInfo* FindFormat(const std::string& name);

// The feature symbol of a format: its name, or its code in hex for a format outside the table.
std::string FormatName(uint32_t code);

// Bytes of a width x height frame; formats outside the table take the size from the code's bits-per-pixel
// field, rounded up to whole bytes.
size_t FrameBytes(uint32_t code, uint32_t width, uint32_t height);

// What a frame shows of the sensor's picture: the region m_nWidth x m_nHeight at the offsets, every sample
// times m_dBrightness, saturating at the format's largest sample.
struct PatternView {
    uint32_t m_nSensorWidth = 0;
    uint32_t m_nSensorHeight = 0;
    uint32_t m_nOffsetX = 0;
    uint32_t m_nOffsetY = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    double m_dBrightness = 1.0;

    bool operator==(const PatternView& other) const;
};

// Writes the view's m_nWidth x m_nHeight pixels; the frame number is left to StampFrameNumber. A format
// outside the bench's table gets a ramp of bytes, cut but not brightened: its samples are unknown.
void RenderPattern(uint32_t code, const PatternView& view, uint8_t* pixels);

// Writes the 4 bytes of frameNumber (LSB first) into pixels 0..3 in memory order (all channels), scaled so
// that they read back after reduction to 8 bits. Frames narrower than 4 pixels continue on the next row.
void StampFrameNumber(uint32_t code, uint32_t width, uint32_t height, uint64_t frameNumber, uint8_t* pixels);

}  // namespace OrvaneEmu
