// SPDX-License-Identifier: Apache-2.0
#pragma once
// Noticing that a GigE Vision camera stopped answering, and letting go of such cameras without making the
// host wait.

#include <atomic>
#include <string>
#include <thread>

// Aravis notices a vanished GigE Vision camera only after its heartbeat's retries (6 to 12.5 s), and each
// command meanwhile waits out 2.5 s of its own. The watch reads a bootstrap register four times a second
// on a socket of its own (any client may; it is not the heartbeat, so it keeps no camera's control alive)
// and reports the camera lost once 2 s passed without any answer, late answers included, so that a slow
// control channel is not taken for a lost camera.
class GenICamWatch {
  public:
    GenICamWatch(const std::string& address, std::atomic<bool>& lost);
    ~GenICamWatch();
    GenICamWatch(const GenICamWatch&) = delete;
    GenICamWatch& operator=(const GenICamWatch&) = delete;

  private:
    void watch();

    const int m_nSocket;
    const int m_nWake;
    std::atomic<bool>& m_lost;
    std::thread m_thread;
};

namespace GenICamDetail {

// Releases of cameras that stopped answering run on threads of their own: Aravis waits out its retries there
// (2.5 s to stop the stream channel, 2.5 s to leave control, up to 5 s for its heartbeat thread), and a
// host closing a line of dead cameras must not wait for each in turn. The process waits for them at exit.
// Drops one reference of each Aravis object given (null: none) there.
void ReleaseInBackground(void* first, void* second);

}  // namespace GenICamDetail
