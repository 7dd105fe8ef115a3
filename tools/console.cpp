// SPDX-License-Identifier: Apache-2.0
#include "console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "posix_compat.h"

namespace {

// stdout's buffer is the tool's own, so that its last pending byte tells whether a line is open.
constexpr size_t STDOUT_BUFFER_SIZE = 1 << 16;

// Static storage: stdio may still flush it while the program exits.
char g_szStdoutBuffer[STDOUT_BUFFER_SIZE];

}  // namespace

// The console's own lock, then stdio's lock of stdout, which the library's printf takes for each line.
class Console::Lock {
  public:
    explicit Lock(Console& console) : m_lock(console.m_mtxConsole) { flockfile(stdout); }
    ~Lock() { funlockfile(stdout); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    std::lock_guard<std::mutex> m_lock;
};

Console::Console() : m_cLastFlushed('\n'), m_cLastStderr('\n') {
    std::setvbuf(stdout, g_szStdoutBuffer, _IOFBF, sizeof g_szStdoutBuffer);
}

Console::~Console() { finish(); }

void Console::startFreshLine() {
    // With a buffer of our own, the pending bytes are the first ones in it: the last one ends the output.
    const size_t pending = __fpending(stdout);
    const char last = pending > 0 ? g_szStdoutBuffer[pending - 1] : m_cLastFlushed;
    if (last != '\n') {
        std::fputc('\n', stdout);
    }
}

void Console::flushStdout() {
    const size_t pending = __fpending(stdout);
    if (pending > 0) {
        m_cLastFlushed = g_szStdoutBuffer[pending - 1];
    }
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return;
    }
    const int error = errno;
    // Dropped, so that no later flush, ours or stdio's at exit, retries it; the flag stays for the exit
    // status.
    __fpurge(stdout);
    std::clearerr(stdout);
    m_cLastFlushed = '\n';
    if (m_bStdoutFailed) {
        return;
    }
    m_bStdoutFailed = true;
    flockfile(stderr);
    if (m_cLastStderr != '\n') {
        std::fputc('\n', stderr);
    }
    std::fprintf(stderr, "orvane-grab: error: writing to standard output failed: %s\n", std::strerror(error));
    m_cLastStderr = '\n';
    std::fflush(stderr);
    funlockfile(stderr);
}

bool Console::stdoutFailed() const {
    std::lock_guard<std::mutex> lock(m_mtxConsole);
    return m_bStdoutFailed;
}

void Console::line(const char* format, ...) {
    Lock lock(*this);
    startFreshLine();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    flushStdout();
}

void Console::writeStderr(const char* prefix, const char* format, va_list args) {
    Lock lock(*this);
    startFreshLine();
    flushStdout();
    flockfile(stderr);
    if (m_cLastStderr != '\n') {
        std::fputc('\n', stderr);
    }
    std::fputs(prefix, stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    m_cLastStderr = '\n';
    std::fflush(stderr);
    funlockfile(stderr);
}

void Console::libraryText(const char* text) {
    const size_t length = std::strlen(text);
    if (length == 0 || m_bQuiet) {
        return;
    }
    flockfile(stderr);
    std::fwrite(text, 1, length, stderr);
    m_cLastStderr = text[length - 1];
    std::fflush(stderr);
    funlockfile(stderr);
}

void Console::note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeStderr("orvane-grab: ", format, args);
    va_end(args);
}

void Console::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeStderr("orvane-grab: error: ", format, args);
    va_end(args);
}

void Console::finish() {
    Lock lock(*this);
    startFreshLine();
    flushStdout();
}
