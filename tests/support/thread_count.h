#pragma once
// The threads of this process, to show that a call started none.

#include <cstddef>
#include <filesystem>
#include <iterator>

inline size_t ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}
