// SPDX-License-Identifier: Apache-2.0
#pragma once
// The tool's own output. The library writes its diagnostic lines to stdout and may leave the last one
// open; every line of the tool starts on a fresh line and is flushed at once, and errors go to stderr.
// Grab threads share one console: a line of the tool is written whole, never split by another thread's
// line or by the library's text.

#include <cstdarg>
#include <cstddef>
#include <functional>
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

    // The library's lines (through its log sink, or on stdout where no sink is set) are dropped (quiet) or
    // shown (the default); see DefaultLibraryLines.
    void setQuiet(bool bQuiet) { m_bQuiet = bQuiet; }  // before any thread writes
    bool quiet() const { return m_bQuiet; }

    // Runs a library call with the library's stdout text sent to stderr, so that stdout carries only the
    // tool's lines. The console stays locked meanwhile, stdio's stdout lock included: another thread's
    // line, the library's too, waits rather than landing on stderr.
    void withLibraryOnStderr(const std::function<void()>& call);

    // The library's text as its log sink hands it over, written to stderr as it is (a line may stay open),
    // or dropped when quiet. Takes stderr's lock alone, so a sink may call it while a library call runs under
    // the console's lock.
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
