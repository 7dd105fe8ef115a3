// SPDX-License-Identifier: Apache-2.0
#include "genicam_frame_order.h"

#include <algorithm>

namespace {

constexpr uint64_t BLOCK_ID_COUNT = 65535;  // 16-bit GigE Vision block ids run 1 to 65535, then wrap
constexpr uint64_t BLOCK_ID_AHEAD = 32768;  // a wrapped id fewer steps ahead than this is newer

}  // namespace

void GenICamFrameOrder::reset(bool wrapping) {
    *this = GenICamFrameOrder();
    m_bWrapping = wrapping;
}

uint64_t GenICamFrameOrder::stepsAhead(uint64_t received) const {
    const bool blockIds = m_bWrapping && received >= 1 && received <= BLOCK_ID_COUNT &&
                          m_nLastReceived >= 1 && m_nLastReceived <= BLOCK_ID_COUNT;
    if (!blockIds) {
        return received > m_nLastReceived ? received - m_nLastReceived : 0;
    }
    const uint64_t steps = (received + BLOCK_ID_COUNT - m_nLastReceived) % BLOCK_ID_COUNT;
    return steps < BLOCK_ID_AHEAD ? steps : 0;
}

bool GenICamFrameOrder::newer(uint64_t received) const {
    return !m_bAny || m_bRestarted || stepsAhead(received) != 0;
}

bool GenICamFrameOrder::place(uint64_t received, uint64_t& frameId, uint64_t& skipped) {
    skipped = 0;
    if (!m_bAny) {
        // 0 stands for "no frame yet" on the count (a USB3 Vision camera's first block is 0).
        m_nNewest = std::max<uint64_t>(received, 1);
    } else {
        const uint64_t steps = stepsAhead(received);
        if (steps == 0 && !m_bRestarted) {
            return false;
        }
        if (steps == 0) {
            // The camera restarted its count with the acquisition: the count goes on from the newest.
            m_nNewest += 1;
        } else {
            m_nNewest += steps;
            skipped = m_bRestarted ? 0 : steps - 1;
        }
    }
    m_bAny = true;
    m_bRestarted = false;
    m_nLastReceived = received;
    frameId = m_nNewest;
    return true;
}
