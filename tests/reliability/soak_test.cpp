// SPDX-License-Identifier: Apache-2.0
// The soak: connect, grab and disconnect cycles over all nine slots with MVS, Galaxy and simulated cameras
// taking turns in each slot. Afterwards no frame buffer is lent, no camera open, and the resident size has
// not grown. ORVANE_SOAK_CYCLES sets the number of cycles (default below); the figures are printed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "halcon_image.h"
#include "orvane_ctrl_frame_grabber.h"
#include "resident_memory.h"
#include "stdout_capture.h"

namespace {

using OrvaneEmu::E_Sdk;
using OrvaneEmu::E_Transport;

constexpr int DEFAULT_CYCLES = 5000;        // 180000 frames in a few seconds
constexpr int WARM_UP_CYCLES = 10;          // allocator and library caches settle within these
constexpr int FRAMES_PER_CAMERA = 6;        // per cycle, both image kinds and both requests
constexpr int RELEASE_EVERY = 50;           // cycles between two releases of the controller instance
constexpr long MAX_GROWTH_BYTES = 1 << 20;  // resident growth allowed from warm-up to the end
constexpr int32_t SLOTS = 9;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ADDRESS_SANITIZER = true;  // its quarantine holds freed memory: sizes say nothing
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

struct SoakCamera {
    std::string serial;
    int32_t type;
};

// Six emulated cameras of both SDKs and both transports, mono and colour, and three simulated ones.
std::vector<SoakCamera> AddSoakCameras() {
    const std::vector<OrvaneEmu::DeviceConfig> configs = {
        BenchCamera(E_Sdk::MVS, "SOAK-MVS-1", OrvaneEmu::PIXEL_MONO8, {SMALL_WIDTH, SMALL_HEIGHT},
                    E_Transport::GIGE),
        BenchCamera(E_Sdk::MVS, "SOAK-MVS-2", OrvaneEmu::PIXEL_RGB8),
        BenchCamera(E_Sdk::MVS, "SOAK-MVS-3", OrvaneEmu::PIXEL_MONO8),
        BenchCamera(E_Sdk::GALAXY, "SOAK-GX-1", OrvaneEmu::PIXEL_MONO8, {SMALL_WIDTH, SMALL_HEIGHT},
                    E_Transport::GIGE),
        BenchCamera(E_Sdk::GALAXY, "SOAK-GX-2", OrvaneEmu::PIXEL_MONO12, {SMALL_WIDTH, SMALL_HEIGHT},
                    E_Transport::GIGE),
        BenchCamera(E_Sdk::GALAXY, "SOAK-GX-3", OrvaneEmu::PIXEL_BAYER_RG8),
    };
    std::vector<SoakCamera> cameras;
    for (const OrvaneEmu::DeviceConfig& config : configs) {
        OrvaneEmu::AddDevice(config);
        cameras.push_back({config.m_strSerial, config.m_eSdk == E_Sdk::MVS ? TYPE_MVS : TYPE_GALAXY});
    }
    for (const char* serial : {"SOAK-SIM-1", "SOAK-SIM-2", "SOAK-SIM-3"}) {
        cameras.push_back({serial, TYPE_SIMULATED});
    }
    return cameras;
}

int Cycles() {
    const char* text = std::getenv("ORVANE_SOAK_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : DEFAULT_CYCLES;
    return cycles > WARM_UP_CYCLES ? cycles : WARM_UP_CYCLES + 1;
}

class SoakTest : public GrabberTest {
  protected:
    // Takes the cycle's frames from the camera in the slot; answers how many arrived.
    int grab(int32_t slot, int32_t type) {
        const cv::Size size(SMALL_WIDTH, SMALL_HEIGHT);
        int frames = 0;
        for (int i = 0; i < FRAMES_PER_CAMERA; ++i) {
            const bool takeSingle = i % 3 == 2;
            // An MVS takeSingleImage delivers the next frame; the Galaxy one triggers it itself.
            if (!takeSingle || type != TYPE_GALAXY) {
                EXPECT_EQ(m_pGrabber->softTriggerOnce(slot), 0);
            }
            cv::Mat mat;
            HalconCpp::HObject object;
            int32_t result = 0;
            const bool matrix = i % 2 == 0;
            {
                StdoutCapture quiet;  // the image requests log every call
                if (matrix) {
                    result = takeSingle ? m_pGrabber->takeSingleImage(slot, mat)
                                        : m_pGrabber->getOneImage(slot, mat);
                } else {
                    result = takeSingle ? m_pGrabber->takeSingleImage(slot, object)
                                        : m_pGrabber->getOneImage(slot, object);
                }
            }
            EXPECT_EQ(result, 0) << "slot " << slot << ", frame " << i;
            if (type == TYPE_SIMULATED) {
                continue;  // the simulated camera leaves images as they are
            }
            if (matrix) {
                EXPECT_EQ(mat.size(), size);
            } else {
                EXPECT_EQ(SizeOf(object), size);
            }
            ++frames;
        }
        return frames;
    }
};

TEST_F(SoakTest, CyclesOverAllSlotsLeaveNoBufferNoOpenCameraAndFlatMemory) {
    const std::vector<SoakCamera> cameras = AddSoakCameras();
    ASSERT_EQ(cameras.size(), static_cast<size_t>(SLOTS));
    const int cycles = Cycles();
    long frames = 0;
    long residentAfterWarmUp = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Each cycle moves every camera one slot on, so that each slot sees every camera in turn.
        for (int32_t slot = 0; slot < SLOTS; ++slot) {
            const SoakCamera& camera = cameras[(slot + cycle) % SLOTS];
            std::string sn = camera.serial;
            int32_t connected = 0;
            {
                StdoutCapture quiet;  // the RGB8-only camera warns that it refuses Mono8
                connected = m_pGrabber->connectCam(slot, sn, camera.type);
            }
            ASSERT_EQ(connected, 0) << camera.serial << " into slot " << slot;
            m_pGrabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
            ASSERT_EQ(m_pGrabber->startGrabbing(slot), 0);
        }
        for (int32_t slot = 0; slot < SLOTS; ++slot) {
            frames += grab(slot, cameras[(slot + cycle) % SLOTS].type);
        }
        for (int32_t slot = 0; slot < SLOTS; slot += 2) {
            EXPECT_EQ(m_pGrabber->stopGrabbing(slot), 0);  // the other half is stopped by disconnecting
        }
        if (cycle % RELEASE_EVERY == RELEASE_EVERY - 1) {
            CtrlFrameGrabber::releaseInstance();
            m_pGrabber = CtrlFrameGrabber::getInstance();
        } else if (cycle % 2 == 0) {
            EXPECT_EQ(m_pGrabber->disconnectALL(), 0);
        } else {
            for (int32_t slot = SLOTS - 1; slot >= 0; --slot) {
                EXPECT_EQ(m_pGrabber->disconnectCam(slot), 0);
            }
        }
        ASSERT_EQ(OrvaneEmu::LentBuffers(), 0u);
        ASSERT_EQ(OrvaneEmu::OpenDevices(), 0u);
        OrvaneEmu::ClearJournal();  // the bench's record of calls is no part of the library's memory
        if (cycle == WARM_UP_CYCLES - 1) {
            residentAfterWarmUp = ResidentBytes();
        }
    }
    const long residentAtEnd = ResidentBytes();
    RecordProperty("cycles", cycles);
    RecordProperty("frames", static_cast<int>(frames));
    RecordProperty("resident_after_warm_up", static_cast<int>(residentAfterWarmUp));
    RecordProperty("resident_at_end", static_cast<int>(residentAtEnd));
    std::printf("soak: %d cycles, %ld frames, resident %ld KiB after %d cycles, %ld KiB at the end\n", cycles,
                frames, residentAfterWarmUp / 1024, WARM_UP_CYCLES, residentAtEnd / 1024);
    if (!UNDER_ADDRESS_SANITIZER) {
        EXPECT_LE(residentAtEnd - residentAfterWarmUp, MAX_GROWTH_BYTES);
    }
}

}  // namespace
