// SPDX-License-Identifier: Apache-2.0
#pragma once
// Frames lent to the host as they lie in a camera SDK's own buffer: a matrix or HALCON image over that
// buffer, which is handed back to its SDK when the host drops the last reference to it, on whatever thread
// that happens, and a per-slot bound on the frames lent at once, so that the SDK keeps enough buffers to
// receive into.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "orvane_frame_convert.h"
#include "orvane_module_api.h"

constexpr size_t CACHE_LINE_BYTES = 64;  // what two threads' counters must not share

// One SDK buffer lent out; its owner gives it back in its destructor, which runs exactly once, on the
// thread that drops the last matrix or image referring to it. It keeps alive whatever the buffer's memory
// depends on (the SDK handle, stream or image object).
class LentBuffer {
  public:
    virtual ~LentBuffer() = default;
};

namespace OrvaneCore {

// How many frames of one slot may be lent at once. Shared by the adapter and its lent frames, so that a
// frame handed back after the adapter is gone still counts down here. A cache line of its own: each
// slot's grab thread counts on its own.
class ORVANE_MODULE_API LendingLimit {
  public:
    explicit LendingLimit(size_t limit) : m_nLimit(limit) {}

    // Counts one more frame out, or false when the limit is reached (the frame is then copied).
    bool take();
    void giveBack();
    size_t outstanding() const { return m_nOutstanding.load(std::memory_order_acquire); }
    size_t limit() const { return m_nLimit; }

  private:
    const size_t m_nLimit;
    // Aligned, and so the object's size rounded up, to a whole line.
    alignas(CACHE_LINE_BYTES) std::atomic<size_t> m_nOutstanding{0};
};

}  // namespace OrvaneCore

// The frames a camera SDK lends at once, less one: the SDK always keeps one buffer to receive into. At
// least one frame is lent where the SDK has two buffers or more; an SDK with a single buffer lends none.
constexpr size_t LendingLimitFor(size_t sdkBuffers) { return sdkBuffers > 1 ? sdkBuffers - 1 : 0; }

namespace OrvaneCore {

// A matrix of rows x cols over data (rows step bytes apart), which owns buffer: when the last matrix that
// refers to it is released, buffer is destroyed and limit counted down. The limit must have been taken.
ORVANE_MODULE_API cv::Mat LendMat(int rows, int cols, int type, void* data, size_t step,
                                  std::unique_ptr<LentBuffer> buffer, std::shared_ptr<LendingLimit> limit);

// A one-channel HALCON image of that pixel type ("byte") over the lent matrix's pixels, which it keeps
// alive: the image library's clear procedure drops it when the last image object referring to them goes.
// The matrix must be continuous.
ORVANE_MODULE_API void LendHObject(HalconCpp::HObject& image, const char* type, const cv::Mat& lent);

// Lent frames not yet handed back, over every slot.
ORVANE_MODULE_API size_t LentFramesOutstanding();

// The matrix type (CV_8UC1, CV_8UC3, CV_16UC1, CV_16UC3) a frame of that PFNC pixel format is lent as when
// delivered at that depth in that colour order, or -1 when it needs converting and is copied instead: Mono8
// and colour already in that order always, 16-bit containers only at the native depth.
ORVANE_MODULE_API int LentMatType(uint32_t pixelFormat, E_SampleDepth depth, E_ColourOrder order);

}  // namespace OrvaneCore
