// SPDX-License-Identifier: Apache-2.0
#pragma once
// Emulated cameras for the tests: an SDK, a serial, a pixel format, a frame size and a transport make a
// camera; everything else keeps the bench's defaults. USB is the default transport, so that no packet-size
// step joins the calls a test looks at, and a Galaxy camera with a Bayer format is a colour camera.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "emu_bench.h"

constexpr uint32_t SMALL_WIDTH = 32;            // frames small enough that thousands of them take no time
constexpr uint32_t SMALL_HEIGHT = 24;           // their rows
constexpr uint32_t BITS_PER_PIXEL_SHIFT = 16;   // where a pixel-format code keeps its bits per pixel
constexpr uint32_t BITS_PER_PIXEL_MASK = 0xFF;  // and how wide that field is
constexpr uint32_t BITS_PER_BYTE = 8;

inline bool IsBayer(uint32_t format) {
    for (uint32_t bayer :
         {OrvaneEmu::PIXEL_BAYER_GR8, OrvaneEmu::PIXEL_BAYER_RG8, OrvaneEmu::PIXEL_BAYER_GB8,
          OrvaneEmu::PIXEL_BAYER_BG8, OrvaneEmu::PIXEL_BAYER_GR10, OrvaneEmu::PIXEL_BAYER_RG10,
          OrvaneEmu::PIXEL_BAYER_GB10, OrvaneEmu::PIXEL_BAYER_BG10, OrvaneEmu::PIXEL_BAYER_GR12,
          OrvaneEmu::PIXEL_BAYER_RG12, OrvaneEmu::PIXEL_BAYER_GB12, OrvaneEmu::PIXEL_BAYER_BG12}) {
        if (format == bayer) {
            return true;
        }
    }
    return false;
}

inline OrvaneEmu::DeviceConfig BenchCamera(OrvaneEmu::E_Sdk sdk, const std::string& serial,
                                           uint32_t format = OrvaneEmu::PIXEL_MONO8,
                                           cv::Size size = {SMALL_WIDTH, SMALL_HEIGHT},
                                           OrvaneEmu::E_Transport transport = OrvaneEmu::E_Transport::USB) {
    OrvaneEmu::DeviceConfig config;
    config.m_eSdk = sdk;
    config.m_strSerial = serial;
    config.m_eTransport = transport;
    config.m_nWidth = static_cast<uint32_t>(size.width);
    config.m_nHeight = static_cast<uint32_t>(size.height);
    config.m_nPixelFormat = format;
    config.m_vecPixelFormats = {format};
    config.m_bColorFilter = sdk == OrvaneEmu::E_Sdk::GALAXY && IsBayer(format);
    return config;
}

// The camera, added to the bench.
inline OrvaneEmu::DeviceConfig AddBenchCamera(
    OrvaneEmu::E_Sdk sdk, const std::string& serial, uint32_t format = OrvaneEmu::PIXEL_MONO8,
    cv::Size size = {SMALL_WIDTH, SMALL_HEIGHT},
    OrvaneEmu::E_Transport transport = OrvaneEmu::E_Transport::USB) {
    const OrvaneEmu::DeviceConfig config = BenchCamera(sdk, serial, format, size, transport);
    OrvaneEmu::AddDevice(config);
    return config;
}

// ---- Frames a test builds ----

inline uint32_t BitsPerPixel(uint32_t format) {
    return (format >> BITS_PER_PIXEL_SHIFT) & BITS_PER_PIXEL_MASK;
}

// Bytes of a frame as its pixel-format code gives them, rounded up to whole bytes.
inline size_t FrameBytes(uint32_t format, uint32_t width, uint32_t height) {
    const uint64_t bits = static_cast<uint64_t>(BitsPerPixel(format)) * width * height;
    return static_cast<size_t>((bits + BITS_PER_BYTE - 1) / BITS_PER_BYTE);
}

// Samples of more than 8 bits travel in two bytes, low byte first.
inline std::vector<uint8_t> LittleEndian(const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> bytes;
    for (uint16_t sample : samples) {
        bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<uint8_t>(sample >> BITS_PER_BYTE));
    }
    return bytes;
}

// A matrix's bytes, row after row.
inline std::vector<uint8_t> Bytes(const cv::Mat& image) {
    return std::vector<uint8_t>(image.datastart, image.dataend);
}
