// SPDX-License-Identifier: Apache-2.0
#include "genicam_camera_clock.h"

#include <algorithm>

#include "genicam_detail.h"
#include "genicam_features.h"

namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000;
constexpr uint64_t CLOCK_MIN_SPAN_NS = 20000000;  // samples 20 ms apart at least tell the clock's rate
constexpr uint64_t CLOCK_JITTER_NS = 5000000;     // arrival jitter allowed when the rate is checked
constexpr uint64_t CLOCK_MARGIN_NS = 20000000;    // the estimated camera clock is early by 20 ms ...
constexpr uint64_t CLOCK_DRIFT_DIVISOR = 5000;    // ... plus 200 ppm of the time since the oldest sample

}  // namespace

void GenICamCameraClock::sample(uint64_t deviceNs, uint64_t wallNs) {
    if (deviceNs == 0 || wallNs == 0) {
        return;
    }
    m_samples[m_nNext] = Sample{deviceNs, wallNs};
    m_nNext = (m_nNext + 1) % SAMPLE_COUNT;
    m_nCount = std::min(m_nCount + 1, SAMPLE_COUNT);
}

uint64_t GenICamCameraClock::before(uint64_t wallNs) const {
    if (m_nCount < 2) {
        return 0;
    }
    const Sample& oldest = m_samples[(m_nNext + SAMPLE_COUNT - m_nCount) % SAMPLE_COUNT];
    const Sample& newest = m_samples[(m_nNext + SAMPLE_COUNT - 1) % SAMPLE_COUNT];
    if (newest.m_nWallNs < oldest.m_nWallNs + CLOCK_MIN_SPAN_NS || newest.m_nDeviceNs < oldest.m_nDeviceNs ||
        wallNs < newest.m_nWallNs) {
        return 0;
    }
    const uint64_t wallSpan = newest.m_nWallNs - oldest.m_nWallNs;
    const uint64_t deviceSpan = newest.m_nDeviceNs - oldest.m_nDeviceNs;
    const uint64_t rateError = deviceSpan > wallSpan ? deviceSpan - wallSpan : wallSpan - deviceSpan;
    if (rateError > wallSpan / 100 + CLOCK_JITTER_NS) {
        return 0;
    }
    // The device clock read at wallNs through the sample that arrived soonest after its exposure.
    uint64_t latest = 0;
    for (size_t i = 0; i < m_nCount; ++i) {
        const Sample& each = m_samples[i];
        if (each.m_nWallNs > wallNs) {
            return 0;
        }
        latest = std::max(latest, each.m_nDeviceNs + (wallNs - each.m_nWallNs));
    }
    const uint64_t margin = CLOCK_MARGIN_NS + (wallNs - oldest.m_nWallNs) / CLOCK_DRIFT_DIVISOR;
    return latest > margin ? latest - margin : 0;
}

uint64_t GenICamDetail::LatchedClock(ArvDevice* device, bool gige) {
    // The standard names first, then GigE Vision's own (the bootstrap's time stamp latch).
    static constexpr const char* LATCHES[][2] = {{"TimestampLatch", "TimestampLatchValue"},
                                                 {"GevTimestampControlLatch", "GevTimestampValue"}};
    for (const auto& latch : LATCHES) {
        ArvGcNode* command = nullptr;
        ArvGcNode* value = nullptr;
        if (FindFeature(device, latch[0], E_OrvaneFeatureKind::COMMAND, command) != OrvaneResult::OK ||
            FindFeature(device, latch[1], E_OrvaneFeatureKind::INTEGER, value) != OrvaneResult::OK) {
            continue;
        }
        ArvError error;
        arv_gc_command_execute(ARV_GC_COMMAND(command), error.out());
        if (error.failed()) {
            return 0;
        }
        const gint64 ticks = arv_gc_integer_get_value(ARV_GC_INTEGER(value), error.out());
        if (error.failed() || ticks <= 0) {
            return 0;
        }
        if (!gige) {
            return static_cast<uint64_t>(ticks);
        }
        // Aravis gives a GigE Vision frame's time stamp in nanoseconds, converted from the camera's
        // ticks.
        const guint64 frequency =
            arv_gv_device_get_timestamp_tick_frequency(ARV_GV_DEVICE(device), error.out());
        if (error.failed() || frequency == 0) {
            return 0;
        }
        const uint64_t count = static_cast<uint64_t>(ticks);
        return count / frequency * NS_PER_SECOND + count % frequency * NS_PER_SECOND / frequency;
    }
    return 0;
}
