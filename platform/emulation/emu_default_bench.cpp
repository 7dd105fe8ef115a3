// SPDX-License-Identifier: Apache-2.0
// The cameras present when no test has configured its own: one row per camera.

#include <vector>

#include "emu_device_table.h"

namespace OrvaneEmu {

namespace {

constexpr uint32_t LARGE_WIDTH = 2448;
constexpr uint32_t LARGE_HEIGHT = 2048;
constexpr uint32_t SMALL_WIDTH = 1920;
constexpr uint32_t SMALL_HEIGHT = 1200;
constexpr int64_t JUMBO_PACKET = 8164;  // what the default GigE cameras find optimal

// Rows are filled by position, so a new or moved field must be matched in every row. The power-up
// format has to be listed among the offered formats too, because Camera expects that of its
// configuration.
struct DefaultCamera {
    E_Sdk m_eSdk;
    const char* m_pSerial;
    E_Transport m_eTransport;
    uint32_t m_nWidth;
    uint32_t m_nHeight;
    std::vector<uint32_t> m_vecFormats;
    uint32_t m_nFormat;  // at power-up
    bool m_bColorFilter;
};

const DefaultCamera DEFAULT_CAMERAS[] = {
    {E_Sdk::MVS,
     "MVS-EMU-GIGE-001",
     E_Transport::GIGE,
     LARGE_WIDTH,
     LARGE_HEIGHT,
     {PIXEL_MONO8},
     PIXEL_MONO8,
     false},
    {E_Sdk::MVS,
     "MVS-EMU-USB-0002",
     E_Transport::USB,
     SMALL_WIDTH,
     SMALL_HEIGHT,
     {PIXEL_RGB8},
     PIXEL_RGB8,
     false},
    {E_Sdk::GALAXY,
     "GX-EMU-MONO-0001",
     E_Transport::GIGE,
     LARGE_WIDTH,
     LARGE_HEIGHT,
     {PIXEL_MONO8, PIXEL_MONO10, PIXEL_MONO12},
     PIXEL_MONO12,
     false},
    {E_Sdk::GALAXY,
     "GX-EMU-COLOR-0002",
     E_Transport::USB,
     SMALL_WIDTH,
     SMALL_HEIGHT,
     {PIXEL_BAYER_RG8, PIXEL_BAYER_RG12},
     PIXEL_BAYER_RG8,
     true},
};

}  // namespace

std::vector<DeviceConfig> DefaultDevices() {
    std::vector<DeviceConfig> devices;
    for (const DefaultCamera& camera : DEFAULT_CAMERAS) {
        DeviceConfig config;
        config.m_eSdk = camera.m_eSdk;
        config.m_strSerial = camera.m_pSerial;
        config.m_eTransport = camera.m_eTransport;
        config.m_nWidth = camera.m_nWidth;
        config.m_nHeight = camera.m_nHeight;
        config.m_vecPixelFormats = camera.m_vecFormats;
        config.m_nPixelFormat = camera.m_nFormat;
        if (camera.m_eTransport == E_Transport::GIGE) config.m_nOptimalPacketSize = JUMBO_PACKET;
        config.m_bColorFilter = camera.m_bColorFilter;
        devices.push_back(config);
    }
    return devices;
}

}  // namespace OrvaneEmu
