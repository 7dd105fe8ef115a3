// SPDX-License-Identifier: Apache-2.0
// The one list of result codes: every code has its own value and name, and the table in docs/result-codes.md
// is the list's, row for row, so that no code is documented apart from where it is declared.

#include "camera_adapter.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// The page's rows for the list, as the list gives them.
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

TEST(ResultCodes, TheDocumentedTableIsTheList) {
    std::ifstream page(ORVANE_SOURCE_DIR "/docs/result-codes.md");
    ASSERT_TRUE(page.good());
    std::stringstream text;
    text << page.rdbuf();
    const std::string expected = ExpectedTable();
    EXPECT_NE(text.str().find(expected), std::string::npos)
        << "docs/result-codes.md's table differs from include/orvane_result_codes.h; it should read:\n"
        << expected;
}

}  // namespace
