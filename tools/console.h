#pragma once
// The tool's own output. The library writes its diagnostic lines to stdout and may leave the last one
// open; every line of the tool starts on a fresh line and is flushed at once, and errors go to stderr.

#include <cstddef>

class Console {
  public:
    // Gives stdout a buffer of our own; call before anything is written to stdout.
    Console();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One line of the tool on stdout; the newline is added.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One line on stderr, "orvane-grab: error: " first; an open stdout line is closed and flushed before.
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Closes a line the library left open and flushes.
    void finish();

  private:
    // Emits "\n" when the last byte written to stdout, pending or flushed, is not one.
    void startFreshLine();
    void flushStdout();

    char m_cLastFlushed;  // last byte handed to the system at our last flush
};
