#pragma once
// Fixtures on the emulated bench: every test starts from the default bench with short waits and an empty
// journal, and ends with no frame buffer still lent, no device still open, and no Galaxy device or stream
// left to its destructor to close.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"

class BenchTest : public ::testing::Test {
  protected:
    static constexpr double TIME_SCALE = 0.01;  // a 1000 ms time-out lasts 10 ms

    void SetUp() override {
        OrvaneEmu::UseDefaultBench();
        OrvaneEmu::SetTimeScale(TIME_SCALE);
        OrvaneEmu::ClearJournal();
    }

    void TearDown() override {
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u) << "a frame buffer was never handed back";
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u) << "a camera was left open";
        if (!m_bDestroysOpenObjects) {
            EXPECT_EQ(Calls({"IGXDevice::~IGXDevice", "IGXStream::~IGXStream"}), std::vector<std::string>{})
                << "a Galaxy device or stream was destroyed without Close";
        }
        OrvaneEmu::UseDefaultBench();
    }

    // Set by suites that drop open Galaxy objects on purpose, to see their destructors close them.
    bool m_bDestroysOpenObjects = false;

    // The journal lines whose function is one of the given ones, in call order.
    static std::vector<std::string> Calls(const std::vector<std::string>& functions) {
        std::vector<std::string> lines;
        for (const OrvaneEmu::JournalEntry& entry : OrvaneEmu::Journal()) {
            if (std::find(functions.begin(), functions.end(), entry.function) != functions.end()) {
                lines.push_back(entry.args.empty() ? entry.function : entry.function + " " + entry.args);
            }
        }
        return lines;
    }

    static bool Called(const std::string& function) {
        for (const OrvaneEmu::JournalEntry& entry : OrvaneEmu::Journal()) {
            if (entry.function == function) {
                return true;
            }
        }
        return false;
    }
};

// The controller over the bench: its instance is released at the end, before the bench's own checks.
class GrabberTest : public BenchTest {
  protected:
    void TearDown() override {
        CtrlFrameGrabber::releaseInstance();
        BenchTest::TearDown();
    }

    CtrlFrameGrabber* m_pGrabber = CtrlFrameGrabber::getInstance();
};
