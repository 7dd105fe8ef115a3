// SPDX-License-Identifier: Apache-2.0
#include "results.h"

#include <cstdio>

#include "camera_adapter.h"

namespace {

// The mask keeps the upper 16 bits: 0x80000007 becomes 0x80000000 and matches the base, while the
// library's -97960 (0xFFFE8158) becomes 0xFFFE0000 and does not.
constexpr uint32_t MVS_STATUS_MASK = 0xFFFF0000u;  // MVS status codes are 0x8000xxxx
constexpr uint32_t MVS_STATUS_BASE = 0x80000000u;

}  // namespace

const char* ResultName(int32_t code) {
    const OrvaneResult::Code* row = OrvaneResult::Find(code);
    return row != nullptr ? row->m_pName : nullptr;
}

std::string DescribeResult(int32_t code) {
    char text[384];
    const OrvaneResult::Code* row = OrvaneResult::Find(code);
    const uint32_t bits = static_cast<uint32_t>(code);
    if (row != nullptr) {
        std::snprintf(text, sizeof text, "result %d %s (%s)", static_cast<int>(code), row->m_pName,
                      row->m_pMeaning);
    } else if ((bits & MVS_STATUS_MASK) == MVS_STATUS_BASE) {
        std::snprintf(text, sizeof text, "result %d (0x%08X, an MVS SDK status code)", static_cast<int>(code),
                      bits);
    } else {
        std::snprintf(text, sizeof text, "result %d (0x%08X, the camera SDK's own code)",
                      static_cast<int>(code), bits);
    }
    return text;
}
