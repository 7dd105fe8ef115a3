// SPDX-License-Identifier: Apache-2.0
#include "genicam_latched_clock.h"

#include "genicam_detail.h"
#include "genicam_features.h"

namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000;

}  // namespace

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
