// SPDX-License-Identifier: Apache-2.0
#pragma once
// The order of the frames a GenICam camera sends, by their ids.

#include <cstdint>

// Puts the frame ids a camera sends on one increasing count for as long as the camera is open: 16-bit GigE
// Vision block ids wrap from 65535 to 1 (0 is not an id), and a camera may restart its count with each
// acquisition. Within one acquisition a frame whose id is not newer than the newest one placed is a
// duplicate, a replay or a latecomer, never a new exposure. Ids on the count start at the camera's first id
// (1 when that is 0) and are never 0.
class GenICamFrameOrder {
  public:
    // A freshly opened camera; wrapping says its ids may be 16-bit block ids (GigE Vision).
    void reset(bool wrapping);
    // The next frame placed may restart the camera's count.
    void startAcquisition() { m_bRestarted = true; }
    // False when the id is not newer than the newest placed in this acquisition. Otherwise frameId gets the
    // id on the count and skipped the number of ids the camera used in between, since the previous frame of
    // this acquisition (0 for its first frame, whose predecessors cannot be told apart from frames made
    // before it started).
    bool place(uint64_t received, uint64_t& frameId, uint64_t& skipped);
    // Whether place would take the id.
    bool newer(uint64_t received) const;
    // The newest id on the count, 0 before the first frame.
    uint64_t newest() const { return m_nNewest; }

  private:
    // Steps forward from the previous id to received, or 0 when received is not ahead of it.
    uint64_t stepsAhead(uint64_t received) const;

    bool m_bWrapping = false;
    bool m_bAny = false;
    bool m_bRestarted = true;
    uint64_t m_nLastReceived = 0;
    uint64_t m_nNewest = 0;
};
