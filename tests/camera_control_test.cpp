// SPDX-License-Identifier: Apache-2.0
// The controller's camera control operations as every camera type shares them: the slot checks, the
// host's arguments, the simulated camera's answers, and the log sink under threads.

#include "orvane_ctrl_frame_grabber.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "log_text.h"
#include "stdout_capture.h"

namespace {

// Checks the controller's per-slot camera operations by their results, the arguments they fill and
// the lines they log. One table of calls runs first against empty slots and then against a
// connected simulated camera, so both cases cover the same operations. The log sink tests use the
// fact that an unconnected slot makes clearCameraBuf write a line, which gives them log traffic
// without a camera. The last part adds pairs of identical cameras to the emulated bench, reads the
// feature table from one directly and compares it with what the controller reports of the other.
// The sink is set for the whole class, not per slot, so a test that installs one affects later
// lines until it is replaced.
constexpr int32_t SIMULATE = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;

class CameraControlTest : public ::testing::Test {
  protected:
    void SetUp() override { m_pGrabber = CtrlFrameGrabber::getInstance(); }
    // The sink goes before the instance. A sink can refer to locals of the test body, which no
    // longer exist at this point, so a line written during the release must not reach it.
    void TearDown() override {
        CtrlFrameGrabber::setLogSink({});
        CtrlFrameGrabber::releaseInstance();
    }

    // Passes on connectCam's result, so the calling test has to assert 0 before it relies on the
    // slot being taken.
    int32_t connectSimulated(int32_t index) {
        std::string sn = "SIM-1";
        return m_pGrabber->connectCam(index, sn, SIMULATE);
    }

    CtrlFrameGrabber* m_pGrabber = nullptr;
};

// Every camera control operation, called on one slot; answers its result.
struct ControlCall {
    const char* m_pName;
    // A plain function pointer, so only lambdas without captures fit. Each call therefore creates
    // its own output arguments and discards them, and only the result code comes back.
    int32_t (*m_pCall)(CtrlFrameGrabber&, int32_t index);
};

// The names are more than labels: the simulated camera's test picks out the image requests by
// searching them for "Image" or "grabOne", so a new row's name decides which result is expected of
// it. Image rows wait 0 ms, the smallest wait that is not refused as negative.
const ControlCall CONTROL_CALLS[] = {
    {"getOneImage(Mat)",
     [](CtrlFrameGrabber& g, int32_t i) {
         cv::Mat image;
         OrvaneFrameInfo info;
         return g.getOneImage(i, image, info, 0);
     }},
    {"getOneImage(HObject)",
     [](CtrlFrameGrabber& g, int32_t i) {
         HalconCpp::HObject image;
         OrvaneFrameInfo info;
         return g.getOneImage(i, image, info, 0);
     }},
    {"grabOne(Mat)",
     [](CtrlFrameGrabber& g, int32_t i) {
         cv::Mat image;
         OrvaneFrameInfo info;
         return g.grabOne(i, image, info, 0);
     }},
    {"grabOne(HObject)",
     [](CtrlFrameGrabber& g, int32_t i) {
         HalconCpp::HObject image;
         OrvaneFrameInfo info;
         return g.grabOne(i, image, info, 0);
     }},
    {"getIntFeature",
     [](CtrlFrameGrabber& g, int32_t i) {
         int64_t value = 0;
         return g.getIntFeature(i, "Width", value);
     }},
    {"setIntFeature", [](CtrlFrameGrabber& g, int32_t i) { return g.setIntFeature(i, "Width", 64); }},
    {"getFloatFeature",
     [](CtrlFrameGrabber& g, int32_t i) {
         double value = 0;
         return g.getFloatFeature(i, "ExposureTime", value);
     }},
    {"setFloatFeature", [](CtrlFrameGrabber& g, int32_t i) { return g.setFloatFeature(i, "Gain", 1.0); }},
    {"getEnumFeature",
     [](CtrlFrameGrabber& g, int32_t i) {
         std::string entry;
         return g.getEnumFeature(i, "TriggerMode", entry);
     }},
    {"setEnumFeature",
     [](CtrlFrameGrabber& g, int32_t i) { return g.setEnumFeature(i, "TriggerMode", "On"); }},
    {"getBoolFeature",
     [](CtrlFrameGrabber& g, int32_t i) {
         bool value = false;
         return g.getBoolFeature(i, "AcquisitionFrameRateEnable", value);
     }},
    {"setBoolFeature",
     [](CtrlFrameGrabber& g, int32_t i) { return g.setBoolFeature(i, "AcquisitionFrameRateEnable", true); }},
    {"executeCommand", [](CtrlFrameGrabber& g, int32_t i) { return g.executeCommand(i, "TriggerSoftware"); }},
    {"listFeatures",
     [](CtrlFrameGrabber& g, int32_t i) {
         std::vector<OrvaneFeatureInfo> features;
         return g.listFeatures(i, features);
     }},
};

TEST_F(CameraControlTest, EmptySlotsAndIndicesOutsideTheRangeAreUnavailableWithoutALine) {
    // One capture spans the whole loop, 14 calls on 6 indices, so a line from any of the 84
    // combinations fails the single check at the end.
    StdoutCapture out;
    for (const ControlCall& call : CONTROL_CALLS) {
        // Slots 0 and 8 are ones that other tests connect and stand here for empty slots. The
        // other values lie around and far from them, up to the ends of int32_t, and must get the
        // same answer.
        for (int32_t index : {INT_MIN, -1, 0, 8, 9, INT_MAX}) {
            SCOPED_TRACE(std::string(call.m_pName) + " on slot " + std::to_string(index));
            EXPECT_EQ(call.m_pCall(*m_pGrabber, index), OrvaneResult::SLOT_UNAVAILABLE);
        }
    }
    EXPECT_EQ(out.text(), "");
}

TEST_F(CameraControlTest, TheSimulatedCameraHasNoFeaturesAndDeliversAsItsImageRequestsDo) {
    ASSERT_EQ(connectSimulated(4), 0);
    // Capturing starts only after the connection, so whatever connectCam prints does not count
    // against the operations under test.
    StdoutCapture out;
    for (const ControlCall& call : CONTROL_CALLS) {
        SCOPED_TRACE(call.m_pName);
        // Two searches are needed because "grabOne(Mat)" does not contain "Image". The four image
        // rows must answer OK and the ten feature and command rows NOT_SUPPORTED.
        const bool isImageRequest = std::string(call.m_pName).find("Image") != std::string::npos ||
                                    std::string(call.m_pName).find("grabOne") != std::string::npos;
        EXPECT_EQ(call.m_pCall(*m_pGrabber, 4),
                  isImageRequest ? OrvaneResult::OK : OrvaneResult::NOT_SUPPORTED);
    }
    // The simulated camera fills nothing: the host's matrix and a stale information stay as they were, but
    // the information of a frame that came is reset, so nothing of an earlier camera is mistaken for it.
    cv::Mat image(4, 4, CV_8UC1, cv::Scalar(7));
    OrvaneFrameInfo info;
    // A value no fresh information would hold, so that the 0 expected after the call shows a reset
    // rather than an untouched field.
    info.m_nFrameId = 99;
    EXPECT_EQ(m_pGrabber->getOneImage(4, image, info, 250), OrvaneResult::OK);
    EXPECT_EQ(info.m_nFrameId, 0u);
    // The comparison yields a non-zero element wherever a pixel is no longer 7, so a count of 0
    // means all 16 pixels kept their value.
    EXPECT_EQ(cv::countNonZero(image != 7), 0);

    // The list starts with one element because an empty one could not show the difference between
    // being left alone and being cleared by the refused call.
    std::vector<OrvaneFeatureInfo> features(1);
    EXPECT_EQ(m_pGrabber->listFeatures(4, features), OrvaneResult::NOT_SUPPORTED);
    EXPECT_EQ(features.size(), 1u);
    // The new operations write no line of their own.
    EXPECT_EQ(out.text(), "");
}

TEST_F(CameraControlTest, ANegativeWaitIsRefusedBeforeTheCameraIsAsked) {
    // With a camera connected that answers OK to a wait of 0, the refusals below can only come
    // from the sign of the wait.
    ASSERT_EQ(connectSimulated(0), 0);
    cv::Mat image;
    HalconCpp::HObject object;
    OrvaneFrameInfo info;
    for (int32_t wait : {-1, INT_MIN}) {
        SCOPED_TRACE(wait);
        EXPECT_EQ(m_pGrabber->getOneImage(0, image, info, wait), OrvaneResult::INVALID_ARGUMENT);
        EXPECT_EQ(m_pGrabber->getOneImage(0, object, info, wait), OrvaneResult::INVALID_ARGUMENT);
        EXPECT_EQ(m_pGrabber->grabOne(0, image, info, wait), OrvaneResult::INVALID_ARGUMENT);
        EXPECT_EQ(m_pGrabber->grabOne(0, object, info, wait), OrvaneResult::INVALID_ARGUMENT);
    }
}

// ---- The log sink ----

// Collects what a sink receives.
struct SinkRecord {
    // Taken for each line, because a sink runs on whichever thread logs, and the text and its
    // level have to be stored together.
    std::mutex m_mutex;
    std::string m_strText;
    std::vector<int32_t> m_vecLevels;

    // The function keeps a pointer to this record, so the record must outlive its time as the
    // sink. The text is appended during the call, and the line pointer is not kept beyond it.
    std::function<void(int32_t, const char*)> sink() {
        return [this](int32_t level, const char* line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_strText += line;
            m_vecLevels.push_back(level);
        };
    }
};

TEST_F(CameraControlTest, TheSinkReceivesEachLineExactlyAsItWouldBePrinted) {
    // What standard output shows without a sink.
    std::string printed;
    {
        StdoutCapture out;
        cv::Mat image;
        HalconCpp::HObject object;
        m_pGrabber->takeSingleImage(2, image);  // DEBUG, no line end
        m_pGrabber->getOneImage(2, object);     // ERROR, with its own line end
        m_pGrabber->clearCameraBuf(2);          // DEBUG
        // Kept with its source line numbers. The second run goes through the same log statements,
        // so the two texts can be compared byte for byte.
        printed = out.text();
    }
    // Two empty texts would also be equal, so without this check the comparison below could pass
    // with nothing logged at all.
    ASSERT_NE(printed, "");

    SinkRecord record;
    CtrlFrameGrabber::setLogSink(record.sink());
    {
        StdoutCapture out;
        cv::Mat image;
        HalconCpp::HObject object;
        m_pGrabber->takeSingleImage(2, image);
        m_pGrabber->getOneImage(2, object);
        m_pGrabber->clearCameraBuf(2);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(record.m_strText, printed);
    // One level per call of the sink, in order. Three entries show that each line arrived in one
    // piece, which the joined text alone could not tell.
    EXPECT_EQ(record.m_vecLevels,
              (std::vector<int32_t>{OrvaneLogLevel::DEBUG, OrvaneLogLevel::ERROR, OrvaneLogLevel::DEBUG}));

    // An empty function gives the lines back to standard output.
    CtrlFrameGrabber::setLogSink({});
    // This capture starts after the sink is removed, so it holds just the one line that follows.
    // The 2 at the end of the expected text is the slot number.
    StdoutCapture out;
    m_pGrabber->clearCameraBuf(2);
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::clearCameraBuf:   "
              "failed to clearCameraBuf while camera is not connected 2");
}

TEST_F(CameraControlTest, ASinkReplacedWhileThreadsLogIsNeverCalledAfterward) {
    constexpr int LOGGING_THREADS = 4;
    constexpr int SWAPS = 200;
    const std::string expected =
        "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::clearCameraBuf:   "
        "failed to clearCameraBuf while camera is not connected ";

    // Each sink generation checks, when called, that its replacement has not returned yet: a call after
    // that is the fault this guards against. Lines must arrive whole.
    std::atomic<int> retired{0};
    // The handshake between the sinks and the main thread: each sink stores its own number here,
    // which shows that it has been in use before the next one replaces it.
    std::atomic<int> lastCalled{0};
    std::atomic<int> lateCalls{0};
    std::atomic<int> brokenLines{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < LOGGING_THREADS; ++t) {
        // The loop variable is captured by value because it changes while the threads start. The
        // rest is captured by reference, which holds as long as the threads are joined before
        // these locals go. Each thread logs for its own empty slot, 0 to 3.
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                m_pGrabber->clearCameraBuf(t);
            }
        });
    }
    for (int generation = 1; generation <= SWAPS; ++generation) {
        // The number is copied into each sink, so a sink can tell its own age. With retired at 4,
        // a call of sink 4 counts as late because 4 <= 4, while sink 5 passes.
        CtrlFrameGrabber::setLogSink([&, generation](int32_t, const char* line) {
            if (generation <= retired.load()) {
                ++lateCalls;
            }
            // A match at position 0 means the line starts with the expected text. Only the start
            // is compared, because the slot number after it differs from thread to thread.
            if (WithoutLineNumbers(line).rfind(expected, 0) != 0) {
                ++brokenLines;
            }
            lastCalled.store(generation);
        });
        // Must come after setLogSink has returned. Set any earlier, it would count calls of the
        // old sink that are still allowed to finish during the replacement.
        retired.store(generation - 1);
        // Each generation takes lines before the next replaces it, so replacements meet running calls.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Ends when the new sink has been called or after ten seconds, so a sink that never
        // receives a line fails the assertion below instead of hanging the test.
        while (lastCalled.load() != generation && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
        ASSERT_EQ(lastCalled.load(), generation);
    }
    // The last sink swaps itself out from inside a call: that must not wait for itself.
    std::atomic<bool> swappedFromInside{false};
    CtrlFrameGrabber::setLogSink([&](int32_t, const char*) {
        // The exchange answers the previous value, so only the first call swaps, even when several
        // threads arrive together. The replacement captures nothing and can therefore stay
        // installed after the locals of this test are gone.
        if (!swappedFromInside.exchange(true)) {
            CtrlFrameGrabber::setLogSink([](int32_t, const char*) {});
        }
    });
    retired.store(SWAPS);
    // The swap happens inside a logging thread's call, so the threads must still be running here.
    // Setting stop before this loop could leave it waiting for a line that nobody writes.
    while (!swappedFromInside.load()) {
        std::this_thread::yield();
    }
    stop.store(true);
    // Joining comes before the counters are read, so no call can still change them, and before the
    // locals the threads refer to are destroyed.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_EQ(brokenLines.load(), 0);
}

TEST_F(CameraControlTest, ASinkThatThrowsLosesItsLineButNotTheCall) {
    // The call below logs because slot 3 is empty. It must still return its normal result: an
    // exception that escaped from the sink would end the test as a failure.
    CtrlFrameGrabber::setLogSink(
        [](int32_t, const char*) { throw std::runtime_error("host's log is full"); });
    cv::Mat image;
    EXPECT_EQ(m_pGrabber->takeSingleImage(3, image), OrvaneResult::SLOT_UNAVAILABLE);
}

}  // namespace
