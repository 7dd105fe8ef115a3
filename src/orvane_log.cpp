// SPDX-License-Identifier: Apache-2.0
#include "orvane_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "orvane_camera_control.h"

namespace {

constexpr size_t LINE_BUFFER_SIZE = 4096;    // one diagnostic line, prefix and message
constexpr size_t SHORT_BUFFER_SIZE = 512;    // a pre-formatted message
constexpr size_t SHORT_MESSAGE_LIMIT = 510;  // limit handed to the formatter for a pre-formatted message
constexpr size_t LEVEL_TAG_SIZE = 8;         // "[DEBUG] ", the longest tag in front of a line

// The host's sink, if any. A line takes a reference for as long as it runs the sink; SetLogSink swaps the
// pointer and waits until no line holds the old sink any more. Constant-initialised: nothing built at load.
std::mutex g_mtxSink;
std::shared_ptr<const LogSink> g_pSink;
thread_local int g_nSinkDepth = 0;  // lines this thread is handing to a sink right now

std::shared_ptr<const LogSink> CurrentSink() {
    std::lock_guard<std::mutex> lock(g_mtxSink);
    return g_pSink;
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
    std::shared_ptr<const LogSink> sink = CurrentSink();
    if (!sink) {
        std::printf(LevelFormat(level), buffer);
        return;
    }
    // The line as it would have been printed: the level's tag in front, nothing after.
    char printed[LINE_BUFFER_SIZE + LEVEL_TAG_SIZE] = {};
    std::snprintf(printed, sizeof(printed), LevelFormat(level), buffer);
    ++g_nSinkDepth;
    try {
        (*sink)(SinkLevel(level), printed);
    } catch (...) {
        // A sink that throws loses its line; the library's call goes on.
    }
    --g_nSinkDepth;
}

void SetLogSink(LogSink sink) {
    std::shared_ptr<const LogSink> next;
    if (sink) {
        next = std::make_shared<const LogSink>(std::move(sink));
    }
    std::shared_ptr<const LogSink> previous;
    {
        std::lock_guard<std::mutex> lock(g_mtxSink);
        previous.swap(g_pSink);
        g_pSink = std::move(next);
    }
    // Lines still running the previous sink hold references of their own; a sink calling this on its own
    // thread would wait for itself, so that thread's reference is not waited for.
    const long ownReferences = 1 + (g_nSinkDepth > 0 ? 1 : 0);
    while (previous && previous.use_count() > ownReferences) {
        std::this_thread::yield();
    }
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
