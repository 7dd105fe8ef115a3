// SPDX-License-Identifier: Apache-2.0
#pragma once
// The library's one way from a captured image, as its camera or file describes it (PFNC pixel format, size,
// row padding, bytes), to the host's matrix or HALCON image at one byte per sample or at the camera's own
// depth. Every adapter hands its frames here; each maps the answer onto its own result codes and lines.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "orvane_module_api.h"

// PFNC pixel-format codes the conversions know by name; bits 16 to 23 of each are its bits per pixel.
constexpr uint32_t PFNC_MONO8 = 0x01080001;
constexpr uint32_t PFNC_MONO10 = 0x01100003;
constexpr uint32_t PFNC_MONO10_PACKED = 0x010C0004;  // GigE Vision "Packed": two samples in three bytes
constexpr uint32_t PFNC_MONO12 = 0x01100005;
constexpr uint32_t PFNC_MONO12_PACKED = 0x010C0006;
constexpr uint32_t PFNC_MONO14 = 0x01100025;
constexpr uint32_t PFNC_MONO16 = 0x01100007;
constexpr uint32_t PFNC_MONO10P = 0x010A0046;  // PFNC "p": a bit stream, least significant bit first
constexpr uint32_t PFNC_MONO12P = 0x010C0047;
constexpr uint32_t PFNC_BAYER_GR8 = 0x01080008;
constexpr uint32_t PFNC_BAYER_RG8 = 0x01080009;
constexpr uint32_t PFNC_BAYER_GB8 = 0x0108000A;
constexpr uint32_t PFNC_BAYER_BG8 = 0x0108000B;
constexpr uint32_t PFNC_BAYER_GR10 = 0x0110000C;
constexpr uint32_t PFNC_BAYER_RG10 = 0x0110000D;
constexpr uint32_t PFNC_BAYER_GB10 = 0x0110000E;
constexpr uint32_t PFNC_BAYER_BG10 = 0x0110000F;
constexpr uint32_t PFNC_BAYER_GR12 = 0x01100010;
constexpr uint32_t PFNC_BAYER_RG12 = 0x01100011;
constexpr uint32_t PFNC_BAYER_GB12 = 0x01100012;
constexpr uint32_t PFNC_BAYER_BG12 = 0x01100013;
constexpr uint32_t PFNC_BAYER_GR10_PACKED = 0x010C0026;
constexpr uint32_t PFNC_BAYER_RG10_PACKED = 0x010C0027;
constexpr uint32_t PFNC_BAYER_GB10_PACKED = 0x010C0028;
constexpr uint32_t PFNC_BAYER_BG10_PACKED = 0x010C0029;
constexpr uint32_t PFNC_BAYER_GR12_PACKED = 0x010C002A;
constexpr uint32_t PFNC_BAYER_RG12_PACKED = 0x010C002B;
constexpr uint32_t PFNC_BAYER_GB12_PACKED = 0x010C002C;
constexpr uint32_t PFNC_BAYER_BG12_PACKED = 0x010C002D;
constexpr uint32_t PFNC_BAYER_BG10P = 0x010A0052;
constexpr uint32_t PFNC_BAYER_GB10P = 0x010A0054;
constexpr uint32_t PFNC_BAYER_GR10P = 0x010A0056;
constexpr uint32_t PFNC_BAYER_RG10P = 0x010A0058;
constexpr uint32_t PFNC_BAYER_BG12P = 0x010C0053;
constexpr uint32_t PFNC_BAYER_GB12P = 0x010C0055;
constexpr uint32_t PFNC_BAYER_GR12P = 0x010C0057;
constexpr uint32_t PFNC_BAYER_RG12P = 0x010C0059;
constexpr uint32_t PFNC_RGB8 = 0x02180014;
constexpr uint32_t PFNC_BGR8 = 0x02180015;
constexpr uint32_t PFNC_RGBA8 = 0x02200016;  // PFNC RGBa8: the fourth byte is alpha, dropped
constexpr uint32_t PFNC_BGRA8 = 0x02200017;
constexpr uint32_t PFNC_RGB16 = 0x02300033;  // little-endian 16-bit samples
constexpr uint32_t PFNC_BGR16 = 0x0230004B;
constexpr uint32_t PFNC_RGBA16 = 0x02400064;
constexpr uint32_t PFNC_BGRA16 = 0x02400051;
constexpr uint32_t PFNC_YUV422_8_UYVY = 0x0210001F;
constexpr uint32_t PFNC_YUV422_8 = 0x02100032;  // YUYV

// One captured image as its source describes it. Rows of whole bytes are each followed by m_nRowPadding
// bytes; packed rows that end inside a byte run on as one stream of samples and take no padding.
struct FrameImage {
    uint32_t m_nPixelFormat;  // PFNC
    int m_nWidth;
    int m_nHeight;
    int m_nRowPadding;
    const void* m_pData;
    size_t m_nSize;             // bytes at m_pData
    int m_nSignificantBits{0};  // 16-bit containers: the low bits that carry the picture; 0: the format's
};

// What a conversion made of an image; every answer but OK leaves the host's image untouched.
enum class E_FrameConversion {
    OK,
    UNSUPPORTED_FORMAT,  // a pixel format not converted, or a size its layout cannot have
    INCOMPLETE,          // no pixels, or fewer bytes than size, format and padding need
};

// The order of a colour matrix's three bytes: OpenCV's blue first, or red first for hosts of a camera type
// that hands its colours out so.
enum class E_ColourOrder { BLUE_FIRST, RED_FIRST };

// The samples a conversion delivers: one byte each, or, for formats of 10 to 16 bits, the camera's own
// samples unshifted in 16 bits (CV_16UC1 / CV_16UC3, HALCON "uint2"). 8-bit formats come as they are
// either way.
enum class E_SampleDepth { EIGHT_BIT, NATIVE };

namespace OrvaneCore {

// Fills the host's matrix, 8-bit grey (CV_8UC1) or colour (CV_8UC3; Bayer demosaiced, YUV converted, alpha
// dropped), or their 16-bit forms at the native depth, with the one copy of the frame: into the matrix's
// own buffer when it alone owns one of that shape, else into a recycled one, which the matrix takes once it
// is written.
ORVANE_MODULE_API E_FrameConversion ConvertFrame(const FrameImage& frame, cv::Mat& image,
                                                 E_ColourOrder order = E_ColourOrder::BLUE_FIRST,
                                                 E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);
// Fills the host's HALCON image, one byte plane or red, green and blue planes ("uint2" planes at the native
// depth). HALCON copies the pixels; frames it cannot take as they lie go through scratch first.
ORVANE_MODULE_API E_FrameConversion ConvertFrame(const FrameImage& frame, HalconCpp::HObject& image,
                                                 std::vector<uint8_t>& scratch,
                                                 E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);
// The significant bits of each sample a frame is delivered with at that depth: 8, or 10 to 16 at the
// native depth (the format's bits, or the frame's m_nSignificantBits in a 16-bit container, read as 10 to
// 16); 0 for a format not converted.
ORVANE_MODULE_API int DeliveredSignificantBits(const FrameImage& frame, E_SampleDepth depth);

// The channels a frame of the pixel format is delivered with: 1, 3, or 0 for a format not converted.
ORVANE_MODULE_API int ConvertedChannels(uint32_t pixelFormat);

}  // namespace OrvaneCore
