// SPDX-License-Identifier: Apache-2.0
// Lent frames: a slot with OrvaneDelivery::LENT hands the host the SDK's own buffer for frames that need no
// conversion, keeps it valid whatever the host does to the camera while it holds it, hands it back when the
// host drops it on any thread, and copies frames beyond its limit so that the camera never starves.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "bench_camera.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_frame_lending.h"
#include "orvane_gx_camera_imp.h"
#include "orvane_mvs_camera_imp.h"
#include "stdout_capture.h"

using namespace OrvaneCore;

namespace {

constexpr int32_t MVS = CtrlFrameGrabber::CAMERA_TYPE_HAIKANG;
constexpr int32_t GALAXY = CtrlFrameGrabber::CAMERA_TYPE_DAHENG;
constexpr int32_t WAIT_MS = 1000;

struct LendingType {
    const char* m_pName;
    OrvaneEmu::E_Sdk m_eSdk;
    int32_t m_nType;
    size_t m_nLimit;        // frames the slot lends at once
    bool m_bColourFormats;  // delivers RGB8 and BGR8 frames as the camera sends them
    // The SDK calls that hand the last lent frame of a closed camera back, in order.
    std::vector<std::string> m_vecHandBack;
};

void PrintTo(const LendingType& type, std::ostream* out) { *out << type.m_pName; }

const LendingType LENDING_TYPES[] = {
    {"mvs",
     OrvaneEmu::E_Sdk::MVS,
     MVS,
     LendingLimitFor(MVS_FRAME_BUFFERS),
     true,
     {"MV_CC_FreeImageBuffer", "MV_CC_DestroyHandle"}},
    // The image data object alone holds its buffer: dropping it makes no SDK call.
    {"galaxy", OrvaneEmu::E_Sdk::GALAXY, GALAXY, LendingLimitFor(GALAXY_FRAME_BUFFERS), false, {}},
};

class LentFramesTest : public GrabberTest, public ::testing::WithParamInterface<LendingType> {
  protected:
    // A camera of the type in slot, on the software trigger, delivering lent frames.
    void connectLending(int32_t slot, const std::string& serial, uint32_t format = OrvaneEmu::PIXEL_MONO8,
                        uint32_t delivery = OrvaneDelivery::LENT) {
        AddBenchCamera(GetParam().m_eSdk, serial, format);
        ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(slot, serial, GetParam().m_nType));
        ASSERT_EQ(m_pGrabber->setFrameDelivery(slot, delivery), 0);
    }

    // Triggers one frame and takes it with its information.
    template <typename Image>
    int32_t triggerAndGet(int32_t slot, Image& image, OrvaneFrameInfo& info) {
        StdoutCapture quiet;
        const int32_t triggered = m_pGrabber->softTriggerOnce(slot);
        return triggered != 0 ? triggered : m_pGrabber->getOneImage(slot, image, info, WAIT_MS);
    }
};

TEST_P(LentFramesTest, ALentFrameStaysUnchangedThroughStopDisconnectReconnectAndRelease) {
    ASSERT_NO_FATAL_FAILURE(connectLending(0, "LENT-1"));
    cv::Mat lent;
    OrvaneFrameInfo info;
    ASSERT_EQ(triggerAndGet(0, lent, info), 0);
    ASSERT_TRUE(info.m_bLent);
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(lent.data, 1), 1u);
    EXPECT_EQ(lent.size(), cv::Size(SMALL_WIDTH, SMALL_HEIGHT));
    const cv::Mat copy = lent.clone();
    const auto unchanged = [&] { return cv::countNonZero(lent != copy) == 0; };

    m_pGrabber->stopGrabbing(0);
    EXPECT_TRUE(unchanged());
    m_pGrabber->disconnectCam(0);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u) << "the camera is closed while its frame is held";

    // The same camera again, in the same slot: its new frames do not land in the held buffer.
    ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(0, "LENT-1", GetParam().m_nType));
    ASSERT_EQ(m_pGrabber->setFrameDelivery(0, OrvaneDelivery::LENT), 0);
    for (int i = 0; i < 3; ++i) {
        cv::Mat next;
        ASSERT_EQ(triggerAndGet(0, next, info), 0);
        EXPECT_EQ(OrvaneEmu::ReadFrameNumber(next.data, 1), static_cast<uint32_t>(i + 1));
    }
    EXPECT_TRUE(unchanged());

    CtrlFrameGrabber::releaseInstance();
    m_pGrabber = CtrlFrameGrabber::getInstance();
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u);
    EXPECT_EQ(LentFramesOutstanding(), 1u);

    // Dropped on another thread, after the controller is gone.
    std::thread([frame = std::move(lent)]() mutable { frame.release(); }).join();
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    EXPECT_EQ(LentFramesOutstanding(), 0u);
}

TEST_P(LentFramesTest, BeyondTheLimitFramesAreCopiedAndTheCameraKeepsDelivering) {
    ASSERT_NO_FATAL_FAILURE(connectLending(0, "LENT-2"));
    const size_t limit = GetParam().m_nLimit;
    ASSERT_GE(limit, 1u);
    std::vector<cv::Mat> held(limit);
    OrvaneFrameInfo info;
    uint32_t number = 0;
    for (cv::Mat& frame : held) {
        ASSERT_EQ(triggerAndGet(0, frame, info), 0);
        EXPECT_TRUE(info.m_bLent);
        EXPECT_EQ(OrvaneEmu::ReadFrameNumber(frame.data, 1), ++number);
    }
    // The camera keeps frames coming while the host holds all it may: each is copied.
    for (int i = 0; i < 5; ++i) {
        cv::Mat copied;
        ASSERT_EQ(triggerAndGet(0, copied, info), 0) << "frame " << number + 1;
        EXPECT_FALSE(info.m_bLent);
        EXPECT_EQ(OrvaneEmu::ReadFrameNumber(copied.data, 1), ++number);
    }
    EXPECT_EQ(OrvaneEmu::LentBuffers(), limit);
    for (size_t i = 0; i < limit; ++i) {
        EXPECT_EQ(OrvaneEmu::ReadFrameNumber(held[i].data, 1), i + 1) << "a held frame was overwritten";
    }

    held.front().release();
    cv::Mat again;
    ASSERT_EQ(triggerAndGet(0, again, info), 0);
    EXPECT_TRUE(info.m_bLent) << "lending resumes once a frame is back";
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(again.data, 1), ++number);
}

struct FormatCase {
    const char* m_pName;
    uint32_t m_nFormat;
    uint32_t m_nDelivery;
    bool m_bLent;
    int m_nMatType;
    bool m_bColour;
};

TEST_P(LentFramesTest, OnlyFramesThatNeedNoConversionAreLent) {
    const FormatCase cases[] = {
        {"Mono8", OrvaneEmu::PIXEL_MONO8, OrvaneDelivery::LENT, true, CV_8UC1, false},
        {"Mono8 copied", OrvaneEmu::PIXEL_MONO8, 0, false, CV_8UC1, false},
        {"Mono16 native", OrvaneEmu::PIXEL_MONO16, OrvaneDelivery::LENT | OrvaneDelivery::NATIVE_DEPTH, true,
         CV_16UC1, false},
        {"BGR8", OrvaneEmu::PIXEL_BGR8, OrvaneDelivery::LENT, true, CV_8UC3, true},
        {"RGB8 reordered", OrvaneEmu::PIXEL_RGB8, OrvaneDelivery::LENT, false, CV_8UC3, true},
        {"BayerRG8 demosaiced", OrvaneEmu::PIXEL_BAYER_RG8, OrvaneDelivery::LENT, false, CV_8UC3, false},
        {"Mono12 reduced", OrvaneEmu::PIXEL_MONO12, OrvaneDelivery::LENT, false, CV_8UC1, false},
    };
    int32_t slot = 0;
    for (const FormatCase& format : cases) {
        if (format.m_bColour && !GetParam().m_bColourFormats) {
            continue;
        }
        SCOPED_TRACE(format.m_pName);
        const std::string serial = "FMT-" + std::to_string(slot);
        ASSERT_NO_FATAL_FAILURE(connectLending(slot, serial, format.m_nFormat, format.m_nDelivery));
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(triggerAndGet(slot, image, info), 0);
        EXPECT_EQ(info.m_bLent, format.m_bLent);
        EXPECT_EQ(image.type(), format.m_nMatType);
        // Demosaicing blurs the stamped number; 16-bit samples carry it scaled.
        if (!IsBayer(format.m_nFormat) && image.depth() == CV_8U) {
            EXPECT_EQ(OrvaneEmu::ReadFrameNumber(image.data, image.channels()), 1u);
        }
        EXPECT_EQ(LentFramesOutstanding(), format.m_bLent ? 1u : 0u);
        image.release();
        m_pGrabber->disconnectCam(slot);
        ++slot;
    }
}

TEST_P(LentFramesTest, ALentHalconImageIsHandedBackOnceWhenItsLastObjectGoes) {
    ASSERT_NO_FATAL_FAILURE(connectLending(0, "LENT-H"));
    HalconCpp::HObject image;
    OrvaneFrameInfo info;
    ASSERT_EQ(triggerAndGet(0, image, info), 0);
    ASSERT_TRUE(info.m_bLent);
    HalconCpp::HTuple pointer;
    HalconCpp::GetImagePointer1(image, &pointer, nullptr, nullptr, nullptr);
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(reinterpret_cast<const uint8_t*>(pointer.L()), 1), 1u);

    HalconCpp::HObject shared = image;
    m_pGrabber->disconnectCam(0);
    image.Clear();
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u) << "another object still refers to the image";
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(reinterpret_cast<const uint8_t*>(pointer.L()), 1), 1u);
    OrvaneEmu::ClearJournal();
    shared = HalconCpp::HObject();
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    EXPECT_EQ(LentFramesOutstanding(), 0u);
    EXPECT_EQ(Calls({"MV_CC_FreeImageBuffer", "MV_CC_DestroyHandle"}), GetParam().m_vecHandBack)
        << "handed back once, and the handle destroyed after it";
}

INSTANTIATE_TEST_SUITE_P(Types, LentFramesTest, ::testing::ValuesIn(LENDING_TYPES),
                         [](const ::testing::TestParamInfo<LendingType>& info) {
                             return info.param.m_pName;
                         });

}  // namespace
