// SPDX-License-Identifier: Apache-2.0
#pragma once
// The camera's clock as its latch reads it; cameras without a latch show theirs only through their frames
// (the frame accounting's camera clock).

#include <cstdint>

#include "genicam_types.h"

namespace GenICamDetail {

// The camera's latch (TimestampLatch or GevTimestampControlLatch) read in ns, 0 where it has none.
uint64_t LatchedClock(ArvDevice* device, bool gige);

}  // namespace GenICamDetail
