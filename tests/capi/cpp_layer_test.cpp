// SPDX-License-Identifier: Apache-2.0
// The header-only C++ layer as a host uses it, linked against the shared library alone (and the bench's
// control library): cameras and frames that close and release themselves, moved frames released once,
// failures as exceptions with the code's name, and frames as matrices and HALCON images whose pixels are
// the frame's.

#include "orvane_camera.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "emu_bench.h"

namespace {

const char* const MVS_MONO = "MVS-EMU-GIGE-001";        // Mono8, 2448 x 2048: lent
const char* const GALAXY_COLOUR = "GX-EMU-COLOR-0002";  // BayerRG8, 1920 x 1200: converted

class CppLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        OrvaneEmu::UseDefaultBench();
        OrvaneEmu::SetTimeScale(0.01);
        orvane_set_log_callback([](int32_t, const char*, void*) {}, nullptr);  // quiet
    }
    void TearDown() override {
        orvane_set_log_callback(nullptr, nullptr);
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u) << "a frame buffer was never handed back";
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u) << "a camera was left open";
    }

    static Orvane::Camera OpenTriggered(int32_t type, const char* serial) {
        Orvane::Camera camera(type, serial);
        camera.setTriggerMode(ORVANE_TRIGGER_MODE_ON);
        camera.setTriggerSource(ORVANE_TRIGGER_SOURCE_SOFTWARE);
        camera.start();
        return camera;
    }
};

TEST_F(CppLayerTest, FramesOutliveTheirCameraAndAMovedFrameIsReleasedOnce) {
    Orvane::Frame kept;
    {
        Orvane::Camera camera = OpenTriggered(ORVANE_CAMERA_TYPE_MVS, MVS_MONO);
        EXPECT_EQ(Orvane::Camera::list(ORVANE_CAMERA_TYPE_MVS),
                  (std::vector<std::string>{MVS_MONO, "MVS-EMU-USB-0002"}));
        camera.trigger();
        Orvane::Frame frame = camera.getFrame(1000);
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u);
        kept = std::move(frame);
        EXPECT_TRUE(frame.empty());
        Orvane::Camera moved = std::move(camera);
        moved.trigger();
        Orvane::Frame second = moved.grabOne(1000);
        EXPECT_GT(second.frameId(), kept.frameId());
    }
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u) << "the camera closed with its object";
    ASSERT_FALSE(kept.empty());
    const cv::Mat image = kept.mat();
    EXPECT_EQ(image.size(), cv::Size(2448, 2048));
    EXPECT_EQ(image.type(), CV_8UC1);
    EXPECT_EQ(image.data, kept.data()) << "the matrix is over the frame's memory";
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(image.ptr<uint8_t>(0), 1), kept.frameId());
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u);
    kept = Orvane::Frame();
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
}

TEST_F(CppLayerTest, FailuresAreErrorsWithTheCodesName) {
    try {
        Orvane::Camera camera(ORVANE_CAMERA_TYPE_MVS, "NO-SUCH-CAMERA");
        FAIL() << "opened a camera that is not there";
    } catch (const Orvane::Error& error) {
        EXPECT_EQ(error.code(), ORVANE_FAILED);
        EXPECT_STREQ(error.name(), "FAILED");
    }
    Orvane::Camera camera = OpenTriggered(ORVANE_CAMERA_TYPE_MVS, MVS_MONO);
    try {
        camera.getFrame(10);
        FAIL() << "a frame without a trigger";
    } catch (const Orvane::Error& error) {
        EXPECT_STREQ(error.name(), "TIMEOUT");
        EXPECT_NE(std::string(error.what()).find("orvane_get_frame: TIMEOUT"), std::string::npos)
            << error.what();
    }
    Orvane::Frame frame;
    EXPECT_EQ(camera.getFrame(frame, 0), ORVANE_TIMEOUT) << "the form that answers the code";
    EXPECT_THROW(camera.setInt("Width", 64), Orvane::Error) << "locked while grabbing";
    camera.setFloat("ExposureTime", 8000.0);
    EXPECT_EQ(camera.getFloat("ExposureTime"), 8000.0);
    camera.setEnum("TriggerMode", "On");
    EXPECT_EQ(camera.getEnum("TriggerMode"), "On");
    bool listed = false;
    for (const Orvane::Feature& feature : camera.features()) {
        if (feature.m_strName == "TriggerMode") {
            listed = true;
            EXPECT_EQ(feature.m_nKind, ORVANE_FEATURE_ENUMERATION);
            EXPECT_NE(std::find(feature.m_vecEntries.begin(), feature.m_vecEntries.end(), "Off"),
                      feature.m_vecEntries.end());
        }
    }
    EXPECT_TRUE(listed);
}

TEST_F(CppLayerTest, AColourFramesHalconImageIsItsMatrixInRedGreenBluePlanes) {
    Orvane::Camera camera = OpenTriggered(ORVANE_CAMERA_TYPE_GALAXY, GALAXY_COLOUR);
    camera.trigger();
    const Orvane::Frame frame = camera.getFrame(1000);
    const cv::Mat image = frame.mat();
    ASSERT_EQ(image.type(), CV_8UC3);
    const HalconCpp::HObject halcon = frame.hobject();
    HalconCpp::HTuple red, green, blue, type, width, height;
    HalconCpp::GetImagePointer3(halcon, &red, &green, &blue, &type, &width, &height);
    EXPECT_EQ(width.L(), image.cols);
    EXPECT_EQ(height.L(), image.rows);
    const bool redFirst = frame.info().channel_order == ORVANE_CHANNEL_ORDER_RED_FIRST;
    const uint8_t* plane[3] = {reinterpret_cast<const uint8_t*>(red.L()),
                               reinterpret_cast<const uint8_t*>(green.L()),
                               reinterpret_cast<const uint8_t*>(blue.L())};
    size_t differing = 0;
    for (int y = 0; y < image.rows; y += 37) {
        for (int x = 0; x < image.cols; x += 41) {
            const cv::Vec3b pixel = image.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) {
                const uint8_t expected = pixel[redFirst ? c : 2 - c];
                differing += plane[c][static_cast<size_t>(y) * image.cols + x] != expected ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(differing, 0u);
    // The red bar at the left of the top rows is red in HALCON's red plane.
    const size_t inRedBar = static_cast<size_t>(image.rows / 2) * image.cols + image.cols / 16;
    EXPECT_GT(plane[0][inRedBar], plane[2][inRedBar] + 64);
}

}  // namespace
