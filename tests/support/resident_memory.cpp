// SPDX-License-Identifier: Apache-2.0
// The resident size as each system reports it: Linux's /proc/self/statm, Windows' working set.
#include "resident_memory.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <unistd.h>

#include <fstream>
#endif

#include <stdexcept>

long ResidentBytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        throw std::runtime_error("no memory counters of this process");
    }
    return static_cast<long>(counters.WorkingSetSize);
#else
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    if (!(statm >> pages >> resident)) {
        throw std::runtime_error("no /proc/self/statm");
    }
    return resident * sysconf(_SC_PAGESIZE);
#endif
}
