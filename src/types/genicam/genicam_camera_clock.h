// SPDX-License-Identifier: Apache-2.0
#pragma once
// The camera's clock: as its frames show it, for cameras that cannot latch theirs, and as its latch reads.

#include <cstddef>
#include <cstdint>

#include "genicam_types.h"

// beside the wall clock when it was complete on the host. Their smallest difference is the clock offset plus
// the shortest way from exposure to host, so the camera clock read from it errs early, never late; a margin
// covers jitter and the drift two crystals may have (200 ppm) since the oldest sample.
class GenICamCameraClock {
  public:
    static constexpr size_t SAMPLE_COUNT = 16;

    void reset() { *this = GenICamCameraClock(); }
    // One frame: its device time stamp and the host's wall clock when it was complete, both in ns.
    void sample(uint64_t deviceNs, uint64_t wallNs);
    // The camera's clock at the host's wall time wallNs, early by the margin; 0 when the frames do not show
    // a clock that runs at the host's rate (too few samples, or time stamps in other units than ns).
    uint64_t before(uint64_t wallNs) const;

  private:
    struct Sample {
        uint64_t m_nDeviceNs;
        uint64_t m_nWallNs;
    };
    Sample m_samples[SAMPLE_COUNT] = {};
    size_t m_nCount = 0;
    size_t m_nNext = 0;
};

namespace GenICamDetail {

// The camera's latch (TimestampLatch or GevTimestampControlLatch) read in ns, 0 where it has none.
uint64_t LatchedClock(ArvDevice* device, bool gige);

}  // namespace GenICamDetail
