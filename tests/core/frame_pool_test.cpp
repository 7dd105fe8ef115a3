// SPDX-License-Identifier: Apache-2.0
// One copy of a frame into memory that is already mapped: which host matrices a capture may write into,
// the frame pool's recycling and its limits, the red and blue exchange at each kernel level, every capture
// path through the controller with the host patterns of keeping, sharing and reusing matrices, and no
// thread started by any capture.

#include "orvane_frame_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_pixel_convert.h"
#include "stdout_capture.h"
#include "thread_count.h"

using namespace OrvaneCore;

namespace {

constexpr int ROWS = 48;                   // the pool cameras' frames
constexpr int COLUMNS = 64;                // and their width
constexpr int32_t SLOT = 5;                // any slot will do
constexpr uint32_t WIDE_SAMPLE_BITS = 16;  // a 12-bit sample travels in two bytes, low byte first
constexpr int MONO12_SHIFT = 4;            // the eight bits a 12-bit sample keeps are its bits 4 to 11

FramePool& Pool() { return FramePool::instance(); }

// ---------------------------------------------------------------------------------------------------
// Which matrix a frame is written into

TEST(FrameMatFor, WritesOnlyIntoABufferTheMatrixAloneOwnsInExactlyTheFramesShape) {
    static uint8_t external[ROWS * COLUMNS];
    struct Case {
        const char* name;
        std::function<cv::Mat(cv::Mat& sharer)> make;  // the host's matrix; sharer may keep its buffer
        int type;
        bool written;
    } const cases[] = {
        {"its own matrix of that shape", [](cv::Mat&) { return cv::Mat(ROWS, COLUMNS, CV_8UC3); }, CV_8UC3,
         true},
        {"a pooled matrix of that shape", [](cv::Mat&) { return Pool().newMat(ROWS, COLUMNS, CV_8UC1); },
         CV_8UC1, true},
        {"empty", [](cv::Mat&) { return cv::Mat(); }, CV_8UC1, false},
        {"one row fewer", [](cv::Mat&) { return cv::Mat(ROWS - 1, COLUMNS, CV_8UC1); }, CV_8UC1, false},
        {"one channel where three come", [](cv::Mat&) { return cv::Mat(ROWS, 3 * COLUMNS, CV_8UC1); },
         CV_8UC3, false},
        {"shared with a copy",
         [](cv::Mat& sharer) {
             sharer = cv::Mat(ROWS, COLUMNS, CV_8UC1);
             return sharer;
         },
         CV_8UC1, false},
        {"a region of a larger matrix",
         [](cv::Mat& sharer) {
             sharer = cv::Mat(ROWS + 2, COLUMNS + 2, CV_8UC1);
             return sharer(cv::Rect(1, 1, COLUMNS, ROWS));
         },
         CV_8UC1, false},
        {"the rows of a taller matrix now gone",
         [](cv::Mat&) { return cv::Mat(2 * ROWS, COLUMNS, CV_8UC1).rowRange(0, ROWS); }, CV_8UC1, false},
        {"over external data", [](cv::Mat&) { return cv::Mat(ROWS, COLUMNS, CV_8UC1, external); }, CV_8UC1,
         false},
    };
    // A host that holds a UMat view of its matrix (a transparent-API pipeline) shares the buffer with it.
    {
        SCOPED_TRACE("viewed by a UMat");
        cv::Mat image(ROWS, COLUMNS, CV_8UC1, cv::Scalar(3));
        const cv::UMat view = image.getUMat(cv::ACCESS_READ);
        const cv::Mat target = FrameMatFor(image, ROWS, COLUMNS, CV_8UC1);
        EXPECT_NE(target.data, image.data);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat sharer;
        const cv::Mat image = c.make(sharer);
        const uchar* before = image.data;
        const cv::Size size = image.size();
        const cv::Mat target = FrameMatFor(image, ROWS, COLUMNS, c.type);
        EXPECT_EQ(target.data == image.data && image.data != nullptr, c.written);
        EXPECT_EQ(target.size(), cv::Size(COLUMNS, ROWS));
        EXPECT_EQ(target.type(), c.type);
        EXPECT_TRUE(target.isContinuous());
        EXPECT_EQ(image.data, before);
        EXPECT_EQ(image.size(), size);
        if (!sharer.empty()) {
            EXPECT_NE(target.data, sharer.data);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The pool

class FramePoolTest : public ::testing::Test {
  protected:
    void SetUp() override { Pool().trim(); }
    void TearDown() override { Pool().trim(); }
};

TEST_F(FramePoolTest, AReleasedBufferServesTheNextMatrixOfItsSizeOnly) {
    cv::Mat first = FrameMatFor(cv::Mat(), ROWS, COLUMNS, CV_8UC1);
    const uchar* pixels = first.data;
    first.release();
    EXPECT_EQ(Pool().idleBytes(), static_cast<size_t>(ROWS * COLUMNS));
    const cv::Mat colour = FrameMatFor(cv::Mat(), ROWS, COLUMNS, CV_8UC3);
    EXPECT_NE(colour.data, pixels);
    EXPECT_EQ(Pool().idleBuffers(), 1u);
    const cv::Mat again = FrameMatFor(cv::Mat(), ROWS, COLUMNS, CV_8UC1);
    EXPECT_EQ(again.data, pixels);
    EXPECT_EQ(Pool().idleBuffers(), 0u);
    // A copy of a pooled matrix is the host's own, outside the pool.
    { const cv::Mat copy = again.clone(); }
    EXPECT_EQ(Pool().idleBuffers(), 0u);
}

TEST_F(FramePoolTest, NeverKeepsMoreIdleThanItsLimits) {
    constexpr size_t MB = size_t{1} << 20;
    struct Case {
        const char* name;
        std::vector<size_t> sizes;  // bytes of the matrices held and then released, in this order
        size_t idleBuffers;
        size_t idleBytes;
    } const cases[] = {
        {"eight of one size", std::vector<size_t>(8, MB), FramePool::IDLE_PER_SIZE,
         FramePool::IDLE_PER_SIZE * MB},
        {"six 60 MB frames of different sizes",
         {60 * MB, 60 * MB + 1, 60 * MB + 2, 60 * MB + 3, 60 * MB + 4, 60 * MB + 5},
         4,
         4 * 60 * MB + 2 + 3 + 4 + 5},
        {"one larger than all the pool keeps", {FramePool::IDLE_BYTES_LIMIT + 1}, 0, 0},
        {"one of exactly all the pool keeps", {FramePool::IDLE_BYTES_LIMIT}, 1, FramePool::IDLE_BYTES_LIMIT},
        {"forty small sizes",
         [] {
             std::vector<size_t> sizes;
             for (size_t i = 1; i <= 40; ++i) sizes.push_back(i);
             return sizes;
         }(),
         FramePool::IDLE_BUFFERS_LIMIT, (9 + 40) * 32 / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pool().trim();
        std::vector<cv::Mat> held;
        for (size_t bytes : c.sizes) {
            held.push_back(Pool().newMat(1, static_cast<int>(bytes), CV_8UC1));
        }
        for (cv::Mat& image : held) {
            image.release();
        }
        EXPECT_EQ(Pool().idleBuffers(), c.idleBuffers);
        EXPECT_EQ(Pool().idleBytes(), c.idleBytes);
        EXPECT_LE(Pool().idleBytes(), FramePool::IDLE_BYTES_LIMIT);
    }
}

// Grab threads hand their frames to worker threads, which release them: every frame keeps its own bytes
// until released, whichever thread releases it.
TEST_F(FramePoolTest, MatricesReleasedOnOtherThreadsComeBackIntact) {
    constexpr int PRODUCERS = 4;
    constexpr int FRAMES_EACH = 300;
    struct Handed {
        cv::Mat image;
        uint8_t value;
    };
    std::mutex mtxQueue;
    std::deque<Handed> queue;
    std::vector<std::thread> threads;
    std::atomic<int> produced{0};
    std::atomic<int> damaged{0};
    for (int p = 0; p < PRODUCERS; ++p) {
        threads.emplace_back([&, p] {
            cv::Mat image;
            for (int i = 0; i < FRAMES_EACH; ++i) {
                const auto value = static_cast<uint8_t>(p * FRAMES_EACH + i);
                cv::Mat target = FrameMatFor(image, ROWS, COLUMNS, (i % 2) != 0 ? CV_8UC3 : CV_8UC1);
                target.setTo(value);
                image = std::move(target);
                if (i % 3 != 0) {  // some frames are kept by the host, the others reused in place
                    std::lock_guard<std::mutex> lock(mtxQueue);
                    queue.push_back({image, value});
                }
            }
            ++produced;
        });
    }
    for (int c = 0; c < PRODUCERS; ++c) {
        threads.emplace_back([&] {
            for (;;) {
                Handed handed;
                {
                    std::lock_guard<std::mutex> lock(mtxQueue);
                    if (queue.empty()) {
                        if (produced == PRODUCERS) {
                            return;
                        }
                        continue;
                    }
                    handed = std::move(queue.front());
                    queue.pop_front();
                }
                if (cv::countNonZero(handed.image.reshape(1) != handed.value) != 0) {
                    ++damaged;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(damaged, 0);
    EXPECT_LE(Pool().idleBuffers(), 2 * FramePool::IDLE_PER_SIZE);
}

// ---------------------------------------------------------------------------------------------------
// The red and blue exchange

class CopySwapRedBlueTest : public ::testing::TestWithParam<E_SwapLevel> {
  protected:
    void TearDown() override { UseSwapLevel(SupportedSwapLevel()); }
};

// Source rows padded or packed into destination rows padded or packed: each row is read from its own
// step, and the source is allocated to its last byte, so that a read past it shows under AddressSanitizer.
TEST_P(CopySwapRedBlueTest, ExchangesBytesZeroAndTwoForEveryWidthAndRowStep) {
    constexpr size_t GUARD = 64;  // bytes after each row and after the frame that must stay untouched
    constexpr uint8_t UNTOUCHED = 0xA5;
    const E_SwapLevel level = GetParam();
    if (static_cast<int>(level) > static_cast<int>(SupportedSwapLevel())) {
        GTEST_SKIP() << "this processor lacks swap level " << static_cast<int>(level);
    }
    UseSwapLevel(level);
    for (int width = 1; width <= 200; ++width) {
        for (size_t srcPad : {size_t{0}, size_t{5}}) {
            for (size_t dstPad : {size_t{0}, GUARD}) {
                const int height = 3;
                const size_t rowBytes = static_cast<size_t>(width) * 3;
                const size_t srcStep = rowBytes + srcPad;
                const size_t dstStep = rowBytes + dstPad;
                std::vector<uint8_t> src(srcStep * (height - 1) + rowBytes);
                for (size_t i = 0; i < src.size(); ++i) {
                    src[i] = static_cast<uint8_t>(i * 7 + i / 251);
                }
                std::vector<uint8_t> dst(dstStep * height + GUARD, UNTOUCHED);
                CopySwapRedBlue(src.data(), srcStep, dst.data(), dstStep, width, height);
                bool right = true;
                for (int y = 0; y < height && right; ++y) {
                    const uint8_t* in = src.data() + y * srcStep;
                    const uint8_t* out = dst.data() + y * dstStep;
                    for (size_t x = 0; x < rowBytes; x += 3) {
                        right =
                            right && out[x] == in[x + 2] && out[x + 1] == in[x + 1] && out[x + 2] == in[x];
                    }
                    for (size_t g = rowBytes; g < dstStep; ++g) {
                        right = right && out[g] == UNTOUCHED;
                    }
                }
                for (size_t g = dstStep * height; g < dst.size(); ++g) {
                    right = right && dst[g] == UNTOUCHED;
                }
                EXPECT_TRUE(right) << "width " << width << ", source rows padded by " << srcPad
                                   << ", destination rows by " << dstPad;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, CopySwapRedBlueTest,
                         ::testing::Values(E_SwapLevel::PLAIN, E_SwapLevel::SSSE3, E_SwapLevel::AVX2),
                         [](const ::testing::TestParamInfo<E_SwapLevel>& info) {
                             switch (info.param) {
                                 case E_SwapLevel::PLAIN:
                                     return std::string("Plain");
                                 case E_SwapLevel::SSSE3:
                                     return std::string("Ssse3");
                                 case E_SwapLevel::AVX2:
                                     break;
                             }
                             return std::string("Avx2");
                         });

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The library reads CPUID and XCR0 itself, as MSVC builds must; the compiler's own feature test is the
// reference where there is one.
TEST(SupportedSwapLevel, IsTheWidestLevelTheCompilersFeatureTestFinds) {
    __builtin_cpu_init();
    const E_SwapLevel expected = __builtin_cpu_supports("avx2")    ? E_SwapLevel::AVX2
                                 : __builtin_cpu_supports("ssse3") ? E_SwapLevel::SSSE3
                                                                   : E_SwapLevel::PLAIN;
    EXPECT_EQ(static_cast<int>(SupportedSwapLevel()), static_cast<int>(expected));
}
#endif

// ---------------------------------------------------------------------------------------------------
// Every matrix capture path, with what hosts do with the matrices they get

struct CapturePath {
    const char* name;
    OrvaneEmu::E_Sdk sdk;
    int32_t type;
    const char* serial;
    uint32_t format;
    int matType;
};

void PrintTo(const CapturePath& path, std::ostream* out) { *out << path.name; }

const CapturePath CAPTURE_PATHS[] = {
    {"MvsMono8", OrvaneEmu::E_Sdk::MVS, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "POOL-MVS-MONO8",
     OrvaneEmu::PIXEL_MONO8, CV_8UC1},
    {"MvsRgb8", OrvaneEmu::E_Sdk::MVS, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "POOL-MVS-RGB8",
     OrvaneEmu::PIXEL_RGB8, CV_8UC3},
    {"GalaxyMono8", OrvaneEmu::E_Sdk::GALAXY, CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "POOL-GX-MONO8",
     OrvaneEmu::PIXEL_MONO8, CV_8UC1},
    {"GalaxyMono12", OrvaneEmu::E_Sdk::GALAXY, CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "POOL-GX-MONO12",
     OrvaneEmu::PIXEL_MONO12, CV_8UC1},
    {"GalaxyBayerRG8Colour", OrvaneEmu::E_Sdk::GALAXY, CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "POOL-GX-COLOUR",
     OrvaneEmu::PIXEL_BAYER_RG8, CV_8UC3},
};

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class CapturePathTest : public GrabberTest, public ::testing::WithParamInterface<CapturePath> {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        const CapturePath& path = GetParam();
        AddBenchCamera(path.sdk, path.serial, path.format, cv::Size(COLUMNS, ROWS));
        ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(SLOT, path.serial, path.type));
    }

    // Triggers a frame of one value in every sample, a new value each time, and fetches it into image;
    // without the trigger the request times out.
    int32_t capture(cv::Mat& image, bool trigger = true) {
        StdoutCapture quiet;
        if (trigger) {
            m_nValue = static_cast<uint8_t>(m_nValue + VALUE_STEP);
            if (!OrvaneEmu::QueueFrameBytes(GetParam().serial, GetParam().format, COLUMNS, ROWS,
                                            UniformFrame(GetParam().format, m_nValue)) ||
                m_pGrabber->softTriggerOnce(SLOT) != 0) {
                return -1;
            }
        }
        return m_pGrabber->getOneImage(SLOT, image);
    }

    // The frame's bytes: 8-bit and RGB8 samples hold value, 12-bit ones value in their bits 4 to 11.
    static std::vector<uint8_t> UniformFrame(uint32_t format, uint8_t value) {
        const uint32_t bitsPerPixel = (format >> BITS_PER_PIXEL_SHIFT) & BITS_PER_PIXEL_MASK;
        const size_t pixels = static_cast<size_t>(ROWS) * COLUMNS;
        if (bitsPerPixel == WIDE_SAMPLE_BITS) {
            const auto sample = static_cast<uint16_t>(value << MONO12_SHIFT);
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i < pixels; ++i) {
                bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
                bytes.push_back(static_cast<uint8_t>(sample >> BITS_PER_BYTE));
            }
            return bytes;
        }
        return std::vector<uint8_t>(pixels * bitsPerPixel / BITS_PER_BYTE, value);
    }

    void expectAFrame(const cv::Mat& image) {
        EXPECT_EQ(image.size(), cv::Size(COLUMNS, ROWS));
        EXPECT_EQ(image.type(), GetParam().matType);
        EXPECT_TRUE(image.isContinuous());
    }

    static constexpr uint8_t VALUE_STEP = 17;  // consecutive frames differ in every sample
    uint8_t m_nValue = 0;
};

TEST_P(CapturePathTest, AFrameTheHostKeepsIsNeverOverwrittenByALaterCapture) {
    struct Keeping {
        const char* name;
        std::function<cv::Mat(const cv::Mat& image)> keep;
    } const keepings[] = {
        {"queued", [](const cv::Mat& image) { return image; }},
        {"a region of it", [](const cv::Mat& image) { return image(cv::Rect(0, 0, 8, 2)); }},
        {"its first row", [](const cv::Mat& image) { return image.row(0); }},
    };
    cv::Mat image;
    std::deque<cv::Mat> queue;
    std::deque<cv::Mat> snapshots;
    for (const Keeping& keeping : keepings) {
        SCOPED_TRACE(keeping.name);
        ASSERT_EQ(capture(image), 0);
        expectAFrame(image);
        queue.push_back(keeping.keep(image));
        snapshots.push_back(queue.back().clone());
    }
    ASSERT_EQ(capture(image), 0);
    ASSERT_EQ(capture(image), 0);
    for (size_t i = 0; i < queue.size(); ++i) {
        SCOPED_TRACE(keepings[i].name);
        EXPECT_TRUE(SameBytes(queue[i], snapshots[i]));
    }
    // Every frame differs from the one before, so a frame written over a kept one would show.
    EXPECT_FALSE(SameBytes(image(cv::Rect(0, 0, 8, 2)), queue[1]));
}

TEST_P(CapturePathTest, AMatrixTheHostAloneOwnsIsWrittenInPlaceAndAnyOtherReplaced) {
    static uint8_t external[ROWS * COLUMNS * 3];
    constexpr uint8_t HOSTS_BYTE = 0x5A;
    std::memset(external, HOSTS_BYTE, sizeof external);
    struct Case {
        const char* name;
        std::function<cv::Mat()> make;
        bool inPlace;
    } const cases[] = {
        {"its own matrix of the frame's shape", [] { return cv::Mat(ROWS, COLUMNS, GetParam().matType); },
         true},
        {"one column short", [] { return cv::Mat(ROWS, COLUMNS - 1, GetParam().matType); }, false},
        {"the other channel count",
         [] { return cv::Mat(ROWS, COLUMNS, GetParam().matType == CV_8UC1 ? CV_8UC3 : CV_8UC1); }, false},
        {"over the host's own memory", [] { return cv::Mat(ROWS, COLUMNS, GetParam().matType, external); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat image = c.make();
        const uchar* before = image.data;
        ASSERT_EQ(capture(image), 0);
        expectAFrame(image);
        EXPECT_EQ(image.data == before, c.inPlace);
    }
    EXPECT_EQ(std::count(external, external + sizeof external, HOSTS_BYTE),
              static_cast<long>(sizeof external));
    // A matrix the library filled is reused for the next frame: the host that keeps one matrix.
    cv::Mat image;
    ASSERT_EQ(capture(image), 0);
    const cv::Mat first = image.clone();
    const uchar* pixels = image.data;
    ASSERT_EQ(capture(image), 0);
    EXPECT_EQ(image.data, pixels);
    EXPECT_FALSE(SameBytes(image, first));
}

TEST_P(CapturePathTest, AFailedCaptureLeavesTheMatrixExactlyAsItWas) {
    cv::Mat image;
    ASSERT_EQ(capture(image), 0);
    const cv::Mat before = image.clone();
    const uchar* pixels = image.data;
    EXPECT_NE(capture(image, false), 0);  // nothing triggered: the request times out
    EXPECT_EQ(image.data, pixels);
    EXPECT_TRUE(SameBytes(image, before));
}

TEST_P(CapturePathTest, MatricesStayValidAfterDisconnectingAndAfterReleasingTheController) {
    cv::Mat kept;
    cv::Mat reused;
    ASSERT_EQ(capture(kept), 0);
    ASSERT_EQ(capture(reused), 0);
    const cv::Mat keptBytes = kept.clone();
    const cv::Mat reusedBytes = reused.clone();
    ASSERT_EQ(m_pGrabber->disconnectCam(SLOT), 0);
    EXPECT_TRUE(SameBytes(kept, keptBytes));
    CtrlFrameGrabber::releaseInstance();
    EXPECT_TRUE(SameBytes(kept, keptBytes));
    EXPECT_TRUE(SameBytes(reused, reusedBytes));
    kept.release();  // back to the pool, which outlives the controller
    m_pGrabber = CtrlFrameGrabber::getInstance();
}

INSTANTIATE_TEST_SUITE_P(Paths, CapturePathTest, ::testing::ValuesIn(CAPTURE_PATHS),
                         [](const ::testing::TestParamInfo<CapturePath>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------
// No thread of our own

// A capture runs on the caller's thread and leaves no thread behind: OpenCV's parallel conversions, which
// start a worker pool on first use, are not among its steps. Best run alone (CTest runs each test in a
// process of its own), before anything else in the process starts that pool.
class NoThreadTest : public GrabberTest {};

TEST_F(NoThreadTest, NoCapturePathStartsAThread) {
    enum E_Request { GET_MAT, TAKE_MAT, GET_OBJECT, TAKE_OBJECT };
    struct Case {
        const char* name;
        int32_t type;
        const char* serial;
    } const cameras[] = {
        {"MVS Mono8 2448 x 2048", CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "MVS-EMU-GIGE-001"},
        {"MVS RGB8 1920 x 1200", CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "MVS-EMU-USB-0002"},
        {"simulated", CtrlFrameGrabber::CAMERA_TYPE_SIMULATE, "SIM-1"},
        {"Galaxy Mono12 2448 x 2048", CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "GX-EMU-MONO-0001"},
        {"Galaxy Mono8 2448 x 2048", CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "POOL-GX-MONO8-BIG"},
    };
    AddBenchCamera(OrvaneEmu::E_Sdk::GALAXY, "POOL-GX-MONO8-BIG", OrvaneEmu::PIXEL_MONO8,
                   cv::Size(2448, 2048), OrvaneEmu::E_Transport::GIGE);
    for (const Case& camera : cameras) {
        ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(SLOT, camera.serial, camera.type)) << camera.name;
        for (E_Request request : {GET_MAT, TAKE_MAT, GET_OBJECT, TAKE_OBJECT}) {
            SCOPED_TRACE(std::string(camera.name) + ", request " + std::to_string(request));
            cv::Mat mat;
            HalconCpp::HObject object;
            int32_t result = -1;
            size_t before = 0;
            size_t after = 0;
            {
                StdoutCapture quiet;
                m_pGrabber->softTriggerOnce(SLOT);
                before = ThreadCount();
                switch (request) {
                    case GET_MAT:
                        result = m_pGrabber->getOneImage(SLOT, mat);
                        break;
                    case TAKE_MAT:
                        result = m_pGrabber->takeSingleImage(SLOT, mat);
                        break;
                    case GET_OBJECT:
                        result = m_pGrabber->getOneImage(SLOT, object);
                        break;
                    case TAKE_OBJECT:
                        result = m_pGrabber->takeSingleImage(SLOT, object);
                        break;
                }
                after = ThreadCount();
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(after, before);
        }
        ASSERT_EQ(m_pGrabber->disconnectCam(SLOT), 0);
    }
}

}  // namespace
