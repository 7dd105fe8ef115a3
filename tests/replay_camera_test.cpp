// SPDX-License-Identifier: Apache-2.0
// The replay camera through the controller: a folder of image files served in name order, looping, as a
// camera serves frames: one per software trigger, or paced in free run; the recording's frame information
// from its sidecar; formats, errors and files that vanish while the camera runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "HalconCpp.h"
#include "halcon_image.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t REPLAY = CtrlFrameGrabber::CAMERA_TYPE_REPLAY;
constexpr int32_t SLOT = 2;
constexpr int32_t SHORT_WAIT_MS = 50;

// A folder of its own per test, removed at the end.
class ReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_pathFolder =
            fs::temp_directory_path() / ("orvane-replay-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_pathFolder);
        fs::create_directories(m_pathFolder);
        m_pGrabber = CtrlFrameGrabber::getInstance();
    }
    void TearDown() override {
        CtrlFrameGrabber::releaseInstance();
        fs::remove_all(m_pathFolder);
    }

    void write(const std::string& name, const cv::Mat& image) {
        ASSERT_TRUE(cv::imwrite((m_pathFolder / name).string(), image)) << name;
    }
    // A grey frame of one value, so that a frame shows which file it came from.
    void writeGrey(const std::string& name, uint8_t value) {
        write(name, cv::Mat(6, 8, CV_8UC1, cv::Scalar(value)));
    }

    int32_t connect() {
        std::string sn = m_pathFolder.string();
        return m_pGrabber->connectCam(SLOT, sn, REPLAY);
    }
    void connectOnSoftwareTrigger() {
        ASSERT_EQ(connect(), 0);
        m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
    }
    int32_t triggerAndTake(cv::Mat& image, OrvaneFrameInfo& info) {
        const int32_t triggered = m_pGrabber->softTriggerOnce(SLOT);
        return triggered != 0 ? triggered : m_pGrabber->getOneImage(SLOT, image, info, SHORT_WAIT_MS);
    }

    fs::path m_pathFolder;
    CtrlFrameGrabber* m_pGrabber = nullptr;
};

TEST_F(ReplayTest, FilesPlayInNameOrderOnePerTriggerAndLoopWithIncreasingIds) {
    writeGrey("frame-b.png", 20);
    writeGrey("frame-a.png", 10);
    writeGrey("frame-c.png", 30);
    std::ofstream(m_pathFolder / "notes.txt") << "not a frame";
    connectOnSoftwareTrigger();
    const uint8_t expected[] = {10, 20, 30, 10, 20};
    for (uint64_t n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(triggerAndTake(image, info), 0);
        EXPECT_EQ(image.type(), CV_8UC1);
        EXPECT_EQ(image.size(), cv::Size(8, 6));
        EXPECT_EQ(cv::countNonZero(image != expected[n]), 0);
        EXPECT_EQ(info.m_nFrameId, n + 1);
        EXPECT_EQ(info.m_nLostFrames, 0u);
        EXPECT_EQ(info.m_nPixelFormat, 0x01080001u);  // Mono8
        EXPECT_EQ(info.m_nWidth, 8);
    }
    // Without a trigger nothing is due: the wait runs out.
    cv::Mat image;
    OrvaneFrameInfo info;
    EXPECT_EQ(m_pGrabber->getOneImage(SLOT, image, info, SHORT_WAIT_MS), OrvaneResult::TIMEOUT);
}

// Each file format and sample width as the host receives it, in a matrix and as a HALCON image.
TEST_F(ReplayTest, EachFileFormatArrivesAsEightBitsPerSample) {
    cv::Mat grey16(4, 5, CV_16UC1);
    cv::Mat colour(4, 5, CV_8UC3);
    cv::Mat bgra(4, 5, CV_8UC4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            grey16.at<uint16_t>(y, x) = static_cast<uint16_t>((10 * y + x) << 8 | 0x7F);
            colour.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(x), uint8_t(y), uint8_t(x + y));
            bgra.at<cv::Vec4b>(y, x) = cv::Vec4b(uint8_t(x), uint8_t(y), uint8_t(x + y), 200);
        }
    }
    cv::Mat grey8;
    grey16.convertTo(grey8, CV_8U, 1.0 / 256);  // the top eight bits
    // 16-bit colour, with alpha too: the top eight bits of blue, green and red.
    cv::Mat colour16, bgra16;
    colour.convertTo(colour16, CV_16U, 256.0);
    colour16 += cv::Scalar(0x7F, 0x7F, 0x7F);
    bgra.convertTo(bgra16, CV_16U, 256.0);
    struct Case {
        const char* m_pName;
        cv::Mat m_matFile;
        cv::Mat m_matExpected;
    } const cases[] = {
        {"grey.png", grey8, grey8},         {"grey16.png", grey16, grey8},   {"colour.png", colour, colour},
        {"colour.bmp", colour, colour},     {"grey.tiff", grey8, grey8},     {"alpha.png", bgra, colour},
        {"colour16.png", colour16, colour}, {"alpha16.png", bgra16, colour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        fs::remove_all(m_pathFolder);
        fs::create_directories(m_pathFolder);
        write(c.m_pName, c.m_matFile);
        connectOnSoftwareTrigger();
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(triggerAndTake(image, info), 0);
        ASSERT_EQ(image.type(), c.m_matExpected.type());
        EXPECT_EQ(cv::norm(image, c.m_matExpected, cv::NORM_INF), 0.0);

        HalconCpp::HObject object;
        ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
        ASSERT_EQ(m_pGrabber->getOneImage(SLOT, object, info, SHORT_WAIT_MS), 0);
        const std::vector<std::vector<uint8_t>> planes = Planes(object);
        ASSERT_EQ(planes.size(), static_cast<size_t>(c.m_matExpected.channels()));
        // HALCON's planes are red, green, blue: the matrix's channels in reverse.
        for (size_t plane = 0; plane < planes.size(); ++plane) {
            const int channel = planes.size() == 1 ? 0 : 2 - static_cast<int>(plane);
            cv::Mat expected;
            cv::extractChannel(c.m_matExpected, expected, channel);
            EXPECT_EQ(planes[plane], std::vector<uint8_t>(expected.datastart, expected.dataend)) << plane;
        }
        m_pGrabber->disconnectCam(SLOT);
    }
}

TEST_F(ReplayTest, TheSidecarGivesFrameIdsStampsAndGapsThatKeepIncreasingOverLoops) {
    writeGrey("000010.png", 1);
    writeGrey("000011.png", 2);
    writeGrey("000013.png", 3);
    std::ofstream sidecar(m_pathFolder / "frames.jsonl");
    sidecar << R"({"file": "000010.png", "frame_id": 10, "device_timestamp": 1000, "pixel_format": 17301505})"
            << "\n"
            << R"({"file": "000011.png", "frame_id": 11, "device_timestamp": 2000, "pixel_format": 17301505})"
            << "\n"
            << R"({"file": "000013.png", "frame_id": 13, "device_timestamp": 4000, "pixel_format": 17301505})"
            << "\n";
    sidecar.close();
    connectOnSoftwareTrigger();
    struct Expected {
        uint64_t m_nId;
        uint64_t m_nStamp;
        uint64_t m_nLost;
    } const expected[] = {{10, 1000, 0}, {11, 2000, 0}, {13, 4000, 1},
                          {14, 5500, 1}, {15, 6500, 1}, {17, 8500, 2}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.m_nId);
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(triggerAndTake(image, info), 0);
        EXPECT_EQ(info.m_nFrameId, e.m_nId);
        EXPECT_EQ(info.m_nDeviceTimestamp, e.m_nStamp);
        EXPECT_EQ(info.m_nLostFrames, e.m_nLost);
    }
}

// A recording of a camera that hands out red first (as the Galaxy adapter does) keeps true colours in its
// files; the replay hands the matrix out red first again, and HALCON images in true colours either way.
TEST_F(ReplayTest, ARecordingMarkedRedFirstIsHandedOutRedFirst) {
    const cv::Vec3b trueColour(10, 20, 30);  // blue, green, red as OpenCV stores them
    write("000001.png", cv::Mat(2, 3, CV_8UC3, cv::Scalar(trueColour[0], trueColour[1], trueColour[2])));
    std::ofstream(m_pathFolder / "frames.jsonl") << R"({"file": "000001.png", "channel_order": "rgb"})"
                                                 << "\n";
    connectOnSoftwareTrigger();
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(triggerAndTake(image, info), 0);
    EXPECT_EQ(image.at<cv::Vec3b>(1, 2), cv::Vec3b(30, 20, 10));
    HalconCpp::HObject object;
    ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
    ASSERT_EQ(m_pGrabber->getOneImage(SLOT, object, info, SHORT_WAIT_MS), 0);
    const std::vector<std::vector<uint8_t>> planes = Planes(object);
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_EQ(planes[0][5], 30);  // red
    EXPECT_EQ(planes[2][5], 10);  // blue
}

TEST_F(ReplayTest, FoldersWithoutFramesAreRefusedAtConnect) {
    struct Case {
        const char* m_pWhat;
        std::string m_strFolder;
    };
    std::ofstream(m_pathFolder / "readme.txt") << "no frames here";
    const Case cases[] = {
        {"no such folder", (m_pathFolder / "missing").string()},
        {"no image file", m_pathFolder.string()},
        {"a file, not a folder", (m_pathFolder / "readme.txt").string()},
        {"empty name", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pWhat);
        std::string sn = c.m_strFolder;
        StdoutCapture quiet;  // the failed connection is logged
        EXPECT_EQ(m_pGrabber->connectCam(SLOT, sn, REPLAY), OrvaneResult::NO_FRAMES);
        m_pGrabber->disconnectCam(SLOT);
    }
}

TEST_F(ReplayTest, RequestsOutOfOrderAndAFileThatVanishesAnswerTheirOwnCodes) {
    writeGrey("1.png", 1);
    writeGrey("2.png", 2);
    ASSERT_EQ(connect(), 0);
    cv::Mat image(3, 3, CV_8UC1, cv::Scalar(99));
    OrvaneFrameInfo info;
    EXPECT_EQ(m_pGrabber->getOneImage(SLOT, image, info, SHORT_WAIT_MS), OrvaneResult::NOT_GRABBING);
    // The first configuration is trigger mode on, line 0: nothing fires it here.
    ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
    ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
    EXPECT_EQ(m_pGrabber->getOneImage(SLOT, image, info, SHORT_WAIT_MS), OrvaneResult::TIMEOUT);
    EXPECT_EQ(cv::countNonZero(image != 99), 0);

    m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    fs::remove(m_pathFolder / "1.png");
    EXPECT_EQ(triggerAndTake(image, info), OrvaneResult::FRAME_UNREADABLE);
    EXPECT_EQ(cv::countNonZero(image != 99), 0);
    ASSERT_EQ(triggerAndTake(image, info), 0);
    EXPECT_EQ(cv::countNonZero(image != 2), 0);
    EXPECT_EQ(info.m_nFrameId, 2u);
    EXPECT_EQ(info.m_nLostFrames, 1u);
}

#if !defined(_WIN32)
TEST_F(ReplayTest, AFifoWhereARecordedFileWasIsUnreadableAtOnce) {
    writeGrey("1.png", 1);
    writeGrey("2.png", 2);
    connectOnSoftwareTrigger();
    const fs::path fifo = m_pathFolder / "1.png";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A request that opened the FIFO to read it would wait for a writer for ever. The guard looks, once the
    // request had ample time, whether a reader holds the FIFO open (only then does a writer's non-blocking
    // open succeed), notes it and lets the reader go with an empty write end.
    std::atomic<bool> done{false};
    std::atomic<bool> readerBlocked{false};
    std::thread guard([&] {
        const auto look = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!done.load() && std::chrono::steady_clock::now() < look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (!done.load()) {
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                readerBlocked = true;
                close(writer);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    cv::Mat image;
    OrvaneFrameInfo info;
    const int32_t result = triggerAndTake(image, info);
    done = true;
    guard.join();
    EXPECT_EQ(result, OrvaneResult::FRAME_UNREADABLE);
    EXPECT_FALSE(readerBlocked.load()) << "the request waited in the FIFO for a writer";
    ASSERT_EQ(triggerAndTake(image, info), 0);
    EXPECT_EQ(cv::countNonZero(image != 2), 0);
}
#endif

TEST_F(ReplayTest, FreeRunPacesFramesAndAFullQueueLosesTheOldest) {
    for (int i = 0; i < 4; ++i) {
        writeGrey("f" + std::to_string(i) + ".png", static_cast<uint8_t>(i));
    }
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(m_pGrabber->setFloatFeature(SLOT, "AcquisitionFrameRate", 1000.0), 0);
    m_pGrabber->setTriggerMode(SLOT, CameraAdapter::TRIGGER_MODE_OFF);
    ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
    uint64_t previous = 0;
    for (int n = 0; n < 5; ++n) {
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(m_pGrabber->getOneImage(SLOT, image, info, 1000), 0);
        EXPECT_GT(info.m_nFrameId, previous);
        EXPECT_EQ(image.at<uint8_t>(0, 0), static_cast<uint8_t>((info.m_nFrameId - 1) % 4));
        previous = info.m_nFrameId;
    }
    // A host that looks away while the camera runs finds the newest frames and the count of those lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(m_pGrabber->getOneImage(SLOT, image, info, 1000), 0);
    EXPECT_GT(info.m_nLostFrames, 0u);
    EXPECT_EQ(info.m_nFrameId, previous + 1 + info.m_nLostFrames);

    // grabOne passes over every frame waiting: after 20 ms at 1000 frames a second, 20 frames were made
    // and its frame comes after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    OrvaneFrameInfo grabbed;
    ASSERT_EQ(m_pGrabber->grabOne(SLOT, image, grabbed, 1000), 0);
    EXPECT_GT(grabbed.m_nFrameId, info.m_nFrameId + 19);
}

}  // namespace
