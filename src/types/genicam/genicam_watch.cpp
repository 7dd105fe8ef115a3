// SPDX-License-Identifier: Apache-2.0
#include "genicam_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <glib-object.h>

#include "genicam_gvcp.h"

using namespace GenICamDetail;

namespace {

constexpr int WATCH_PERIOD_MS = 250;  // the watch asks the camera four times a second
constexpr auto WATCH_SILENCE =
    std::chrono::milliseconds(2000);  // ... and reports it lost after 2 s of silence
constexpr auto RELEASE_WAIT_AT_EXIT = std::chrono::seconds(10);  // releases still running at exit

// The releases still running, which the process waits for at exit.
struct PendingReleases {
    std::mutex m_mtx;
    std::condition_variable m_cvDone;
    int m_nCount = 0;
    ~PendingReleases() {
        std::unique_lock<std::mutex> lock(m_mtx);
        m_cvDone.wait_for(lock, RELEASE_WAIT_AT_EXIT, [this] { return m_nCount == 0; });
    }
};
// Made with the first release, so that it outlives every release thread it counts.
PendingReleases& Pending() {
    static PendingReleases s_pending;
    return s_pending;
}

}  // namespace

void GenICamDetail::ReleaseInBackground(void* first, void* second) {
    PendingReleases& pending = Pending();
    {
        std::lock_guard<std::mutex> lock(pending.m_mtx);
        ++pending.m_nCount;
    }
    std::thread([first, second, &pending] {
        for (void* object : {first, second}) {
            if (object != nullptr) {
                g_object_unref(object);
            }
        }
        std::lock_guard<std::mutex> lock(pending.m_mtx);
        --pending.m_nCount;
        pending.m_cvDone.notify_all();
    }).detach();
}

GenICamWatch::GenICamWatch(const std::string& address, std::atomic<bool>& lost)
    : m_nSocket(ConnectGvcp(address)), m_nWake(eventfd(0, EFD_CLOEXEC)), m_lost(lost) {
    if (m_nSocket >= 0 && m_nWake >= 0) {
        m_thread = std::thread([this] { watch(); });
    }
}

GenICamWatch::~GenICamWatch() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        ssize_t written = write(m_nWake, &one, sizeof one);
        (void)written;
        m_thread.join();
    }
    for (int fd : {m_nSocket, m_nWake}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void GenICamWatch::watch() {
    auto lastAnswer = std::chrono::steady_clock::now();
    auto nextAsk = lastAnswer;
    uint16_t requestId = 0;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastAnswer > WATCH_SILENCE) {
            m_lost = true;
            return;
        }
        if (now >= nextAsk) {
            // A read of the bootstrap's version register (address 0).
            requestId = static_cast<uint16_t>(requestId % 0xFFFF + 1);
            const auto request = GvcpCommand<1>(GVCP_READREG_CMD, requestId, {0});
            ssize_t sent = send(m_nSocket, request.data(), request.size(), MSG_DONTWAIT);
            (void)sent;
            nextAsk = now + std::chrono::milliseconds(WATCH_PERIOD_MS);
        }
        pollfd waiting[2] = {{m_nSocket, POLLIN, 0}, {m_nWake, POLLIN, 0}};
        const int waitMs = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(nextAsk - std::chrono::steady_clock::now()).count());
        if (poll(waiting, 2, std::max(waitMs, 0)) < 0 && errno != EINTR) {
            return;
        }
        if ((waiting[1].revents & POLLIN) != 0) {
            return;
        }
        // A camera gone from a host that is still there answers with ICMP port unreachable: the error
        // stays on the socket, and every poll returns at once, until a receive takes it.
        if ((waiting[0].revents & (POLLIN | POLLERR)) != 0) {
            uint8_t answer[64];
            const ssize_t size = recv(m_nSocket, answer, sizeof answer, MSG_DONTWAIT);
            // Any READREG_ACK counts: a late answer is an answer.
            if (IsGvcpAnswer(answer, size, GVCP_READREG_ACK)) {
                lastAnswer = std::chrono::steady_clock::now();
            }
        }
    }
}
