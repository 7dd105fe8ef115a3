// SPDX-License-Identifier: Apache-2.0
#pragma once
// A camera's pool of frame buffers: which buffers are free, which are lent and under which id, and the
// picture each one holds, so that lending a buffer again in the same format and size only stamps the frame
// number. Guarded by the lock of the camera that owns it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emu_bench.h"
#include "emu_pattern.h"

namespace OrvaneEmu {

// The exact bytes a test handed in for one frame.
struct CustomFrame {
    uint32_t m_nFormat = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    std::vector<uint8_t> m_vecBytes;
};

// A frame as the camera made it: in the format, region and brightness in force then, whenever it is
// fetched.
struct QueuedFrame {
    uint64_t m_nNumber = 0;
    uint64_t m_nTimestamp = 0;  // the camera's clock when it made the frame
    uint32_t m_nFormat = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    PatternView m_stView;                          // the test pattern's: its size is the frame's
    std::shared_ptr<const CustomFrame> m_pCustom;  // null: the test pattern
};

class BufferPool {
  public:
    explicit BufferPool(size_t capacity) : m_nCapacity(capacity) {}
    ~BufferPool();

    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    bool full() const { return m_nLentNow >= m_nCapacity; }
    bool lendsAny() const { return !m_vecLent.empty(); }

    // Fills a buffer with the frame and lends it under frameId.
    LentFrame lend(const QueuedFrame& frame, uint64_t frameId);
    // False when frameId is not lent from this pool.
    bool giveBack(uint64_t frameId);
    // The pool is whole again for a new session; buffers lent until now are freed when handed back.
    void renew();

    // Buffers lent from every pool and not yet handed back.
    static size_t lentTotal() { return m_s_nLentTotal.load(); }

  private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> m_pData;
        size_t m_nCapacity = 0;
        bool m_bPattern = false;  // holds the pattern in this format and view
        uint32_t m_nFormat = 0;
        PatternView m_stView;
    };
    struct Lent {
        uint64_t m_nId = 0;
        std::unique_ptr<Buffer> m_pBuffer;
        uint64_t m_nEpoch = 0;
    };

    static bool holdsPattern(const Buffer& buffer, const QueuedFrame& frame);
    std::unique_ptr<Buffer> take(size_t bytes, const QueuedFrame& frame);

    const size_t m_nCapacity;
    std::vector<std::unique_ptr<Buffer>> m_vecFree;
    std::vector<Lent> m_vecLent;  // a handful at a time: a vector allocates nothing per frame
    size_t m_nLentNow = 0;        // lent in the current epoch
    uint64_t m_nEpoch = 0;

    static std::atomic<size_t> m_s_nLentTotal;
};

}  // namespace OrvaneEmu
