// SPDX-License-Identifier: Apache-2.0
#pragma once
// Ctrl-C (SIGINT) and SIGTERM for every command. Both are blocked in every thread and taken by one thread
// of the tool's own, so no library call, SDK thread or system call ever sees them arrive. The first asks
// the running command to stop where it can (grab threads between frames, list between types, serve's
// listening loop); the command then disconnects and reports what it did. A second one ends the program at
// once, as the signal's default action would.

#include <chrono>
#include <csignal>
#include <thread>

#include "posix_compat.h"

constexpr int EXIT_INTERRUPTED = 130;  // the shell's status of a program ended by Ctrl-C (128 + SIGINT)

class StopSignals {
  public:
    // Blocks the signals in the calling thread, so in every thread it starts after this: construct it
    // before any thread is started. Then starts the thread that takes them.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a stop was asked, and by which signal (0: none). Any thread may ask, at any time.
    static bool requested();
    static int signal();
    // Waits up to the time for a stop to be asked; answers requested().
    static bool waitFor(std::chrono::milliseconds time);

    // The signal mask a child process starts with: nothing blocked. Async-signal-safe, for a forked child.
    static void unblockInChild();

  private:
    void watch();

    sigset_t m_set;  // SIGINT, SIGTERM, and SIGUSR1, which ends the watching thread
    std::thread m_thread;
};
