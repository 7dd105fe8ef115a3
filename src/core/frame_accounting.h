// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a camera's frames add up to for the host, kept alike by every adapter: frame ids on one increasing
// count across the wraps and restarts of the SDK's frame counter, the frames lost since the acquisition
// started, the newest id since the camera opened, and the camera's clock as its frames show it beside the
// host's. Header only: the camera-type modules are built from it as the core is. It takes no lock: the
// adapter keeps it under its own (a frame lock held briefly, or its waits' turn).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

// The SDK's frame counter, as the camera fills it in.
enum class E_FrameCounter {
    BITS_64,        // never wraps (ids compared as they are)
    BITS_32,        // wraps from 4294967295 to 0
    GVSP_BLOCK_ID,  // GigE Vision 16-bit block ids, 1 to 65535 and then 1 again (larger ids as they are)
};

class FrameAccounting {
  public:
    static constexpr size_t CLOCK_SAMPLES = 16;  // frames the camera clock is read from, the newest ones

    // A camera just opened whose SDK fills frame ids in with counter: nothing seen, nothing lost.
    void open(E_FrameCounter counter) {
        *this = FrameAccounting();
        m_eCounter = counter;
    }
    // An acquisition starts: nothing is lost in it yet, and the next frame may restart the camera's counter.
    void startAcquisition() {
        m_nLost = 0;
        m_bFreshBase = true;
    }
    // Frames were taken without their ids being read: what the next frame's id skips is not known lost.
    void forgetPrevious() { m_bFreshBase = true; }

    // Whether a frame with the camera's id received is newer than the previous one placed: false for a
    // duplicate, a replay or a latecomer within the acquisition, which is no new exposure. The first frame
    // since the camera opened, and the first after startAcquisition or forgetPrevious, are always newer.
    bool newer(uint64_t received) const { return !m_bAny || m_bFreshBase || stepsAhead(received) != 0; }

    // Places a frame taken from the SDK (delivered, discarded or broken alike) and answers its id on the
    // count, never 0: the camera's first id (1 for a first id of 0), then on by as many steps as the camera's
    // counter moved. The ids it skipped since the previous frame count lost, unless that frame is not known
    // (the first since the start, or after forgetPrevious). An id not ahead of the previous one is a counter
    // that started again: the count goes on by one and nothing is counted lost.
    uint64_t take(uint64_t received) {
        if (!m_bAny) {
            m_nNewest = std::max<uint64_t>(received, 1);
        } else {
            const uint64_t steps = stepsAhead(received);
            if (steps == 0) {
                m_nNewest += 1;
            } else {
                m_nNewest += steps;
                if (!m_bFreshBase) {
                    m_nLost += steps - 1;
                }
            }
        }
        m_bAny = true;
        m_bFreshBase = false;
        m_nLastReceived = received;
        return m_nNewest;
    }
    // A frame the adapter took and will never deliver (incomplete, not convertible, dropped from a queue).
    void lose() { ++m_nLost; }

    // Frames lost since the acquisition started.
    uint64_t lost() const { return m_nLost; }
    // The newest id on the count since the camera opened, 0 before its first frame.
    uint64_t newest() const { return m_nNewest; }

    // The host's clock that frames are stamped in (OrvaneFrameInfo::m_nHostTimestampNs): steady, in ns.
    static uint64_t hostClockNs() {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

    // For a camera that cannot latch its clock: one frame's device time stamp beside the host's clock when
    // the frame was complete on the host, both in ns. Zeros say nothing and are left out.
    void sampleClock(uint64_t deviceNs, uint64_t hostNs) {
        if (deviceNs == 0 || hostNs == 0) {
            return;
        }
        m_samples[m_nNextSample] = ClockSample{deviceNs, hostNs};
        m_nNextSample = (m_nNextSample + 1) % CLOCK_SAMPLES;
        m_nSamples = std::min(m_nSamples + 1, CLOCK_SAMPLES);
    }
    // The camera's clock at the host's time hostNs, read from the samples. Their smallest difference is the
    // clock offset plus the shortest way from exposure to host, so the clock read errs early, never late; a
    // margin covers jitter and the drift two crystals may have (200 ppm) since the oldest sample. 0 when the
    // frames do not show a clock that runs at the host's rate (too few samples, or stamps not in ns).
    uint64_t cameraClockBefore(uint64_t hostNs) const {
        if (m_nSamples < 2) {
            return 0;
        }
        const ClockSample& oldest = m_samples[(m_nNextSample + CLOCK_SAMPLES - m_nSamples) % CLOCK_SAMPLES];
        const ClockSample& newest = m_samples[(m_nNextSample + CLOCK_SAMPLES - 1) % CLOCK_SAMPLES];
        if (newest.m_nHostNs < oldest.m_nHostNs + CLOCK_MIN_SPAN_NS ||
            newest.m_nDeviceNs < oldest.m_nDeviceNs || hostNs < newest.m_nHostNs) {
            return 0;
        }
        const uint64_t hostSpan = newest.m_nHostNs - oldest.m_nHostNs;
        const uint64_t deviceSpan = newest.m_nDeviceNs - oldest.m_nDeviceNs;
        const uint64_t rateError = deviceSpan > hostSpan ? deviceSpan - hostSpan : hostSpan - deviceSpan;
        if (rateError > hostSpan / CLOCK_RATE_TOLERANCE + CLOCK_JITTER_NS) {
            return 0;
        }
        // The device clock read at hostNs through the sample that arrived soonest after its exposure.
        uint64_t latest = 0;
        for (size_t i = 0; i < m_nSamples; ++i) {
            const ClockSample& each = m_samples[i];
            if (each.m_nHostNs > hostNs) {
                return 0;
            }
            latest = std::max(latest, each.m_nDeviceNs + (hostNs - each.m_nHostNs));
        }
        const uint64_t margin = CLOCK_MARGIN_NS + (hostNs - oldest.m_nHostNs) / CLOCK_DRIFT_DIVISOR;
        return latest > margin ? latest - margin : 0;
    }

  private:
    static constexpr uint64_t BLOCK_ID_COUNT = 65535;          // 16-bit block ids run 1 to 65535, then wrap
    static constexpr uint64_t BLOCK_ID_AHEAD = 32768;          // a wrapped id fewer steps ahead is newer
    static constexpr uint64_t COUNTER_32_AHEAD = 0x80000000u;  // the same for a 32-bit counter
    static constexpr uint64_t CLOCK_MIN_SPAN_NS = 20000000;    // samples 20 ms apart tell the clock's rate
    static constexpr uint64_t CLOCK_RATE_TOLERANCE = 100;      // the rate may be 1 % off the host's ...
    static constexpr uint64_t CLOCK_JITTER_NS = 5000000;       // ... plus the arrival jitter allowed
    static constexpr uint64_t CLOCK_MARGIN_NS = 20000000;      // the clock read is early by 20 ms ...
    static constexpr uint64_t CLOCK_DRIFT_DIVISOR = 5000;      // ... plus 200 ppm since the oldest sample

    struct ClockSample {
        uint64_t m_nDeviceNs;
        uint64_t m_nHostNs;
    };

    // Steps the camera's counter moved from the previous id to received, or 0 when received is not ahead.
    uint64_t stepsAhead(uint64_t received) const {
        switch (m_eCounter) {
            case E_FrameCounter::GVSP_BLOCK_ID:
                if (received >= 1 && received <= BLOCK_ID_COUNT && m_nLastReceived >= 1 &&
                    m_nLastReceived <= BLOCK_ID_COUNT) {
                    const uint64_t steps = (received + BLOCK_ID_COUNT - m_nLastReceived) % BLOCK_ID_COUNT;
                    return steps < BLOCK_ID_AHEAD ? steps : 0;
                }
                break;
            case E_FrameCounter::BITS_32:
                if (received <= UINT32_MAX && m_nLastReceived <= UINT32_MAX) {
                    const uint64_t steps = static_cast<uint32_t>(received - m_nLastReceived);
                    return steps < COUNTER_32_AHEAD ? steps : 0;
                }
                break;
            case E_FrameCounter::BITS_64:
                break;
        }
        return received > m_nLastReceived ? received - m_nLastReceived : 0;
    }

    E_FrameCounter m_eCounter = E_FrameCounter::BITS_64;
    bool m_bAny = false;           // a frame was placed since the camera opened
    bool m_bFreshBase = true;      // the previous frame placed is no base for counting lost ones
    uint64_t m_nLastReceived = 0;  // the camera's id of the previous frame placed
    uint64_t m_nNewest = 0;
    uint64_t m_nLost = 0;
    ClockSample m_samples[CLOCK_SAMPLES] = {};
    size_t m_nSamples = 0;
    size_t m_nNextSample = 0;
};
