// SPDX-License-Identifier: Apache-2.0
#include "web_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t RECEIVE_BUFFER = 4096;
constexpr auto POLL_STEP = std::chrono::milliseconds(100);  // a stopping server is noticed this soon
// The answer to a connection beyond the bound, sent whole without reading the request.
const std::string& RefusedResponse() {
    static const std::string body =
        "{\"code\":null,\"name\":\"TOO_MANY_CONNECTIONS\",\"message\":\"every worker is busy; try again "
        "later\"}\n";
    static const std::string response =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\nRetry-After: 1\r\n\r\n" + body;
    return response;
}
const char HEAD_END[] = "\r\n\r\n";
constexpr size_t HEAD_END_LENGTH = 4;

thread_local bool t_bRefuse = false;               // this connection is answered 503 and closed unread
thread_local bool t_bCloseAfter = false;           // the current response ends its connection
thread_local socket_t t_nSocket = INVALID_SOCKET;  // the connection this worker serves

int PollMs(Clock::duration wait) {
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
}

// The socket under cpp-httplib's request processing: buffered reads, the head's bytes counted, every read
// bounded by the request's deadline and every write by the I/O time-out.
class BoundedStream : public httplib::Stream {
  public:
    BoundedStream(socket_t sock, const ServerLimits& limits) : m_sock(sock), m_limits(limits) {}

    // Starts a request: its head is counted from here, its deadline runs from now.
    void startRequest() {
        m_bInHead = true;
        m_nHeadBytes = 0;
        m_nHeadEndMatched = 0;
        m_tDeadline = Clock::now() + m_limits.m_requestTime;
    }

    // Waits up to the wait for a next request's first byte; false when none came or the server stops.
    bool waitForRequest(Clock::duration wait, const std::atomic<socket_t>& serverSocket) {
        const Clock::time_point end = Clock::now() + wait;
        while (m_nOffset == m_nFilled) {
            if (serverSocket == INVALID_SOCKET || Clock::now() >= end) {
                return false;
            }
            const int ready = pollFor(POLLIN, std::min<Clock::duration>(POLL_STEP, end - Clock::now()));
            if (ready < 0) {
                return false;
            }
            if (ready > 0) {
                return fill();
            }
        }
        return true;
    }

    bool is_readable() const override {
        return m_nOffset < m_nFilled || pollFor(POLLIN, m_limits.m_ioTimeout) > 0;
    }
    bool is_writable() const override { return pollFor(POLLOUT, m_limits.m_ioTimeout) > 0; }

    ssize_t read(char* ptr, size_t size) override {
        if (m_nOffset == m_nFilled) {
            const Clock::duration left = m_tDeadline - Clock::now();
            if (left <= Clock::duration::zero() ||
                pollFor(POLLIN, std::min<Clock::duration>(left, m_limits.m_ioTimeout)) <= 0 || !fill()) {
                return -1;
            }
        }
        size_t count = std::min(size, m_nFilled - m_nOffset);
        if (m_bInHead) {
            count = headBytes(count);
            if (m_nHeadBytes > m_limits.m_nHeadBytes) {
                return -1;  // cpp-httplib answers 400 for a head it cannot read
            }
        }
        std::memcpy(ptr, m_szBuffer + m_nOffset, count);
        m_nOffset += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t sent = 0;
        while (sent < size) {
            if (pollFor(POLLOUT, m_limits.m_ioTimeout) <= 0) {
                return -1;  // a stalled client is dropped, nothing queues for it
            }
            const ssize_t n = ::send(m_sock, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return -1;
            }
            sent += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(sent);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return m_sock; }

  private:
    int pollFor(short events, Clock::duration wait) const {
        pollfd fd{m_sock, events, 0};
        for (;;) {
            const int n = ::poll(&fd, 1, PollMs(wait));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n;
        }
    }

    bool fill() {
        for (;;) {
            const ssize_t n = ::recv(m_sock, m_szBuffer, sizeof m_szBuffer, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            m_nOffset = 0;
            m_nFilled = static_cast<size_t>(n);
            return true;
        }
    }

    // Counts the head's bytes among the next count and answers how many to hand over: up to the end of the
    // head, so that the body's bytes are not counted as head.
    size_t headBytes(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const char c = m_szBuffer[m_nOffset + i];
            m_nHeadEndMatched =
                c == HEAD_END[m_nHeadEndMatched] ? m_nHeadEndMatched + 1 : (c == '\r' ? 1 : 0);
            ++m_nHeadBytes;
            if (m_nHeadEndMatched == HEAD_END_LENGTH) {
                m_bInHead = false;
                return i + 1;
            }
        }
        return count;
    }

    void address(bool peer, std::string& ip, int& port) const {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        auto* addr = reinterpret_cast<sockaddr*>(&storage);
        if ((peer ? ::getpeername(m_sock, addr, &length) : ::getsockname(m_sock, addr, &length)) != 0) {
            return;
        }
        char text[INET6_ADDRSTRLEN] = "";
        if (storage.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (storage.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    const socket_t m_sock;
    const ServerLimits& m_limits;
    char m_szBuffer[RECEIVE_BUFFER];
    size_t m_nOffset = 0;
    size_t m_nFilled = 0;
    bool m_bInHead = true;
    size_t m_nHeadBytes = 0;
    size_t m_nHeadEndMatched = 0;  // characters of "\r\n\r\n" just seen
    Clock::time_point m_tDeadline = Clock::now();
};

// cpp-httplib's thread pool behind a bound: a connection beyond the workers and the waiting room is answered
// on the accepting thread at once, without being read.
class BoundedQueue : public httplib::TaskQueue {
  public:
    BoundedQueue(size_t workers, size_t waiting) : m_pool(workers), m_nLimit(workers + waiting) {}

    void enqueue(std::function<void()> fn) override {
        if (m_nOutstanding.load() >= m_nLimit) {
            t_bRefuse = true;
            fn();
            t_bRefuse = false;
            return;
        }
        ++m_nOutstanding;
        m_pool.enqueue([this, fn = std::move(fn)] {
            fn();
            --m_nOutstanding;
        });
    }

    void shutdown() override { m_pool.shutdown(); }

  private:
    httplib::ThreadPool m_pool;
    const size_t m_nLimit;
    std::atomic<size_t> m_nOutstanding{0};
};

}  // namespace

BoundedServer::BoundedServer(const ServerLimits& limits) : m_limits(limits) {
    new_task_queue = [this] { return new BoundedQueue(m_limits.m_nWorkers, m_limits.m_nWaiting); };
    set_payload_max_length(m_limits.m_nBodyBytes);
    set_keep_alive_max_count(m_limits.m_nKeepAliveRequests);
    set_keep_alive_timeout(m_limits.m_keepAlive.count());
    set_read_timeout(m_limits.m_ioTimeout.count());
    set_write_timeout(m_limits.m_ioTimeout.count());
}

void BoundedServer::closeAfterResponse() { t_bCloseAfter = true; }

size_t BoundedServer::unsentBytes() {
    int unsent = 0;
    if (t_nSocket == INVALID_SOCKET || ::ioctl(t_nSocket, SIOCOUTQ, &unsent) != 0 || unsent < 0) {
        return 0;
    }
    return static_cast<size_t>(unsent);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    bool ok = true;
    if (t_bRefuse) {
        const std::string& response = RefusedResponse();
        ::send(sock, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
        BoundedStream stream(sock, m_limits);
        t_nSocket = sock;
        for (size_t left = m_limits.m_nKeepAliveRequests; left > 0; --left) {
            if (!stream.waitForRequest(m_limits.m_keepAlive, svr_sock_)) {
                break;
            }
            stream.startRequest();
            t_bCloseAfter = false;
            bool closed = false;
            ok = process_request(stream, left == 1, closed, {});
            if (!ok || closed || t_bCloseAfter) {
                break;
            }
        }
    }
    t_nSocket = INVALID_SOCKET;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}
