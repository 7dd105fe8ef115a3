// SPDX-License-Identifier: Apache-2.0
#include "orvane_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "orvane_camera_control.h"

namespace OrvaneCore {

namespace {

constexpr size_t LINE_BUFFER_SIZE = 4096;    // one diagnostic line, prefix and message
constexpr size_t SHORT_BUFFER_SIZE = 512;    // a pre-formatted message
constexpr size_t SHORT_MESSAGE_LIMIT = 510;  // limit handed to the formatter for a pre-formatted message
constexpr size_t LEVEL_TAG_SIZE = 8;         // "[DEBUG] ", the longest tag in front of a line

// The host's sink, if any, with a count of its holders: the slot below and every line running it. Lines
// take a hold for as long as they run the sink; SetLogSink swaps the slot and waits until no other thread
// holds the old sink; its last holder frees it. Plain pointers and counts under a mutex, all trivially
// destructible and constant-initialised, so loading the library builds nothing and registers no
// destructor.
struct SinkHolder {
    LogSink m_fnSink;
    long m_nHolders;  // guarded by g_mtxSink
};
std::mutex g_mtxSink;
SinkHolder* g_pSink = nullptr;      // guarded by g_mtxSink
thread_local int g_nSinkDepth = 0;  // lines this thread is handing to a sink right now

SinkHolder* HoldCurrentSink() {
    std::lock_guard<std::mutex> lock(g_mtxSink);
    if (g_pSink != nullptr) {
        ++g_pSink->m_nHolders;
    }
    return g_pSink;
}

void ReleaseSink(SinkHolder* holder) {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(g_mtxSink);
        last = --holder->m_nHolders == 0;
    }
    if (last) {
        delete holder;
    }
}

long Holders(SinkHolder* holder) {
    std::lock_guard<std::mutex> lock(g_mtxSink);
    return holder->m_nHolders;
}

int32_t SinkLevel(E_LogLevel level) {
    switch (level) {
        case E_LogLevel::WARN:
            return OrvaneLogLevel::WARN;
        case E_LogLevel::ERROR:
            return OrvaneLogLevel::ERROR;
        case E_LogLevel::DEBUG:
            break;
    }
    return OrvaneLogLevel::DEBUG;
}

const char* LevelFormat(E_LogLevel level) {
    switch (level) {
        case E_LogLevel::WARN:
            return "[WARN] %s";
        case E_LogLevel::ERROR:
            return "[ERROR] %s";
        case E_LogLevel::DEBUG:
            break;
    }
    return "[DEBUG] %s";
}

// Writes the prefix into the buffer and answers where the message starts; a prefix that fills the
// buffer leaves room for the terminating NUL only.
size_t FormatPrefix(char* buffer, const char* file, int line, const char* function) {
    const int written =
        std::snprintf(buffer, LINE_BUFFER_SIZE, "[%s:%d] %s:   ", LogBaseName(file), line, function);
    if (written < 0) {
        return 0;
    }
    return static_cast<size_t>(written) < LINE_BUFFER_SIZE ? static_cast<size_t>(written)
                                                           : LINE_BUFFER_SIZE - 1;
}

}  // namespace

const char* LogBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

void WriteLogLine(E_LogLevel level, const char* file, int line, const char* function, const char* format,
                  ...) {
    char buffer[LINE_BUFFER_SIZE] = {};
    const size_t offset = FormatPrefix(buffer, file, line, function);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + offset, LINE_BUFFER_SIZE - offset, format, args);
    va_end(args);
    SinkHolder* sink = HoldCurrentSink();
    if (sink == nullptr) {
        std::printf(LevelFormat(level), buffer);
        return;
    }
    // The line as it would have been printed: the level's tag in front, nothing after.
    char printed[LINE_BUFFER_SIZE + LEVEL_TAG_SIZE] = {};
    std::snprintf(printed, sizeof(printed), LevelFormat(level), buffer);
    ++g_nSinkDepth;
    try {
        sink->m_fnSink(SinkLevel(level), printed);
    } catch (...) {
        // A sink that throws loses its line; the library's call goes on.
    }
    --g_nSinkDepth;
    ReleaseSink(sink);
}

void SetLogSink(LogSink sink) {
    SinkHolder* next = sink ? new SinkHolder{std::move(sink), 1} : nullptr;
    SinkHolder* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mtxSink);
        previous = g_pSink;
        g_pSink = next;
    }
    if (previous == nullptr) {
        return;
    }
    // Lines still running the previous sink hold it; a sink calling this on its own thread would wait for
    // itself, so that thread's hold is not waited for (and its line frees the sink when it ends).
    const long ownHolds = 1 + (g_nSinkDepth > 0 ? 1 : 0);
    while (Holders(previous) > ownHolds) {
        std::this_thread::yield();
    }
    ReleaseSink(previous);
}

void WriteShortLogLine(E_LogLevel level, const char* file, int line, const char* function, const char* format,
                       ...) {
    char message[SHORT_BUFFER_SIZE] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, SHORT_MESSAGE_LIMIT, format, args);
    va_end(args);
    WriteLogLine(level, file, line, function, "%s", message);
}

}  // namespace OrvaneCore
