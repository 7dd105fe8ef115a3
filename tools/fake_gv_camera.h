// SPDX-License-Identifier: Apache-2.0
#pragma once
// The demo's GenICam peer: Aravis's GigE Vision fake camera in a process of its own, listening on
// 127.0.0.1 only, and the network isolation that keeps the library's GenICam discovery on loopback.

#include <sys/types.h>

#include <string>

// Aravis discovery broadcasts on every interface that is up. The demo talks to loopback only, so it
// runs where loopback is the only interface up: as it is, or in a network namespace of its own (which
// needs root), with loopback brought up. Call before any thread is started. False, with the reason in
// one line, when neither can be had; entered tells whether a namespace was made.
bool KeepNetworkOnLoopback(bool* entered, std::string* why);

class FakeGvCamera {
  public:
    static constexpr const char* PROGRAM = "arv-fake-gv-camera-0.8";  // Debian package aravis-tools

    FakeGvCamera() = default;
    ~FakeGvCamera() { stop(); }
    FakeGvCamera(const FakeGvCamera&) = delete;
    FakeGvCamera& operator=(const FakeGvCamera&) = delete;

    // Whether the program is on PATH.
    static bool isInstalled();

    // Starts the camera with the serial and waits until it answers on 127.0.0.1; false with the reason.
    bool start(const std::string& serial, std::string* why);
    // Ends the process; it also ends when this process dies, however it dies.
    void stop();

  private:
    bool waitUntilListening(std::string* why);

    pid_t m_nPid = -1;
};
