#include "orvane_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t LINE_BUFFER_SIZE = 4096;    // one diagnostic line, prefix and message
constexpr size_t SHORT_BUFFER_SIZE = 512;    // a pre-formatted message
constexpr size_t SHORT_MESSAGE_LIMIT = 510;  // limit handed to the formatter for a pre-formatted message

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
    std::printf(LevelFormat(level), buffer);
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
