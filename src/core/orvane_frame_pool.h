// SPDX-License-Identifier: Apache-2.0
#pragma once
// The library's recycled frame buffers: an OpenCV allocator that keeps a few freed frame buffers per size,
// so that a host dropping its matrix every frame gets memory that is already mapped, and the choice of
// the matrix one captured frame is written into.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "orvane_module_api.h"

namespace OrvaneCore {

// Lends matrix buffers and takes them back when the last matrix referring to one is released, on any
// thread. At most IDLE_PER_SIZE buffers of one size and IDLE_BYTES_LIMIT bytes in all are kept idle; a
// buffer beyond either is freed, the longest idle first. The one pool is created on first use and never
// destroyed, so matrices outlive the controller and the adapters that filled them.
class ORVANE_MODULE_API FramePool final : public cv::MatAllocator {
  public:
    static constexpr size_t IDLE_PER_SIZE = 4;                     // idle buffers kept of one byte size
    static constexpr size_t IDLE_BUFFERS_LIMIT = 32;               // idle buffers kept in all
    static constexpr size_t IDLE_BYTES_LIMIT = size_t{256} << 20;  // bytes kept idle in all: 256 MiB

    static FramePool& instance();

    // A matrix of that shape whose buffer comes from the pool.
    cv::Mat newMat(int rows, int cols, int type);

    size_t idleBytes() const;
    size_t idleBuffers() const;
    // Frees every idle buffer.
    void trim();

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usageFlags) const override;
    bool allocate(cv::UMatData* data, cv::AccessFlag accessFlags,
                  cv::UMatUsageFlags usageFlags) const override;
    void deallocate(cv::UMatData* data) const override;

  private:
    struct Block {
        uint8_t* m_pData;
        size_t m_nBytes;
    };

    FramePool() = default;
    ~FramePool() override = default;

    uint8_t* take(size_t bytes) const;
    void giveBack(uint8_t* data, size_t bytes) const;

    mutable std::mutex m_mtxIdle;
    mutable std::vector<Block> m_vecIdle;  // longest idle first
    mutable size_t m_nIdleBytes = 0;
};

// The matrix to write one frame of that shape into: image's own buffer when image alone owns one of
// exactly that shape (continuous, not a region, not over external data), else a new one from the pool.
// image itself is left as it is; the caller assigns the result to it once the frame is written.
ORVANE_MODULE_API cv::Mat FrameMatFor(const cv::Mat& image, int rows, int cols, int type);

}  // namespace OrvaneCore
