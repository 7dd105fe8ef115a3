// SPDX-License-Identifier: Apache-2.0
// The DLL's entry point on Windows. Matrices the library lent keep calling its frame pool when they are
// released, also after the host's last FreeLibrary: the library pins itself in the process when it is
// loaded, as the Linux build's -z nodelete does, so that it is never unloaded before the process ends.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE pinned = nullptr;
        // The flag takes no reference to hand back: a pinned module stays until the process ends.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(instance), &pinned);
    }
    return TRUE;
}
