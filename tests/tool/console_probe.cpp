// Writes stdout the way the library and the tool interleave it: raw printf text, some of it leaving the
// line open, between the tool's own lines. The console test compares what arrives byte for byte.
#include <cstdio>
#include <string>

#include "console.h"

namespace {

constexpr size_t LONG_OUTPUT = 200000;  // more library text than the tool's stdout buffer holds

}  // namespace

int main() {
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
    return 0;
}
