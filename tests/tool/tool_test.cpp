// SPDX-License-Identifier: Apache-2.0
// The grab tool run as a user runs it, on the default emulated bench: argument handling and exit codes,
// connect failures, grabs of one and of several cameras at once, features read and set, frames as JSON,
// list's output, the demo's pictures, and the streams kept apart: data on stdout, the library's diagnostic
// lines on stderr with the tool's notes. Runs that may reach GenICam cameras go into a network
// namespace the test makes (as root), so Aravis discovery sees loopback alone.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Expected when the arguments were accepted but the command then failed, for example on a connect,
// a setting, a frame or a write to stdout. Arguments the tool refuses exit with EXIT_USAGE
// instead, so the two codes tell whether anything was attempted.
constexpr int EXIT_RUNTIME = 1;
constexpr int EXIT_USAGE = 2;
constexpr int DEMO_FRAMES = 3;    // frames the demo grabs per camera and image kind
constexpr int DEMO_SIM_SLOT = 4;  // the slot after the four default cameras
constexpr int BRIGHT = 150;       // a colour bar's own channel near its top
constexpr int DARK = 60;          // the other channels of a primary colour bar
// A failure message is cut to this length because a line can be huge: the console probe writes
// 200000 characters without a line end.
constexpr size_t CONTEXT = 160;   // characters of the offending line a failure shows
const char* const UNSHARE = "unshare";
const char* const GENICAM_SKIPPED = "genicam: skipped: ";

// What a finished program left behind. nExit stays -1 when the program could not be started or was
// ended by a signal; an exit status lies between 0 and 255, so -1 cannot be mistaken for one.
struct ToolRun {
    int nExit = -1;
    std::string out;
    std::string err;
};

// The bytes come back unchanged, zero bytes included. A file that cannot be opened gives an empty
// string and no test failure; ProcessRuns depends on that when it walks /proc, where many entries
// have no cmdline and a process may end during the walk.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at line ends and drops them. A final line end adds no empty line: "a\nb\n" gives two
// lines and "" gives none, while a blank line in the middle is kept as an empty string. A size of
// 1 therefore means one line of output and nothing after it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs a program with stdout and stderr in files of a fresh folder under the test's working directory, or
// stdout into the file given.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdoutPath = "") {
    // The process id together with this counter gives each run a folder of its own, such as
    // runs/4711_0 and then runs/4711_1, so test programs running in parallel in one working
    // directory do not overwrite each other's output.
    static int nRun = 0;
    const fs::path dir = fs::path("runs") / (std::to_string(getpid()) + "_" + std::to_string(nRun++));
    fs::create_directories(dir);
    const std::string outFile = stdoutPath.empty() ? (dir / "stdout.txt").string() : stdoutPath;
    const std::string errFile = (dir / "stderr.txt").string();

    // Owns the argument strings that argv points into. It must be complete before the pointers are
    // taken and must outlive the spawn: a later insertion could move the strings and leave argv
    // dangling. The program itself comes first, as argv[0].
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // The null pointer ends the list; posix_spawn reads the arguments up to it.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirections happen in the child alone, so the test's own stdout stays as it is. Files
    // are used rather than pipes because this process only waits: a child with more output than a
    // pipe holds would block on its write while the parent blocks in waitpid.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ToolRun run;
    // posix_spawn does not search PATH, so the program has to be given as a path, the way
    // /usr/bin/unshare is. The child gets this process's environment and working directory, which
    // is why relative output paths mean the same on both sides.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    // The output files are read only after the child has ended; before that they could still be
    // incomplete.
    waitpid(pid, &status, 0);
    run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A stdout file chosen by the caller is not read back. /dev/full, which one test passes, reads
    // as zero bytes without end, so ReadFile would not return from it.
    run.out = stdoutPath.empty() ? ReadFile(outFile) : "";
    run.err = ReadFile(errFile);
    fs::remove_all(dir);
    return run;
}

ToolRun Tool(const std::vector<std::string>& args) { return RunProgram(ORVANE_GRAB, args); }

// Asks for the effective user, since that is the one whose rights decide whether a network
// namespace can be made.
bool IsRoot() { return geteuid() == 0; }

// The tool in a network namespace of the test's own, where loopback is the only interface; as root only.
ToolRun ToolInNamespace(const std::vector<std::string>& args) {
    // Builds "unshare --net TOOL ARGS". unshare replaces itself with the tool, so the exit status,
    // stdout and stderr that RunProgram collects are the tool's own.
    std::vector<std::string> words{"--net", ORVANE_GRAB};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/unshare", words);
}

// Whether this build drives GenICam cameras, as --version names the library's camera types.
bool GenICamBuilt() {
    // Asked once per test program and then remembered, as each answer costs a run of the tool. The
    // pattern wants the name as a whole list entry: in "(camera types: mvs, galaxy, sim, genicam)"
    // it matches ", genicam)".
    static const bool bBuilt = std::regex_search(Tool({"--version"}).out, std::regex("[(,] ?genicam[,)]"));
    return bBuilt;
}

// Whether a line is the library's: a diagnostic line starts with its level's tag and the source's name.
bool IsLibraryLine(const std::string& line) {
    static const std::regex tag("\\[(DEBUG|WARN|ERROR)\\] \\[");
    return std::regex_search(line, tag, std::regex_constants::match_continuous);
}

// stderr's lines, the tool's own ("orvane-grab: ...") apart from the library's diagnostic lines.
struct ErrLines {
    std::vector<std::string> own;
    std::vector<std::string> library;
};

// Standard output is for data: no library text there. On stderr every line is the tool's own, started on
// a fresh line even after a library line left open, or the library's; grab threads and the library never
// split a tool line.
ErrLines ExpectStreamsApart(const ToolRun& run) {
    EXPECT_EQ(run.out.find("] ["), std::string::npos) << "library text on stdout:\n" << run.out;
    ErrLines lines;
    for (const std::string& line : Lines(run.err)) {
        if (IsLibraryLine(line)) {
            lines.library.push_back(line);
            continue;
        }
        EXPECT_EQ(line.rfind("orvane-grab: ", 0), 0u) << "neither the tool's nor the library's: " << line;
        EXPECT_EQ(line.find("] ["), std::string::npos) << "library text inside a tool line: " << line;
        lines.own.push_back(line);
    }
    return lines;
}

using Json = nlohmann::json;

std::vector<Json> JsonLines(const std::string& out) {
    std::vector<Json> objects;
    for (const std::string& line : Lines(out)) {
        // With exceptions switched off, a line that does not parse becomes a discarded value,
        // which is not an object. The test then reports the offending line and does not end in an
        // exception. The value is kept, so the positions still match the lines.
        objects.push_back(Json::parse(line, nullptr, false));
        EXPECT_TRUE(objects.back().is_object()) << "not a JSON object: " << line.substr(0, CONTEXT);
    }
    return objects;
}

// The serial numbers a "list" run printed for one type, in its order: "TYPE:SN" lines on stdout.
std::vector<std::string> ListedSerials(const std::string& out, const std::string& sdk) {
    std::vector<std::string> serials;
    for (const std::string& line : Lines(out)) {
        // rfind with position 0 tests for a prefix, so the type must open the line. For
        // "mvs:MVS-EMU-GIGE-001" and the type "mvs" the serial is what follows the fourth
        // character, the colon.
        if (line.rfind(sdk + ":", 0) == 0) {
            serials.push_back(line.substr(sdk.size() + 1));
        }
    }
    return serials;
}

// Runs the tool's list command on each call and picks by position in its order, counted from 0.
// With too few cameras it records a failure and answers an empty serial, so the caller goes on
// without reading past the end.
std::string ListedSerial(const std::string& sdk, size_t index) {
    const ToolRun run = Tool({"list", "--type", sdk});
    const std::vector<std::string> serials = ListedSerials(run.out, sdk);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    EXPECT_GT(serials.size(), index) << run.out;
    return serials.size() > index ? serials[index] : "";
}

// ---------------------------------------------------------------------------------------------------
// Arguments

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* errorMention;  // the one-line error must name this
    const char* usageOf;       // the usage text that follows
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in its
// messages, where it would otherwise dump the object's bytes. The other parameter types below have
// one for the same purpose.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class ToolUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ToolUsage, BadArgumentsExitTwoWithOneErrorLineAndUsage) {
    const UsageCase& c = GetParam();
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.nExit, EXIT_USAGE) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    // Has to stop the test here, since the next checks read the first line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("orvane-grab: error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.errorMention), std::string::npos) << lines[0];
    // The usage text must belong to the command that was given: "orvane-grab grab" for a mistake
    // in grab, and the general form when the subcommand itself is missing or unknown.
    EXPECT_NE(run.err.find(std::string("Usage: ") + c.usageOf), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "nothing may run on bad arguments";
}

// The names become parts of test names, so they must be unique and hold letters, digits or
// underscores. Two cases need counting: SameCameraTwice names sim:A once by prefix and once
// through --type, and CamerasRunOutOfSlots starts at slot 8 with two cameras, so the second would
// need slot 9 while the last slot is 8.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ToolUsage,
    testing::Values(
        UsageCase{"UnknownSubcommand", {"snapshot"}, "snapshot", "orvane-grab [OPTIONS] SUBCOMMAND"},
        UsageCase{"NoSubcommand", {}, "subcommand", "orvane-grab [OPTIONS] SUBCOMMAND"},
        UsageCase{"UnknownType", {"grab", "--type", "nikon", "--sn", "X"}, "--type", "orvane-grab grab"},
        UsageCase{"ListSimType", {"list", "--type", "sim"}, "--type", "orvane-grab list"},
        UsageCase{
            "SlotNine", {"grab", "--type", "sim", "--sn", "X", "--slot", "9"}, "--slot", "orvane-grab grab"},
        UsageCase{"SlotNegative",
                  {"grab", "--type", "sim", "--sn", "X", "--slot", "-1"},
                  "--slot",
                  "orvane-grab grab"},
        UsageCase{"CountZero",
                  {"grab", "--type", "sim", "--sn", "X", "--count", "0"},
                  "--count: 0 frames asked; give 1 or more",
                  "orvane-grab grab"},
        UsageCase{"CountNotANumber",
                  {"grab", "--type", "sim", "--sn", "X", "--count", "abc"},
                  "--count: \"abc\" is not a number of frames; give a whole number, 1 or more",
                  "orvane-grab grab"},
        UsageCase{"MissingSerial", {"grab", "--type", "sim"}, "--sn", "orvane-grab grab"},
        UsageCase{"SerialWithoutType", {"grab", "--sn", "X"}, "--sn X: no camera type", "orvane-grab grab"},
        UsageCase{"TypePrefixWithoutSerial", {"grab", "--sn", "sim:"}, "--sn sim:", "orvane-grab grab"},
        UsageCase{"SameCameraTwice",
                  {"grab", "--sn", "sim:A", "--type", "sim", "--sn", "A"},
                  "sim:A is given twice",
                  "orvane-grab grab"},
        UsageCase{"CamerasRunOutOfSlots",
                  {"grab", "--type", "sim", "--sn", "A", "--sn", "B", "--slot", "8"},
                  "need slots up to 9",
                  "orvane-grab grab"},
        UsageCase{"UnknownTrigger",
                  {"grab", "--type", "sim", "--sn", "X", "--trigger", "line1"},
                  "--trigger",
                  "orvane-grab grab"},
        UsageCase{"UnknownImageKind",
                  {"grab", "--type", "sim", "--sn", "X", "--image", "png"},
                  "--image",
                  "orvane-grab grab"},
        UsageCase{"DemoStrayArgument", {"demo", "--fast"}, "--fast", "orvane-grab demo"},
        UsageCase{"TimeoutNegative",
                  {"grab", "--type", "sim", "--sn", "X", "--timeout", "-1"},
                  "--timeout",
                  "orvane-grab grab"},
        UsageCase{"SettingWithoutName",
                  {"grab", "--type", "sim", "--sn", "X", "--set", "=5"},
                  "--set \"=5\": no feature name",
                  "orvane-grab grab"},
        UsageCase{"FeaturesWithoutCamera", {"features"}, "--sn", "orvane-grab features"},
        UsageCase{"FeaturesBareSerial",
                  {"features", "--sn", "X"},
                  "--sn X: no camera type",
                  "orvane-grab features"},
        UsageCase{
            "GetWithValue", {"get", "--sn", "sim:X", "Gain=3"}, "get takes names alone", "orvane-grab get"},
        UsageCase{"SetWithoutSettings", {"set", "--sn", "sim:X"}, "NAME=VALUE", "orvane-grab set"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// The text with every run of spaces and line ends as one space: what wrapping must leave unchanged.
std::string Words(const std::string& text) {
    std::istringstream in(text);
    std::string words;
    for (std::string word; in >> word;) {
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

// Help in a file (no terminal): every line within 80 columns, no word lost or split by the wrapping, and an
// option's description continued in its column.
TEST(ToolHelp, EverySubcommandHasHelpOnStdoutWrappedTo80Columns) {
    constexpr size_t PIPE_WIDTH = 80;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                                      {"list", "--help"},
                                                                                      {"grab", "--help"},
                                                                                      {"record", "--help"},
                                                                                      {"demo", "--help"},
                                                                                      {"features", "--help"},
                                                                                      {"get", "--help"},
                                                                                      {"set", "--help"},
                                                                                      {"serve", "--help"}}) {
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.nExit, 0) << args[0];
        EXPECT_NE(run.out.find("Usage: orvane-grab"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
        // The size counts bytes, which equals columns as long as the help text is plain ASCII.
        for (const std::string& line : Lines(run.out)) {
            EXPECT_LE(line.size(), PIPE_WIDTH) << args[0] << ": " << line;
        }
    }
    // This sentence is longer than a line of the help, so it is searched in the text with its
    // wrapping undone.
    const ToolRun grab = Tool({"grab", "--help"});
    EXPECT_NE(
        Words(grab.out).find("software: one software trigger per frame; line0: frames come from hardware "
                             "line 0 (each request may time out without a signal); free: trigger mode "
                             "off, frames at the camera's rate"),
        std::string::npos)
        << grab.out;
    // --trigger's description, under its long name, runs over several lines, all in the description column.
    const std::vector<std::string> lines = Lines(grab.out);
    // The blank after the name is part of the prefix, so an option whose name merely begins with
    // "trigger" is not taken for this one.
    const auto trigger = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("  --trigger ", 0) == 0;
    });
    // Must stop the test when the option is missing: the loop below starts one past the iterator,
    // which is not allowed from the end.
    ASSERT_NE(trigger, lines.end()) << grab.out;
    const std::string column(30, ' ');
    int nDescriptionLines = 0;
    // Walks the lines below the option until the next option opens with "  --". Each must have 30
    // blanks and then something other than a blank, so text that starts too far left fails the
    // first check and text that starts too far right fails the second.
    for (auto it = trigger + 1; it != lines.end() && it->rfind("  --", 0) != 0; ++it, ++nDescriptionLines) {
        EXPECT_EQ(it->rfind(column, 0), 0u) << *it;
        EXPECT_NE((*it)[column.size()], ' ') << *it;
    }
    // Without a minimum, a description printed on one line would leave the loop nothing to check,
    // and the test would pass without seeing any continuation line.
    EXPECT_GE(nDescriptionLines, 3) << grab.out;
    EXPECT_NE(Words(Tool({"--help"}).out).find("Every PNG shows true colours."), std::string::npos);
}

// The manual page as a reader sees its words: roff's font changes and escapes taken out, its requests kept.
std::string ManText(std::string roff) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"\\fB", ""},
                                                                                   {"\\fR", ""},
                                                                                   {"\\fI", ""},
                                                                                   {"\\fP", ""},
                                                                                   {"\\&", ""},
                                                                                   {"\\-", "-"},
                                                                                   {"\\e", "\\"}}) {
        for (size_t at = roff.find(from); at != std::string::npos; at = roff.find(from, at + to.size())) {
            roff.replace(at, from.size(), to);
        }
    }
    return roff;
}

// Every subcommand the help lists has its section in the manual page, with its usage and an entry for each
// option and argument its own help gives.
TEST(ToolManual, DocumentsEverySubcommandWithItsOptions) {
    if (std::string(ORVANE_GRAB_MAN).empty()) {
        GTEST_SKIP() << "this build makes no manual page (help2man or Perl missing)";
    }
    const std::string page = ManText(ReadFile(ORVANE_GRAB_MAN));
    std::vector<std::string> subcommands;
    bool bListing = false;
    for (const std::string& line : Lines(Tool({"--help"}).out)) {
        if (line == "Subcommands:") {
            bListing = true;
        } else if (bListing && line.empty()) {
            break;
        } else if (bListing && line.size() > 2 && line[2] != ' ') {
            subcommands.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    EXPECT_GE(subcommands.size(), 8u) << "list, grab, record, demo, features, get, set, serve";
    static const std::regex row("^  ([-A-Z][^ ]*)");
    for (const std::string& sub : subcommands) {
        SCOPED_TRACE(sub);
        const size_t at = page.find("\n.SS \"" + sub + "\"\n");
        ASSERT_NE(at, std::string::npos) << "no section for " << sub;
        const std::string section = page.substr(at, page.find("\n.S", at + 1) - at);
        const std::string help = Tool({sub, "--help"}).out;
        const size_t usage = help.find("Usage: ");
        ASSERT_NE(usage, std::string::npos) << help;
        const std::string synopsis = help.substr(usage + 7, help.find('\n', usage) - usage - 7);
        EXPECT_NE(section.find("\n.B " + synopsis + "\n"), std::string::npos) << section;
        size_t nEntries = 0;
        for (const std::string& line : Lines(help)) {
            std::smatch name;
            if (std::regex_search(line, name, row)) {
                ++nEntries;
                const std::string entry = "\n.TP\n" + name[1].str();
                EXPECT_TRUE(section.find(entry + " ") != std::string::npos ||
                            section.find(entry + "\n") != std::string::npos)
                    << name[1] << " missing in:" << section;
            }
        }
        EXPECT_GE(nEntries, 3u) << "--help, --quiet and --verbose at least: " << help;
    }
}

TEST(ToolVersion, NamesTheToolsAndTheLibrarysVersionAndCameraTypes) {
    const ToolRun run = Tool({"--version"});
    EXPECT_EQ(run.nExit, 0);
    // Tool and library are both held to the version this test was built with. The expected text
    // stops after "sim" because the camera types that follow depend on the build.
    EXPECT_EQ(run.out.rfind(std::string("orvane-grab ") + ORVANE_VERSION + ", library " + ORVANE_VERSION +
                                " (camera types: mvs, galaxy, sim",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
    EXPECT_EQ(run.err, "");
}

// ---------------------------------------------------------------------------------------------------
// list: cameras on stdout, everything else on stderr

TEST(ToolList, StdoutCarriesOnlyTypeSerialLinesForAPipe) {
    // Listing every type includes GigE Vision discovery, which must see loopback only.
    const ToolRun run =
        IsRoot() ? ToolInNamespace({"list"}) : Tool({"list", "--type", "mvs", "--type", "galaxy"});
    EXPECT_EQ(run.nExit, 0) << run.err;
    // The same four lines are expected from both ways of running: listing every type in the empty
    // namespace adds no camera to those of the two emulated SDKs.
    EXPECT_EQ(run.out,
              "mvs:MVS-EMU-GIGE-001\n"
              "mvs:MVS-EMU-USB-0002\n"
              "galaxy:GX-EMU-MONO-0001\n"
              "galaxy:GX-EMU-COLOR-0002\n");
    // For list, the library's diagnostic lines belong on stderr, so a program reading the pipe
    // gets cameras only. The text stops before the source line number, which may change.
    EXPECT_NE(run.err.find("[DEBUG] [orvane_mvs_camera_imp.cpp:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string("orvane-grab: library ") + ORVANE_VERSION + "\n"), std::string::npos)
        << run.err;
    // The leading line end is part of the search: the count must open its own line and not
    // continue one the library left open.
    EXPECT_NE(run.err.find("\norvane-grab: galaxy: 2 cameras\n"), std::string::npos) << run.err;

    const ToolRun galaxy = Tool({"list", "--type", "galaxy"});
    EXPECT_EQ(galaxy.out, "galaxy:GX-EMU-MONO-0001\ngalaxy:GX-EMU-COLOR-0002\n");
}

TEST(ToolList, ATypeNamedTwiceIsListedOnce) {
    // The repeated type is not next to its first mention, so comparing neighbours would not be
    // enough to drop it. The order of the first mentions is kept.
    const ToolRun run = Tool({"list", "--type", "mvs", "--type", "galaxy", "--type", "mvs"});
    EXPECT_EQ(run.nExit, 0) << run.err;
    EXPECT_EQ(run.out,
              "mvs:MVS-EMU-GIGE-001\n"
              "mvs:MVS-EMU-USB-0002\n"
              "galaxy:GX-EMU-MONO-0001\n"
              "galaxy:GX-EMU-COLOR-0002\n");
    const std::string counted = "orvane-grab: mvs: 2 cameras\n";
    // The first and the last occurrence are at the same place, so the count was not printed a
    // second time.
    EXPECT_EQ(run.err.find(counted), run.err.rfind(counted)) << run.err;
}

// --json: one object per camera line, in the same order, with the parts of TYPE:SN and the camera's place
// in its SDK's list; the counts stay on stderr.
TEST(ToolList, JsonGivesAnObjectPerCameraLine) {
    const ToolRun text = Tool({"list", "--type", "mvs", "--type", "galaxy"});
    const ToolRun json = Tool({"list", "--type", "mvs", "--type", "galaxy", "--json"});
    EXPECT_EQ(json.nExit, 0) << json.err;
    const std::vector<std::string> lines = Lines(text.out);
    const std::vector<Json> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), lines.size()) << json.out;
    std::map<std::string, int> nextIndex;
    for (size_t i = 0; i < objects.size(); ++i) {
        const std::string type = lines[i].substr(0, lines[i].find(':'));
        EXPECT_EQ(objects[i], (Json{{"type", type},
                                    {"serial", lines[i].substr(type.size() + 1)},
                                    {"camera", lines[i]},
                                    {"index", nextIndex[type]++}}));
    }
    EXPECT_EQ(Lines(json.out)[0],
              R"({"type":"mvs","serial":"MVS-EMU-GIGE-001","camera":"mvs:MVS-EMU-GIGE-001","index":0})");
    EXPECT_EQ(ExpectStreamsApart(json).own, ExpectStreamsApart(text).own);
}

// A write to stdout that fails is the command's failure, said once on stderr, whatever else succeeded.
TEST(ToolOutput, AFailedWriteToStdoutExitsOne) {
    // Every write to this device fails for lack of space, which gives a reliable output error
    // without filling a disk.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // Three different producers of output: a command's data, the help text, and frame lines
    // printed from a grab. Each has to notice the failed write.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list", "--type", "mvs"},
                                               {"--help"},
                                               {"grab", "--sn", "mvs:MVS-EMU-GIGE-001", "--count", "2"}}) {
        const ToolRun run = RunProgram(ORVANE_GRAB, args, "/dev/full");
        EXPECT_EQ(run.nExit, EXIT_RUNTIME) << args[0] << ": " << run.err;
        const std::string failed =
            "orvane-grab: error: writing to standard output failed: No space left on device\n";
        // Presence is checked first, because two searches that both find nothing would also agree
        // in the comparison that follows.
        EXPECT_NE(run.err.find(failed), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(failed), run.err.rfind(failed)) << "said once: " << run.err;
    }
}

// The library's lines: on stderr in every command, never among the data on stdout; shown by default and with
// --verbose (the last of the two flags wins), dropped with --quiet.
TEST(ToolLibraryLines, QuietDropsThemAndVerboseShowsThem) {
    // This camera refuses Mono8 and says so in a WARN line on every connect.
    const std::vector<std::string> grab{"grab", "--sn", "mvs:MVS-EMU-USB-0002"};
    const auto with = [](std::vector<std::string> args, std::initializer_list<const char*> flags) {
        args.insert(args.end(), flags.begin(), flags.end());
        return Tool(args);
    };
    const std::string warn = "[WARN] [orvane_mvs_camera_imp.cpp:";
    for (const ToolRun& shown :
         {with(grab, {}), with(grab, {"--verbose"}), with(grab, {"--quiet", "--verbose"})}) {
        EXPECT_EQ(shown.nExit, 0) << shown.err;
        EXPECT_NE(shown.err.find(warn), std::string::npos) << shown.err;
        EXPECT_EQ(ExpectStreamsApart(shown).own, std::vector<std::string>{}) << shown.err;
    }
    for (const ToolRun& quiet :
         {with(grab, {"--quiet"}), with(grab, {"--verbose", "--quiet"}), with(grab, {"--quiet", "--json"})}) {
        EXPECT_EQ(quiet.nExit, 0) << quiet.err;
        EXPECT_NE(quiet.out.find("frame"), std::string::npos) << quiet.out;
        EXPECT_EQ((quiet.out + quiet.err).find("] ["), std::string::npos) << quiet.out << quiet.err;
    }
    const ToolRun list = Tool({"list", "--type", "mvs", "--quiet"});
    EXPECT_EQ(list.out, "mvs:MVS-EMU-GIGE-001\nmvs:MVS-EMU-USB-0002\n");
    EXPECT_EQ(list.err,
              std::string("orvane-grab: library ") + ORVANE_VERSION + "\norvane-grab: mvs: 2 cameras\n");
    const ToolRun features = Tool({"get", "--sn", "mvs:MVS-EMU-USB-0002", "Width", "--quiet"});
    EXPECT_EQ(features.out, "Width=1920\n");
    EXPECT_EQ(features.err, "");
}

// Type 4 goes through the registry like the others: listed and connected where the build drives it,
// refused with one line where it does not.
TEST(ToolGenICam, ListAndGrabGoThroughTheRegistry) {
    if (GenICamBuilt() && !IsRoot()) {
        GTEST_SKIP()
            << "GenICam discovery is run only in a network namespace of the test's own, which needs root";
    }
    const auto run = [](const std::vector<std::string>& args) {
        return IsRoot() ? ToolInNamespace(args) : Tool(args);
    };
    const ToolRun list = run({"list", "--type", "genicam"});
    const ToolRun grab = run({"grab", "--type", "genicam", "--sn", "NO-SUCH-CAMERA"});
    EXPECT_EQ(list.out, "") << "no GenICam camera in an empty namespace";
    EXPECT_EQ(grab.nExit, EXIT_RUNTIME);
    const std::vector<std::string> lines = ExpectStreamsApart(grab).own;
    ASSERT_EQ(lines.size(), 1u) << grab.err;
    EXPECT_NE(lines[0].find("connecting genicam camera \"NO-SUCH-CAMERA\" into slot 0 failed: "),
              std::string::npos)
        << lines[0];
    if (GenICamBuilt()) {
        EXPECT_EQ(list.nExit, 0) << list.err;
        EXPECT_NE(list.err.find("orvane-grab: genicam: 0 cameras\n"), std::string::npos) << list.err;
    } else {
        EXPECT_EQ(list.nExit, EXIT_RUNTIME);
        EXPECT_NE(list.err.find("genicam cameras are not installed: install orvane-camera-genicam"),
                  std::string::npos)
            << list.err;
        EXPECT_NE(lines[0].find("result -97957 TYPE_NOT_INSTALLED"), std::string::npos) << lines[0];
    }
}

// A camera type whose module is missing, as where its package is not installed: the tool is copied with the
// library and the other modules in the build's layout (the library loads its modules from beside its own
// file), and the type is named as not installed with the package that brings it, in every command.
struct MissingModule {
    const char* type;
    const char* module;  // the module's file
    const char* serial;  // a camera of the type on the default bench
};

void PrintTo(const MissingModule& c, std::ostream* os) { *os << c.type; }

class ToolWithoutModule : public testing::TestWithParam<MissingModule> {
  protected:
    // The copy's tool, without the module.
    static std::string ToolWithout(const std::string& module) {
        const fs::path build = fs::path(ORVANE_GRAB).parent_path().parent_path();
        const fs::path copy = fs::absolute("without_" + module);
        fs::remove_all(copy);
        fs::create_directories(copy / "tools");
        fs::create_directories(copy / "src" / "orvane-camera" / "1");
        fs::copy_file(ORVANE_GRAB, copy / "tools" / "orvane-grab");
        fs::copy_file(fs::canonical(build / "src" / "libOrvaneCameraDll.so.1"),
                      copy / "src" / "libOrvaneCameraDll.so.1");
        for (const auto& entry : fs::directory_iterator(build / "src" / "orvane-camera" / "1")) {
            if (entry.path().filename() != module) {
                fs::copy_file(entry.path(), copy / "src" / "orvane-camera" / "1" / entry.path().filename());
            }
        }
        fs::create_directory_symlink(fs::absolute(build / "platform"), copy / "platform");
        return (copy / "tools" / "orvane-grab").string();
    }
};

TEST_P(ToolWithoutModule, TheTypeIsNamedNotInstalledWithItsPackage) {
    const MissingModule& c = GetParam();
    const std::string tool = ToolWithout(c.module);
    const std::string type = c.type;
    const std::string notInstalled = type + " cameras are not installed: install orvane-camera-" + type;
    const std::string result = "result -97957 TYPE_NOT_INSTALLED";
    // Only the type named is listed, so no GigE Vision discovery runs outside a namespace.
    const ToolRun list = RunProgram(tool, {"list", "--type", type});
    EXPECT_EQ(list.nExit, EXIT_RUNTIME) << list.err;
    EXPECT_EQ(list.out, "");
    const std::vector<std::string> listed = ExpectStreamsApart(list).own;
    ASSERT_EQ(listed.size(), 2u) << list.err;
    EXPECT_EQ(listed[1],
              "orvane-grab: error: listing " + type + " cameras failed: " + result +
                  " (the camera type's module, or the SDK library it needs, does not load): " + notInstalled);
    EXPECT_NE(list.err.find(std::string(c.module) + ": cannot open shared object file"), std::string::npos)
        << "the library's line names the file that did not load: " << list.err;

    const std::string camera = type + ":" + c.serial;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"grab", "--sn", camera}, {"features", "--sn", camera}, {"get", "--sn", camera, "Width"}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = RunProgram(tool, args);
        EXPECT_EQ(run.nExit, EXIT_RUNTIME) << run.err;
        const std::vector<std::string> own = ExpectStreamsApart(run).own;
        ASSERT_EQ(own.size(), 1u) << run.err;
        EXPECT_EQ(own[0].rfind("orvane-grab: error: connecting " + type + " camera \"" + c.serial +
                                   "\" into slot 0 failed: " + result,
                               0),
                  0u)
            << own[0];
        EXPECT_EQ(own[0].substr(own[0].size() - notInstalled.size()), notInstalled) << own[0];
    }
    // The types that are there work as before.
    const ToolRun sim = RunProgram(tool, {"grab", "--sn", "sim:S"});
    EXPECT_EQ(sim.nExit, 0) << sim.err;
    fs::remove_all(fs::path(tool).parent_path().parent_path());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ToolWithoutModule,
    testing::Values(MissingModule{"mvs", "libOrvaneCameraMvs.so", "MVS-EMU-GIGE-001"},
                    MissingModule{"galaxy", "libOrvaneCameraGalaxy.so", "GX-EMU-MONO-0001"},
                    MissingModule{"genicam", "libOrvaneCameraGenICam.so", "GV-0001"}),
    [](const testing::TestParamInfo<MissingModule>& info) { return std::string(info.param.type); });

// ---------------------------------------------------------------------------------------------------
// Ctrl-C and SIGTERM

constexpr int EXIT_INTERRUPTED = 130;
constexpr auto STOP_WAIT = std::chrono::seconds(30);  // bounds every wait on the tool here

// Runs the tool with stdout on a pipe, sends it the signal once stdout has carried each of the texts, and
// reads on until it ends; stderr goes to a file. nExit stays -1 when the tool did not end by exit().
ToolRun RunUntilThenSignal(const std::vector<std::string>& args, const std::vector<std::string>& until,
                           int nSignal) {
    ToolRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    // One name per process is enough, as the tests of one program run one after another and the
    // file is removed before this function returns.
    const std::string errFile = "stop_stderr_" + std::to_string(getpid()) + ".txt";
    std::vector<std::string> words{ORVANE_GRAB};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and its copy of the read end is closed. If
    // the child kept that copy, the pipe would still have a reader after this process closed its
    // own, and a write to it would not fail.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ORVANE_GRAB, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its write end. read reports the end of the output only when no
    // writer is left, so with this copy open the loop would run into the deadline after every
    // normal exit.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        ADD_FAILURE() << "cannot start " << ORVANE_GRAB;
        return run;
    }
    // One deadline for the whole run and not for each read, so a tool that keeps printing cannot
    // stretch the wait. The steady clock is unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + STOP_WAIT;
    bool bSignalled = false;
    for (;;) {
        // Looks at everything received so far, so a text that arrives split over two reads is
        // still found. The signal is sent once; the loop then keeps reading to the end, because a
        // tool with a full pipe and no reader could not finish its shutdown.
        if (!bSignalled && std::all_of(until.begin(), until.end(), [&run](const std::string& text) {
                return run.out.find(text) != std::string::npos;
            })) {
            kill(pid, nSignal);
            bSignalled = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeFds[0], POLLIN, 0};
        // The remaining time is checked before poll is called, because poll takes a negative
        // time-out as "wait forever". It starts at 30000 ms at most, so it fits an int.
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "the tool neither printed what was awaited nor ended in time:\n" << run.out;
            // SIGKILL cannot be caught, so the waitpid below returns even for a tool that hangs.
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t nRead = read(pipeFds[0], buffer, sizeof buffer);
        // Zero means that the last writer closed the pipe, normally by ending; a negative value is
        // a read error. Both end the reading.
        if (nRead <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<size_t>(nRead));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(errFile);
    fs::remove(errFile);
    // A tool that ended on its own before printing the awaited texts never received the signal, so
    // its exit says nothing about stopping.
    EXPECT_TRUE(bSignalled) << "ended before printing what was awaited:\n" << run.out << run.err;
    return run;
}

// The name serves twice: as the suffix of the test's name and as the signal name the tool must
// print in "interrupted by SIGINT".
struct StopCase {
    const char* name;
    int nSignal;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ToolStop : public testing::TestWithParam<StopCase> {};

// Two cameras grabbing far more frames than they will get to: the signal after the first frame line stops
// both, disconnects both slots and prints both summaries so far.
TEST_P(ToolStop, AGrabStopsDisconnectsAndSummarisesWith130) {
    const StopCase& c = GetParam();
    const ToolRun run = RunUntilThenSignal(
        {"grab", "--sn", "mvs:MVS-EMU-GIGE-001", "--sn", "galaxy:GX-EMU-MONO-0001", "--count", "100000000"},
        {"slot 0: frame 0:", "slot 1: frame 0:"}, c.nSignal);
    EXPECT_EQ(run.nExit, EXIT_INTERRUPTED) << run.err;
    for (const char* slot : {"0", "1"}) {
        EXPECT_NE(run.out.find(std::string("\ndisconnected slot ") + slot + "\n"), std::string::npos)
            << run.out;
        const std::regex summary(
            std::string("\nslot ") + slot +
            ": summary: [0-9]+ frames, 0 failures, .*interrupted after [0-9]+ of 100000000 "
            "frames\n");
        EXPECT_TRUE(std::regex_search(run.out, summary)) << run.out;
    }
    EXPECT_NE(run.err.find(std::string("orvane-grab: interrupted by ") + c.name +
                           ": acquisition stopped, every camera disconnected\n"),
              std::string::npos)
        << run.err;
    ExpectStreamsApart(run);
}

// An interrupted recording holds whole frames: each file written has its line, and it replays.
TEST_P(ToolStop, ARecordingStoppedMidwayReplaysWhatItHolds) {
    const StopCase& c = GetParam();
    const fs::path folder = fs::current_path() / (std::string("stopped_recording_") + c.name);
    // Pictures left by an earlier run would be counted below, so the folder has to go first. Its
    // name carries the signal, which keeps the two instances of this test apart.
    fs::remove_all(folder);
    const ToolRun run = RunUntilThenSignal(
        {"record", "--sn", "galaxy:GX-EMU-COLOR-0002", "--count", "100000000", "--out", folder.string()},
        {"frame 1:"}, c.nSignal);
    EXPECT_EQ(run.nExit, EXIT_INTERRUPTED) << run.err;
    EXPECT_NE(run.out.find("\ndisconnected slot 0\n"), std::string::npos) << run.out;
    size_t nFiles = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        nFiles += entry.path().extension() == ".png" ? 1 : 0;
    }
    // The signal went out after the line for frame 1, so the pictures of frames 0 and 1 must be
    // there. More may have followed before the tool stopped.
    EXPECT_GE(nFiles, 2u);
    // A picture without its line, or a line without its picture, makes the two counts differ.
    EXPECT_EQ(Lines(ReadFile(folder / "frames.jsonl")).size(), nFiles);
    const ToolRun replay = Tool({"grab", "--type", "replay", "--sn", folder.string(), "--count", "2"});
    EXPECT_EQ(replay.nExit, 0) << replay.err;
    EXPECT_NE(replay.out.find("frame 1: 1920x1200, 3 channels"), std::string::npos) << replay.out;
    fs::remove_all(folder);
}

// A recording goes into a new or empty folder only: what a folder holds is never overwritten or mixed in.
TEST(ToolRecord, AFolderThatHoldsAnythingIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        const char* file;  // the one file the folder holds
        const char* says;
    } const cases[] = {
        {"an earlier recording", "frames.jsonl", "already holds a recording (frames.jsonl)"},
        {"a user's frame file", "000001.png", "is not empty; record into a new or empty folder"},
        {"any other file", "notes.txt", "is not empty; record into a new or empty folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fs::current_path() / "record_into_occupied";
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / c.file) << "the user's own";
        const ToolRun run =
            Tool({"record", "--sn", "mvs:MVS-EMU-GIGE-001", "--count", "2", "--out", folder.string()});
        EXPECT_EQ(run.nExit, EXIT_RUNTIME);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(folder / c.file), "the user's own");
        size_t nEntries = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            (void)entry;
            ++nEntries;
        }
        EXPECT_EQ(nEntries, 1u);
        fs::remove_all(folder);
    }
    // An empty folder, or one that does not exist yet, takes the recording.
    const fs::path fresh = fs::current_path() / "record_into_empty";
    fs::remove_all(fresh);
    fs::create_directories(fresh);
    const ToolRun run =
        Tool({"record", "--sn", "mvs:MVS-EMU-GIGE-001", "--count", "2", "--out", fresh.string()});
    EXPECT_EQ(run.nExit, 0) << run.err;
    EXPECT_EQ(Lines(ReadFile(fresh / "frames.jsonl")).size(), 2u);
    fs::remove_all(fresh);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolStop,
                         testing::Values(StopCase{"SIGINT", SIGINT}, StopCase{"SIGTERM", SIGTERM}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------------
// Connect failures and grabs

struct ConnectFailure {
    const char* sdk;
    std::vector<const char*> mentions;  // what the error line must say besides the serial
};

void PrintTo(const ConnectFailure& c, std::ostream* os) { *os << c.sdk; }

class ToolConnectFailure : public testing::TestWithParam<ConnectFailure> {};

TEST_P(ToolConnectFailure, UnknownSerialExitsOneWithOneLineNamingTheCause) {
    const ConnectFailure& c = GetParam();
    const ToolRun run = Tool({"grab", "--type", c.sdk, "--sn", "NO-SUCH-CAMERA"});
    EXPECT_EQ(run.nExit, EXIT_RUNTIME);
    const std::vector<std::string> lines = ExpectStreamsApart(run).own;
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("orvane-grab: error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("NO-SUCH-CAMERA"), std::string::npos) << lines[0];
    for (const char* mention : c.mentions) {
        EXPECT_NE(lines[0].find(mention), std::string::npos) << lines[0];
    }
    EXPECT_EQ(run.out.find("frame 0:"), std::string::npos) << run.out;
}

// The two SDKs fail in different ways: the MVS adapter returns -1, while the Galaxy side throws.
// The tool has to turn both into the same kind of error line, so the expected words differ and the
// exit status does not.
INSTANTIATE_TEST_SUITE_P(
    Runtime, ToolConnectFailure,
    testing::Values(ConnectFailure{"mvs", {"result -1", "MVS open: no camera has the serial number"}},
                    // The Galaxy SDK raises: its message carries the status.
                    ConnectFailure{"galaxy", {"exception", "NOT_FOUND"}}),
    [](const testing::TestParamInfo<ConnectFailure>& info) { return std::string(info.param.sdk); });

// One grab and what it must show. Each text in outMentions must appear somewhere in stdout; their
// order is not checked.
struct GrabCase {
    const char* name;
    const char* sdk;
    size_t nCamera;  // index among the SDK's listed cameras; ignored for sim
    std::vector<std::string> options;
    int nExit;
    std::vector<const char*> outMentions;
};

void PrintTo(const GrabCase& c, std::ostream* os) { *os << c.name; }

class ToolGrab : public testing::TestWithParam<GrabCase> {};

TEST_P(ToolGrab, GrabsPrintFramesAndSummaryAndExitOnTheOutcome) {
    const GrabCase& c = GetParam();
    const std::string serial = std::string(c.sdk) == "sim" ? "SIM-7" : ListedSerial(c.sdk, c.nCamera);
    std::vector<std::string> args{"grab", "--type", c.sdk, "--sn", serial};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.nExit, c.nExit) << run.out << run.err;
    for (const char* mention : c.outMentions) {
        EXPECT_NE(run.out.find(mention), std::string::npos) << mention << " missing in:\n" << run.out;
    }
    EXPECT_EQ(ExpectStreamsApart(run).own.empty(), c.nExit == 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, ToolGrab,
    testing::Values(
        GrabCase{"SimMat",
                 "sim",
                 0,
                 {"--count", "2", "--slot", "8"},
                 0,
                 {"connected sim camera SIM-7 in slot 8", "frame 1: no image",
                  "summary: 2 frames (2 without image), 0 failures, first "}},
        GrabCase{"SimHalcon", "sim", 0, {"--image", "halcon"}, 0, {"frame 0: no image", "0 failures"}},
        GrabCase{"MvsColourHalcon",
                 "mvs",
                 1,
                 {"--image", "halcon", "--count", "2"},
                 0,
                 {"frame 0: 1920x1200, 3 channels", "frame 1: 1920x1200, 3 channels", "summary: 2 frames"}},
        GrabCase{"GalaxyMonoFreeRun",
                 "galaxy",
                 0,
                 {"--trigger", "free", "--count", "3"},
                 0,
                 {"frame 2: 2448x2048, 1 channel", "summary: 3 frames, 0 failures, first ", ", then mean "}},
        GrabCase{
            "GalaxyColourMarksRgbOrder", "galaxy", 1, {}, 0, {"frame 0: 1920x1200, 3 channels, RGB order"}},
        // Nothing fires line 0 on the bench: the request times out and the grab fails.
        GrabCase{"MvsLine0TimesOut",
                 "mvs",
                 0,
                 {"--trigger", "line0"},
                 EXIT_RUNTIME,
                 {"frame 0: failed after", "0 frames, 1 failures"}},
        GrabCase{"GalaxyLine0TimesOut",
                 "galaxy",
                 0,
                 {"--trigger", "line0"},
                 EXIT_RUNTIME,
                 {"frame 0: failed after", "image request: result "}}),
    [](const testing::TestParamInfo<GrabCase>& info) { return std::string(info.param.name); });

TEST(ToolGrabFiles, OutWritesOneDecodablePngPerFrame) {
    const fs::path dir = "grab_out";
    // Removes the pictures of an earlier run, which would otherwise let the test pass when the
    // tool writes nothing.
    fs::remove_all(dir);
    const std::string serial = ListedSerial("mvs", 0);
    const ToolRun run =
        Tool({"grab", "--type", "mvs", "--sn", serial, "--count", "2", "--slot", "3", "--out", dir.string()});
    ASSERT_EQ(run.nExit, 0) << run.out << run.err;
    for (int i = 0; i < 2; ++i) {
        // The name is built from slot, type, serial, image kind and frame number, for example
        // slot3_mvs_MVS-EMU-GIGE-001_mat_0.png. The settings and demo tests rely on the same
        // scheme.
        const fs::path file = dir / ("slot3_mvs_" + serial + "_mat_" + std::to_string(i) + ".png");
        // IMREAD_UNCHANGED keeps the file's own channels. The default mode would turn the grey
        // picture into three channels, and the check for one channel would fail.
        const cv::Mat image = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty()) << file;
        EXPECT_EQ(image.cols, 2448);
        EXPECT_EQ(image.rows, 2048);
        EXPECT_EQ(image.channels(), 1);
        EXPECT_NE(run.out.find(file.string()), std::string::npos) << "the frame line names its file";
    }
}

TEST(ToolGrabFiles, AnOutFolderThatCannotBeMadeExitsOneBeforeConnecting) {
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // tool starts. No folder can be made below a regular file, not even by root, whom missing
    // permissions would not stop.
    std::ofstream("not_a_folder") << "a file in the way";
    const ToolRun run = Tool({"grab", "--type", "sim", "--sn", "X", "--out", "not_a_folder/frames"});
    EXPECT_EQ(run.nExit, EXIT_RUNTIME);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("not_a_folder/frames"), std::string::npos) << lines[0];
    EXPECT_EQ(run.out.find("connected"), std::string::npos) << run.out;
}

// ---------------------------------------------------------------------------------------------------
// Several cameras: one thread and slot each

TEST(ToolGrabSeveral, EachSerialTakesItsTypeAndTheNextSlot) {
    const std::string mvs = ListedSerial("mvs", 0);
    // A bare serial before any --type takes the first one; TYPE:SN names its own.
    const ToolRun run = Tool({"grab", "--sn", "A", "--type", "sim", "--sn", "mvs:" + mvs, "--sn", "B",
                              "--slot", "3", "--count", "2"});
    EXPECT_EQ(run.nExit, 0) << run.out << run.err;
    for (const std::string& mention :
         {std::string("connected sim camera A in slot 3"), "connected mvs camera " + mvs + " in slot 4",
          std::string("connected sim camera B in slot 5"),
          std::string("slot 4: frame 1: 2448x2048, 1 channel"),
          std::string("slot 3: summary: 2 frames (2 without image), 0 failures"),
          std::string("slot 4: summary: 2 frames, 0 failures"), std::string("disconnected slot 5")}) {
        EXPECT_NE(run.out.find(mention), std::string::npos) << mention << " missing in:\n" << run.out;
    }
    EXPECT_EQ(ExpectStreamsApart(run).own, std::vector<std::string>{}) << run.err;
}

// Nothing fires line 0, so every request waits its full time-out: grabbed one after the other, the
// second camera's first frame would come after the first camera's last.
TEST(ToolGrabSeveral, CamerasGrabConcurrently) {
    const ToolRun run =
        Tool({"grab", "--trigger", "line0", "--count", "2", "--sn", "mvs:" + ListedSerial("mvs", 0), "--sn",
              "galaxy:" + ListedSerial("galaxy", 0)});
    EXPECT_EQ(run.nExit, EXIT_RUNTIME);
    const size_t slot0Last = run.out.find("slot 0: frame 1: failed after");
    const size_t slot1First = run.out.find("slot 1: frame 0: failed after");
    ASSERT_NE(slot0Last, std::string::npos) << run.out;
    ASSERT_NE(slot1First, std::string::npos) << run.out;
    EXPECT_LT(slot1First, slot0Last) << run.out;
    EXPECT_LT(run.out.find("slot 0: frame 0:"), run.out.find("slot 1: frame 1:")) << run.out;
    const std::vector<std::string> errors = ExpectStreamsApart(run).own;
    ASSERT_EQ(errors.size(), 2u) << run.err;
    EXPECT_EQ(errors[0].rfind("orvane-grab: error: slot 0: 2 of 2 frames failed; first: ", 0), 0u)
        << errors[0];
    EXPECT_EQ(errors[1].rfind("orvane-grab: error: slot 1: 2 of 2 frames failed; first: ", 0), 0u)
        << errors[1];
}

// ---------------------------------------------------------------------------------------------------
// Camera features: features, get, set and grab --set on the emulated cameras, frames as JSON

// The default bench's first camera of each SDK, monochrome 2448 x 2048.
const char* const FEATURE_SDKS[] = {"mvs", "galaxy"};

// Gives the form that --sn takes, such as "mvs:MVS-EMU-GIGE-001". Each call runs the tool's list
// command again.
std::string FirstCamera(const std::string& sdk) { return sdk + ":" + ListedSerial(sdk, 0); }

// That camera's pixel format after connecting: MVS cameras are set to Mono8, the Galaxy one keeps its
// power-up Mono12.
std::string FirstCameraFormat(const std::string& sdk) { return sdk == "galaxy" ? "Mono12" : "Mono8"; }

// Whether the type's adapter offers camera control: a type without it answers NOT_SUPPORTED to the list.
bool HasCameraControl(const std::string& sdk) {
    // Remembers the answer for each SDK, because a probe costs two runs of the tool and many tests
    // ask. Only NOT_SUPPORTED counts as "no control"; another failure answers true, so the tests
    // run and show it instead of being skipped.
    static std::map<std::string, bool> s_answers;
    if (s_answers.count(sdk) == 0) {
        s_answers[sdk] =
            Tool({"features", "--sn", FirstCamera(sdk)}).err.find("NOT_SUPPORTED") == std::string::npos;
    }
    return s_answers[sdk];
}

// A macro because GTEST_SKIP returns from the function it stands in; in a helper function it would
// end just the helper. It leaves the whole test, so inside a loop over the SDKs the remaining ones
// are not run either.
#define SKIP_WITHOUT_CAMERA_CONTROL(sdk)                                                               \
    if (!HasCameraControl(sdk)) {                                                                      \
        GTEST_SKIP() << sdk << ": this build's adapter offers no camera control yet (features answer " \
                     << "NOT_SUPPORTED)";                                                              \
    }

// The camera's features as features --json lists them, by name.
std::map<std::string, Json> ListedFeatures(const std::string& camera) {
    const ToolRun run = Tool({"features", "--sn", camera, "--json"});
    EXPECT_EQ(run.nExit, 0) << run.err;
    std::map<std::string, Json> features;
    for (const Json& feature : JsonLines(run.out)) {
        // JsonLines has already reported a line that is no object. It is left out here because
        // value() throws on anything but an object.
        if (feature.is_object()) {
            features[feature.value("name", "")] = feature;
        }
    }
    return features;
}

double MeanGrey(const fs::path& file) {
    const cv::Mat image = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
    EXPECT_FALSE(image.empty()) << file;
    // An unreadable picture is reported and answers 0, so callers always get a number. A grey
    // picture has one channel, whose mean is the first entry and lies between 0 and 255.
    return image.empty() ? 0.0 : cv::mean(image)[0];
}

TEST(ToolFeatures, TheSimulatedCameraAnswersNotSupportedByName) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"features", "--sn", "sim:S"},
                                               {"get", "--sn", "sim:S", "Gain"},
                                               {"set", "--sn", "sim:S", "Gain=1"}}) {
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.nExit, EXIT_RUNTIME) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        // get and set fail with the same words as features, since all three commands list the
        // camera's features first and get no further on this camera.
        EXPECT_NE(run.err.find("listing the features of sim camera S failed: result -97964 NOT_SUPPORTED"),
                  std::string::npos)
            << run.err;
    }
    const ToolRun grab = Tool({"grab", "--sn", "sim:S", "--set", "Gain=1"});
    EXPECT_EQ(grab.nExit, EXIT_RUNTIME);
    EXPECT_NE(grab.err.find("--set failed: result -97964 NOT_SUPPORTED"), std::string::npos) << grab.err;
    EXPECT_EQ(grab.out.find("frame 0"), std::string::npos) << "no frame after a setting failed";
}

TEST(ToolFeatures, ListsKindsAccessRangesAndCurrentValues) {
    for (const char* sdk : FEATURE_SDKS) {
        SCOPED_TRACE(sdk);
        SKIP_WITHOUT_CAMERA_CONTROL(sdk);
        // Not const, because the names below are looked up with operator[]. The references taken
        // from it stay valid when a lookup adds an entry, as a std::map does not move its
        // elements.
        std::map<std::string, Json> features = ListedFeatures(FirstCamera(sdk));
        const Json& exposure = features["ExposureTime"];
        EXPECT_EQ(exposure.value("kind", ""), "float");
        EXPECT_TRUE(exposure.value("writable", false));
        EXPECT_EQ(exposure.value("value", 0.0), 5000.0);
        // The fallback values in these checks are chosen to fail. If "min" were missing, 1e9 would
        // be compared with 5000 and the check would not hold; "writable" of the temperature falls
        // back to true for the same purpose.
        EXPECT_LT(exposure.value("min", 1e9), 5000.0);
        EXPECT_GT(exposure.value("max", 0.0), 5000.0);
        const Json& width = features["Width"];
        EXPECT_EQ(width.value("kind", ""), "integer");
        EXPECT_EQ(width.value("value", 0), 2448);
        EXPECT_GE(width.value("increment", 0.0), 1.0);
        const Json& temperature = features["DeviceTemperature"];
        EXPECT_TRUE(temperature.value("readable", false));
        EXPECT_FALSE(temperature.value("writable", true));
        EXPECT_EQ(features["UserSetLoad"].value("kind", ""), "command");
        EXPECT_TRUE(features["UserSetLoad"]["value"].is_null());
        const Json& pixelFormat = features["PixelFormat"];
        EXPECT_EQ(pixelFormat.value("kind", ""), "enumeration");
        EXPECT_EQ(pixelFormat.value("value", ""), FirstCameraFormat(sdk));
        // The quotation marks are part of the search, so a longer entry name that merely begins
        // with Mono8 does not count.
        EXPECT_NE(pixelFormat.value("entries", Json::array()).dump().find("\"Mono8\""), std::string::npos);
        EXPECT_EQ(features["AcquisitionFrameRateEnable"].value("kind", ""), "boolean");

        // The table says the same in columns: name, kind, access, value, range.
        const ToolRun table = Tool({"features", "--sn", FirstCamera(sdk)});
        EXPECT_EQ(table.nExit, 0) << table.err;
        // The header opens the output, with no library line before it.
        EXPECT_EQ(table.out.rfind("name ", 0), 0u) << table.out;
        EXPECT_TRUE(
            std::regex_search(table.out, std::regex("\nExposureTime +float +rw +5000 +[0-9.e+-]+ \\.\\. ")))
            << table.out;
        EXPECT_TRUE(std::regex_search(table.out, std::regex("\nDeviceTemperature +float +r +[0-9.]+")))
            << table.out;
        EXPECT_TRUE(std::regex_search(table.out, std::regex("\nUserSetLoad +command +w +- *\n")))
            << table.out;
    }
}

TEST(ToolFeatures, SetPrintsWhatTheCameraReadsBackAndGetPrintsNameValueLines) {
    for (const char* sdk : FEATURE_SDKS) {
        SCOPED_TRACE(sdk);
        SKIP_WITHOUT_CAMERA_CONTROL(sdk);
        const ToolRun set = Tool({"set", "--sn", FirstCamera(sdk), "ExposureTime=10000", "Gain=6",
                                  "AcquisitionFrameRateEnable=true", "UserSetLoad", "Width=1024"});
        EXPECT_EQ(set.nExit, 0) << set.err;
        // One line per argument in the order given, commands included: a setting prints the value
        // read back, a command prints "executed".
        EXPECT_EQ(set.out,
                  "ExposureTime=10000\nGain=6\nAcquisitionFrameRateEnable=true\nUserSetLoad "
                  "executed\nWidth=1024\n");
        // Each run connects anew; the emulated camera starts from its power-up values.
        const ToolRun get = Tool({"get", "--sn", FirstCamera(sdk), "ExposureTime", "Width", "PixelFormat"});
        EXPECT_EQ(get.nExit, 0) << get.err;
        EXPECT_EQ(get.out, "ExposureTime=5000\nWidth=2448\nPixelFormat=" + FirstCameraFormat(sdk) + "\n");
    }
}

struct FeatureError {
    const char* name;
    std::vector<std::string> args;  // after "--sn CAMERA"; the first word is the subcommand
    const char* errorMention;
};

void PrintTo(const FeatureError& c, std::ostream* os) { *os << c.name; }

class ToolFeatureError : public testing::TestWithParam<FeatureError> {};

// Each error is named on stderr and exits 1; set stops at the first one, get goes on with the others.
TEST_P(ToolFeatureError, NamesTheCauseAndExitsOne) {
    const FeatureError& c = GetParam();
    for (const char* sdk : FEATURE_SDKS) {
        SCOPED_TRACE(sdk);
        SKIP_WITHOUT_CAMERA_CONTROL(sdk);
        // Puts the camera between the subcommand and the rest: {"set", "Gain=3", "Width=999999"}
        // becomes "set --sn mvs:... Gain=3 Width=999999".
        std::vector<std::string> args{c.args.front(), "--sn", FirstCamera(sdk)};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.nExit, EXIT_RUNTIME) << run.out;
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("orvane-grab: error: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.errorMention), std::string::npos) << lines[0];
        if (c.args.front() == "set") {
            // More than two words mean that Gain=3 stands before the faulty setting. In the case
            // Unknown, Gain=3 is printed and Gain=4 is not, since set stopped in between; in
            // NotWhole the faulty setting comes first and nothing is printed.
            EXPECT_EQ(run.out, c.args.size() > 2 ? "Gain=3\n" : "") << "set stops at the first failure";
        } else {
            // The two get cases place Gain once after and once before the name that fails, and
            // both must print it.
            EXPECT_EQ(run.out, "Gain=0\n") << "get goes on after a failure";
        }
    }
}

// A set case must hold either the faulty setting alone or Gain=3 directly before it, because the
// test derives the expected stdout from the number of words. A get case must ask for Gain and one
// name that fails.
INSTANTIATE_TEST_SUITE_P(
    Runtime, ToolFeatureError,
    testing::Values(
        FeatureError{"Unknown",
                     {"set", "Gain=3", "NoSuchFeature=1", "Gain=4"},
                     "NoSuchFeature: result -97960 FEATURE_UNKNOWN"},
        FeatureError{"NotANumber",
                     {"set", "Gain=3", "ExposureTime=fast"},
                     "ExposureTime is a float feature: \"fast\" is not a number"},
        FeatureError{"NotWhole",
                     {"set", "Width=100.5"},
                     "Width is an integer feature: \"100.5\" is not a whole number"},
        FeatureError{"OutOfRange",
                     {"set", "Gain=3", "Width=999999"},
                     "setting Width failed: result -97962 FEATURE_OUT_OF_RANGE"},
        FeatureError{"UnknownEntry",
                     {"set", "Gain=3", "PixelFormat=Mono99"},
                     "setting PixelFormat failed: result -97962 FEATURE_OUT_OF_RANGE"},
        FeatureError{"ReadOnly",
                     {"set", "Gain=3", "DeviceTemperature=20"},
                     "setting DeviceTemperature failed: result -97963 FEATURE_NOT_WRITABLE"},
        FeatureError{"NotABoolean", {"set", "AcquisitionFrameRateEnable=maybe"}, "is neither true nor false"},
        FeatureError{"ValueWithoutName", {"set", "Gain"}, "Gain is a float feature: give Gain=VALUE"},
        FeatureError{"CommandWithValue",
                     {"set", "Gain=3", "UserSetLoad=1"},
                     "UserSetLoad is a command feature: it takes no value"},
        FeatureError{
            "GetUnknown", {"get", "NoSuchFeature", "Gain"}, "NoSuchFeature: result -97960 FEATURE_UNKNOWN"},
        FeatureError{"GetCommand", {"get", "Gain", "UserSetLoad"}, "UserSetLoad: a command has no value"}),
    [](const testing::TestParamInfo<FeatureError>& info) { return std::string(info.param.name); });

// Settings come before acquisition: the region cuts the frame and the exposure scales its brightness.
TEST(ToolGrabSettings, RegionAndExposureShapeTheFrames) {
    for (const char* sdk : FEATURE_SDKS) {
        SCOPED_TRACE(sdk);
        SKIP_WITHOUT_CAMERA_CONTROL(sdk);
        const fs::path dir = fs::path("grab_settings") / sdk;
        // An earlier run's pictures carry the same names, and measuring them would hide a file
        // that was not written.
        fs::remove_all(dir);
        // Both runs cut the same region: the sensor's picture is not uniform, so only the exposure may
        // differ.
        const ToolRun normal = Tool({"grab", "--sn", FirstCamera(sdk), "--slot", "1", "--out",
                                     (dir / "a").string(), "--set", "Width=1024", "--set", "Height=512"});
        // 2500 is half of the 5000 the camera starts with, and the first run leaves that value
        // alone. The mean brightness should therefore halve.
        const ToolRun darker =
            Tool({"grab", "--sn", FirstCamera(sdk), "--slot", "1", "--out", (dir / "b").string(), "--set",
                  "ExposureTime=2500", "--set", "Width=1024", "--set", "Height=512"});
        ASSERT_EQ(normal.nExit, 0) << normal.err;
        ASSERT_EQ(darker.nExit, 0) << darker.err;
        EXPECT_NE(darker.out.find("frame 0: 1024x512, 1 channel"), std::string::npos) << darker.out;
        // Both runs use slot 1 and the same camera, so their files have the same name and differ
        // only in the folder.
        const std::string file = "slot1_" + std::string(sdk) + "_" + ListedSerial(sdk, 0) + "_mat_0.png";
        const double dNormal = MeanGrey(dir / "a" / file);
        const double dDarker = MeanGrey(dir / "b" / file);
        // Keeps the division below meaningful: with an almost black picture, rounding to whole
        // grey levels would distort the ratio, and with a missing one the divisor would be 0.
        EXPECT_GT(dNormal, 20.0);
        EXPECT_NEAR(dDarker / dNormal, 0.5, 0.05) << dNormal << " against " << dDarker;
    }
}

TEST(ToolGrabSettings, ARefusedSettingFailsTheCameraBeforeAnyFrame) {
    for (const char* sdk : FEATURE_SDKS) {
        SCOPED_TRACE(sdk);
        SKIP_WITHOUT_CAMERA_CONTROL(sdk);
        const ToolRun run =
            Tool({"grab", "--sn", FirstCamera(sdk), "--set", "Gain=2", "--set", "Width=999999"});
        EXPECT_EQ(run.nExit, EXIT_RUNTIME);
        // Gain=2 is accepted and Width is refused, so the message has to name the second setting
        // and not just the option. It counts as a failure to start the slot, which is why no frame
        // may follow.
        EXPECT_NE(
            run.err.find("starting acquisition in slot 0 failed: --set Width: setting Width failed: result "
                         "-97962 FEATURE_OUT_OF_RANGE"),
            std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("frame 0"), std::string::npos) << run.out;
    }
}

// With --json stdout carries one object per frame and nothing else, the library's lines included.
TEST(ToolGrabJson, OneObjectPerFrameWithItsInformation) {
    const std::string mvs = FirstCamera("mvs");
    const ToolRun run = Tool({"grab", "--sn", mvs, "--sn", "sim:S", "--count", "3", "--json"});
    EXPECT_EQ(run.nExit, 0) << run.err;
    const std::vector<Json> frames = JsonLines(run.out);
    // Three frames from each of the two cameras. Their lines may be mixed in any order because
    // each camera grabs on its own thread, so the loop goes by the type in the object and not by
    // its position.
    ASSERT_EQ(frames.size(), 6u) << run.out;
    EXPECT_NE(run.err.find("orvane-grab: connected mvs camera"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("orvane-grab: slot 0: summary: 3 frames"), std::string::npos) << run.err;
    // The checks on ids, timestamps and pixel format are made only where this build's adapter
    // offers camera control; the size and the lost-frame count are checked in either case.
    const bool bControl = HasCameraControl("mvs");
    uint64_t nLastId = 0;
    uint64_t nLastStamp = 0;
    for (const Json& frame : frames) {
        ASSERT_TRUE(frame.is_object());
        EXPECT_EQ(frame.value("result", -1), 0) << frame.dump();
        EXPECT_EQ(frame.value("result_name", ""), "OK");
        if (frame.value("type", "") == "sim") {
            EXPECT_EQ(frame.value("slot", -1), 1);
            EXPECT_EQ(frame.value("width", -1), 0) << "a simulated camera delivers no pixels";
            continue;
        }
        // Drops the four characters "mvs:" from the camera's name, since the object carries the
        // serial alone.
        EXPECT_EQ(frame.value("serial", ""), mvs.substr(4));
        EXPECT_EQ(frame.value("image", ""), "mat");
        EXPECT_EQ(frame.value("width", 0), 2448);
        EXPECT_EQ(frame.value("height", 0), 2048);
        EXPECT_EQ(frame.value("channels", 0), 1);
        // The fallback 1 makes a missing field fail, as 0 is the expected value.
        EXPECT_EQ(frame.value("lost_frames", 1u), 0u);
        if (bControl) {
            // Each software trigger makes the next frame: ids one apart, the camera's clock moving on.
            const uint64_t nId = frame.value("frame_id", uint64_t(0));
            const uint64_t nStamp = frame.value("device_timestamp", uint64_t(0));
            // An id of 0 means that no frame of this camera has been seen yet, so the first id may
            // be any number. After that each must be exactly one higher: 5 has to be followed by
            // 6.
            EXPECT_TRUE(nLastId == 0 || nId == nLastId + 1) << frame.dump();
            EXPECT_GT(nStamp, nLastStamp) << frame.dump();
            EXPECT_GT(frame.value("host_timestamp_ns", uint64_t(0)), 0u);
            EXPECT_EQ(frame.value("pixel_format", 0u), 0x01080001u) << "Mono8";
            nLastId = nId;
            nLastStamp = nStamp;
        }
    }
}

TEST(ToolGrabJson, AFailedFrameCarriesTheResultByName) {
    const ToolRun run = Tool({"grab", "--sn", FirstCamera("galaxy"), "--trigger", "line0", "--json"});
    EXPECT_EQ(run.nExit, EXIT_RUNTIME);
    const std::vector<Json> frames = JsonLines(run.out);
    ASSERT_EQ(frames.size(), 1u) << run.out;
    // The result's name depends on the build: an adapter with camera control reports the missing
    // signal as a time-out, one without it as a failed capture.
    const std::string name = HasCameraControl("galaxy") ? "TIMEOUT" : "CAPTURE_FAILED";
    EXPECT_EQ(frames[0].value("result_name", ""), name) << frames[0].dump();
    EXPECT_NE(frames[0].value("error", "").find("image request: result "), std::string::npos);
    // A request that brought no frame has no frame information, so the field must be absent and
    // not 0.
    EXPECT_FALSE(frames[0].contains("frame_id"));
}

// The replay camera offers camera control in every build that drives it: the commands are exercised on
// it in full, whatever the SDK types offer yet.
class ToolReplay : public testing::Test {
  protected:
    // Runs once before the first test of this class. It makes three pictures of 64 x 48 pixels,
    // each of one grey level: 40, 80 and 120. The answer about the build is kept in a static
    // member, since every test needs it.
    static void SetUpTestSuite() {
        s_bBuilt = Tool({"--version"}).out.find(", replay") != std::string::npos;
        fs::remove_all(DIR);
        fs::create_directories(DIR);
        for (int i = 0; i < 3; ++i) {
            cv::Mat frame(REPLAY_HEIGHT, REPLAY_WIDTH, CV_8UC1, cv::Scalar(40 * (i + 1)));
            cv::imwrite((fs::path(DIR) / ("frame" + std::to_string(i) + ".png")).string(), frame);
        }
    }
    // A skip in SetUp keeps the test's body from running, so the tests need no check of their own.
    void SetUp() override {
        if (!s_bBuilt) {
            GTEST_SKIP() << "this library is built without replay cameras";
        }
    }
    // For a replay camera the folder takes the place of the serial number. It is given as an
    // absolute path.
    static std::string camera() { return std::string("replay:") + (fs::current_path() / DIR).string(); }

    static constexpr const char* DIR = "replay_frames";
    static constexpr int REPLAY_WIDTH = 64;
    static constexpr int REPLAY_HEIGHT = 48;
    static bool s_bBuilt;
};

bool ToolReplay::s_bBuilt = false;

TEST_F(ToolReplay, FeaturesListKindsAccessValuesAndRanges) {
    const ToolRun run = Tool({"features", "--sn", camera()});
    EXPECT_EQ(run.nExit, 0) << run.err;
    // Each pattern starts with a line end and so matches from the start of a row. TriggerMode
    // shows its current value first and then its entries. The width is read-only, and its range is
    // the single value 64, the width of the pictures.
    for (const char* row :
         {"\nTriggerMode +enumeration +rw +On +Off, On\n", "\nTriggerSoftware +command +w +- *\n",
          "\nAcquisitionFrameRate +float +rw +[0-9.]+ +0\\.1 \\.\\. 10000\n",
          "\nWidth +integer +r +64 +64 \\.\\. 64\n"}) {
        EXPECT_TRUE(std::regex_search(run.out, std::regex(row))) << row << " missing in:\n" << run.out;
    }
    EXPECT_EQ(run.err.find("[DEBUG]"), std::string::npos) << "the library's lines, if any, go to stderr";

    const ToolRun json = Tool({"features", "--sn", camera(), "--json"});
    const std::vector<std::string> lines = Lines(json.out);
    // Stops the test unless there are six features, which also ensures that the line read next
    // exists.
    ASSERT_EQ(JsonLines(json.out).size(), 6u) << json.out;
    EXPECT_EQ(lines[0], R"({"name":"TriggerMode","kind":"enumeration","readable":true,"writable":true,)"
                        R"("entries":["Off","On"],"value":"On"})");
}

TEST_F(ToolReplay, SetReadsBackAndGetPrintsValues) {
    const ToolRun set = Tool(
        {"set", "--sn", camera(), "TriggerSource=Software", "AcquisitionFrameRate=25.5", "TriggerSoftware"});
    EXPECT_EQ(set.nExit, 0) << set.err;
    EXPECT_EQ(set.out, "TriggerSource=Software\nAcquisitionFrameRate=25.5\nTriggerSoftware executed\n");
    const ToolRun get = Tool({"get", "--sn", camera(), "Width", "Height", "TriggerMode"});
    EXPECT_EQ(get.nExit, 0) << get.err;
    // The size comes from the pictures that the set-up wrote.
    EXPECT_EQ(get.out, "Width=64\nHeight=48\nTriggerMode=On\n");
}

TEST_F(ToolReplay, RefusalsAreNamedByTheirResult) {
    struct Refusal {
        std::string setting;
        const char* mention;
    };
    // Five reasons to refuse: a feature that cannot be written, an entry that is not in the list,
    // a number below the range's lower end of 0.1, text for a number, and a name the camera does
    // not have. Each is sent in a run of its own, so none hides another.
    for (const Refusal& r : {Refusal{"Width=32", "setting Width failed: result -97963 FEATURE_NOT_WRITABLE"},
                             Refusal{"TriggerSource=Line9",
                                     "setting TriggerSource failed: result -97962 "
                                     "FEATURE_OUT_OF_RANGE"},
                             Refusal{"AcquisitionFrameRate=0", "result -97962 FEATURE_OUT_OF_RANGE"},
                             Refusal{"AcquisitionFrameRate=fast", "AcquisitionFrameRate is a float feature"},
                             Refusal{"ExposureTime=100", "ExposureTime: result -97960 FEATURE_UNKNOWN"}}) {
        const ToolRun run = Tool({"set", "--sn", camera(), r.setting});
        EXPECT_EQ(run.nExit, EXIT_RUNTIME) << r.setting;
        EXPECT_EQ(run.out, "") << r.setting;
        EXPECT_NE(run.err.find(r.mention), std::string::npos) << r.setting << ": " << run.err;
    }
}

TEST_F(ToolReplay, GrabJsonCarriesFrameIdsAndTheWaitIsTheHosts) {
    const ToolRun run =
        Tool({"grab", "--sn", camera(), "--count", "3", "--json", "--set", "AcquisitionFrameRate=50"});
    EXPECT_EQ(run.nExit, 0) << run.err;
    const std::vector<Json> frames = JsonLines(run.out);
    ASSERT_EQ(frames.size(), 3u) << run.out;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Frame ids count from 1 while the loop counts from 0, so the third object must carry id
        // 3.
        EXPECT_EQ(frames[i].value("frame_id", 0u), i + 1) << frames[i].dump();
        EXPECT_EQ(frames[i].value("width", 0), REPLAY_WIDTH);
        EXPECT_EQ(frames[i].value("lost_frames", 1u), 0u);
    }
    // Nothing fires line 0: the request answers TIMEOUT after about the wait given, not after 1000 ms.
    const ToolRun line0 =
        Tool({"grab", "--sn", camera(), "--trigger", "line0", "--timeout", "200", "--json"});
    EXPECT_EQ(line0.nExit, EXIT_RUNTIME);
    const std::vector<Json> timedOut = JsonLines(line0.out);
    ASSERT_EQ(timedOut.size(), 1u) << line0.out;
    EXPECT_EQ(timedOut[0].value("result_name", ""), "TIMEOUT") << timedOut[0].dump();
    // The lower bound leaves 10 ms for differences between clocks. The upper one lies well below
    // 1000 ms, so a request that ignored --timeout would be noticed, while a slow machine still
    // has 700 ms to spare.
    EXPECT_GE(timedOut[0].value("ms", 0.0), 190.0);
    EXPECT_LT(timedOut[0].value("ms", 0.0), 900.0);
}

// The wait is the host's: a line-0 camera that never fires answers TIMEOUT after about the time-out.
TEST(ToolGrabTimeout, TheWaitIsTheOneGiven) {
    for (const char* sdk : FEATURE_SDKS) {
        SCOPED_TRACE(sdk);
        SKIP_WITHOUT_CAMERA_CONTROL(sdk);
        const ToolRun run =
            Tool({"grab", "--sn", FirstCamera(sdk), "--trigger", "line0", "--timeout", "200", "--json"});
        EXPECT_EQ(run.nExit, EXIT_RUNTIME);
        const std::vector<Json> frames = JsonLines(run.out);
        ASSERT_EQ(frames.size(), 1u) << run.out;
        // Unlike the Galaxy case without camera control above, the name must be TIMEOUT here:
        // adapters without control have been skipped.
        EXPECT_EQ(frames[0].value("result_name", ""), "TIMEOUT") << frames[0].dump();
        EXPECT_GE(frames[0].value("ms", 0.0), 190.0);
        EXPECT_LT(frames[0].value("ms", 0.0), 900.0) << "not the library's fixed 1000 ms";
    }
}

// ---------------------------------------------------------------------------------------------------
// Console: the tool's lines against raw text on the same stdout, such as a library's printf

TEST(ToolConsole, OwnLinesStartFreshWithoutBlankLines) {
    const ToolRun run = RunProgram(CONSOLE_PROBE, {});
    ASSERT_EQ(run.nExit, 0);
    // The length must equal LONG_OUTPUT in console_probe.cpp; the two change together.
    const std::string longOutput(200000, 'x');
    // A line end appears only where library text left the line open. "[DEBUG] open" is closed
    // before the tool's line, while "[DEBUG] closed" brought its own end and gets no second one.
    // The error goes to stderr, yet the open line before it is still closed on stdout, and so is
    // the one left at exit.
    EXPECT_EQ(run.out,
              "own first\n"
              "[DEBUG] open\n"
              "own after open\n"
              "[DEBUG] closed\n"
              "own after closed\n"
              "own after own\n"
              "[DEBUG] open before an error\n"
              "own after error\n" +
                  longOutput +
                  "[DEBUG] open after long output\n"
                  "own after long output\n"
                  "[DEBUG] open at exit\n");
    EXPECT_EQ(run.err, "orvane-grab: error: probe error\n");
}

TEST(ToolConsole, ThreadsLinesArriveWholeAmongOpenLibraryLines) {
    const ToolRun run = RunProgram(CONSOLE_PROBE, {"threads"});
    ASSERT_EQ(run.nExit, 0);
    // Used with regex_match, so the whole line has to fit. Library text before or after the tool's
    // words makes it fail. One digit is enough for the thread, as the probe starts four.
    static const std::regex whole("own \\d \\d+");
    size_t nOwn = 0;
    for (const std::string& line : Lines(run.out)) {
        // Lines without "own" hold library text alone. They may run together in any way, because
        // the library leaves each of them open.
        if (line.find("own") == std::string::npos) {
            continue;
        }
        ++nOwn;
        ASSERT_TRUE(std::regex_match(line, whole)) << "a tool line was split: " << line.substr(0, CONTEXT);
    }
    // Four threads with 2000 lines each, as set in console_probe.cpp. The count shows that no line
    // was lost or joined to another, which the pattern alone would not tell for a line that is
    // missing.
    EXPECT_EQ(nOwn, 4u * 2000u);
}

// ---------------------------------------------------------------------------------------------------
// The demo, once, end to end

struct TableRow {
    // One row of the table that the demo prints. Apart from the slot, the columns are kept as
    // printed and compared as text. The row's two numeric columns are not kept.
    int nSlot = -1;
    std::string type;
    std::string serial;
    std::string kind;
    std::string size;
    std::string channels;
    std::string result;
};

// The default bench in enumeration order, which is also the demo's slot order.
struct BenchCamera {
    const char* type;
    int nWidth;
    int nHeight;
    int nChannels;
};
// The position in this array is the slot: entry 1 describes the camera in slot 1. The geometry
// test depends on that order.
const BenchCamera DEFAULT_BENCH[] = {
    {"mvs", 2448, 2048, 1}, {"mvs", 1920, 1200, 3}, {"galaxy", 2448, 2048, 1}, {"galaxy", 1920, 1200, 3}};

const char* const FAKE_CAMERA = "/usr/bin/arv-fake-gv-camera-0.8";
const char* const DEMO_GV_SERIAL = "GV-DEMO-0001";
constexpr int DEMO_GV_SLOT = 5;  // after the simulated camera
constexpr int FAKE_WIDTH = 512;  // Aravis's fake camera, as it starts
constexpr int FAKE_HEIGHT = 512;

// Whether a process whose command line holds the text is still running.
bool ProcessRuns(const std::string& text) {
    // Entries that are no processes have no cmdline to match, and a process that ends during the
    // walk reads as empty; neither counts as running.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string cmdline = ReadFile(entry.path() / "cmdline");
        // The kernel separates the arguments with zero bytes. As blanks, they let a text that
        // spans several arguments be found.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // This test program is left out by its name, so that its own command line cannot be taken
        // for the process that is looked for.
        if (cmdline.find(text) != std::string::npos && cmdline.find("tool_test") == std::string::npos) {
            return true;
        }
    }
    return false;
}

// The demo runs once, in the suite's set-up, and the tests only examine what it left: its output,
// the parsed table and the pictures. The tests therefore do not depend on each other's order, and
// none may change the shared members or the folder.
class Demo : public testing::Test {
  protected:
    // As root the demo runs in a network namespace of the test's own with a second interface up, so the
    // demo has to make a namespace of its own before Aravis discovery may run.
    static void SetUpTestSuite() {
        fs::remove_all(DIR);
        // A trial: the pair of interfaces is made in a namespace that disappears with the command,
        // just to learn whether this machine allows it. The real run has to create its own pair
        // again. Without root nothing is tried.
        s_bVeth = IsRoot() && RunProgram("/usr/bin/unshare", {"--net", "ip", "link", "add", "v0", "type",
                                                              "veth", "peer", "name", "v1"})
                                      .nExit == 0;
        if (s_bVeth) {
            // The shell receives the tool as $0 and the folder as $1, which avoids quoting paths
            // inside the script. The steps are chained, so the demo starts only when both
            // interfaces are up, and exec passes its exit status on unchanged.
            s_run = RunProgram(
                "/usr/bin/unshare",
                {"--net", "sh", "-c",
                 "ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up && "
                 "exec \"$0\" demo --out \"$1\"",
                 ORVANE_GRAB, DIR});
        } else {
            s_run = IsRoot() ? ToolInNamespace({"demo", "--out", DIR}) : Tool({"demo", "--out", DIR});
        }
        s_bGenICam =
            s_run.out.find("genicam: arv-fake-gv-camera-0.8 listens on 127.0.0.1") != std::string::npos;
        // The groups are slot, type, serial, image kind, size, channels and result; the two
        // numeric columns before the result are matched but not captured. The whole line has to
        // fit, so the header and the frame lines are not taken for rows.
        static const std::regex row(
            "(\\d+) +(mvs|galaxy|sim|genicam) +(\\S+) +(mat|halcon) +(\\S+) +(\\S+) +[0-9.]+ +[0-9.]+ +(.*)");
        for (const std::string& line : Lines(s_run.out)) {
            std::smatch m;
            if (std::regex_match(line, m, row)) {
                s_rows.push_back(TableRow{std::stoi(m[1]), m[2], m[3], m[4], m[5], m[6], m[7]});
            }
        }
    }

    // The pointer leads into s_rows, which does not change after the set-up. A missing row gives
    // null, so callers have to check before they use it.
    static const TableRow* find(int nSlot, const std::string& kind) {
        for (const TableRow& r : s_rows) {
            if (r.nSlot == nSlot && r.kind == kind) {
                return &r;
            }
        }
        return nullptr;
    }

    static fs::path frameFile(const TableRow& row, int nIndex) {
        return fs::path(DIR) / ("slot" + std::to_string(row.nSlot) + "_" + row.type + "_" + row.serial + "_" +
                                row.kind + "_" + std::to_string(nIndex) + ".png");
    }

    // Four bench cameras and the simulated one, plus the fake GenICam camera where it ran.
    static size_t cameraCount() { return s_bGenICam ? 6 : 5; }

    static constexpr const char* DIR = "demo_out";
    static ToolRun s_run;
    static bool s_bVeth;     // a second interface was up where the demo started
    static bool s_bGenICam;  // the demo connected Aravis's fake camera
    static std::vector<TableRow> s_rows;
};

ToolRun Demo::s_run;
bool Demo::s_bVeth = false;
bool Demo::s_bGenICam = false;
std::vector<TableRow> Demo::s_rows;

TEST_F(Demo, SucceedsWithATableRowPerCameraAndImageKind) {
    EXPECT_EQ(s_run.nExit, 0) << s_run.err;
    EXPECT_EQ(ExpectStreamsApart(s_run).own, std::vector<std::string>{}) << s_run.err;
    ASSERT_EQ(s_rows.size(), 2 * cameraCount()) << s_run.out;
    for (const TableRow& r : s_rows) {
        EXPECT_EQ(r.result, r.type == "sim" ? "ok, no image" : "ok") << "slot " << r.nSlot << " " << r.kind;
    }
    const TableRow* sim = find(DEMO_SIM_SLOT, "mat");
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->type, "sim");
    const std::string files = s_bGenICam ? "31" : "25";
    EXPECT_NE(s_run.out.find("pictures: " + files + " PNG files in demo_out"), std::string::npos)
        << s_run.out;
}

// The GenICam step runs wherever it can, and says in one line why not where it cannot.
TEST_F(Demo, ConnectsAravisFakeCameraOnLoopbackOrSaysWhyNot) {
    const bool bCanRun = GenICamBuilt() && IsRoot() && fs::exists(FAKE_CAMERA);
    EXPECT_EQ(s_bGenICam, bCanRun) << s_run.out;
    EXPECT_FALSE(ProcessRuns(DEMO_GV_SERIAL)) << "the fake camera outlived the demo";
    if (!GenICamBuilt()) {
        EXPECT_NE(s_run.out.find(
                      "genicam: skipped: genicam cameras are not installed: install orvane-camera-genicam\n"),
                  std::string::npos)
            << s_run.out;
    }
    if (!s_bGenICam) {
        const std::vector<std::string> lines = Lines(s_run.out);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("genicam: ", 0) == 0; }),
                  1)
            << "one line says why: " << s_run.out;
        EXPECT_NE(s_run.out.find(GENICAM_SKIPPED), std::string::npos) << s_run.out;
        return;
    }
    if (s_bVeth) {
        EXPECT_NE(
            s_run.out.find("listens on 127.0.0.1 as GV-DEMO-0001, in a network namespace of the demo's own"),
            std::string::npos)
            << s_run.out;
    }
    for (const char* kind : {"mat", "halcon"}) {
        const TableRow* row = find(DEMO_GV_SLOT, kind);
        ASSERT_NE(row, nullptr) << kind << "\n" << s_run.out;
        EXPECT_EQ(row->type, "genicam");
        EXPECT_EQ(row->serial, DEMO_GV_SERIAL);
        for (int i = 0; i < DEMO_FRAMES; ++i) {
            const cv::Mat image = cv::imread(frameFile(*row, i).string(), cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(image.empty()) << frameFile(*row, i);
            EXPECT_EQ(image.cols, FAKE_WIDTH);
            EXPECT_EQ(image.rows, FAKE_HEIGHT);
            EXPECT_EQ(image.channels(), 1);
        }
    }
}

TEST_F(Demo, WritesEveryFrameAsAPngOfTheCamerasGeometry) {
    for (int nSlot = 0; nSlot < 4; ++nSlot) {
        const BenchCamera& expected = DEFAULT_BENCH[nSlot];
        for (const char* kind : {"mat", "halcon"}) {
            const TableRow* row = find(nSlot, kind);
            ASSERT_NE(row, nullptr) << "slot " << nSlot << " " << kind;
            EXPECT_EQ(row->type, expected.type);
            EXPECT_EQ(row->size, std::to_string(expected.nWidth) + "x" + std::to_string(expected.nHeight));
            EXPECT_EQ(row->channels, std::to_string(expected.nChannels));
            for (int i = 0; i < DEMO_FRAMES; ++i) {
                const cv::Mat image = cv::imread(frameFile(*row, i).string(), cv::IMREAD_UNCHANGED);
                ASSERT_FALSE(image.empty()) << frameFile(*row, i);
                EXPECT_EQ(image.cols, expected.nWidth) << frameFile(*row, i);
                EXPECT_EQ(image.rows, expected.nHeight) << frameFile(*row, i);
                EXPECT_EQ(image.channels(), expected.nChannels) << frameFile(*row, i);
            }
        }
    }
    // Looks through the whole folder and not for expected names, so a picture from the simulated
    // slot is found whatever the rest of its name is.
    for (const auto& entry : fs::directory_iterator(DIR)) {
        EXPECT_NE(entry.path().filename().string().rfind("slot4_", 0), 0u)
            << "a simulated camera has no pixels";
    }
}

// The first colour bar of the bench's pattern is red, and every colour file shows it red: the Galaxy
// matrix's red, green, blue bytes are reordered for the file.
TEST_F(Demo, ColourFilesShowTheFirstBarInTheExpectedColour) {
    struct Expected {
        int nSlot;
        const char* kind;
        int nBrightChannel;  // in the decoded file, BGR
    };
    // Channel 2 is red in OpenCV's blue, green, red order. It is expected for both colour cameras
    // and both image kinds, so a swap in just one of the four conversions shows.
    for (const Expected& e :
         {Expected{1, "mat", 2}, Expected{1, "halcon", 2}, Expected{3, "halcon", 2}, Expected{3, "mat", 2}}) {
        const TableRow* row = find(e.nSlot, e.kind);
        ASSERT_NE(row, nullptr);
        // IMREAD_COLOR always gives three channels of eight bits, which the access as cv::Vec3b
        // below requires.
        const cv::Mat image = cv::imread(frameFile(*row, 0).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(image.empty());
        // For a 1920 x 1200 picture this is row 150, column 60: near the top, where the bar is
        // bright, and far enough from the left edge to avoid the border.
        const cv::Vec3b pixel = image.at<cv::Vec3b>(image.rows / 8, image.cols / 32);
        for (int c = 0; c < 3; ++c) {
            if (c == e.nBrightChannel) {
                EXPECT_GT(pixel[c], BRIGHT) << "slot " << e.nSlot << " " << e.kind << " channel " << c;
            } else {
                EXPECT_LT(pixel[c], DARK) << "slot " << e.nSlot << " " << e.kind << " channel " << c;
            }
        }
    }
}

TEST_F(Demo, WritesAContactSheetWithATilePerCameraAndKind) {
    const cv::Mat sheet = cv::imread((fs::path(DIR) / "contact_sheet.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(sheet.empty());
    EXPECT_EQ(sheet.channels(), 3);
    // The cameras side by side, matrix above HALCON image: tiles of 384 x (288 + 46) pixels, 8 apart and
    // 8 from the edges.
    EXPECT_EQ(sheet.cols, 8 + static_cast<int>(cameraCount()) * (384 + 8));
    // Two rows of tiles, whatever the number of cameras: 8 + 2 * 342 = 692 pixels. The width above
    // grows with the cameras: 8 + 5 * 392 = 1968 for five and 2360 for six.
    EXPECT_EQ(sheet.rows, 8 + 2 * (288 + 46 + 8));
}

TEST_F(Demo, TheLibrarysLinesGoToStderrApartFromTheTable) {
    EXPECT_FALSE(ExpectStreamsApart(s_run).library.empty()) << "the library's lines are expected on stderr";
}

}  // namespace
