// SPDX-License-Identifier: Apache-2.0
// The terminal's width on Windows: the console screen buffer's visible window.
#include "posix_compat.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int ioctl(int fd, unsigned long request, winsize* size) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (request != TIOCGWINSZ || console == INVALID_HANDLE_VALUE ||
        !GetConsoleScreenBufferInfo(console, &info)) {
        return -1;
    }
    *size = winsize{};
    size->ws_col = static_cast<unsigned short>(info.srWindow.Right - info.srWindow.Left + 1);
    size->ws_row = static_cast<unsigned short>(info.srWindow.Bottom - info.srWindow.Top + 1);
    return 0;
}
