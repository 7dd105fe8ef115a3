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

// Prefers a free buffer that already holds the picture, then one that is large enough. With a
// capacity of 4, three lent and one free but too small, that one is grown instead of adding a
// fifth.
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
    std::unique_ptr<Buffer> pBuffer;
    if (it != m_vecFree.end()) {
        pBuffer = std::move(*it);
        m_vecFree.erase(it);
    } else {
        pBuffer = std::make_unique<Buffer>();
    }
    // The null test matters for a frame of zero bytes: a new buffer has capacity 0, which would
    // pass as large enough without any memory.
    if (pBuffer->m_nCapacity < bytes || !pBuffer->m_pData) {
        pBuffer->m_pData.reset(new uint8_t[bytes]);  // not zero-filled: every byte is written before lending
        pBuffer->m_nCapacity = bytes;
        pBuffer->m_bPattern = false;
    }
    return pBuffer;
}

LentFrame BufferPool::lend(const QueuedFrame& frame, uint64_t frameId) {
    const CustomFrame* pCustom = frame.m_pCustom.get();
    const size_t nBytes = pCustom != nullptr ? pCustom->m_vecBytes.size()
                                             : FrameBytes(frame.m_nFormat, frame.m_nWidth, frame.m_nHeight);
    std::unique_ptr<Buffer> pBuffer = take(nBytes, frame);
    if (pCustom != nullptr) {
        // The data pointer of an empty vector may be null, which memcpy does not allow even for
        // zero bytes.
        if (nBytes > 0) std::memcpy(pBuffer->m_pData.get(), pCustom->m_vecBytes.data(), nBytes);
        pBuffer->m_bPattern = false;
    } else {
        if (!holdsPattern(*pBuffer, frame)) {
            RenderPattern(frame.m_nFormat, frame.m_stView, pBuffer->m_pData.get());
            pBuffer->m_bPattern = true;
            pBuffer->m_nFormat = frame.m_nFormat;
            pBuffer->m_stView = frame.m_stView;
        }
        // Done for a kept picture too, which still carries the number of its previous loan.
        StampFrameNumber(frame.m_nFormat, frame.m_nWidth, frame.m_nHeight, frame.m_nNumber,
                         pBuffer->m_pData.get());
    }

    LentFrame lent;
    lent.m_nId = frameId;
    lent.m_pData = pBuffer->m_pData.get();
    lent.m_nBytes = nBytes;
    lent.m_nWidth = frame.m_nWidth;
    lent.m_nHeight = frame.m_nHeight;
    lent.m_nPixelFormat = frame.m_nFormat;
    lent.m_nFrameNumber = frame.m_nNumber;
    lent.m_nTimestamp = frame.m_nTimestamp;
    // Moving the unique_ptr leaves the pixels where they are, so lent.m_pData stays valid.
    m_vecLent.push_back(Lent{frameId, std::move(pBuffer), m_nEpoch});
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
