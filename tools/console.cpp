#include "console.h"

#include <stdio_ext.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t STDOUT_BUFFER_SIZE = 1 << 16;  // far more than the library writes between two own lines

// Static storage: stdio may still flush it while the program exits.
char g_szStdoutBuffer[STDOUT_BUFFER_SIZE];

}  // namespace

Console::Console() : m_cLastFlushed('\n') {
    std::setvbuf(stdout, g_szStdoutBuffer, _IOFBF, sizeof g_szStdoutBuffer);
}

Console::~Console() { finish(); }

void Console::startFreshLine() {
    // With a buffer of our own, the pending bytes are the first ones in it: the last one ends the output.
    const size_t nPending = __fpending(stdout);
    const char cLast = nPending > 0 ? g_szStdoutBuffer[nPending - 1] : m_cLastFlushed;
    if (cLast != '\n') {
        std::fputc('\n', stdout);
    }
}

void Console::flushStdout() {
    const size_t nPending = __fpending(stdout);
    if (nPending > 0) {
        m_cLastFlushed = g_szStdoutBuffer[nPending - 1];
    }
    std::fflush(stdout);
}

void Console::line(const char* format, ...) {
    startFreshLine();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    flushStdout();
}

void Console::error(const char* format, ...) {
    startFreshLine();
    flushStdout();
    std::fputs("orvane-grab: error: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Console::finish() {
    startFreshLine();
    flushStdout();
}
