// SPDX-License-Identifier: Apache-2.0
// std::tmpfile on Linux. On Windows the C runtime's tmpfile makes its file in the root of the current drive,
// which an ordinary user may not write to and parallel test programs race for; the file is made in the
// user's temporary folder instead, under a name the system picks, and deleted when its last handle closes.
#include "scratch_file.h"

#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "no scratch file: %s\n", why);
    std::abort();
}

}  // namespace

std::FILE* OpenScratchFile() {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t path[MAX_PATH + 1] = {};
    // GetTempFileNameW with 0 creates the file under a name no other process holds.
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"orv", 0, path) == 0) {
        Fail("GetTempFileNameW failed");
    }
    const HANDLE handle = CreateFileW(
        path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileW(path);
        Fail("CreateFileW failed");
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        Fail("_open_osfhandle failed");
    }
    std::FILE* file = _fdopen(descriptor, "w+b");
    if (file == nullptr) {
        _close(descriptor);
        Fail("_fdopen failed");
    }
    return file;
#else
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        Fail("tmpfile failed");
    }
    return file;
#endif
}
