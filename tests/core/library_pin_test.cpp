// SPDX-License-Identifier: Apache-2.0
// Matrices the library lent call its frame pool when they are released, also after the host let go of the
// library: its last dlclose (Linux, -z nodelete) or FreeLibrary (Windows, the DLL pins itself) leaves it
// loaded.

#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

TEST(LibraryPin, TheLibraryStaysLoadedAfterTheHostsLastRelease) {
#if defined(_WIN32)
    // Found as a host finds it: beside the program or on the DLL path.
    const HMODULE library = LoadLibraryW(L"" ORVANE_LIBRARY_FILE);
    ASSERT_NE(library, nullptr) << "error " << GetLastError();
    ASSERT_TRUE(FreeLibrary(library));
    EXPECT_NE(GetModuleHandleW(L"" ORVANE_LIBRARY_FILE), nullptr);
#else
    void* library = dlopen(ORVANE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    ASSERT_EQ(dlclose(library), 0);
    // RTLD_NOLOAD opens only a library that is loaded already.
    void* still = dlopen(ORVANE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still != nullptr) {
        dlclose(still);
    }
#endif
}

}  // namespace
