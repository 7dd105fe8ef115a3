// SPDX-License-Identifier: Apache-2.0
#include "stop_signals.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

const int WATCH_END_SIGNAL = SIGUSR1;  // sent by the destructor to the watching thread alone

std::atomic<int> g_nSignal{0};  // the first stop signal taken, 0 before
std::mutex g_mtxStop;
std::condition_variable g_cvStop;

}  // namespace

StopSignals::StopSignals() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
    sigaddset(&m_set, WATCH_END_SIGNAL);
    pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    m_thread = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
    pthread_kill(m_thread.native_handle(), WATCH_END_SIGNAL);
    m_thread.join();
}

void StopSignals::watch() {
    for (;;) {
        int caught = 0;
        if (sigwait(&m_set, &caught) != 0 || caught == WATCH_END_SIGNAL) {
            return;
        }
        int first = 0;
        if (!g_nSignal.compare_exchange_strong(first, caught)) {
            // The second: the command did not stop soon enough for the user. The default action ends the
            // program with this signal, as if it had never been caught.
            std::signal(caught, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, caught);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(caught);
            return;
        }
        { std::lock_guard<std::mutex> lock(g_mtxStop); }
        g_cvStop.notify_all();
    }
}

bool StopSignals::requested() { return g_nSignal.load() != 0; }

int StopSignals::signal() { return g_nSignal.load(); }

bool StopSignals::waitFor(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(g_mtxStop);
    return g_cvStop.wait_for(lock, time, [] { return requested(); });
}

void StopSignals::unblockInChild() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}
