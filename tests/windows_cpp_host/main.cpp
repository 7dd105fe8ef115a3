// SPDX-License-Identifier: Apache-2.0
// A host of the header-only C++ layer (orvane_camera.hpp) on the emulated bench's default cameras: it lists
// them, opens an MVS and a Galaxy camera, triggers each by software and takes frames as cv::Mat and as
// HALCON images (size, channels, colour order, a last row it can read, also after the camera is closed),
// sets and reads a float feature, sees a wait end in TIMEOUT by name, and closes. Prints one line per
// failed check and "all checks passed" at the end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "orvane_camera.hpp"

namespace {

int g_nFailures = 0;

void Check(bool condition, const char* what, int line) {
    if (!condition) {
        std::printf("main.cpp:%d: check failed: %s\n", line, what);
        ++g_nFailures;
    }
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

struct Expected {
    int32_t type;
    const char* serial;
    int width, height, channels;
};

// The colour scene is bars, red first, over its top three quarters: in the red bar, the sample the frame's
// channel order names red stands above the blue one.
bool RedBarIsRed(const Orvane::Frame& frame, const cv::Mat& image) {
    const cv::Vec3b pixel = image.at<cv::Vec3b>(image.rows / 2, image.cols / 16);
    const bool redFirst = frame.info().channel_order == ORVANE_CHANNEL_ORDER_RED_FIRST;
    return pixel[redFirst ? 0 : 2] > pixel[redFirst ? 2 : 0] + 64;
}

double LastRowSum(const cv::Mat& image) {
    const cv::Scalar sum = cv::sum(image.row(image.rows - 1));
    return sum[0] + sum[1] + sum[2] + sum[3];
}

void Drive(const Expected& expected) {
    std::printf("camera %s\n", expected.serial);
    Orvane::Frame kept;
    double keptLastRow = 0.0;
    {
        Orvane::Camera camera(expected.type, expected.serial);
        camera.setTriggerMode(ORVANE_TRIGGER_MODE_ON);
        camera.setTriggerSource(ORVANE_TRIGGER_SOURCE_SOFTWARE);
        camera.setFloat("ExposureTime", 12500.0);
        CHECK(camera.getFloat("ExposureTime") == 12500.0);
        camera.start();

        // Nothing triggered: the wait ends without a frame, by name.
        std::string waited = "a frame";
        try {
            camera.getFrame(100);
        } catch (const Orvane::Error& error) {
            waited = error.name();
            CHECK(error.code() == ORVANE_TIMEOUT);
        }
        CHECK(waited == "TIMEOUT");

        camera.trigger();
        const Orvane::Frame frame = camera.getFrame(2000);
        const cv::Mat image = frame.mat();
        CHECK(image.cols == expected.width);
        CHECK(image.rows == expected.height);
        CHECK(image.channels() == expected.channels);
        CHECK(image.depth() == CV_8U);
        CHECK(image.data == frame.data());  // the frame's own memory, not a copy
        CHECK(image.step[0] == frame.stride());
        CHECK(LastRowSum(image) > 0.0);
        if (expected.channels == 3) {
            CHECK(RedBarIsRed(frame, image));
        } else {
            CHECK(frame.info().channel_order == ORVANE_CHANNEL_ORDER_MONO);
        }

        HalconCpp::HTuple width, height, channels;
        const HalconCpp::HObject halcon = frame.hobject();
        HalconCpp::GetImageSize(halcon, &width, &height);
        HalconCpp::CountChannels(halcon, &channels);
        CHECK(width.L() == expected.width);
        CHECK(height.L() == expected.height);
        CHECK(channels.L() == expected.channels);

        kept = camera.grabOne(2000);
        CHECK(kept.frameId() > frame.frameId());
        keptLastRow = kept.empty() ? 0.0 : LastRowSum(kept.mat());
        camera.stop();
    }
    // A frame taken before the close is the host's until it goes.
    CHECK(!kept.empty() && LastRowSum(kept.mat()) == keptLastRow);
}

}  // namespace

int main() {
    const Expected cameras[] = {
        {ORVANE_CAMERA_TYPE_MVS, "MVS-EMU-GIGE-001", 2448, 2048, 1},
        {ORVANE_CAMERA_TYPE_GALAXY, "GX-EMU-COLOR-0002", 1920, 1200, 3},
    };
    CHECK(Orvane::Camera::list(ORVANE_CAMERA_TYPE_MVS) ==
          (std::vector<std::string>{"MVS-EMU-GIGE-001", "MVS-EMU-USB-0002"}));
    CHECK(Orvane::Camera::list(ORVANE_CAMERA_TYPE_GALAXY) ==
          (std::vector<std::string>{"GX-EMU-MONO-0001", "GX-EMU-COLOR-0002"}));
    try {
        for (const Expected& expected : cameras) {
            Drive(expected);
        }
    } catch (const Orvane::Error& error) {
        std::printf("%s\n", error.what());
        ++g_nFailures;
    }
    if (g_nFailures != 0) {
        std::printf("%d checks failed\n", g_nFailures);
        return EXIT_FAILURE;
    }
    std::printf("all checks passed\n");
    return EXIT_SUCCESS;
}
