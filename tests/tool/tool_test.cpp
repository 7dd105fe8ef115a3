// The grab tool run as a user runs it, on the default emulated bench: argument handling and exit codes,
// connect failures, grabs, the demo's pictures, and the tool's lines against the library's on stdout.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int EXIT_RUNTIME = 1;
constexpr int EXIT_USAGE = 2;
constexpr int DEMO_FRAMES = 3;    // frames the demo grabs per camera and image kind
constexpr int DEMO_SIM_SLOT = 4;  // the slot after the four default cameras
constexpr int BRIGHT = 150;       // a colour bar's own channel near its top
constexpr int DARK = 60;          // the other channels of a primary colour bar
constexpr size_t CONTEXT = 160;   // characters of the offending line a failure shows

struct ToolRun {
    int nExit = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs a program with stdout and stderr in files of a fresh folder under the test's working directory.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    static int nRun = 0;
    const fs::path dir = fs::path("runs") / (std::to_string(getpid()) + "_" + std::to_string(nRun++));
    fs::create_directories(dir);
    const std::string outFile = (dir / "stdout.txt").string();
    const std::string errFile = (dir / "stderr.txt").string();

    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ToolRun run;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(outFile);
    run.err = ReadFile(errFile);
    fs::remove_all(dir);
    return run;
}

ToolRun Tool(const std::vector<std::string>& args) { return RunProgram(ORVANE_GRAB, args); }

// Every line the tool prints itself must start a line, even after a library line left open.
void ExpectToolLinesStartFresh(const std::string& out) {
    static const std::regex toolText(
        "connected (mvs|galaxy|sim) camera|(slot \\d (mat|halcon) )?frame \\d+: |summary: |disconnected |"
        "pictures: |slot  type|(mvs|galaxy): \\d+ camera");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), toolText); it != std::sregex_iterator();
         ++it) {
        const size_t at = static_cast<size_t>(it->position());
        EXPECT_TRUE(at == 0 || out[at - 1] == '\n')
            << "tool text \"" << it->str() << "\" continues a line: "
            << out.substr(out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1, CONTEXT);
    }
}

// The serial numbers a "list" run printed for one SDK, in its order.
std::vector<std::string> ListedSerials(const std::string& out, const std::string& sdk) {
    std::vector<std::string> serials;
    bool bInSdk = false;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("  ", 0) == 0 && bInSdk) {
            serials.push_back(line.substr(2));
        } else if (line.rfind("[", 0) != 0) {
            bInSdk = line.rfind(sdk + ": ", 0) == 0;
        }
    }
    return serials;
}

std::string ListedSerial(const std::string& sdk, size_t index) {
    const ToolRun run = Tool({"list", "--type", sdk});
    const std::vector<std::string> serials = ListedSerials(run.out, sdk);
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

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class ToolUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ToolUsage, BadArgumentsExitTwoWithOneErrorLineAndUsage) {
    const UsageCase& c = GetParam();
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.nExit, EXIT_USAGE) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("orvane-grab: error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.errorMention), std::string::npos) << lines[0];
    EXPECT_NE(run.err.find(std::string("Usage: ") + c.usageOf), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "nothing may run on bad arguments";
}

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
                  "--count",
                  "orvane-grab grab"},
        UsageCase{"MissingSerial", {"grab", "--type", "sim"}, "--sn", "orvane-grab grab"},
        UsageCase{"UnknownTrigger",
                  {"grab", "--type", "sim", "--sn", "X", "--trigger", "line1"},
                  "--trigger",
                  "orvane-grab grab"},
        UsageCase{"UnknownImageKind",
                  {"grab", "--type", "sim", "--sn", "X", "--image", "png"},
                  "--image",
                  "orvane-grab grab"},
        UsageCase{"DemoStrayArgument", {"demo", "--fast"}, "--fast", "orvane-grab demo"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(ToolHelp, EverySubcommandHasHelpOnStdout) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"list", "--help"}, {"grab", "--help"}, {"demo", "--help"}}) {
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.nExit, 0) << args[0];
        EXPECT_NE(run.out.find("Usage: orvane-grab"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_NE(Tool({"grab", "--help"}).out.find("--trigger"), std::string::npos);
}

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
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("orvane-grab: error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("NO-SUCH-CAMERA"), std::string::npos) << lines[0];
    for (const char* mention : c.mentions) {
        EXPECT_NE(lines[0].find(mention), std::string::npos) << lines[0];
    }
    EXPECT_EQ(run.out.find("frame 0:"), std::string::npos) << run.out;
    ExpectToolLinesStartFresh(run.out);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, ToolConnectFailure,
    testing::Values(ConnectFailure{"mvs", {"result -1", "MVS: no camera has that serial"}},
                    // The Galaxy SDK raises: its message carries the status.
                    ConnectFailure{"galaxy", {"exception", "NOT_FOUND"}}),
    [](const testing::TestParamInfo<ConnectFailure>& info) { return std::string(info.param.sdk); });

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
    EXPECT_EQ(run.err.empty(), c.nExit == 0) << run.err;
    ExpectToolLinesStartFresh(run.out);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, ToolGrab,
    testing::Values(
        GrabCase{
            "SimMat",
            "sim",
            0,
            {"--count", "2", "--slot", "8"},
            0,
            {"connected sim camera SIM-7 in slot 8", "frame 1: no image", "summary: 2 frames", "0 failures"}},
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
                 {"frame 2: 2448x2048, 1 channel", "summary: 3 frames, 0 failures"}},
        GrabCase{
            "GalaxyColourMarksRgbOrder", "galaxy", 1, {}, 0, {"frame 0: 1920x1200, 3 channels, RGB order"}},
        // Nothing fires line 0 on the bench: the request times out and the grab fails.
        GrabCase{"MvsLine0TimesOut",
                 "mvs",
                 0,
                 {"--trigger", "line0"},
                 EXIT_RUNTIME,
                 {"frame 0: failed after", "0 frames, 1 failures"}}),
    [](const testing::TestParamInfo<GrabCase>& info) { return std::string(info.param.name); });

TEST(ToolGrabFiles, OutWritesOneDecodablePngPerFrame) {
    const fs::path dir = "grab_out";
    fs::remove_all(dir);
    const std::string serial = ListedSerial("mvs", 0);
    const ToolRun run =
        Tool({"grab", "--type", "mvs", "--sn", serial, "--count", "2", "--slot", "3", "--out", dir.string()});
    ASSERT_EQ(run.nExit, 0) << run.out << run.err;
    for (int i = 0; i < 2; ++i) {
        const fs::path file = dir / ("slot3_mvs_" + serial + "_mat_" + std::to_string(i) + ".png");
        const cv::Mat image = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty()) << file;
        EXPECT_EQ(image.cols, 2448);
        EXPECT_EQ(image.rows, 2048);
        EXPECT_EQ(image.channels(), 1);
        EXPECT_NE(run.out.find(file.string()), std::string::npos) << "the frame line names its file";
    }
}

TEST(ToolGrabFiles, AnOutFolderThatCannotBeMadeExitsOneBeforeConnecting) {
    std::ofstream("not_a_folder") << "a file in the way";
    const ToolRun run = Tool({"grab", "--type", "sim", "--sn", "X", "--out", "not_a_folder/frames"});
    EXPECT_EQ(run.nExit, EXIT_RUNTIME);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("not_a_folder/frames"), std::string::npos) << lines[0];
    EXPECT_EQ(run.out.find("connected"), std::string::npos) << run.out;
}

// ---------------------------------------------------------------------------------------------------
// Console: the tool's lines against raw library text on the same stdout

TEST(ToolConsole, OwnLinesStartFreshWithoutBlankLines) {
    const ToolRun run = RunProgram(CONSOLE_PROBE, {});
    ASSERT_EQ(run.nExit, 0);
    const std::string longOutput(200000, 'x');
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

// ---------------------------------------------------------------------------------------------------
// The demo, once, end to end

struct TableRow {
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
const BenchCamera DEFAULT_BENCH[] = {
    {"mvs", 2448, 2048, 1}, {"mvs", 1920, 1200, 3}, {"galaxy", 2448, 2048, 1}, {"galaxy", 1920, 1200, 3}};

class Demo : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        fs::remove_all(DIR);
        s_run = Tool({"demo", "--out", DIR});
        static const std::regex row(
            "(\\d+) +(mvs|galaxy|sim) +(\\S+) +(mat|halcon) +(\\S+) +(\\S+) +[0-9.]+ +(.*)");
        for (const std::string& line : Lines(s_run.out)) {
            std::smatch m;
            if (std::regex_match(line, m, row)) {
                s_rows.push_back(TableRow{std::stoi(m[1]), m[2], m[3], m[4], m[5], m[6], m[7]});
            }
        }
    }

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

    static constexpr const char* DIR = "demo_out";
    static ToolRun s_run;
    static std::vector<TableRow> s_rows;
};

ToolRun Demo::s_run;
std::vector<TableRow> Demo::s_rows;

TEST_F(Demo, SucceedsWithATableRowPerCameraAndImageKind) {
    EXPECT_EQ(s_run.nExit, 0) << s_run.err;
    EXPECT_EQ(s_run.err, "");
    ASSERT_EQ(s_rows.size(), 10u) << s_run.out;
    for (const TableRow& r : s_rows) {
        EXPECT_EQ(r.result, r.type == "sim" ? "ok, no image" : "ok") << "slot " << r.nSlot << " " << r.kind;
    }
    const TableRow* sim = find(DEMO_SIM_SLOT, "mat");
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->type, "sim");
    EXPECT_NE(s_run.out.find("pictures: 25 PNG files in demo_out"), std::string::npos) << s_run.out;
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
    for (const Expected& e :
         {Expected{1, "mat", 2}, Expected{1, "halcon", 2}, Expected{3, "halcon", 2}, Expected{3, "mat", 2}}) {
        const TableRow* row = find(e.nSlot, e.kind);
        ASSERT_NE(row, nullptr);
        const cv::Mat image = cv::imread(frameFile(*row, 0).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(image.empty());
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
    // Five cameras side by side, matrix above HALCON image: tiles of 384 x (288 + 46) pixels, 8 apart and
    // 8 from the edges.
    EXPECT_EQ(sheet.cols, 8 + 5 * (384 + 8));
    EXPECT_EQ(sheet.rows, 8 + 2 * (288 + 46 + 8));
}

TEST_F(Demo, ToolLinesStartFreshAmongTheLibrarysLines) {
    EXPECT_NE(s_run.out.find("[DEBUG]"), std::string::npos) << "the library's lines are expected on stdout";
    ExpectToolLinesStartFresh(s_run.out);
}

}  // namespace
