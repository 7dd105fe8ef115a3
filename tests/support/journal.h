// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reading the bench's call journal: which SDK calls a step made, in which order.

#include <algorithm>
#include <string>
#include <vector>

#include "emu_bench.h"

// The journal lines whose function is one of the given ones, in call order.
inline std::vector<std::string> Calls(const std::vector<std::string>& functions) {
    std::vector<std::string> lines;
    for (const OrvaneEmu::JournalEntry& entry : OrvaneEmu::Journal()) {
        if (std::find(functions.begin(), functions.end(), entry.m_strFunction) != functions.end()) {
            lines.push_back(entry.m_strArgs.empty() ? entry.m_strFunction
                                                    : entry.m_strFunction + " " + entry.m_strArgs);
        }
    }
    return lines;
}

// How often the function was called.
inline int CallCount(const std::string& function) {
    int count = 0;
    for (const OrvaneEmu::JournalEntry& entry : OrvaneEmu::Journal()) {
        count += entry.m_strFunction == function ? 1 : 0;
    }
    return count;
}

inline bool Called(const std::string& function) { return CallCount(function) > 0; }
