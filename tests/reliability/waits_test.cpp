// SPDX-License-Identifier: Apache-2.0
// Waits that hold nothing. A thread waits long for a frame of one slot while another thread, at once,
// triggers, reads and writes a feature, clears the buffer, reconnects, stops, disconnects or cancels the
// wait, for each camera type on the bench: the other call returns while the wait goes on, and the waiter
// answers what the call says. Four threads on one slot for a bounded number of rounds (run under the thread
// sanitizer and AddressSanitizer too). And the stand-ins' rule that no handle or stream is closed while a
// call waits inside it: a caller that breaks it is caught.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "GalaxyIncludes.h"
#include "MvCameraControl.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t SLOT = 4;
constexpr int32_t LONG_WAIT_MS = 3000;                       // far longer than anything the other thread does
constexpr auto HEAD_START = std::chrono::milliseconds(100);  // the waiter is inside its wait by then
constexpr int32_t TYPE_REPLAY = CtrlFrameGrabber::CAMERA_TYPE_REPLAY;
constexpr uint8_t REPLAY_VALUE = 91;  // the grey of the replay camera's one recorded frame
constexpr int STRESS_ROUNDS = 150;    // per thread of the stress test
constexpr int32_t STRESS_WAIT_MS = 30;

// A camera type on the bench, with a feature it reads and writes as any host would.
struct Kind {
    const char* m_pName;
    int32_t m_nType;
    const char* m_pFeature;  // a float feature
    double m_dValue;         // a value it accepts
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.m_pName; }

const Kind KINDS[] = {
    {"MVS", TYPE_MVS, "ExposureTime", 6000.0},
    {"Galaxy", TYPE_GALAXY, "ExposureTime", 6000.0},
    {"replay", TYPE_REPLAY, "AcquisitionFrameRate", 25.0},
};

class WaitTest : public GrabberTest, public ::testing::WithParamInterface<Kind> {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        m_pathFolder =
            fs::temp_directory_path() / ("orvane-waits-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_pathFolder);
        fs::create_directories(m_pathFolder);
        // One recorded frame: every replayed frame is that grey.
        ASSERT_TRUE(cv::imwrite((m_pathFolder / "0001.png").string(),
                                cv::Mat(SMALL_HEIGHT, SMALL_WIDTH, CV_8UC1, cv::Scalar(REPLAY_VALUE))));
        AddBenchCamera(OrvaneEmu::E_Sdk::MVS, "WAIT-MVS");
        AddBenchCamera(OrvaneEmu::E_Sdk::GALAXY, "WAIT-GX");
    }

    void TearDown() override {
        GrabberTest::TearDown();
        fs::remove_all(m_pathFolder);
    }

    const Kind& kind() const { return GetParam(); }

    std::string serial() const {
        switch (kind().m_nType) {
            case TYPE_MVS:
                return "WAIT-MVS";
            case TYPE_GALAXY:
                return "WAIT-GX";
            default:
                return m_pathFolder.string();
        }
    }

    // The frame the slot delivered carries the camera's mark: the bench's frame number, or the recording.
    bool isFrame(const cv::Mat& image) const {
        if (image.empty()) {
            return false;
        }
        return kind().m_nType == TYPE_REPLAY ? image.at<uint8_t>(0, 0) == REPLAY_VALUE
                                             : OrvaneEmu::ReadFrameNumber(image.data, 1) >= 1;
    }

    fs::path m_pathFolder;
};

// What the other thread does while the waiter waits, and what the waiter answers.
enum class E_Other {
    TRIGGER,
    FEATURE_READ,
    FEATURE_WRITE,
    CLEAR_BUFFER,
    RECONNECT,
    STOP,
    DISCONNECT,
    CANCEL
};

struct OtherCall {
    const char* m_pName;
    E_Other m_eOther;
    bool m_bEndsWait;   // the call itself ends the wait; else the wait goes on until a trigger
    int32_t m_nAnswer;  // the waiter's result
};

const OtherCall OTHER_CALLS[] = {
    {"software trigger", E_Other::TRIGGER, true, 0},
    {"feature read", E_Other::FEATURE_READ, false, 0},
    {"feature write", E_Other::FEATURE_WRITE, false, 0},
    {"clearCameraBuf", E_Other::CLEAR_BUFFER, false, 0},
    {"reConnectCam", E_Other::RECONNECT, false, 0},
    {"stopGrabbing", E_Other::STOP, true, static_cast<int32_t>(NOT_GRABBING)},
    {"disconnectCam", E_Other::DISCONNECT, true, static_cast<int32_t>(NOT_GRABBING)},
    {"cancelWait", E_Other::CANCEL, true, static_cast<int32_t>(CANCELLED)},
};

TEST_P(WaitTest, ACallFromAnotherThreadProceedsAtOnceAndTheWaiterAnswersWhatItSays) {
    OrvaneEmu::SetTimeScale(1.0);  // real waits: the waiter must still be waiting when the other call ends
    for (const OtherCall& other : OTHER_CALLS) {
        SCOPED_TRACE(other.m_pName);
        ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(SLOT, serial(), kind().m_nType));
        cv::Mat image;
        OrvaneFrameInfo info;
        std::atomic<bool> waiting{true};
        std::future<int32_t> waiter = std::async(std::launch::async, [&] {
            const int32_t result = m_pGrabber->getOneImage(SLOT, image, info, LONG_WAIT_MS);
            waiting = false;
            return result;
        });
        std::this_thread::sleep_for(HEAD_START);
        ASSERT_TRUE(waiting) << "the waiter did not wait";

        int32_t result = 0;
        double read = 0.0;
        switch (other.m_eOther) {
            case E_Other::TRIGGER:
                result = m_pGrabber->softTriggerOnce(SLOT);
                break;
            case E_Other::FEATURE_READ:
                result = m_pGrabber->getFloatFeature(SLOT, kind().m_pFeature, read);
                break;
            case E_Other::FEATURE_WRITE:
                result = m_pGrabber->setFloatFeature(SLOT, kind().m_pFeature, kind().m_dValue);
                break;
            case E_Other::CLEAR_BUFFER:
                m_pGrabber->clearCameraBuf(SLOT);
                break;
            case E_Other::RECONNECT:
                result = m_pGrabber->reConnectCam(SLOT);
                break;
            case E_Other::STOP:
                result = m_pGrabber->stopGrabbing(SLOT);
                break;
            case E_Other::DISCONNECT:
                result = m_pGrabber->disconnectCam(SLOT);
                break;
            case E_Other::CANCEL:
                result = m_pGrabber->cancelWait(SLOT);
                break;
        }
        EXPECT_EQ(result, 0);
        if (!other.m_bEndsWait) {
            // Returned while the waiter still waits; the wait then takes the frame it was waiting for.
            EXPECT_TRUE(waiting) << "the call waited for the wait";
            EXPECT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
        }
        const int32_t answer = waiter.get();
        EXPECT_EQ(answer, other.m_nAnswer);
        EXPECT_EQ(isFrame(image), answer == 0);
        if (other.m_eOther == E_Other::DISCONNECT) {
            EXPECT_FALSE(slotOccupied(SLOT));
        }
        if (other.m_eOther == E_Other::CANCEL) {
            // A request after the cancellation waits as usual.
            EXPECT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
            EXPECT_EQ(m_pGrabber->getOneImage(SLOT, image, info, LONG_WAIT_MS), 0);
            EXPECT_TRUE(isFrame(image));
        }
        m_pGrabber->disconnectCam(SLOT);
    }
}

// The specified request, with its own 1000 ms wait, is reached the same way.
TEST_P(WaitTest, TheSpecifiedRequestIsEndedByStopAndCancelToo) {
    OrvaneEmu::SetTimeScale(1.0);
    StdoutCapture quiet;  // the HALCON request logs
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopGrabbing" : "cancelWait");
        ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(SLOT, serial(), kind().m_nType));
        cv::Mat mat;
        HalconCpp::HObject object;
        std::future<int32_t> matrix =
            std::async(std::launch::async, [&] { return m_pGrabber->getOneImage(SLOT, mat); });
        std::future<int32_t> halcon =
            std::async(std::launch::async, [&] { return m_pGrabber->takeSingleImage(SLOT, object); });
        std::this_thread::sleep_for(HEAD_START);
        // takeSingleImage may have fired its own trigger (Galaxy): one of the two then has a frame.
        const int32_t other = stop ? m_pGrabber->stopGrabbing(SLOT) : m_pGrabber->cancelWait(SLOT);
        EXPECT_EQ(other, 0);
        const int32_t expected = static_cast<int32_t>(stop ? NOT_GRABBING : CANCELLED);
        const int32_t results[] = {matrix.get(), halcon.get()};
        int delivered = 0;
        for (int32_t result : results) {
            delivered += result == 0;
            EXPECT_TRUE(result == 0 || result == expected) << result;
        }
        EXPECT_EQ(delivered, kind().m_nType == TYPE_GALAXY ? 1 : 0);
        m_pGrabber->disconnectCam(SLOT);
    }
}

// Four threads on one slot: waits, cancellations and triggers, stops and starts, feature writes and reads.
// Every answer is one the call documents; at the end nothing is lent, open or broken.
TEST_P(WaitTest, FourThreadsOnOneSlotAnswerAsDocumentedAndLeaveNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(SLOT, serial(), kind().m_nType));
    // A request made while the camera is stopped (not one a stop ended) answers as the camera type does.
    const int32_t notGrabbing = kind().m_nType == TYPE_MVS      ? static_cast<int32_t>(MV_E_CALLORDER)
                                : kind().m_nType == TYPE_GALAXY ? static_cast<int32_t>(GX_STATUS_INVALID_CALL)
                                                                : static_cast<int32_t>(NOT_GRABBING);
    std::atomic<int> delivered{0};
    std::atomic<int> unexpected{0};
    auto run = [&](const std::function<void(int)>& step) {
        return std::thread([&, step] {
            for (int round = 0; round < STRESS_ROUNDS; ++round) {
                step(round);
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(run([&](int) {
        cv::Mat image;
        OrvaneFrameInfo info;
        const int32_t result = m_pGrabber->getOneImage(SLOT, image, info, STRESS_WAIT_MS);
        if (result == 0) {
            delivered += isFrame(image) ? 1 : 0;
            unexpected += isFrame(image) ? 0 : 1;
        } else if (result != OrvaneResult::TIMEOUT && result != NOT_GRABBING && result != CANCELLED &&
                   result != notGrabbing) {
            ++unexpected;
            ADD_FAILURE() << "request answered " << result;
        }
    }));
    threads.push_back(run([&](int round) {
        unexpected += round % 2 == 0 ? m_pGrabber->cancelWait(SLOT) : m_pGrabber->softTriggerOnce(SLOT);
    }));
    threads.push_back(run([&](int round) {
        if (round % 10 == 0) {
            unexpected += m_pGrabber->stopGrabbing(SLOT);
            unexpected += m_pGrabber->startGrabbing(SLOT);
        }
        std::this_thread::yield();
    }));
    threads.push_back(run([&](int round) {
        double value = 0.0;
        unexpected += round % 2 == 0 ? m_pGrabber->setFloatFeature(SLOT, kind().m_pFeature, kind().m_dValue)
                                     : m_pGrabber->getFloatFeature(SLOT, kind().m_pFeature, value);
    }));
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(unexpected, 0);
    RecordProperty("delivered", delivered.load());
    EXPECT_EQ(m_pGrabber->disconnectCam(SLOT), 0);
    EXPECT_FALSE(slotOccupied(SLOT));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WaitTest, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<Kind>& info) { return info.param.m_pName; });

// ---- The stand-ins' rule: nothing is closed under a call that waits inside it ----

class StandInRuleTest : public BenchTest {
  protected:
    void TearDown() override {
        // The breaches this suite provokes on purpose are the bench's to forget.
        OrvaneEmu::UseDefaultBench();
        BenchTest::TearDown();
    }
};

TEST_F(StandInRuleTest, MvsHandleClosedWhileAnotherThreadWaitsInItIsCaughtAndRefused) {
    AddBenchCamera(OrvaneEmu::E_Sdk::MVS, "RULE-MVS");
    OrvaneEmu::SetTimeScale(1.0);
    MV_CC_DEVICE_INFO_LIST list{};
    ASSERT_EQ(MV_CC_EnumDevices(MV_GIGE_DEVICE | MV_USB_DEVICE, &list), MV_OK);
    void* handle = nullptr;
    const MV_CC_DEVICE_INFO* record = nullptr;
    for (unsigned int i = 0; i < list.nDeviceNum; ++i) {
        if (std::string(reinterpret_cast<const char*>(
                list.pDeviceInfo[i]->SpecialInfo.stUsb3VInfo.chSerialNumber)) == "RULE-MVS") {
            record = list.pDeviceInfo[i];
        }
    }
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(MV_CC_CreateHandle(&handle, record), MV_OK);
    ASSERT_EQ(MV_CC_OpenDevice(handle, MV_ACCESS_Exclusive, 0), MV_OK);
    ASSERT_EQ(MV_CC_StartGrabbing(handle), MV_OK);
    std::future<int> waiter = std::async(std::launch::async, [&] {
        MV_FRAME_OUT frame{};
        return MV_CC_GetImageBuffer(handle, &frame, LONG_WAIT_MS);
    });
    std::this_thread::sleep_for(HEAD_START);
    EXPECT_EQ(MV_CC_CloseDevice(handle), static_cast<int>(MV_E_CALLORDER));
    EXPECT_EQ(MV_CC_DestroyHandle(handle), static_cast<int>(MV_E_CALLORDER));
    EXPECT_EQ(
        OrvaneEmu::RuleBreaches(),
        (std::vector<std::string>{"MV_CC_CloseDevice while MV_CC_GetImageBuffer waits on the handle",
                                  "MV_CC_DestroyHandle while MV_CC_GetImageBuffer waits on the handle"}));
    // What the rule allows: the stop wakes the waiter, and then the handle goes.
    EXPECT_EQ(MV_CC_StopGrabbing(handle), MV_OK);
    EXPECT_EQ(waiter.get(), static_cast<int>(MV_E_CALLORDER));
    EXPECT_EQ(MV_CC_CloseDevice(handle), MV_OK);
    EXPECT_EQ(MV_CC_DestroyHandle(handle), MV_OK);
    EXPECT_EQ(OrvaneEmu::RuleBreaches().size(), 2u);
}

TEST_F(StandInRuleTest, GalaxyStreamClosedWhileAnotherThreadWaitsInItIsCaughtAndRefused) {
    AddBenchCamera(OrvaneEmu::E_Sdk::GALAXY, "RULE-GX");
    OrvaneEmu::SetTimeScale(1.0);
    IGXFactory& factory = IGXFactory::GetInstance();
    factory.Init();
    GxIAPICPP::gxdeviceinfo_vector devices;
    factory.UpdateDeviceList(LONG_WAIT_MS, devices);
    CGXDevicePointer device = factory.OpenDeviceBySN("RULE-GX", GX_ACCESS_EXCLUSIVE);
    CGXFeatureControlPointer control = device->GetRemoteFeatureControl();
    CGXStreamPointer stream = device->OpenStream(0);
    stream->StartGrab();
    control->GetCommandFeature("AcquisitionStart")->Execute();
    std::future<int> waiter = std::async(std::launch::async, [&] {
        try {
            stream->GetImage(LONG_WAIT_MS);
            return 0;
        } catch (const CGalaxyException& error) {
            return static_cast<int>(error.GetErrorCode());
        }
    });
    std::this_thread::sleep_for(HEAD_START);
    EXPECT_THROW(stream->Close(), CGalaxyException);
    EXPECT_THROW(device->Close(), CGalaxyException);
    EXPECT_EQ(OrvaneEmu::RuleBreaches(),
              (std::vector<std::string>{"IGXStream::Close while IGXStream::GetImage waits",
                                        "IGXDevice::Close while IGXStream::GetImage waits"}));
    stream->StopGrab();
    EXPECT_EQ(waiter.get(), GX_STATUS_INVALID_CALL);
    stream->Close();
    device->Close();
    EXPECT_EQ(OrvaneEmu::RuleBreaches().size(), 2u);
}

}  // namespace
