// SPDX-License-Identifier: Apache-2.0
#pragma once
// cpp-httplib's server with bounds a camera PC on a shared network needs: connections served at once and
// waiting, the bytes and the time a request's head may take, and a keep-alive wait that ends when the server
// stops. HTTP itself stays cpp-httplib's: only the socket under its request processing is ours, so that a
// client sending an endless head, or dripping it, is cut off instead of holding a worker.

#include <chrono>
#include <cstddef>

#include <httplib.h>

struct ServerLimits {
    size_t m_nWorkers = 64;           // connections served at once, each on a worker thread
    size_t m_nWaiting = 64;           // accepted connections waiting for a worker; more get 503 at once
    size_t m_nHeadBytes = 16 * 1024;  // request line and headers of one request
    size_t m_nBodyBytes = 64 * 1024;  // a request's body
    std::chrono::seconds m_requestTime{10};  // to receive one request, head and body
    std::chrono::seconds m_ioTimeout{5};     // for each read or write to make progress
    std::chrono::seconds m_keepAlive{5};     // idle time between two requests of a connection
    size_t m_nKeepAliveRequests = 100;       // requests on one connection
};

class BoundedServer : public httplib::Server {
  public:
    explicit BoundedServer(const ServerLimits& limits);

    // From a handler: the connection closes after this response (a body was refused unread, say).
    static void closeAfterResponse();
    // From a handler or content provider: bytes written to the current connection that its peer has not
    // taken yet, so that a stream sends its next picture only once the last one is gone.
    static size_t unsentBytes();

  private:
    bool process_and_close_socket(socket_t sock) override;

    const ServerLimits m_limits;
};
