// SPDX-License-Identifier: Apache-2.0
// Writes stdout as a library printing there without a log sink would interleave with the tool: raw printf
// text, some of it leaving the line open, between the tool's own lines. The console test compares what
// arrives byte for byte. With "threads", grab threads and raw text write at once, and every tool line must
// arrive whole.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console.h"

namespace {

constexpr size_t LONG_OUTPUT = 200000;  // more library text than the tool's stdout buffer holds
constexpr int THREADS = 4;
constexpr int LINES_PER_THREAD = 2000;

void Sequence() {
    Console console;
    console.line("own first");
    std::printf("[DEBUG] open");
    console.line("own after open");
    std::printf("[DEBUG] closed\n");
    console.line("own after closed");
    console.line("own after own");
    std::printf("[DEBUG] open before an error");
    console.error("probe error");
    console.line("own after error");
    std::printf("%s", std::string(LONG_OUTPUT, 'x').c_str());
    std::printf("[DEBUG] open after long output");
    console.line("own after long output");
    std::printf("[DEBUG] open at exit");
}

void Threads() {
    Console console;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&console, t] {
            for (int i = 0; i < LINES_PER_THREAD; ++i) {
                console.line("own %d %d", t, i);
                // As the library writes: one printf, the line left open.
                std::printf("[DEBUG] thread %d open", t);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "threads") == 0) {
        Threads();
    } else {
        Sequence();
    }
    return 0;
}
