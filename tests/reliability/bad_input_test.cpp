// SPDX-License-Identifier: Apache-2.0
// Bad input through the exported interface, with MVS and Galaxy cameras connected beside it: slot indices
// outside 0 to 8 for every operation, unknown camera types, trigger values outside their enumerations,
// awkward serial numbers, and frames that neither adapter expects. Each gets its documented answer, touches
// no camera it was not meant for, and loses nothing: no buffer stays lent, no failed image is touched.

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "halcon_image.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

namespace {

using OrvaneEmu::E_Sdk;
using OrvaneEmu::E_Transport;

constexpr int32_t MVS_SLOT = 0;     // beside index -1
constexpr int32_t GALAXY_SLOT = 8;  // beside index 9
constexpr int32_t COLOUR_SLOT = 4;
constexpr int64_t MVS_UNSUPPORTED = static_cast<int32_t>(MV_E_SUPPORT);  // frame of a type not converted
constexpr int64_t MVS_NO_DATA = static_cast<int32_t>(MV_E_NODATA);       // frame without pixels
constexpr size_t LONG_SERIAL = 5000;         // far beyond every serial buffer and the 4096-byte log line
constexpr size_t LOG_LINE_LIMIT = 4096 + 8;  // the log's line buffer and its level tag

const std::string MVS_SN = "REL-MVS-MONO";
const std::string GALAXY_SN = "REL-GX-MONO";
const std::string COLOUR_SN = "REL-GX-COLOUR";

std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> pattern(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        pattern[i] = static_cast<uint8_t>(3 * i + 1);
    }
    return pattern;
}

// An MVS camera in slot 0, a Galaxy monochrome camera in slot 8 and a Galaxy colour camera in slot 4, all
// started on the software trigger; the journal is cleared once they are.
class BadInputTest : public GrabberTest {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        OrvaneEmu::AddDevice(BenchCamera(E_Sdk::MVS, MVS_SN, OrvaneEmu::PIXEL_MONO8));
        OrvaneEmu::AddDevice(BenchCamera(E_Sdk::GALAXY, GALAXY_SN, OrvaneEmu::PIXEL_MONO8));
        OrvaneEmu::AddDevice(BenchCamera(E_Sdk::GALAXY, COLOUR_SN, OrvaneEmu::PIXEL_BAYER_RG8));
        for (const auto& [slot, serial, type] : m_vecCameras) {
            std::string sn = serial;
            ASSERT_EQ(m_pGrabber->connectCam(slot, sn, type), 0);
            m_pGrabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
            ASSERT_EQ(m_pGrabber->startGrabbing(slot), 0);
        }
        OrvaneEmu::ClearJournal();
    }

    // Every connected camera still answers a software trigger with a frame.
    void expectCamerasStillDeliver() {
        for (const auto& [slot, serial, type] : m_vecCameras) {
            SCOPED_TRACE(serial);
            ASSERT_EQ(m_pGrabber->softTriggerOnce(slot), 0);
            cv::Mat image;
            EXPECT_EQ(m_pGrabber->getOneImage(slot, image), 0);
            EXPECT_EQ(image.size(), cv::Size(SMALL_WIDTH, SMALL_HEIGHT));
        }
    }

    struct Connected {
        int32_t slot;
        std::string serial;
        int32_t type;
    };
    const std::vector<Connected> m_vecCameras = {{MVS_SLOT, MVS_SN, TYPE_MVS},
                                                 {GALAXY_SLOT, GALAXY_SN, TYPE_GALAXY},
                                                 {COLOUR_SLOT, COLOUR_SN, TYPE_GALAXY}};
};

TEST_F(BadInputTest, SlotIndicesOutsideTheRangeGetTheEmptySlotAnswerAndReachNoCamera) {
    cv::Mat mat;
    HalconCpp::HObject object;
    std::string sn = MVS_SN;
    struct Operation {
        const char* name;
        std::function<int64_t(int32_t)> call;
        int64_t result;
    } const operations[] = {
        {"connectCam MVS", [&](int32_t i) { return m_pGrabber->connectCam(i, sn, TYPE_MVS); },
         SLOT_UNAVAILABLE},
        {"connectCam Galaxy", [&](int32_t i) { return m_pGrabber->connectCam(i, sn, TYPE_GALAXY); },
         SLOT_UNAVAILABLE},
        {"reConnectCam", [&](int32_t i) { return m_pGrabber->reConnectCam(i); }, 0},
        {"getType", [&](int32_t i) { return m_pGrabber->getType(i); }, 0},
        {"startGrabbing", [&](int32_t i) { return m_pGrabber->startGrabbing(i); }, 0},
        {"stopGrabbing", [&](int32_t i) { return m_pGrabber->stopGrabbing(i); }, 0},
        {"softTriggerOnce", [&](int32_t i) { return m_pGrabber->softTriggerOnce(i); }, 0},
        {"setTriggerMode",
         [&](int32_t i) {
             m_pGrabber->setTriggerMode(i, CameraAdapter::TRIGGER_MODE_OFF);
             return 0;
         },
         0},
        {"setTriggerSource",
         [&](int32_t i) {
             m_pGrabber->setTriggerSource(i, CameraAdapter::TRIGGER_SOURCE_LINE2);
             return 0;
         },
         0},
        {"getOneImage(cv::Mat)", [&](int32_t i) { return m_pGrabber->getOneImage(i, mat); },
         SLOT_UNAVAILABLE},
        {"getOneImage(HObject)", [&](int32_t i) { return m_pGrabber->getOneImage(i, object); },
         SLOT_UNAVAILABLE},
        {"takeSingleImage(cv::Mat)", [&](int32_t i) { return m_pGrabber->takeSingleImage(i, mat); },
         SLOT_UNAVAILABLE},
        {"takeSingleImage(HObject)", [&](int32_t i) { return m_pGrabber->takeSingleImage(i, object); },
         SLOT_UNAVAILABLE},
        {"clearCameraBuf",
         [&](int32_t i) {
             m_pGrabber->clearCameraBuf(i);
             return 0;
         },
         0},
        {"disconnectCam", [&](int32_t i) { return m_pGrabber->disconnectCam(i); }, 0},
    };
    for (int32_t index : {INT_MIN, -1, 9, INT_MAX}) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + " of slot " + std::to_string(index));
            mat = SentinelImage();
            object = HalconCpp::HObject();
            Outcome outcome;
            {
                StdoutCapture quiet;
                outcome = Attempt([&] { return operation.call(index); });
            }
            EXPECT_EQ(outcome, Outcome::result(operation.result));
            EXPECT_TRUE(IsSentinel(mat));
            EXPECT_FALSE(object.IsInitialized());
            EXPECT_TRUE(OrvaneEmu::JournalLines().empty()) << OrvaneEmu::JournalLines().front();
            OrvaneEmu::ClearJournal();
        }
    }
    for (const Connected& camera : m_vecCameras) {
        EXPECT_EQ(m_pGrabber->getType(camera.slot), camera.type);
        EXPECT_EQ(OrvaneEmu::FeatureValue(camera.serial, "TriggerMode"), "On");
    }
    expectCamerasStillDeliver();
}

TEST_F(BadInputTest, UnknownCameraTypesAreRefusedWithoutTouchingAnSdkAndLeaveTheSlotEmpty) {
    constexpr int32_t SLOT = 2;
    for (int32_t type : {INT_MIN, -1, 2, INT_MAX}) {
        SCOPED_TRACE(type);
        std::string sn = MVS_SN;
        Outcome outcome;
        std::string printed;
        {
            StdoutCapture out;
            outcome = Attempt([&] { return m_pGrabber->connectCam(SLOT, sn, type); });
            printed = out.text();
        }
        EXPECT_EQ(outcome, Outcome::result(UNKNOWN_TYPE));
        EXPECT_NE(printed.find("unknown camera type : " + std::to_string(type)), std::string::npos)
            << printed;
        EXPECT_EQ(m_pGrabber->getType(SLOT), 0);
        EXPECT_TRUE(OrvaneEmu::JournalLines().empty()) << OrvaneEmu::JournalLines().front();
    }
    EXPECT_FALSE(slotOccupied(SLOT));
    expectCamerasStillDeliver();
}

TEST_F(BadInputTest, TriggerValuesOutsideTheirEnumerationsChangeNothing) {
    for (const Connected& camera : m_vecCameras) {
        SCOPED_TRACE(camera.serial);
        for (int mode : {INT_MIN, -1, 2, INT_MAX}) {
            m_pGrabber->setTriggerMode(camera.slot, static_cast<CameraAdapter::E_TRIGGER_MODE>(mode));
        }
        for (int source : {INT_MIN, -1, 4, INT_MAX}) {
            m_pGrabber->setTriggerSource(camera.slot, static_cast<CameraAdapter::E_TRIGGER_SOURCE>(source));
        }
        EXPECT_TRUE(OrvaneEmu::JournalLines().empty()) << OrvaneEmu::JournalLines().front();
        EXPECT_EQ(OrvaneEmu::FeatureValue(camera.serial, "TriggerMode"), "On");
        EXPECT_EQ(OrvaneEmu::FeatureValue(camera.serial, "TriggerSource"), "Software");
    }
    std::string sn = "SIM";
    ASSERT_EQ(m_pGrabber->connectCam(1, sn, TYPE_SIMULATED), 0);
    m_pGrabber->setTriggerMode(1, static_cast<CameraAdapter::E_TRIGGER_MODE>(INT_MIN));
    m_pGrabber->setTriggerSource(1, static_cast<CameraAdapter::E_TRIGGER_SOURCE>(INT_MAX));
    expectCamerasStillDeliver();
}

// Serial numbers the host may pass: each is compared byte for byte and printed as text, one that no camera
// has gets each type's answer for an unknown serial, and so does a string with a NUL inside, which no camera
// has (the Galaxy SDK, which raises for an unknown serial, is not asked: -1).
TEST_F(BadInputTest, AwkwardSerialNumbersAreComparedAndPrintedAsPlainBytes) {
    constexpr int32_t SLOT = 3;
    const std::string highBytes = "REL-\xC3\xA9\xFF\x80-CAM";
    OrvaneEmu::AddDevice(BenchCamera(E_Sdk::MVS, highBytes, OrvaneEmu::PIXEL_MONO8));
    OrvaneEmu::AddDevice(BenchCamera(E_Sdk::GALAXY, highBytes + "-GX", OrvaneEmu::PIXEL_MONO8));
    const Outcome galaxyNotFound = Outcome::thrown(GX_STATUS_NOT_FOUND_DEVICE);
    struct Case {
        const char* name;
        std::string serial;
        int32_t type;
        Outcome outcome;
        std::string opened;  // the device that connecting opens, if any
    } const cases[] = {
        {"empty, MVS", "", TYPE_MVS, Outcome::result(MVS_NOT_FOUND), ""},
        {"empty, Galaxy", "", TYPE_GALAXY, galaxyNotFound, ""},
        {"empty, simulated", "", TYPE_SIMULATED, Outcome::result(0), ""},
        {"5000 characters, MVS", std::string(LONG_SERIAL, 'S'), TYPE_MVS, Outcome::result(MVS_NOT_FOUND), ""},
        {"5000 characters, Galaxy", std::string(LONG_SERIAL, 'S'), TYPE_GALAXY, galaxyNotFound, ""},
        {"5000 characters, simulated", std::string(LONG_SERIAL, 'S'), TYPE_SIMULATED, Outcome::result(0), ""},
        {"printf conversions, MVS", "%s%n%s%n%x", TYPE_MVS, Outcome::result(MVS_NOT_FOUND), ""},
        {"printf conversions, Galaxy", "%s%n%s%n%x", TYPE_GALAXY, galaxyNotFound, ""},
        {"printf conversions, simulated", "%s%n%s%n%x", TYPE_SIMULATED, Outcome::result(0), ""},
        {"bytes above 127, no such camera", "\xFF\xFE\x80\x81", TYPE_MVS, Outcome::result(MVS_NOT_FOUND), ""},
        {"bytes above 127, MVS", highBytes, TYPE_MVS, Outcome::result(0), highBytes},
        {"bytes above 127, Galaxy", highBytes + "-GX", TYPE_GALAXY, Outcome::result(0), highBytes + "-GX"},
        {"NUL inside, MVS", highBytes + std::string(1, '\0') + "-TAIL", TYPE_MVS,
         Outcome::result(MVS_NOT_FOUND), ""},
        {"NUL inside, Galaxy", highBytes + "-GX" + std::string(1, '\0') + "X", TYPE_GALAXY,
         Outcome::result(OrvaneResult::FAILED), ""},
        {"NUL first, MVS", std::string(1, '\0') + highBytes, TYPE_MVS, Outcome::result(MVS_NOT_FOUND), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sn = c.serial;
        const std::string before = sn;
        std::string printed;
        Outcome outcome;
        {
            StdoutCapture out;
            outcome = Attempt([&] { return m_pGrabber->connectCam(SLOT, sn, c.type); });
            printed = out.text();
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(sn, before) << "the host's string was changed";
        EXPECT_EQ(OrvaneEmu::OpenDevices(), m_vecCameras.size() + (c.opened.empty() ? 0 : 1));
        EXPECT_LE(printed.size(), LOG_LINE_LIMIT);
        if (c.outcome.m_eKind == Outcome::RESULT && c.outcome.m_nCode != 0) {
            // The serial is printed as text, up to what the line holds.
            const std::string shown = sn.c_str();
            EXPECT_NE(printed.find("sn:" + shown.substr(0, 64)), std::string::npos) << printed;
        }
        EXPECT_TRUE(slotOccupied(SLOT)) << "connected or not, the adapter stays in the slot";
        if (!c.opened.empty()) {
            ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
            EXPECT_TRUE(OrvaneEmu::IsAcquiring(c.opened));
        }
        EXPECT_EQ(m_pGrabber->disconnectCam(SLOT), 0);
        EXPECT_EQ(OrvaneEmu::OpenDevices(), m_vecCameras.size());
    }
    expectCamerasStillDeliver();
}

// Frames as the bench delivers them, to all three cameras and both image kinds. The MVS adapter converts
// every pixel format the library's conversion knows; the Galaxy adapter takes 8-bit frames as they are on a
// monochrome camera and hands the rest to the SDK's conversions, which refuse formats they do not know.
TEST_F(BadInputTest, FramesNoAdapterExpectsGetTheirDocumentedAnswerAndLoseNothing) {
    constexpr uint32_t MONO8_SIGNED = 0x01080002;   // 8 bits, but no format the stand-ins know
    constexpr uint32_t MONO1P = 0x01010037;         // one bit a pixel
    constexpr uint32_t MONO10_PACKED = 0x010C0004;  // two 10-bit samples in three bytes
    constexpr uint32_t YUV422 = 0x02100032;         // YUV 4:2:2, 16 bits
    constexpr uint32_t RGBA8 = 0x02200016;          // 32 bits
    constexpr uint32_t RGB16 = 0x02300033;          // 48 bits
    constexpr uint32_t BAYER_RG16 = 0x0110002F;     // 16-bit Bayer
    constexpr uint32_t UNDEFINED = 0;
    constexpr uint32_t ALL_BITS = 0xFFFFFFFF;
    constexpr int64_t FAILED = CAPTURE_FAILED;
    constexpr uint32_t WIDEST = 65535;  // the MVS frame record's 16-bit width

    struct Case {
        const char* name;
        uint32_t format;
        uint32_t width;
        uint32_t height;
        int64_t mvs;     // result of the MVS camera; 0 delivers a width x height image
        int64_t mono;    // of the Galaxy monochrome camera
        int64_t colour;  // of the Galaxy colour camera
    } const cases[] = {
        {"Mono8Signed", MONO8_SIGNED, 4, 2, MVS_UNSUPPORTED, 0, FAILED},
        {"Mono1p", MONO1P, 8, 2, MVS_UNSUPPORTED, FAILED, FAILED},
        {"Mono10Packed", MONO10_PACKED, 4, 2, 0, FAILED, FAILED},
        {"YUV422", YUV422, 4, 2, 0, FAILED, FAILED},
        {"RGBA8", RGBA8, 4, 2, 0, FAILED, FAILED},
        {"RGB16", RGB16, 4, 2, 0, FAILED, FAILED},
        {"BayerRG16", BAYER_RG16, 4, 2, MVS_UNSUPPORTED, FAILED, FAILED},
        {"code 0", UNDEFINED, 4, 2, MVS_UNSUPPORTED, FAILED, FAILED},
        {"code 0xFFFFFFFF", ALL_BITS, 4, 2, MVS_UNSUPPORTED, FAILED, FAILED},
        {"Mono8 0 x 0", OrvaneEmu::PIXEL_MONO8, 0, 0, MVS_NO_DATA, FAILED, FAILED},
        {"Mono8 0 x 5", OrvaneEmu::PIXEL_MONO8, 0, 5, MVS_NO_DATA, FAILED, FAILED},
        {"RGB8 7 x 0", OrvaneEmu::PIXEL_RGB8, 7, 0, MVS_NO_DATA, FAILED, FAILED},
        {"Mono8 1 x 1", OrvaneEmu::PIXEL_MONO8, 1, 1, 0, 0, 0},
        {"RGB8 1 x 1", OrvaneEmu::PIXEL_RGB8, 1, 1, 0, FAILED, 0},
        {"BayerRG8 1 x 1", OrvaneEmu::PIXEL_BAYER_RG8, 1, 1, MVS_UNSUPPORTED, 0, 0},
        {"Mono8 7 x 3", OrvaneEmu::PIXEL_MONO8, 7, 3, 0, 0, 0},
        {"RGB8 5 x 3", OrvaneEmu::PIXEL_RGB8, 5, 3, 0, FAILED, 0},
        {"BayerRG8 33 x 5", OrvaneEmu::PIXEL_BAYER_RG8, 33, 5, 0, 0, 0},
        {"Mono12 3 x 3", OrvaneEmu::PIXEL_MONO12, 3, 3, 0, 0, 0},
        {"Mono8 65535 x 1", OrvaneEmu::PIXEL_MONO8, WIDEST, 1, 0, 0, 0},
        {"RGB8 65535 x 1", OrvaneEmu::PIXEL_RGB8, WIDEST, 1, 0, FAILED, 0},
    };
    for (const Case& c : cases) {
        for (const Connected& camera : m_vecCameras) {
            const int64_t expected = camera.slot == MVS_SLOT      ? c.mvs
                                     : camera.slot == GALAXY_SLOT ? c.mono
                                                                  : c.colour;
            SCOPED_TRACE(std::string(c.name) + " to " + camera.serial);
            const std::vector<uint8_t> bytes = Pattern(FrameBytes(c.format, c.width, c.height));
            const cv::Size size(static_cast<int>(c.width), static_cast<int>(c.height));
            for (bool matrix : {true, false}) {
                ASSERT_TRUE(OrvaneEmu::QueueFrameBytes(camera.serial, c.format, c.width, c.height, bytes));
                ASSERT_EQ(m_pGrabber->softTriggerOnce(camera.slot), 0);
                cv::Mat mat = SentinelImage();
                HalconCpp::HObject object;
                Outcome outcome;
                {
                    StdoutCapture quiet;
                    outcome = Attempt([&] {
                        return matrix ? m_pGrabber->getOneImage(camera.slot, mat)
                                      : m_pGrabber->getOneImage(camera.slot, object);
                    });
                }
                EXPECT_EQ(outcome, Outcome::result(expected)) << (matrix ? "cv::Mat" : "HObject");
                if (expected == 0 && matrix) {
                    EXPECT_EQ(mat.size(), size);
                    if (camera.slot == MVS_SLOT && c.format == OrvaneEmu::PIXEL_MONO8) {
                        EXPECT_EQ(std::vector<uint8_t>(mat.datastart, mat.dataend), bytes);
                    }
                } else if (expected == 0) {
                    EXPECT_TRUE(object.IsInitialized() && SizeOf(object) == size);
                } else {
                    EXPECT_TRUE(IsSentinel(mat));
                    EXPECT_FALSE(object.IsInitialized());
                }
                // The MVS adapter hands each frame back at once; a Galaxy adapter keeps only its newest one.
                EXPECT_LE(OrvaneEmu::LentBuffers(), 2u);
            }
        }
    }
    expectCamerasStillDeliver();
    m_pGrabber->disconnectALL();
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
}

}  // namespace
