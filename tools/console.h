// SPDX-License-Identifier: Apache-2.0
#pragma once
// The tool's own output: its data lines on stdout, its notes and errors on stderr, with the library's
// diagnostic lines, which may leave a line open. Every line of the tool starts on a fresh line of its stream
// (also after raw text on stdout) and is flushed at once. Grab threads share one console: a line of the tool
// is written whole, never split by another thread's line or by the library's text.

#include <cstdarg>
#include <cstddef>
#include <mutex>

class Console {
  public:
    // Gives stdout a buffer of our own; call before anything is written to stdout.
    Console();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One line of the tool on stdout; the newline is added.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One line on stderr, "orvane-grab: " first; an open stdout line is closed and flushed before.
    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // As note, with "orvane-grab: error: " first.
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Closes a line the library left open and flushes.
    void finish();
    // Whether a write to stdout failed (a full disk, a closed pipe with SIGPIPE ignored): said once on stderr
    // when it happens; what was pending is dropped, and the command ends with a failure.
    bool stdoutFailed() const;

    // The library's lines (through its log sink, on stderr) are dropped (quiet) or shown (the default); see
    // DefaultLibraryLines.
    void setQuiet(bool quiet) { m_bQuiet = quiet; }  // before any thread writes
    bool quiet() const { return m_bQuiet; }

    // The library's text as its log sink hands it over, written to stderr as it is (a line may stay open),
    // or dropped when quiet. Takes stderr's lock alone, so a sink may call it from any thread, while another
    // holds the console's lock too.
    void libraryText(const char* text);

  private:
    class Lock;

    // Emits "\n" when the last byte written to stdout, pending or flushed, is not one.
    void startFreshLine();
    void flushStdout();
    void writeStderr(const char* prefix, const char* format, va_list args);

    mutable std::mutex m_mtxConsole;  // one tool line at a time, on either stream
    bool m_bQuiet = false;
    bool m_bStdoutFailed = false;  // under the console's lock
    char m_cLastFlushed;           // last byte handed to the system at our last flush
    // Last byte written to stderr, under stderr's stdio lock: the library's lines there may stay open.
    char m_cLastStderr;
};
