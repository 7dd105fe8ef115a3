// SPDX-License-Identifier: Apache-2.0
#include "emu_buffer_pool.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "emu_pattern.h"

namespace OrvaneEmu {

// Turns queued frames into lent buffers: lend gets a buffer from take, fills and stamps it and
// books the loan, and giveBack ends the loan. Loans carry the epoch they were made in; renew
// starts a new one, so older loans stop counting against the capacity. This total is shared by all
// pools and atomic, since each pool is guarded by a different lock.
std::atomic<size_t> BufferPool::m_s_nLentTotal{0};

// Loans of every epoch are still in m_vecLent, so its size is this pool's whole share of the
// total. Their memory is freed here as well.
BufferPool::~BufferPool() { m_s_nLentTotal -= m_vecLent.size(); }

bool BufferPool::holdsPattern(const Buffer& buffer, const QueuedFrame& frame) {
    return frame.m_pCustom == nullptr && buffer.m_bPattern && buffer.m_nFormat == frame.m_nFormat &&
           buffer.m_stView == frame.m_stView;
}

std::unique_ptr<BufferPool::Buffer> BufferPool::take(size_t bytes, const QueuedFrame& frame) {
    auto it = std::find_if(m_vecFree.begin(), m_vecFree.end(),
                           [&](const std::unique_ptr<Buffer>& p) { return holdsPattern(*p, frame); });
    if (it == m_vecFree.end()) {
        it = std::find_if(m_vecFree.begin(), m_vecFree.end(),
                          [&](const std::unique_ptr<Buffer>& p) { return p->m_nCapacity >= bytes; });
    }
    if (it == m_vecFree.end() && m_vecFree.size() + m_nLentNow >= m_nCapacity && !m_vecFree.empty()) {
        it = m_vecFree.begin();  // the pool is complete: grow one of its buffers
    }
    std::unique_ptr<Buffer> buffer;
    if (it != m_vecFree.end()) {
        buffer = std::move(*it);
        m_vecFree.erase(it);
    } else {
        buffer = std::make_unique<Buffer>();
    }
    if (buffer->m_nCapacity < bytes || !buffer->m_pData) {
        buffer->m_pData.reset(new uint8_t[bytes]);  // not zero-filled: every byte is written before lending
        buffer->m_nCapacity = bytes;
        buffer->m_bPattern = false;
    }
    return buffer;
}

LentFrame BufferPool::lend(const QueuedFrame& frame, uint64_t frameId) {
    const CustomFrame* custom = frame.m_pCustom.get();
    const size_t bytes = custom != nullptr ? custom->m_vecBytes.size()
                                           : FrameBytes(frame.m_nFormat, frame.m_nWidth, frame.m_nHeight);
    std::unique_ptr<Buffer> buffer = take(bytes, frame);
    if (custom != nullptr) {
        if (bytes > 0) std::memcpy(buffer->m_pData.get(), custom->m_vecBytes.data(), bytes);
        buffer->m_bPattern = false;
    } else {
        if (!holdsPattern(*buffer, frame)) {
            RenderPattern(frame.m_nFormat, frame.m_stView, buffer->m_pData.get());
            buffer->m_bPattern = true;
            buffer->m_nFormat = frame.m_nFormat;
            buffer->m_stView = frame.m_stView;
        }
        StampFrameNumber(frame.m_nFormat, frame.m_nWidth, frame.m_nHeight, frame.m_nNumber,
                         buffer->m_pData.get());
    }

    LentFrame lent;
    lent.m_nId = frameId;
    lent.m_pData = buffer->m_pData.get();
    lent.m_nBytes = bytes;
    lent.m_nWidth = frame.m_nWidth;
    lent.m_nHeight = frame.m_nHeight;
    lent.m_nPixelFormat = frame.m_nFormat;
    lent.m_nFrameNumber = frame.m_nNumber;
    lent.m_nTimestamp = frame.m_nTimestamp;
    m_vecLent.push_back(Lent{frameId, std::move(buffer), m_nEpoch});
    ++m_nLentNow;
    ++m_s_nLentTotal;
    return lent;
}

bool BufferPool::giveBack(uint64_t frameId) {
    auto it = std::find_if(m_vecLent.begin(), m_vecLent.end(),
                           [frameId](const Lent& lent) { return lent.m_nId == frameId; });
    if (it == m_vecLent.end()) return false;
    // renew has already set the count to 0 for older loans; counting them down again would wrap
    // it.
    if (it->m_nEpoch == m_nEpoch) {
        --m_nLentNow;
        m_vecFree.push_back(std::move(it->m_pBuffer));
    }
    // A buffer of an older epoch is still owned by its entry and is freed with it here.
    m_vecLent.erase(it);
    --m_s_nLentTotal;
    return true;
}

void BufferPool::renew() {
    // m_vecLent is kept, so ids lent earlier can still be handed back.
    ++m_nEpoch;
    m_nLentNow = 0;
}

}  // namespace OrvaneEmu
