// SPDX-License-Identifier: Apache-2.0
#pragma once
// GigE Vision cameras streaming to one host interface share its link: each gets a packet delay (GevSCPD) so
// that together they stay within it, written anew whenever a camera joins or leaves.

#include <atomic>
#include <cstdint>
#include <string>

#include "genicam_types.h"

// The delay GigE Vision cameras sharing one link put between their stream packets (GevSCPD, in the camera's
// time stamp ticks) so that together they use at most 90 % of it: none for a camera alone or a link of
// unknown speed, else each camera sends its packets of packetSize bytes at most at its share of the link.
uint32_t SharedLinkPacketDelay(uint64_t linkBitsPerSecond, int cameras, uint32_t packetSize,
                               uint64_t tickFrequency);

// One open camera's place on the link of the host interface it streams to.
class GenICamSharedLink {
  public:
    // Joins the cameras on this camera's host interface; their packet delays are set anew. lost says when
    // the camera stopped answering, so that no delay is written to it.
    void join(ArvCamera* camera, const std::atomic<bool>* lost);
    // Leaves them, if joined; the delays of those left are set anew.
    void leave();

  private:
    // The host network interface a GigE Vision camera streams to, which it shares with the others there.
    std::string m_strLink;
};
