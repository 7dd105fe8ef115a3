// SPDX-License-Identifier: Apache-2.0
// The diagnostic line format: prefix, levels, the two buffer limits, and no line end of its own.

#include "orvane_log.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orvane_camera_control.h"
#include "stdout_capture.h"

using namespace OrvaneCore;

namespace {

TEST(LogBaseName, TakesTheTextAfterTheLastSeparatorOfEitherKind) {
    struct Case {
        const char* path;
        const char* base;
    } const cases[] = {
        {"src/orvane_ctrl_frame_grabber.cpp", "orvane_ctrl_frame_grabber.cpp"},
        {"C:\\build\\src\\orvane_mvs_camera_imp.cpp", "orvane_mvs_camera_imp.cpp"},
        {"C:\\mixed/dirs\\unit.cpp", "unit.cpp"},
        {"plain.cpp", "plain.cpp"},
        {"ends/with/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(LogBaseName(c.path), c.base) << c.path;
    }
}

TEST(WriteLogLine, PrintsLevelPrefixAndMessageWithNothingAdded) {
    StdoutCapture out;
    WriteLogLine(E_LogLevel::DEBUG, "a\\b/unit.cpp", 12, "Unit::run", "value %d%s", 7, "\r\n");
    WriteLogLine(E_LogLevel::WARN, "unit.cpp", 3, "Unit::warn", "open");
    WriteLogLine(E_LogLevel::ERROR, "unit.cpp", 4, "Unit::fail", "%s", "closed\n");
    EXPECT_EQ(out.text(),
              "[DEBUG] [unit.cpp:12] Unit::run:   value 7\r\n"
              "[WARN] [unit.cpp:3] Unit::warn:   open"
              "[ERROR] [unit.cpp:4] Unit::fail:   closed\n");
}

TEST(WriteLogLine, TruncatesTheWholeLineAt4095Characters) {
    const std::string prefix = "[unit.cpp:1] F:   ";
    const std::string longText(5000, 'x');
    StdoutCapture out;
    WriteLogLine(E_LogLevel::DEBUG, "unit.cpp", 1, "F", "%s", longText.c_str());
    EXPECT_EQ(out.text(), "[DEBUG] " + prefix + std::string(4095 - prefix.size(), 'x'));
}

TEST(WriteLogLine, AFunctionNameThatFillsTheBufferLeavesNoRoomForTheMessage) {
    const std::string hugeName(5000, 'f');
    StdoutCapture out;
    WriteLogLine(E_LogLevel::DEBUG, "unit.cpp", 1, hugeName.c_str(), "message");
    const std::string text = out.text();
    EXPECT_EQ(text.size(), std::string("[DEBUG] ").size() + 4095);
    EXPECT_EQ(text.find("message"), std::string::npos);
}

TEST(WriteLogLine, ASinkGetsEachLineWithItsOwnLevel) {
    std::vector<std::pair<int32_t, std::string>> received;
    SetLogSink([&](int32_t level, const char* line) { received.emplace_back(level, line); });
    WriteLogLine(E_LogLevel::DEBUG, "unit.cpp", 1, "Unit::a", "one");
    WriteLogLine(E_LogLevel::WARN, "unit.cpp", 2, "Unit::b", "two");
    WriteShortLogLine(E_LogLevel::ERROR, "unit.cpp", 3, "Unit::c", "three");
    SetLogSink({});
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {OrvaneLogLevel::DEBUG, "[DEBUG] [unit.cpp:1] Unit::a:   one"},
        {OrvaneLogLevel::WARN, "[WARN] [unit.cpp:2] Unit::b:   two"},
        {OrvaneLogLevel::ERROR, "[ERROR] [unit.cpp:3] Unit::c:   three"},
    };
    EXPECT_EQ(received, expected);
}

TEST(WriteShortLogLine, KeepsAtMost509CharactersOfTheMessage) {
    const std::string longText(600, 'y');
    StdoutCapture out;
    WriteShortLogLine(E_LogLevel::ERROR, "unit.cpp", 9, "F", "%s", longText.c_str());
    EXPECT_EQ(out.text(), "[ERROR] [unit.cpp:9] F:   " + std::string(509, 'y'));
}

TEST(WriteShortLogLine, PassesPercentSignsOfTheFormattedMessageThroughAsText) {
    StdoutCapture out;
    WriteShortLogLine(E_LogLevel::DEBUG, "unit.cpp", 9, "F", "%s", "100%s %n");
    EXPECT_EQ(out.text(), "[DEBUG] [unit.cpp:9] F:   100%s %n");
}

}  // namespace
