// SPDX-License-Identifier: Apache-2.0
// The frame accounting every adapter keeps: ids on one count across the SDK counter's wraps and restarts,
// gaps and undelivered frames counted lost, and the camera clock read from frames in the host's clock.

#include "frame_accounting.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One thing an adapter does to its accounting: take a frame with the camera's id (and expect its id on the
// count), start an acquisition, take a frame without reading its id, or lose a frame it took.
enum class E_Step { TAKE, START, FORGET, LOSE };
struct Step {
    E_Step m_eStep;
    uint64_t m_nReceived = 0;
    uint64_t m_nExpectedId = 0;
};
Step Take(uint64_t received, uint64_t expectedId) { return {E_Step::TAKE, received, expectedId}; }
const Step START{E_Step::START};
const Step FORGET{E_Step::FORGET};
const Step LOSE{E_Step::LOSE};

struct Sequence {
    const char* m_pName;
    E_FrameCounter m_eCounter;
    std::vector<Step> m_steps;
    uint64_t m_nExpectedLost;  // since the last start
};

void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.m_pName; }

constexpr uint64_t U32_MAX = 0xFFFFFFFFu;

class FrameAccountingSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(FrameAccountingSequence, PlacesIdsOnOneCountAndCountsWhatTheHostNeverGets) {
    const Sequence& sequence = GetParam();
    FrameAccounting accounting;
    accounting.open(sequence.m_eCounter);
    accounting.startAcquisition();
    for (size_t i = 0; i < sequence.m_steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = sequence.m_steps[i];
        switch (step.m_eStep) {
            case E_Step::TAKE:
                EXPECT_EQ(accounting.take(step.m_nReceived), step.m_nExpectedId);
                EXPECT_EQ(accounting.newest(), step.m_nExpectedId);
                break;
            case E_Step::START:
                accounting.startAcquisition();
                break;
            case E_Step::FORGET:
                accounting.forgetPrevious();
                break;
            case E_Step::LOSE:
                accounting.lose();
                break;
        }
    }
    EXPECT_EQ(accounting.lost(), sequence.m_nExpectedLost);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, FrameAccountingSequence,
    ::testing::Values(
        Sequence{
            "gaps_are_lost", E_FrameCounter::BITS_64, {Take(1, 1), Take(2, 2), Take(5, 5), Take(6, 6)}, 2},
        Sequence{
            "first_frame_sets_the_base", E_FrameCounter::BITS_64, {Take(1000, 1000), Take(1001, 1001)}, 0},
        Sequence{"first_id_zero_is_one", E_FrameCounter::BITS_64, {Take(0, 1), Take(1, 2), Take(3, 4)}, 1},
        Sequence{"32_bit_counter_wraps_on",
                 E_FrameCounter::BITS_32,
                 {Take(U32_MAX - 1, U32_MAX - 1), Take(U32_MAX, U32_MAX), Take(0, U32_MAX + 1),
                  Take(2, U32_MAX + 3)},
                 1},
        Sequence{"block_ids_wrap_to_one",
                 E_FrameCounter::GVSP_BLOCK_ID,
                 {Take(65534, 65534), Take(65535, 65535), Take(1, 65536), Take(3, 65538)},
                 1},
        Sequence{"block_ids_past_16_bits_as_they_are",
                 E_FrameCounter::GVSP_BLOCK_ID,
                 {Take(70000, 70000), Take(70002, 70002)},
                 1},
        Sequence{"64_bit_counter_does_not_wrap",
                 E_FrameCounter::BITS_64,
                 {Take(U32_MAX, U32_MAX), Take(1, U32_MAX + 1)},
                 0},
        Sequence{"counter_going_back_restarted_it",
                 E_FrameCounter::BITS_32,
                 {Take(10, 10), Take(3, 11), Take(4, 12)},
                 0},
        Sequence{"start_resets_lost_and_the_base",
                 E_FrameCounter::BITS_32,
                 {Take(1, 1), Take(4, 4), LOSE, START, Take(9, 9), Take(10, 10)},
                 0},
        Sequence{"restart_with_the_acquisition_goes_on",
                 E_FrameCounter::GVSP_BLOCK_ID,
                 {Take(1, 1), Take(2, 2), Take(3, 3), START, Take(1, 4), Take(3, 6)},
                 1},
        Sequence{"frames_taken_unread_are_no_base",
                 E_FrameCounter::BITS_64,
                 {Take(1, 1), FORGET, Take(5, 5), Take(7, 7)},
                 1},
        Sequence{"undelivered_frames_are_lost",
                 E_FrameCounter::BITS_64,
                 {Take(1, 1), Take(2, 2), LOSE, Take(4, 4), LOSE},
                 3}));

TEST(FrameAccounting, OpeningForgetsTheNewestIdAndStartingKeepsIt) {
    FrameAccounting accounting;
    accounting.open(E_FrameCounter::BITS_64);
    EXPECT_EQ(accounting.newest(), 0u);
    accounting.startAcquisition();
    accounting.take(7);
    accounting.startAcquisition();
    EXPECT_EQ(accounting.newest(), 7u);
    accounting.open(E_FrameCounter::BITS_64);
    EXPECT_EQ(accounting.newest(), 0u);
    EXPECT_EQ(accounting.take(2), 2u);
}

TEST(FrameAccounting, NewerRefusesDuplicatesAndLatecomersWithinAnAcquisition) {
    struct Case {
        E_FrameCounter m_eCounter;
        uint64_t m_nPrevious;
        uint64_t m_nReceived;
        bool m_bNewer;
    };
    const Case cases[] = {
        {E_FrameCounter::BITS_64, 5, 5, false},
        {E_FrameCounter::BITS_64, 5, 4, false},
        {E_FrameCounter::BITS_64, 5, 6, true},
        {E_FrameCounter::GVSP_BLOCK_ID, 65535, 1, true},
        {E_FrameCounter::GVSP_BLOCK_ID, 1, 65535, false},
        {E_FrameCounter::GVSP_BLOCK_ID, 100, 40000, false},
        {E_FrameCounter::BITS_32, U32_MAX, 0, true},
        {E_FrameCounter::BITS_32, 0, U32_MAX, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::to_string(each.m_nPrevious) + " then " + std::to_string(each.m_nReceived));
        FrameAccounting accounting;
        accounting.open(each.m_eCounter);
        EXPECT_TRUE(accounting.newer(each.m_nReceived));  // nothing placed yet
        accounting.startAcquisition();
        accounting.take(each.m_nPrevious);
        EXPECT_EQ(accounting.newer(each.m_nReceived), each.m_bNewer);
        accounting.startAcquisition();
        EXPECT_TRUE(accounting.newer(each.m_nReceived));  // the camera may restart its count
    }
}

TEST(FrameAccounting, HostClockIsSteadyNanoseconds) {
    const uint64_t before = FrameAccounting::hostClockNs();
    const uint64_t steady = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::steady_clock::now().time_since_epoch())
                                                      .count());
    const uint64_t after = FrameAccounting::hostClockNs();
    EXPECT_LE(before, steady);
    EXPECT_LE(steady, after);
}

// A camera whose clock runs offset from the host's, each frame arriving some time after its exposure.
constexpr uint64_t OFFSET_NS = 5000000000;  // the camera's clock is 5 s ahead of the host's
constexpr uint64_t FRAME_NS = 10000000;     // a frame every 10 ms
constexpr uint64_t HOST_START_NS = 1000000000;

TEST(FrameAccounting, CameraClockReadFromFramesErrsEarlyWithinTheMargin) {
    FrameAccounting accounting;
    accounting.open(E_FrameCounter::BITS_64);
    const uint64_t delays[] = {3000000, 1000000, 2500000, 4000000, 1500000};
    uint64_t hostNs = HOST_START_NS;
    for (uint64_t delay : delays) {
        accounting.sampleClock(hostNs + OFFSET_NS, hostNs + delay);
        hostNs += FRAME_NS;
    }
    const uint64_t now = hostNs + FRAME_NS;
    const uint64_t read = accounting.cameraClockBefore(now);
    const uint64_t truth = now + OFFSET_NS;
    ASSERT_NE(read, 0u);
    EXPECT_LT(read, truth);
    // Early by the shortest delay seen (1 ms), the 20 ms margin and the drift allowed since the oldest
    // sample.
    const uint64_t drift = (now - HOST_START_NS - delays[0]) / 5000;
    EXPECT_EQ(truth - read, 1000000 + 20000000 + drift);
}

TEST(FrameAccounting, CameraClockUnknownWithoutSamplesThatShowIt) {
    struct Case {
        const char* m_pName;
        std::vector<std::pair<uint64_t, uint64_t>> m_samples;  // device, host
    };
    const Case cases[] = {
        {"one_sample", {{OFFSET_NS, HOST_START_NS}}},
        {"too_close_together", {{OFFSET_NS, HOST_START_NS}, {OFFSET_NS + 1000000, HOST_START_NS + 1000000}}},
        {"stamps_in_microseconds",
         {{OFFSET_NS / 1000, HOST_START_NS}, {OFFSET_NS / 1000 + 100000, HOST_START_NS + 100000000}}},
        {"zeros_say_nothing", {{0, HOST_START_NS}, {OFFSET_NS, HOST_START_NS + 100000000}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.m_pName);
        FrameAccounting accounting;
        accounting.open(E_FrameCounter::BITS_64);
        for (const auto& sample : each.m_samples) {
            accounting.sampleClock(sample.first, sample.second);
        }
        EXPECT_EQ(accounting.cameraClockBefore(HOST_START_NS + 200000000), 0u);
    }
    // Opening the camera again forgets what its frames showed.
    FrameAccounting accounting;
    accounting.open(E_FrameCounter::BITS_64);
    accounting.sampleClock(OFFSET_NS, HOST_START_NS);
    accounting.sampleClock(OFFSET_NS + 100000000, HOST_START_NS + 100000000);
    ASSERT_NE(accounting.cameraClockBefore(HOST_START_NS + 200000000), 0u);
    accounting.open(E_FrameCounter::BITS_64);
    EXPECT_EQ(accounting.cameraClockBefore(HOST_START_NS + 200000000), 0u);
}

}  // namespace
