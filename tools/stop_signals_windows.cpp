// SPDX-License-Identifier: Apache-2.0
// Ctrl-C, Ctrl-Break and closing the console on Windows, where they arrive as console control events on a
// thread the system starts for the handler: the first asks the running command to stop, as SIGINT and
// SIGTERM do on Linux; a second ends the program at once with the status Ctrl-C gives.
#include "stop_signals.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

std::atomic<int> g_nSignal{0};  // the first stop taken, as the signal number Linux would give, 0 before
std::mutex g_mtxStop;
std::condition_variable g_cvStop;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    int first = 0;
    if (!g_nSignal.compare_exchange_strong(first, event == CTRL_C_EVENT ? SIGINT : SIGTERM)) {
        ExitProcess(EXIT_INTERRUPTED);
    }
    { std::lock_guard<std::mutex> lock(g_mtxStop); }
    g_cvStop.notify_all();
    return TRUE;
}

}  // namespace

StopSignals::StopSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

StopSignals::~StopSignals() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

bool StopSignals::requested() { return g_nSignal.load() != 0; }

int StopSignals::signal() { return g_nSignal.load(); }

bool StopSignals::waitFor(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(g_mtxStop);
    return g_cvStop.wait_for(lock, time, [] { return requested(); });
}

// A child process starts with its own console handlers: nothing to undo.
void StopSignals::unblockInChild() {}
