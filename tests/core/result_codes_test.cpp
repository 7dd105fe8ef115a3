// SPDX-License-Identifier: Apache-2.0
// The one list of result codes: every code has its own value and name, and the README's table is the
// list's, row for row, so that no code is documented apart from where it is declared.

#include "camera_adapter.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// The README's rows for the list, as the list gives them.
std::string ExpectedTable() {
    std::string table = "| value | hex | name | meaning |\n|---|---|---|---|\n";
    for (const OrvaneResult::Code& code : OrvaneResult::CODES) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code.m_nValue));
        table += "| " + std::to_string(code.m_nValue) + " | " + hex + " | `" + code.m_pName + "` | " +
                 code.m_pMeaning + " |\n";
    }
    return table;
}

TEST(ResultCodes, EachCodeHasItsOwnValueAndName) {
    std::set<int32_t> values;
    std::set<std::string> names;
    for (const OrvaneResult::Code& code : OrvaneResult::CODES) {
        EXPECT_TRUE(values.insert(code.m_nValue).second) << code.m_pName << " repeats " << code.m_nValue;
        EXPECT_TRUE(names.insert(code.m_pName).second) << code.m_pName;
        EXPECT_EQ(OrvaneResult::Find(code.m_nValue), &code);
    }
    EXPECT_EQ(OrvaneResult::Find(static_cast<int32_t>(0x80000007u)), nullptr);  // an MVS status of its own
}

TEST(ResultCodes, TheReadmeTableIsTheList) {
    std::ifstream readme(ORVANE_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme.good());
    std::stringstream text;
    text << readme.rdbuf();
    const std::string expected = ExpectedTable();
    EXPECT_NE(text.str().find(expected), std::string::npos)
        << "README.md's result code table differs from include/orvane_result_codes.h; it should read:\n"
        << expected;
}

}  // namespace
