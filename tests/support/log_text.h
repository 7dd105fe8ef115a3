#pragma once
// Diagnostic lines carry the source line of their log statement; tests compare them with the line
// number replaced by "N", so they pin every other character without pinning the code's layout.

#include <regex>
#include <string>

inline std::string WithoutLineNumbers(const std::string& text) {
    static const std::regex lineNumber(R"(\[([A-Za-z0-9_.]+):[0-9]+\])");
    return std::regex_replace(text, lineNumber, "[$1:N]");
}
