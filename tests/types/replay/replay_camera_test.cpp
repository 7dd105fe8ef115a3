// SPDX-License-Identifier: Apache-2.0
// The replay camera through the controller: a folder of image files served in name order, looping, as a
// camera serves frames: one per software trigger, or paced in free run; the recording's frame information
// from its sidecar; formats, errors and files that vanish while the camera runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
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
#include "scratch_file.h"
#include "stdout_capture.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t REPLAY = CtrlFrameGrabber::CAMERA_TYPE_REPLAY;
constexpr int32_t SLOT = 2;
constexpr int32_t SHORT_WAIT_MS = 50;
constexpr uint32_t MONO8 = 0x01080001;
constexpr uint32_t MONO16 = 0x01100007;
constexpr uint32_t BGR8 = 0x02180015;
constexpr uint32_t BGR16 = 0x0230004B;

// ---- Files built byte by byte, for forms OpenCV does not write and headers that promise more than they hold

void Put32(std::vector<uint8_t>& bytes, uint32_t value, bool bigEndian = true) {
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}
void Put16(std::vector<uint8_t>& bytes, uint32_t value) {  // little-endian, as BMP and an "II" TIFF store it
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    Put32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    Put32(png, Crc32(typed.data(), typed.size()));
}

// Writes deflate's bits, first bit lowest.
struct BitWriter {
    std::vector<uint8_t> m_vecBytes;
    int m_nUsed = 8;
    void put(uint32_t bits, int count) {
        for (int i = 0; i < count; ++i) {
            if (m_nUsed == 8) {
                m_vecBytes.push_back(0);
                m_nUsed = 0;
            }
            m_vecBytes.back() |= static_cast<uint8_t>(((bits >> i) & 1u) << m_nUsed++);
        }
    }
    void putCode(uint32_t code, int count) {  // Huffman codes go most significant bit first
        for (int i = count - 1; i >= 0; --i) {
            put((code >> i) & 1u, 1);
        }
    }
};

// A PNG of the rows given (each with its filter byte), or, without rows, of zero rows of the size: those
// are compressed, as copies of the byte before in deflate's fixed codes, so that a file of a frame far
// beyond any bound stays small.
std::vector<uint8_t> Png(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                         const std::vector<uint8_t>& rows = {}) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Put32(header, width);
    Put32(header, height);
    header.insert(header.end(), {bitDepth, colourType, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    std::vector<uint8_t> stream = {0x78, 0x01};
    uint32_t adlerA = 1;
    uint32_t adlerB = 0;
    if (!rows.empty()) {
        for (size_t at = 0; at < rows.size(); at += 0xFFFF) {  // stored blocks
            const size_t size = std::min<size_t>(0xFFFF, rows.size() - at);
            stream.push_back(at + size == rows.size() ? 1 : 0);
            Put16(stream, static_cast<uint32_t>(size));
            Put16(stream, static_cast<uint32_t>(~size & 0xFFFF));
            stream.insert(stream.end(), rows.begin() + static_cast<long>(at),
                          rows.begin() + static_cast<long>(at + size));
        }
        for (const uint8_t byte : rows) {
            adlerA = (adlerA + byte) % 65521;
            adlerB = (adlerB + adlerA) % 65521;
        }
    } else {
        const int samples[] = {1, 0, 3, 1, 2, 0, 4};
        const uint64_t total =
            height * (1 + (uint64_t(width) * samples[colourType] * bitDepth + 7) / 8);  // every byte 0
        BitWriter bits;
        bits.put(1, 1);         // the last block
        bits.put(1, 2);         // fixed codes
        bits.putCode(0x30, 8);  // literal 0
        uint64_t left = total - 1;
        for (; left >= 258; left -= 258) {
            bits.putCode(0xC5, 8);  // length 258 (code 285)
            bits.putCode(0, 5);     // distance 1
        }
        for (; left > 0; --left) {
            bits.putCode(0x30, 8);
        }
        bits.putCode(0, 7);  // end of block
        stream.insert(stream.end(), bits.m_vecBytes.begin(), bits.m_vecBytes.end());
        adlerB = static_cast<uint32_t>(total % 65521);
    }
    Put32(stream, adlerB << 16 | adlerA);
    PutChunk(png, "IDAT", stream);
    PutChunk(png, "IEND", {});
    return png;
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The most memory this process has held at once, in bytes; 0 where the system does not say.
uint64_t PeakResidentBytes() {
#if defined(_WIN32)
    return 0;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
#endif
}

// What is written to file descriptor 2 meanwhile: the decoders' own words would land there.
class StderrCapture {
  public:
    StderrCapture() : m_pFile(OpenScratchFile()), m_nSaved(dup(2)) {
        std::fflush(stderr);
        dup2(fileno(m_pFile), 2);
    }
    ~StderrCapture() {
        restore();
        std::fclose(m_pFile);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() {
        restore();
        std::string out;
        std::rewind(m_pFile);
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, m_pFile)) > 0;) {
            out.append(chunk, n);
        }
        return out;
    }

  private:
    void restore() {
        if (m_nSaved >= 0) {
            std::fflush(stderr);
            dup2(m_nSaved, 2);
            close(m_nSaved);
            m_nSaved = -1;
        }
    }
    std::FILE* m_pFile;
    int m_nSaved;
};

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
    // Grey with alpha, which OpenCV does not write: rows of grey and alpha pairs, at 8 and 16 bits.
    std::vector<uint8_t> greyAlphaRows;
    std::vector<uint8_t> greyAlpha16Rows;
    for (int y = 0; y < 4; ++y) {
        greyAlphaRows.push_back(0);
        greyAlpha16Rows.push_back(0);
        for (int x = 0; x < 5; ++x) {
            greyAlphaRows.insert(greyAlphaRows.end(), {grey8.at<uint8_t>(y, x), 99});
            const uint16_t sample = grey16.at<uint16_t>(y, x);
            greyAlpha16Rows.insert(greyAlpha16Rows.end(), {static_cast<uint8_t>(sample >> 8),
                                                           static_cast<uint8_t>(sample), 0x12, 0x34});
        }
    }
    constexpr uint8_t GREY_ALPHA = 4;  // PNG's colour type
    struct Case {
        const char* m_pName;
        cv::Mat m_matFile;  // empty: the bytes below
        std::vector<uint8_t> m_vecBytes;
        cv::Mat m_matExpected;
        uint32_t m_nPixelFormat;  // as the frame information states it without a sidecar
    } const cases[] = {
        {"grey.png", grey8, {}, grey8, MONO8},
        {"grey16.png", grey16, {}, grey8, MONO16},
        {"colour.png", colour, {}, colour, BGR8},
        {"colour.bmp", colour, {}, colour, BGR8},
        {"grey.tiff", grey8, {}, grey8, MONO8},
        {"alpha.png", bgra, {}, colour, BGR8},
        {"colour16.png", colour16, {}, colour, BGR16},
        {"alpha16.png", bgra16, {}, colour, BGR16},
        {"grey-alpha.png", {}, Png(5, 4, 8, GREY_ALPHA, greyAlphaRows), grey8, MONO8},
        {"grey-alpha16.png", {}, Png(5, 4, 16, GREY_ALPHA, greyAlpha16Rows), grey8, MONO16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        fs::remove_all(m_pathFolder);
        fs::create_directories(m_pathFolder);
        if (c.m_matFile.empty()) {
            WriteBytes(m_pathFolder / c.m_pName, c.m_vecBytes);
        } else {
            write(c.m_pName, c.m_matFile);
        }
        connectOnSoftwareTrigger();
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(triggerAndTake(image, info), 0);
        ASSERT_EQ(image.type(), c.m_matExpected.type());
        EXPECT_EQ(cv::norm(image, c.m_matExpected, cv::NORM_INF), 0.0);
        EXPECT_EQ(info.m_nPixelFormat, c.m_nPixelFormat);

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

// As every camera counts them: the frames the host discards are not lost, the ids the recording skips
// between them are; and frames the camera still held when it stopped are not lost in the next acquisition.
TEST_F(ReplayTest, DiscardedFramesAreNotLostButTheGapsBetweenThemAre) {
    writeGrey("1.png", 1);
    writeGrey("2.png", 2);
    writeGrey("4.png", 4);
    std::ofstream sidecar(m_pathFolder / "frames.jsonl");
    sidecar << R"({"file": "1.png", "frame_id": 1})"
            << "\n"
            << R"({"file": "2.png", "frame_id": 2})"
            << "\n"
            << R"({"file": "4.png", "frame_id": 4})"
            << "\n";
    sidecar.close();
    connectOnSoftwareTrigger();
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(triggerAndTake(image, info), 0);
    ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
    ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
    {
        StdoutCapture log;
        m_pGrabber->clearCameraBuf(SLOT);  // frames 2 and 4
    }
    ASSERT_EQ(triggerAndTake(image, info), 0);
    EXPECT_EQ(info.m_nFrameId, 5u);  // the second loop's first file
    EXPECT_EQ(info.m_nLostFrames, 1u) << "frame 3, which the recording skipped";
}

TEST_F(ReplayTest, FramesHeldWhenTheCameraStoppedAreNotLostInTheNextAcquisition) {
    writeGrey("1.png", 1);
    connectOnSoftwareTrigger();
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(triggerAndTake(image, info), 0);
    ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
    ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
    ASSERT_EQ(m_pGrabber->stopGrabbing(SLOT), 0);
    ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
    ASSERT_EQ(triggerAndTake(image, info), 0);
    EXPECT_EQ(info.m_nFrameId, 4u);
    EXPECT_EQ(info.m_nLostFrames, 0u);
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

// A sidecar no sound recording has is refused at connect, as a folder without frames is, and the log says
// which line is wrong and how: after it, a host would see ids run backwards and every grabOne time out.
TEST_F(ReplayTest, ASidecarWithValuesNoRecordingHasIsRefusedAtConnectNamingItsLine) {
    struct Case {
        const char* m_pWhat;
        std::vector<std::string> m_vecLines;  // for the files 000001.png, 000002.png, ... in turn
        const char* m_pSays;
    } const cases[] = {
        {"a negative frame id", {R"("frame_id": -5)"}, R"(line 1: "frame_id" is -5, not a whole number)"},
        {"a frame id beyond 64 bits",
         {R"("frame_id": 1)", R"("frame_id": 18446744073709551616)"},
         R"(line 2: "frame_id" is 18446744073709551616)"},
        {"a frame id that leaves no room to count on over loops",
         {R"("frame_id": 1)", R"("frame_id": 2)", R"("frame_id": 18446744073709551615)"},
         R"(line 3: "frame_id" is 18446744073709551615, not a whole number from 0 to 9223372036854775807)"},
        {"a fraction", {R"("frame_id": 1.5)"}, R"(line 1: "frame_id" is 1.5)"},
        {"a word", {R"("frame_id": null)"}, R"(line 1: "frame_id" is null)"},
        {"frame ids that start again",
         {R"("frame_id": 1)", R"("frame_id": 2)", R"("frame_id": 3)", R"("frame_id": 1)", R"("frame_id": 2)",
          R"("frame_id": 3)"},
         "line 4: frame id 1 of 000004.png does not rise after 3"},
        {"a frame id repeated", {R"("frame_id": 7)", R"("frame_id": 7)"}, "line 2: frame id 7 of 000002.png"},
        {"a negative pixel format",
         {R"("frame_id": 1, "pixel_format": -1)"},
         R"(line 1: "pixel_format" is -1, not a whole number from 0 to 4294967295)"},
        {"a pixel format beyond 32 bits",
         {R"("frame_id": 1, "pixel_format": 4294967296)"},
         R"(line 1: "pixel_format" is 4294967296)"},
        {"a negative time stamp", {R"("device_timestamp": -1)"}, R"(line 1: "device_timestamp" is -1)"},
        {"a frame without an id after one with",
         {R"("frame_id": 4)", R"("pixel_format": 17301505)"},
         "gives no frame id for 000002.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pWhat);
        fs::remove_all(m_pathFolder);
        fs::create_directories(m_pathFolder);
        std::ofstream sidecar(m_pathFolder / "frames.jsonl");
        for (size_t i = 0; i < c.m_vecLines.size(); ++i) {
            const std::string name = "00000" + std::to_string(i + 1) + ".png";
            writeGrey(name, static_cast<uint8_t>(i));
            sidecar << R"({"file": ")" << name << R"(", )" << c.m_vecLines[i] << "}\n";
        }
        sidecar.close();
        int32_t connected = 0;
        std::string logged;
        {
            StdoutCapture log;
            connected = connect();
            logged = log.text();
        }
        EXPECT_EQ(connected, OrvaneResult::NO_FRAMES);
        EXPECT_NE(logged.find(c.m_pSays), std::string::npos) << logged;
        m_pGrabber->disconnectCam(SLOT);
    }
    // The bounds themselves are sound values: the largest id, then ids of a loop counted on from it.
    fs::remove_all(m_pathFolder);
    fs::create_directories(m_pathFolder);
    writeGrey("000001.png", 1);
    std::ofstream(m_pathFolder / "frames.jsonl")
        << R"({"file": "000001.png", "frame_id": 9223372036854775807, "pixel_format": 4294967295})"
        << "\n";
    connectOnSoftwareTrigger();
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(triggerAndTake(image, info), 0);
    EXPECT_EQ(info.m_nFrameId, 9223372036854775807u);
    EXPECT_EQ(info.m_nPixelFormat, 4294967295u);
    ASSERT_EQ(triggerAndTake(image, info), 0);
    EXPECT_EQ(info.m_nFrameId, 9223372036854775808u);
}

// What one file may cost is bounded before it costs it: a file larger than a recorded file may be is not
// read, and one whose header promises a frame beyond the bounds is not decoded. Each is unreadable, the
// next file plays, nothing lands on the host's standard error, and the process never holds the frame.
TEST_F(ReplayTest, AFileBeyondWhatOneFileMayCostIsUnreadableBeforeItIsReadOrDecoded) {
    constexpr uint64_t MAX_FILE_BYTES = uint64_t(1) << 30;
    constexpr uint64_t MEMORY_SLACK = uint64_t(64) << 20;  // far below any of the frames below
    std::vector<uint8_t> small;
    cv::imencode(".png", cv::Mat(6, 8, CV_8UC1, cv::Scalar(1)), small);
    // A whole PNG, then (sparse) zeros up to one byte beyond the bound: the decoder would take the PNG.
    std::vector<uint8_t> bmp = {'B', 'M'};
    Put32(bmp, 0, false);
    Put32(bmp, 0, false);
    Put32(bmp, 54, false);  // pixel data offset
    Put32(bmp, 40, false);  // info header size
    Put32(bmp, 20000, false);
    Put32(bmp, 20000, false);
    Put16(bmp, 1);
    Put16(bmp, 24);
    bmp.resize(54, 0);
    bmp.resize(54 + 20000 * 60000 / 1000, 0x40);  // far fewer rows than the header promises
    // A TIFF whose only directory says 20000 x 20000 of three 16-bit samples, and holds none of them.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
    const uint16_t entries[][2] = {{256, 20000}, {257, 20000}, {258, 16}, {277, 3}};
    for (const auto& entry : entries) {
        Put16(tiff, entry[0]);
        Put16(tiff, 3);  // SHORT
        Put32(tiff, 1, false);
        Put32(tiff, entry[1], false);
    }
    Put32(tiff, 0, false);
    struct Case {
        const char* m_pWhat;
        const char* m_pName;
        std::vector<uint8_t> m_vecBytes;
        uint64_t m_nSparseSize;  // the file's size when more than its bytes
    } const cases[] = {
        {"larger than a recorded file may be", "1.png", small, MAX_FILE_BYTES + 1},
        {"a PNG of more pixels than a frame may have", "1.png", Png(16385, 16384, 8, 0), 0},
        {"a PNG of more bytes than a decoded frame may have", "1.png", Png(12000, 12000, 16, 6), 0},
        {"a BMP of more pixels than a frame may have", "1.bmp", bmp, 0},
        {"a TIFF of more pixels than a frame may have", "1.tif", tiff, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pWhat);
        fs::remove_all(m_pathFolder);
        fs::create_directories(m_pathFolder);
        WriteBytes(m_pathFolder / c.m_pName, c.m_vecBytes);
        if (c.m_nSparseSize != 0) {
            fs::resize_file(m_pathFolder / c.m_pName, c.m_nSparseSize);
        }
        writeGrey("2.png", 2);
        connectOnSoftwareTrigger();
        const uint64_t peakBefore = PeakResidentBytes();
        cv::Mat image;
        OrvaneFrameInfo info;
        int32_t result = 0;
        std::string said;
        {
            StdoutCapture log;  // which bound refused it
            StderrCapture err;
            result = triggerAndTake(image, info);
            said = err.text();
        }
        EXPECT_EQ(result, OrvaneResult::FRAME_UNREADABLE);
        EXPECT_EQ(said, "");
        EXPECT_LT(PeakResidentBytes(), peakBefore + MEMORY_SLACK);
        ASSERT_EQ(triggerAndTake(image, info), 0);
        EXPECT_EQ(image.at<uint8_t>(0, 0), 2);
        EXPECT_EQ(info.m_nLostFrames, 1u);
        m_pGrabber->disconnectCam(SLOT);
    }
}

// A damaged file is unreadable for its frame, said by the answer alone: no decoder's text reaches the host's
// standard error, past the library's log.
TEST_F(ReplayTest, ADamagedFileIsUnreadableWithoutTheDecodersWordsOnStandardError) {
    cv::Mat noise(32, 32, CV_8UC3);
    cv::randu(noise, 0, 256);
    std::vector<uint8_t> bmp;
    cv::imencode(".bmp", noise, bmp);
    bmp.resize(bmp.size() / 2);
    std::vector<uint8_t> png;
    cv::imencode(".png", noise, png);
    std::vector<uint8_t> cutPng(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    std::vector<uint8_t> flippedPng = png;
    flippedPng[png.size() / 2] ^= 0xFF;  // in the image data: its chunk's check fails
    std::vector<uint8_t> badHeaderPng = png;
    badHeaderPng[29] ^= 0xFF;  // the header's own check
    struct Case {
        const char* m_pWhat;
        const char* m_pName;
        std::vector<uint8_t> m_vecBytes;
        const char* m_pLogged;  // the library's line for it, after the file's path
    } const cases[] = {
        {"a BMP cut in half", "1.bmp", bmp, "1.bmp is cut short\n"},
        {"a PNG cut in half", "1.png", cutPng, "1.png cannot be decoded: the file ends early\n"},
        {"a PNG with a flipped byte", "1.png", flippedPng, "1.png cannot be decoded: IDAT: "},
        {"a PNG whose header fails its check", "1.png", badHeaderPng,
         "1.png cannot be decoded: IHDR: CRC error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pWhat);
        fs::remove_all(m_pathFolder);
        fs::create_directories(m_pathFolder);
        WriteBytes(m_pathFolder / c.m_pName, c.m_vecBytes);
        connectOnSoftwareTrigger();
        cv::Mat image;
        OrvaneFrameInfo info;
        int32_t result = 0;
        std::string said;
        std::string logged;
        {
            StdoutCapture log;
            StderrCapture err;
            result = triggerAndTake(image, info);
            said = err.text();
            logged = log.text();
        }
        EXPECT_EQ(result, OrvaneResult::FRAME_UNREADABLE);
        EXPECT_EQ(said, "");
        EXPECT_NE(logged.find("CameraReplayImp::getOneImage:   " + (m_pathFolder / c.m_pLogged).string()),
                  std::string::npos)
            << logged;
        m_pGrabber->disconnectCam(SLOT);
    }
}

// Triggers as a camera takes them: lost while nobody acquires, sixteen frames waiting at most (the oldest
// lost beyond), and the lost count of each acquisition its own.
TEST_F(ReplayTest, TriggeredFramesWaitSixteenDeepAndTriggersWhileStoppedAreLost) {
    writeGrey("1.png", 1);
    ASSERT_EQ(connect(), 0);
    m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    cv::Mat image;
    OrvaneFrameInfo info;
    EXPECT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
    ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
    EXPECT_EQ(m_pGrabber->getOneImage(SLOT, image, info, SHORT_WAIT_MS), OrvaneResult::TIMEOUT)
        << "a trigger before the start made a frame";

    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
    }
    for (uint64_t id = 2; id <= 17; ++id) {
        SCOPED_TRACE(id);
        ASSERT_EQ(m_pGrabber->getOneImage(SLOT, image, info, SHORT_WAIT_MS), 0);
        EXPECT_EQ(info.m_nFrameId, id);
        EXPECT_EQ(info.m_nLostFrames, 1u);
    }
    EXPECT_EQ(m_pGrabber->getOneImage(SLOT, image, info, SHORT_WAIT_MS), OrvaneResult::TIMEOUT);

    ASSERT_EQ(m_pGrabber->stopGrabbing(SLOT), 0);
    EXPECT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
    ASSERT_EQ(m_pGrabber->startGrabbing(SLOT), 0);
    EXPECT_EQ(m_pGrabber->getOneImage(SLOT, image, info, SHORT_WAIT_MS), OrvaneResult::TIMEOUT)
        << "a trigger while stopped made a frame";
    ASSERT_EQ(triggerAndTake(image, info), 0);
    EXPECT_EQ(info.m_nFrameId, 18u);
    EXPECT_EQ(info.m_nLostFrames, 0u) << "the lost count goes on from the acquisition before";
}

// The free-run pace "AcquisitionFrameRate" reads before each frame: the gap before that file in the
// recording (the mean gap before the first of a loop), else 10 frames a second, or the rate set, which
// takes 0.1 to 10000.
TEST_F(ReplayTest, TheFrameRateIsTheGapBeforeEachRecordedFileOrTheRateSet) {
    writeGrey("1.png", 1);
    std::ofstream(m_pathFolder / "frames.jsonl") << R"({"file": "1.png", "host_timestamp_ns": 1000000})"
                                                 << "\n";
    ASSERT_EQ(connect(), 0);
    double rate = 0.0;
    ASSERT_EQ(m_pGrabber->getFloatFeature(SLOT, "AcquisitionFrameRate", rate), 0);
    EXPECT_DOUBLE_EQ(rate, 10.0) << "one file has no gap to keep";
    m_pGrabber->disconnectCam(SLOT);

    writeGrey("2.png", 2);
    writeGrey("3.png", 3);
    std::ofstream(m_pathFolder / "frames.jsonl") << R"({"file": "1.png", "host_timestamp_ns": 1000000})"
                                                 << "\n"
                                                 << R"({"file": "2.png", "host_timestamp_ns": 2000000})"
                                                 << "\n"
                                                 << R"({"file": "3.png", "host_timestamp_ns": 4000000})"
                                                 << "\n";
    connectOnSoftwareTrigger();
    // Before the files 1, 2, 3 and 1 again: the mean gap of 1.5 ms, then 1 ms, 2 ms, 1.5 ms.
    for (const double expected : {1000.0 / 1.5, 1000.0, 500.0, 1000.0 / 1.5}) {
        SCOPED_TRACE(expected);
        ASSERT_EQ(m_pGrabber->getFloatFeature(SLOT, "AcquisitionFrameRate", rate), 0);
        EXPECT_NEAR(rate, expected, 1e-6);
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(triggerAndTake(image, info), 0);
    }
    struct Setting {
        double m_dRate;
        int32_t m_nResult;
    } const settings[] = {{0.1, 0},
                          {10000.0, 0},
                          {0.0999, OrvaneResult::FEATURE_OUT_OF_RANGE},
                          {10000.1, OrvaneResult::FEATURE_OUT_OF_RANGE}};
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.m_dRate);
        EXPECT_EQ(m_pGrabber->setFloatFeature(SLOT, "AcquisitionFrameRate", setting.m_dRate),
                  setting.m_nResult);
        if (setting.m_nResult == 0) {
            ASSERT_EQ(m_pGrabber->getFloatFeature(SLOT, "AcquisitionFrameRate", rate), 0);
            EXPECT_DOUBLE_EQ(rate, setting.m_dRate);
        }
    }
}

// Each frame comes in its own recorded order: a recording may hold frames of both.
TEST_F(ReplayTest, EachFrameComesInTheOrderItsOwnLineGives) {
    write("1.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(10, 20, 30)));
    write("2.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(10, 20, 30)));
    write("3.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(10, 20, 30)));
    std::ofstream(m_pathFolder / "frames.jsonl") << R"({"file": "2.png", "channel_order": "rgb"})"
                                                 << "\n";
    connectOnSoftwareTrigger();
    for (const bool redFirst : {false, true, false}) {
        SCOPED_TRACE(redFirst);
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(triggerAndTake(image, info), 0);
        EXPECT_EQ(image.at<cv::Vec3b>(0, 0), redFirst ? cv::Vec3b(30, 20, 10) : cv::Vec3b(10, 20, 30));
        EXPECT_EQ(info.m_nChannelOrder,
                  redFirst ? OrvaneChannelOrder::RED_FIRST : OrvaneChannelOrder::BLUE_FIRST);
    }
}

}  // namespace
