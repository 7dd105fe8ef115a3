// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the console needs of stdio beyond standard C++: the bytes pending in a stream's buffer and the
// stream's own lock. glibc declares them in stdio_ext.h and stdio.h; Windows' C runtime has the lock under
// other names and the buffer's fill in its FILE record.

#include <cstddef>
#include <cstdio>

#if defined(_WIN32)
inline size_t __fpending(FILE* stream) { return static_cast<size_t>(stream->_ptr - stream->_base); }
inline void flockfile(FILE* stream) { _lock_file(stream); }
inline void funlockfile(FILE* stream) { _unlock_file(stream); }
#else
#include <stdio_ext.h>
#endif
