// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the tool calls beyond standard C++ and its Windows forms: the bytes pending in a stream's buffer and
// dropping them (glibc's stdio_ext.h), a stream's own lock, a terminal's width (TIOCGWINSZ), and the
// signal set StopSignals keeps. On Linux the system's headers.

#include <cstddef>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <sys/types.h>

// The C runtime's FILE record tells how far its buffer is filled.
inline size_t __fpending(FILE* stream) { return static_cast<size_t>(stream->_ptr - stream->_base); }
inline void __fpurge(FILE* stream) {
    stream->_ptr = stream->_base;
    stream->_cnt = 0;
}
inline void flockfile(FILE* stream) { _lock_file(stream); }
inline void funlockfile(FILE* stream) { _unlock_file(stream); }

typedef _sigset_t sigset_t;

struct winsize {
    unsigned short ws_row;
    unsigned short ws_col;
    unsigned short ws_xpixel;
    unsigned short ws_ypixel;
};
constexpr unsigned long TIOCGWINSZ = 0x5413;
// TIOCGWINSZ alone, from the console the descriptor writes to; -1 where it writes to none.
int ioctl(int fd, unsigned long request, winsize* size);
#else
#include <stdio_ext.h>
#include <sys/ioctl.h>
#endif
