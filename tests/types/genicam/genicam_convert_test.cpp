// SPDX-License-Identifier: Apache-2.0
// The GenICam adapter's conversion of a received image: the shared conversion's pixels (its format tables
// are tests/frame_convert_test.cpp's), and its answers as the adapter's own codes and lines: a format not
// converted is GENICAM_UNSUPPORTED_PIXEL_FORMAT with one WARN line naming it, a short payload
// GENICAM_INCOMPLETE_FRAME without a line, the image untouched either way.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_genicam_imp.h"
#include "halcon_image.h"
#include "log_text.h"

namespace {

TEST(GenICamConversion, DeliversTheSharedConversionsPixelsAndAnswersWithTheAdaptersCodesAndLines) {
    // RGB8 with one byte of padding after each row: delivered blue first, red first to HALCON.
    const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60, 0xEE, 70, 80, 90, 100, 110, 120, 0xEE};
    const std::vector<uint8_t> mono12 = {0x01, 0x02, 0x03};  // one byte short of two samples
    struct Case {
        const char* pWhat;
        FrameImage received;
        int64_t nExpected;
        const char* pLine;
    };
    const Case cases[] = {
        {"delivered", {0x02180014, 2, 2, 1, rgb.data(), rgb.size()}, OrvaneResult::OK, ""},
        {"a format the adapter does not convert",
         {0x02300018, 2, 2, 0, rgb.data(), rgb.size()},
         OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT,
         "[WARN] [genicam_stream.cpp:N] CameraGenICamImp::getOneImage:   unsupported pixel format "
         "0x2300018\n"},
        {"Bayer too small to demosaic",
         {0x01080009, 1, 2, 0, rgb.data(), rgb.size()},
         OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT,
         "[WARN] [genicam_stream.cpp:N] CameraGenICamImp::getOneImage:   unsupported pixel format "
         "0x1080009\n"},
        {"a short payload",
         {0x01100005, 2, 1, 0, mono12.data(), mono12.size()},
         OrvaneResult::GENICAM_INCOMPLETE_FRAME,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        cv::Mat image(1, 1, CV_8UC1, cv::Scalar(7));
        int64_t result = 0;
        EXPECT_EQ(Printed([&] { result = ConvertGenICamImage(c.received, image); }), c.pLine);
        EXPECT_EQ(result, c.nExpected);
        HalconCpp::HObject object;
        std::vector<uint8_t> scratch;
        EXPECT_EQ(Printed([&] { result = ConvertGenICamImage(c.received, object, scratch); }), c.pLine);
        EXPECT_EQ(result, c.nExpected);
        if (c.nExpected != OrvaneResult::OK) {
            EXPECT_EQ(image.size(), cv::Size(1, 1));
            EXPECT_EQ(image.at<uint8_t>(0, 0), 7);
            EXPECT_FALSE(object.IsInitialized());
            continue;
        }
        const cv::Mat expected = (cv::Mat_<cv::Vec3b>(2, 2) << cv::Vec3b(30, 20, 10), cv::Vec3b(60, 50, 40),
                                  cv::Vec3b(90, 80, 70), cv::Vec3b(120, 110, 100));
        ASSERT_EQ(image.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);
        EXPECT_EQ(Planes(object), (std::vector<std::vector<uint8_t>>{
                                      {10, 40, 70, 100}, {20, 50, 80, 110}, {30, 60, 90, 120}}));
    }
}

}  // namespace
