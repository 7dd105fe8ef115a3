// SPDX-License-Identifier: Apache-2.0
#pragma once
// Diagnostic lines carry the source line of their log statement; tests compare them with the line
// number replaced by "N", so they pin every other character without pinning the code's layout.

#include <functional>
#include <regex>
#include <string>

#include "stdout_capture.h"

inline std::string WithoutLineNumbers(const std::string& text) {
    static const std::regex lineNumber(R"(\[([A-Za-z0-9_.]+):[0-9]+\])");
    return std::regex_replace(text, lineNumber, "[$1:N]");
}

// What the library printed while the call ran, line numbers replaced; the capture ends before any check
// can print a failure.
inline std::string Printed(const std::function<void()>& call) {
    StdoutCapture out;
    call();
    return WithoutLineNumbers(out.text());
}
