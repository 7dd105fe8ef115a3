// SPDX-License-Identifier: Apache-2.0
#pragma once
// The library's result codes as the tool names them: the OrvaneResult constant's name and its meaning, for
// the tool's lines, its JSON output and the live view's error answers.

#include <cstdint>
#include <string>

// The OrvaneResult name of a code ("FEATURE_UNKNOWN"), or null for a code of a camera SDK's own.
const char* ResultName(int32_t code);

// A code with its name and meaning, e.g. "result -97960 FEATURE_UNKNOWN (the camera has no feature of that
// name)"; a code of an SDK's own is named as such, "result -2147483641 (0x80000007, an MVS SDK status code)".
std::string DescribeResult(int32_t code);
