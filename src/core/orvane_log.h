// SPDX-License-Identifier: Apache-2.0
#pragma once
// Diagnostic lines on standard output: "[LEVEL] [file:line] function:   message", built in a zero-filled
// 4096-byte buffer. Nothing is appended: no newline and no flush, so a message without its own line end
// leaves the line open for whatever is printed next.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "orvane_module_api.h"

enum class E_LogLevel { DEBUG, WARN, ERROR };

namespace OrvaneCore {

// The text after the last '/' or '\' of a compile-time path, or the whole path when it has neither.
ORVANE_MODULE_API const char* LogBaseName(const char* path);

// Where lines go instead of standard output: the level (OrvaneLogLevel) and the line exactly as it would
// be printed. An empty sink restores standard output; once this returns, the previous sink is not running on
// any thread and is never called again.
using LogSink = std::function<void(int32_t level, const char* line)>;
void SetLogSink(LogSink sink);

// Formats the message directly behind the prefix.
ORVANE_MODULE_API void WriteLogLine(E_LogLevel level, const char* file, int line, const char* function,
                                    const char* format, ...) __attribute__((format(printf, 5, 6)));

// Formats the message alone into 512 bytes first (at most 509 characters), then appends it behind the prefix.
ORVANE_MODULE_API void WriteShortLogLine(E_LogLevel level, const char* file, int line, const char* function,
                                         const char* format, ...) __attribute__((format(printf, 5, 6)));

}  // namespace OrvaneCore

#define ORVANE_LOG(level, function, ...) \
    ::OrvaneCore::WriteLogLine(E_LogLevel::level, __FILE__, __LINE__, function, __VA_ARGS__)
#define ORVANE_LOG_SHORT(level, function, ...) \
    ::OrvaneCore::WriteShortLogLine(E_LogLevel::level, __FILE__, __LINE__, function, __VA_ARGS__)
