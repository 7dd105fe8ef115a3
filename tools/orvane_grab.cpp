// SPDX-License-Identifier: Apache-2.0
// orvane-grab: a host program on the camera library's public controller. It lists the cameras the SDKs
// see, grabs frames from cameras into PNG files, one thread per camera, reads and writes a camera's
// features, and tours the default emulated bench.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "console.h"
#include "posix_compat.h"
#include "serve.h"
#include "stop_signals.h"

namespace {

// Both ends bound --slot in the parser. SLOT_MAX is checked a second time by ResolveGrab and
// ResolveRecord, because the cameras after the first take the slots that follow it. ResolveGrab's
// error text spells out "0 to 8", so a new limit has to be changed there as well.
constexpr int SLOT_MIN = 0;  // the controller's slots 0 to 8
constexpr int SLOT_MAX = 8;
const char* const DEFAULT_DEMO_DIR = "out";
// Specs are split at the first separator, so a serial number may itself contain colons: TYPE:A:B
// gives the serial A:B.
const char TYPE_SEPARATOR = ':';          // in TYPE:SN
constexpr int DEFAULT_TIMEOUT_MS = 1000;  // the specified image request's wait
const char* const DEFAULT_LISTEN = "127.0.0.1:8080";
constexpr double DEFAULT_DISPLAY_RATE = 10.0;  // pictures per second and camera
constexpr double MAX_DISPLAY_RATE = 60.0;

const char* const COLOUR_NOTE =
    "Colour matrices come in the order each frame states: MVS and GenICam BGR; Galaxy colour cameras, and "
    "recordings of them, red, green, blue (marked \"RGB order\"), which are reordered for the PNG files. "
    "HALCON images are written from their red, green and blue planes. Every PNG shows true colours. With "
    "--native-depth, 10 to 16-bit formats come as 16-bit samples (marked with their bits) and are written "
    "as 16-bit PNG files.";

// Used as the app's name and again as the prefix Usage passes to a subcommand's help, so that its
// usage line reads "orvane-grab grab" and not just "grab".
const char* const PROGRAM = "orvane-grab";

constexpr size_t PIPE_HELP_WIDTH = 80;  // the help's width when it does not go to a terminal
constexpr size_t NARROWEST_HELP = 40;   // a narrower terminal still gets this width
// WrapHelpLine recognises option rows by this column alone. If the formatter's column width is
// changed, this constant must follow, or rows are wrapped as plain text.
constexpr size_t HELP_COLUMN = 30;      // where CLI11's formatter starts an option's description
constexpr size_t HELP_ROW_INDENT = 2;   // CLI11's option and subcommand rows start with this many spaces
constexpr size_t NARROW_INDENT = 6;     // continuation indent where the description column leaves too little
// Together with HELP_COLUMN this sets the narrowest two-column layout: 30 + 24 = 54 columns. Below
// that, descriptions move to lines of their own under the option's name.
constexpr size_t SHORTEST_DESCRIPTION = 24;  // columns a description needs beside HELP_COLUMN
constexpr int STDOUT_FD = 1;
constexpr int STDERR_FD = 2;

// The keys serve twice: Words offers them to the parser as the permitted choices, and the Resolve
// functions look the chosen word up with at(). A default such as "software" has to be a key too,
// since at() throws on a word it does not find.
const std::map<std::string, E_Trigger> TRIGGERS{
    {"software", E_Trigger::SOFTWARE}, {"line0", E_Trigger::LINE0}, {"free", E_Trigger::FREE}};
const std::map<std::string, E_ImageKind> IMAGE_KINDS{{"mat", E_ImageKind::MAT},
                                                     {"halcon", E_ImageKind::HALCON}};

// What the command line asked, before it is turned into the commands' options.
struct CommandLine {
    // Owns the subcommands and options the pointers below refer to. The options are bound to the
    // fields of this struct by reference, so a CommandLine has to stay where it is from
    // DeclareCommands until the command has been resolved.
    CLI::App m_app{"Lists, grabs from and demonstrates cameras through the Orvane camera library.", PROGRAM};
    CLI::App* m_pList = nullptr;
    CLI::App* m_pGrab = nullptr;
    CLI::App* m_pDemo = nullptr;
    CLI::App* m_pRecord = nullptr;
    CLI::App* m_pFeatures = nullptr;
    CLI::App* m_pGet = nullptr;
    CLI::App* m_pSet = nullptr;
    CLI::App* m_pServe = nullptr;
    CLI::Option* m_pServeType = nullptr;
    CLI::Option* m_pServeSerial = nullptr;
    // Kept so that PairSerialsWithTypes can recognise --type and --sn in the parser's record of
    // the order they were given in; the two vectors alone do not tell which type preceded which
    // serial.
    CLI::Option* m_pGrabType = nullptr;
    CLI::Option* m_pGrabSerial = nullptr;

    std::vector<std::string> m_listTypes;
    bool m_bListJson = false;
    std::vector<std::string> m_grabTypes;    // in the order given
    std::vector<std::string> m_grabSerials;  // SN or TYPE:SN, in the order given
    int m_nFirstSlot = 0;
    int m_nCount = 1;
    std::string m_grabTrigger = "software";
    std::string m_grabImage = "mat";
    std::string m_grabOutDir;
    int m_nTimeoutMs = DEFAULT_TIMEOUT_MS;
    std::vector<std::string> m_grabSettings;  // NAME=VALUE, in the order given
    bool m_bGrabJson = false;
    bool m_bNativeDepth = false;               // grab and record
    std::vector<std::string> m_recordSerials;  // TYPE:SN, in the order given
    std::string m_featureSerial;               // TYPE:SN of features, get and set
    std::vector<std::string> m_featureWords;   // get: NAME...; set: NAME=VALUE...
    bool m_bFeaturesJson = false;
    std::vector<std::string> m_serveTypes;
    std::vector<std::string> m_serveSerials;
    std::string m_serveListen = DEFAULT_LISTEN;
    bool m_bServeReadOnly = false;
    std::vector<std::string> m_serveAllowHosts;
    double m_dDisplayRate = DEFAULT_DISPLAY_RATE;
    std::string m_demoDir = DEFAULT_DEMO_DIR;
    // Each subcommand's --quiet and --verbose, as the flags' pointers: the last one given wins.
    std::vector<const CLI::Option*> m_quietFlags;
    // QuietAsked compares these pointers with the parsed options, so each subcommand contributes
    // its own pair of flags.
    std::vector<const CLI::Option*> m_verboseFlags;
};

// Choices are parsed as words and looked up afterwards, so the help shows the words alone.
template <typename Value>
std::vector<std::string> Words(const std::map<std::string, Value>& choices) {
    // The words come out in the map's key order, not in the order written in the initialiser:
    // TRIGGERS gives free, line0, software.
    std::vector<std::string> words;
    for (const auto& choice : choices) {
        words.push_back(choice.first);
    }
    return words;
}

// The type names a command takes; list's leaves out the installed types whose cameras are named, never
// found (a type not installed stays, so that list says why it cannot list it).
std::vector<std::string> TypeWords(bool discoverable) {
    std::vector<std::string> words;
    for (const int32_t type : NamedCameraTypes()) {
        OrvaneCameraTypeInfo info;
        if (!discoverable || !TypeInfo(type, &info) || info.m_bDiscoverable) {
            words.push_back(TypeName(type));
        }
    }
    return words;
}

// A frame count: a whole number, at least 1. CLI11's own checks would name a range of doubles.
CLI::Validator FrameCount() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            errno = 0;
            char* end = nullptr;
            const long long count = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') {
                return "\"" + value + "\" is not a number of frames; give a whole number, 1 or more";
            }
            if (count < 1) {
                return value + " frames asked; give 1 or more";
            }
            if (errno == ERANGE || count > INT_MAX) {
                return value + " frames asked; at most " + std::to_string(INT_MAX);
            }
            return "";
        },
        "COUNT");
}

void DeclareList(CommandLine& line) {
    line.m_pList = line.m_app.add_subcommand(
        "list",
        "Print the cameras each camera SDK sees, one TYPE:SN a line on stdout; the library's lines "
        "and the counts go to stderr.");
    line.m_pList
        ->add_option("--type", line.m_listTypes, "Only this type (all that list cameras when not given)")
        ->check(CLI::IsMember(TypeWords(true)))
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    line.m_pList->add_flag(
        "--json", line.m_bListJson,
        "One JSON object per camera on stdout: type, serial, camera (TYPE:SN) and its index "
        "in the SDK's list");
}

void DeclareGrab(CommandLine& line) {
    line.m_pGrab = line.m_app.add_subcommand(
        "grab",
        "Connect cameras, grab frames, print timings; several cameras grab at once, one thread each.");
    CLI::App& grab = *line.m_pGrab;
    line.m_pGrabType = grab.add_option("--type", line.m_grabTypes,
                                       "Camera type of the --sn after it (the first --type also serves those "
                                       "before it)")
                           ->check(CLI::IsMember(TypeWords(false)))
                           ->expected(1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    line.m_pGrabSerial = grab.add_option("--sn", line.m_grabSerials,
                                         "Serial number, or TYPE:SN as list prints it; repeat it for several "
                                         "cameras")
                             ->required()
                             ->expected(1)
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    grab.add_option("--slot", line.m_nFirstSlot, "Controller slot of the first camera; the others follow it")
        ->check(CLI::Range(SLOT_MIN, SLOT_MAX))
        ->capture_default_str();
    grab.add_option("--count", line.m_nCount, "Frames to grab from each camera, at least 1")
        ->check(FrameCount())
        ->capture_default_str();
    grab.add_option("--trigger", line.m_grabTrigger,
                    "software: one software trigger per frame; line0: frames come from hardware line 0 (each "
                    "request may time out without a signal); free: trigger mode off, frames at the camera's "
                    "rate")
        ->check(CLI::IsMember(Words(TRIGGERS)))
        ->capture_default_str();
    grab.add_option("--image", line.m_grabImage, "Image kind: mat (cv::Mat) or halcon (HObject)")
        ->check(CLI::IsMember(Words(IMAGE_KINDS)))
        ->capture_default_str();
    grab.add_option("--out", line.m_grabOutDir, "Write the frames as PNG files into this folder");
    grab.add_option("--timeout", line.m_nTimeoutMs,
                    "Each frame's wait in milliseconds (0: only a frame already there)")
        ->check(CLI::Range(0, INT_MAX))
        ->capture_default_str();
    grab.add_option(
            "--set", line.m_grabSettings,
            "Set a camera feature before grabbing, NAME=VALUE (NAME alone runs a command); repeat it, "
            "applied in order after the trigger settings")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    grab.add_flag(
        "--json", line.m_bGrabJson,
        "Print one JSON object per frame on stdout; every other line, the library's too, goes to stderr");
    grab.add_flag(
        "--native-depth", line.m_bNativeDepth,
        "Deliver 10 to 16-bit formats at the camera's own depth (16-bit samples, 16-bit PNG files)");
    grab.footer(COLOUR_NOTE);
}

void DeclareRecord(CommandLine& line) {
    line.m_pRecord = line.m_app.add_subcommand(
        "record",
        "Grab frames and write them as a recording the replay camera plays back: lossless PNG files in "
        "order and frames.jsonl with each frame's information; several cameras each into a folder of their "
        "own under --out. Play it back with grab --type replay --sn FOLDER.");
    CLI::App& record = *line.m_pRecord;
    record
        .add_option("--sn", line.m_recordSerials,
                    "The camera, TYPE:SN as list prints it; repeat it for several")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    record.add_option("--count", line.m_nCount, "Frames to record from each camera, at least 1")
        ->check(FrameCount())
        ->capture_default_str();
    record.add_option("--out", line.m_grabOutDir, "Folder of the recording (a new one)")->required();
    record
        .add_option("--slot", line.m_nFirstSlot, "Controller slot of the first camera; the others follow it")
        ->check(CLI::Range(SLOT_MIN, SLOT_MAX))
        ->capture_default_str();
    record.add_option("--trigger", line.m_grabTrigger, "software, line0 or free, as grab takes them")
        ->check(CLI::IsMember(Words(TRIGGERS)))
        ->capture_default_str();
    record.add_option("--timeout", line.m_nTimeoutMs, "Each frame's wait in milliseconds")
        ->check(CLI::Range(0, INT_MAX))
        ->capture_default_str();
    record.add_option("--set", line.m_grabSettings, "Set a camera feature before recording, NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    record.add_flag("--native-depth", line.m_bNativeDepth,
                    "Record 10 to 16-bit formats at the camera's own depth, as 16-bit PNG files");
}

void DeclareDemo(CommandLine& line) {
    line.m_pDemo = line.m_app.add_subcommand(
        "demo",
        "Tour the default emulated bench: list both SDKs, connect every listed camera, a simulated one and "
        "Aravis's fake GigE Vision camera on loopback, grab a few software-triggered frames of each as "
        "matrix and as HALCON image, write them and a contact sheet, print a table.");
    line.m_pDemo->add_option("--out", line.m_demoDir, "Folder for the PNG files and contact_sheet.png")
        ->capture_default_str();
    line.m_pDemo->footer(COLOUR_NOTE);
}

void DeclareFeatureCommands(CommandLine& line) {
    line.m_pFeatures = line.m_app.add_subcommand(
        "features",
        "List a camera's features: name, kind, access (r, w), current value and range or entries.");
    line.m_pGet = line.m_app.add_subcommand("get", "Print features of a camera as NAME=VALUE lines.");
    line.m_pSet = line.m_app.add_subcommand(
        "set",
        "Set features of a camera in order (NAME alone runs a command), printing each value read back.");
    // One field receives the serial for all three commands. The option is not repeatable, as each
    // of them works on a single camera.
    for (CLI::App* sub : {line.m_pFeatures, line.m_pGet, line.m_pSet}) {
        sub->add_option("--sn", line.m_featureSerial, "The camera, TYPE:SN as list prints it")->required();
    }
    line.m_pFeatures->add_flag("--json", line.m_bFeaturesJson, "One JSON object per feature");
    // get and set fill the same vector, and both go through ParseSettings later. The parser
    // therefore accepts NAME=VALUE for get as well; ResolveFeatureCommand is what turns it down.
    line.m_pGet->add_option("NAME", line.m_featureWords, "Feature names")->required();
    line.m_pSet->add_option("NAME=VALUE", line.m_featureWords, "Settings, or command names")->required();
}

void DeclareServe(CommandLine& line) {
    line.m_pServe = line.m_app.add_subcommand("serve",
                                              "Serve a live view: connect cameras (every camera list finds, "
                                              "without --sn), grab each on its own thread, "
                                              "and serve a page and a JSON API until Ctrl-C.");
    CLI::App& serve = *line.m_pServe;
    line.m_pServeType = serve.add_option("--type", line.m_serveTypes, "Camera type of the --sn after it")
                            ->check(CLI::IsMember(TypeWords(false)))
                            ->expected(1)
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    line.m_pServeSerial =
        serve
            .add_option("--sn", line.m_serveSerials, "Serial number, or TYPE:SN as list prints it; repeat it")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    serve
        .add_option(
            "--listen", line.m_serveListen,
            "ADDR:PORT to listen on; an address other than loopback prints an access token that every API "
            "request must carry")
        ->capture_default_str();
    serve
        .add_option("--allow-host", line.m_serveAllowHosts,
                    "A name the Host header may give besides the address listened on; repeat it")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    serve.add_flag("--read-only", line.m_bServeReadOnly, "Serve pictures only: no features, no changes");
    serve.add_option("--display-rate", line.m_dDisplayRate, "Pictures per second and camera, at most")
        ->check(CLI::Range(1.0, MAX_DISPLAY_RATE))
        ->capture_default_str();
}

// --quiet and --verbose on every subcommand.
void DeclareLibraryLines(CommandLine& line) {
    // Given an empty filter, get_subcommands returns every declared subcommand, whereas the call
    // without arguments returns the parsed ones. This must therefore run after all the other
    // Declare functions; a subcommand added later would lack both flags.
    for (CLI::App* sub : line.m_app.get_subcommands({})) {
        line.m_quietFlags.push_back(sub->add_flag("--quiet", "Drop the library's diagnostic lines"));
        line.m_verboseFlags.push_back(sub->add_flag(
            "--verbose", "Show the library's diagnostic lines (the default; after --quiet, it wins)"));
    }
}

void DeclareCommands(CommandLine& line) {
    // Exactly one subcommand per run. RunCommand's chain of parsed() tests and the fields shared
    // between subcommands depend on it.
    line.m_app.require_subcommand(1);
    line.m_app.footer(COLOUR_NOTE);
    // The parser reports this flag by throwing CallForVersion, which Parse catches and prints.
    line.m_app.set_version_flag("--version", VersionText());
    DeclareList(line);
    DeclareGrab(line);
    DeclareRecord(line);
    DeclareDemo(line);
    DeclareFeatureCommands(line);
    DeclareServe(line);
    DeclareLibraryLines(line);
}

// Whether the library's lines are dropped: the last --quiet or --verbose of the subcommand decides.
bool QuietAsked(const CommandLine& line) {
    bool quiet = false;
    for (const CLI::App* sub : line.m_app.get_subcommands()) {
        for (const CLI::Option* option : sub->parse_order()) {
            const auto named = [option](const std::vector<const CLI::Option*>& flags) {
                return std::find(flags.begin(), flags.end(), option) != flags.end();
            };
            if (named(line.m_quietFlags)) {
                quiet = true;
            } else if (named(line.m_verboseFlags)) {
                quiet = false;
            }
        }
    }
    return quiet;
}

// The columns the help may take on a stream: a terminal's width, or 80 in a pipe or file.
size_t HelpWidth(int fd) {
    winsize size{};
    if (isatty(fd) == 1 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return std::max<size_t>(NARROWEST_HELP, size.ws_col);
    }
    return PIPE_HELP_WIDTH;
}

// Words after a first-line prefix, broken at spaces into lines of at most width columns; each further line
// starts with indent spaces. A word longer than a line is cut.
std::string WrapWords(const std::string& prefix, const std::string& text, size_t indent, size_t width) {
    std::string wrapped;
    std::string current = prefix;
    size_t lineStart = current.size();  // where the current line's words begin
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const bool first = current.size() == lineStart;
        if (!first && current.size() + 1 + word.size() > width) {
            wrapped += current + "\n";
            current = std::string(indent, ' ');
            lineStart = indent;
        }
        if (current.size() > lineStart) {
            current += ' ';
        }
        while (current.size() + word.size() > width && width > current.size()) {
            const size_t fits = width - current.size();
            wrapped += current + word.substr(0, fits) + "\n";
            word = word.substr(fits);
            current = std::string(indent, ' ');
            lineStart = indent;
        }
        current += word;
    }
    return wrapped + current;
}

// One line of help wrapped to width columns. An option's or subcommand's row continues in the description
// column, or, where that column leaves too little room, has its description under the name; any other line
// continues where its text starts.
std::string WrapHelpLine(const std::string& line, size_t width) {
    const size_t text = line.find_first_not_of(' ');
    if (line.size() <= width || text == std::string::npos) {
        return line;
    }
    const bool row = (text == HELP_ROW_INDENT || text == HELP_COLUMN) && line.size() > HELP_COLUMN &&
                     line[HELP_COLUMN - 1] == ' ' && line[HELP_COLUMN] != ' ';
    if (!row) {
        const size_t indent = text + SHORTEST_DESCRIPTION > width ? NARROW_INDENT : text;
        return WrapWords(line.substr(0, text), line.substr(text), indent, width);
    }
    const std::string name = line.substr(0, line.find_last_not_of(' ', HELP_COLUMN - 1) + 1);
    const std::string description = line.substr(HELP_COLUMN);
    if (HELP_COLUMN + SHORTEST_DESCRIPTION <= width) {
        return WrapWords(line.substr(0, HELP_COLUMN), description, HELP_COLUMN, width);
    }
    const std::string under = WrapWords(std::string(NARROW_INDENT, ' '), description, NARROW_INDENT, width);
    return name.find_first_not_of(' ') == std::string::npos ? under
                                                            : WrapHelpLine(name, width) + "\n" + under;
}

std::string WrapHelp(const std::string& text, size_t width) {
    std::string wrapped;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        wrapped += WrapHelpLine(text.substr(at, end - at), width);
        if (end < text.size()) {
            wrapped += '\n';
        }
        at = end + 1;
    }
    return wrapped;
}

// The usage text of the subcommand the arguments named, or of the whole program when none was parsed,
// wrapped to the stream's width.
std::string Usage(const CLI::App& app, int fd) {
    std::string text = app.help();
    for (const CLI::App* sub : app.get_subcommands()) {
        text = sub->help(PROGRAM);
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return WrapHelp(text, HelpWidth(fd));
}

// Returns the exit status so that a caller can report and leave in one statement. The width is
// taken from stderr, where the text goes, as stdout may be a pipe while stderr is still a
// terminal.
int UsageError(Console& console, const CLI::App& app, const std::string& message) {
    console.error("%s", message.c_str());
    std::fprintf(stderr, "%s\n", Usage(app, STDERR_FD).c_str());
    return EXIT_USAGE;
}

// Parses the arguments; false with the exit status when the program ends here (help, version, errors).
bool Parse(Console& console, CommandLine& line, int argc, char** argv, int* exitCode) {
    // Named here, as the parser would only say that a subcommand is required.
    const std::string first = argc > 1 ? argv[1] : "";
    const std::vector<CLI::App*> subs = line.m_app.get_subcommands({});
    const bool known = std::any_of(subs.begin(), subs.end(),
                                   [&first](const CLI::App* sub) { return sub->get_name() == first; });
    if (!first.empty() && first[0] != '-' && !known) {
        *exitCode = UsageError(console, line.m_app,
                               "unknown subcommand \"" + first +
                                   "\" (expected list, grab, record, features, get, set, serve or demo)");
        return false;
    }
    try {
        line.m_app.parse(argc, argv);
        return true;
    } catch (const CLI::CallForHelp&) {
        console.line("%s", Usage(line.m_app, STDOUT_FD).c_str());
        *exitCode = EXIT_OK;
    } catch (const CLI::CallForVersion& e) {
        console.line("%s", e.what());
        *exitCode = EXIT_OK;
    } catch (const CLI::ParseError& e) {
        *exitCode = UsageError(console, line.m_app, e.what());
    }
    return false;
}

// The --sn values with their types, in the order given: TYPE:SN names its own; a bare SN takes the last
// --type before it, or the first --type when none comes before it.
bool PairSerialsWithTypes(const CLI::App& sub, const CLI::Option* typeOption,
                          const std::vector<std::string>& types, const CLI::Option* serialOption,
                          const std::vector<std::string>& serialWords,
                          std::vector<std::pair<int32_t, std::string>>* cameras, std::string* error) {
    size_t type = 0;
    size_t serial = 0;
    int32_t current = 0;
    bool haveCurrent = false;
    for (const CLI::Option* option : sub.parse_order()) {
        if (option == typeOption) {
            haveCurrent = ParseCameraType(types.at(type++), &current);
            continue;
        }
        if (option != serialOption) {
            continue;
        }
        const std::string& spec = serialWords.at(serial++);
        const size_t colon = spec.find(TYPE_SEPARATOR);
        int32_t namedType = 0;
        if (colon != std::string::npos && ParseCameraType(spec.substr(0, colon), &namedType)) {
            if (colon + 1 == spec.size()) {
                *error = "--sn " + spec + ": no serial number after the type";
                return false;
            }
            cameras->emplace_back(namedType, spec.substr(colon + 1));
        } else if (haveCurrent) {
            cameras->emplace_back(current, spec);
        } else if (!types.empty() && ParseCameraType(types.front(), &current)) {
            cameras->emplace_back(current, spec);
        } else {
            *error = "--sn " + spec + ": no camera type; give --type or write TYPE:SN";
            return false;
        }
    }
    return true;
}

bool ParseSettings(const std::vector<std::string>& words, const std::string& where,
                   std::vector<FeatureSetting>* settings, std::string* error) {
    for (const std::string& word : words) {
        FeatureSetting setting;
        if (!ParseFeatureSetting(word, &setting, error)) {
            *error = where + *error;
            return false;
        }
        settings->push_back(setting);
    }
    return true;
}

// The camera of features, get and set: TYPE:SN.
bool ResolveFeatureCommand(const CommandLine& line, bool settings, FeatureOptions* options,
                           std::string* error) {
    const std::string& spec = line.m_featureSerial;
    const size_t colon = spec.find(TYPE_SEPARATOR);
    if (colon == std::string::npos || !ParseCameraType(spec.substr(0, colon), &options->m_nType)) {
        *error = "--sn " + spec + ": no camera type; write TYPE:SN as list prints it";
        return false;
    }
    options->m_strSN = spec.substr(colon + 1);
    if (options->m_strSN.empty()) {
        *error = "--sn " + spec + ": no serial number after the type";
        return false;
    }
    options->m_bJson = line.m_bFeaturesJson;
    if (!ParseSettings(line.m_featureWords, "", &options->m_settings, error)) {
        return false;
    }
    for (const FeatureSetting& setting : options->m_settings) {
        if (!settings && setting.m_bHasValue) {
            *error =
                "\"" + setting.m_strName + "=" + setting.m_strValue + "\": get takes names alone; set sets";
            return false;
        }
    }
    return true;
}

// One GrabOptions per camera, in consecutive slots from --slot; false with the usage error.
bool ResolveGrab(const CommandLine& line, std::vector<GrabOptions>* grabs, std::string* error) {
    std::vector<std::pair<int32_t, std::string>> cameras;
    if (!PairSerialsWithTypes(*line.m_pGrab, line.m_pGrabType, line.m_grabTypes, line.m_pGrabSerial,
                              line.m_grabSerials, &cameras, error)) {
        return false;
    }
    std::vector<FeatureSetting> settings;
    if (!ParseSettings(line.m_grabSettings, "--set ", &settings, error)) {
        return false;
    }
    const int lastSlot = line.m_nFirstSlot + static_cast<int>(cameras.size()) - 1;
    if (lastSlot > SLOT_MAX) {
        *error = "--slot: " + std::to_string(cameras.size()) + " cameras from slot " +
                 std::to_string(line.m_nFirstSlot) + " need slots up to " + std::to_string(lastSlot) +
                 "; the controller has slots 0 to 8";
        return false;
    }
    std::set<std::pair<int32_t, std::string>> seen;
    for (const auto& camera : cameras) {
        if (!seen.insert(camera).second) {
            *error = std::string("--sn: camera ") + TypeName(camera.first) + TYPE_SEPARATOR + camera.second +
                     " is given twice";
            return false;
        }
    }
    for (size_t i = 0; i < cameras.size(); ++i) {
        GrabOptions options;
        options.m_nType = cameras[i].first;
        options.m_strSN = cameras[i].second;
        options.m_nSlot = line.m_nFirstSlot + static_cast<int32_t>(i);
        options.m_nCount = line.m_nCount;
        options.m_eTrigger = TRIGGERS.at(line.m_grabTrigger);
        options.m_eImage = IMAGE_KINDS.at(line.m_grabImage);
        options.m_strOutDir = line.m_grabOutDir;
        options.m_nTimeoutMs = line.m_nTimeoutMs;
        options.m_settings = settings;
        options.m_bJson = line.m_bGrabJson;
        options.m_bNativeDepth = line.m_bNativeDepth;
        if (cameras.size() > 1) {
            options.m_strPrefix = "slot " + std::to_string(options.m_nSlot) + ": ";
        }
        grabs->push_back(options);
    }
    return true;
}

// One GrabOptions per recorded camera: TYPE:SN each, matrices, into --out or, with several cameras, a
// folder of each camera's own under it.
bool ResolveRecord(const CommandLine& line, std::vector<GrabOptions>* grabs, std::string* error) {
    std::vector<FeatureSetting> settings;
    if (!ParseSettings(line.m_grabSettings, "--set ", &settings, error)) {
        return false;
    }
    const int lastSlot = line.m_nFirstSlot + static_cast<int>(line.m_recordSerials.size()) - 1;
    if (lastSlot > SLOT_MAX) {
        *error = "--slot: " + std::to_string(line.m_recordSerials.size()) + " cameras from slot " +
                 std::to_string(line.m_nFirstSlot) + " need slots up to " + std::to_string(lastSlot);
        return false;
    }
    std::set<std::string> folders;
    for (size_t i = 0; i < line.m_recordSerials.size(); ++i) {
        const std::string& spec = line.m_recordSerials[i];
        GrabOptions options;
        const size_t colon = spec.find(TYPE_SEPARATOR);
        if (colon == std::string::npos || !ParseCameraType(spec.substr(0, colon), &options.m_nType) ||
            colon + 1 == spec.size()) {
            *error = "--sn " + spec + ": write TYPE:SN as list prints it";
            return false;
        }
        options.m_strSN = spec.substr(colon + 1);
        options.m_nSlot = line.m_nFirstSlot + static_cast<int32_t>(i);
        options.m_nCount = line.m_nCount;
        options.m_eTrigger = TRIGGERS.at(line.m_grabTrigger);
        options.m_eImage = E_ImageKind::MAT;
        options.m_nTimeoutMs = line.m_nTimeoutMs;
        options.m_settings = settings;
        options.m_bRecord = true;
        options.m_bNativeDepth = line.m_bNativeDepth;
        options.m_strOutDir = line.m_grabOutDir;
        if (line.m_recordSerials.size() > 1) {
            std::string folder = std::string(TypeName(options.m_nType)) + "_" + options.m_strSN;
            for (char& c : folder) {
                c = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ? c : '_';
            }
            if (!folders.insert(folder).second) {
                *error = "--sn " + spec + ": given twice";
                return false;
            }
            options.m_strOutDir = (std::filesystem::path(line.m_grabOutDir) / folder).string();
            options.m_strPrefix = "slot " + std::to_string(options.m_nSlot) + ": ";
        }
        grabs->push_back(options);
    }
    return true;
}

// The types list asks for: those named, each once in the order first named, or every type this build
// drives that lists cameras.
std::vector<int32_t> ListTypes(const CommandLine& line) {
    if (line.m_listTypes.empty()) {
        return DiscoverableTypes();
    }
    std::vector<int32_t> types;
    for (const std::string& word : line.m_listTypes) {
        int32_t type = 0;
        if (ParseCameraType(word, &type) && std::find(types.begin(), types.end(), type) == types.end()) {
            types.push_back(type);
        }
    }
    return types;
}

int RunCommand(Console& console, const CommandLine& line) {
    if (line.m_pList->parsed()) {
        return ListCommand(console, ListTypes(line), line.m_bListJson);
    }
    if (line.m_pGrab->parsed()) {
        std::vector<GrabOptions> grabs;
        std::string error;
        if (!ResolveGrab(line, &grabs, &error)) {
            return UsageError(console, line.m_app, error);
        }
        return GrabCommand(console, grabs);
    }
    if (line.m_pRecord->parsed()) {
        std::vector<GrabOptions> grabs;
        std::string error;
        if (!ResolveRecord(line, &grabs, &error)) {
            return UsageError(console, line.m_app, error);
        }
        return GrabCommand(console, grabs);
    }
    if (line.m_pDemo->parsed()) {
        return DemoCommand(console, line.m_demoDir);
    }
    if (line.m_pServe->parsed()) {
        ServeOptions options;
        std::string error;
        if (!PairSerialsWithTypes(*line.m_pServe, line.m_pServeType, line.m_serveTypes, line.m_pServeSerial,
                                  line.m_serveSerials, &options.m_cameras, &error) ||
            !ParseListenAddress(line.m_serveListen, &options.m_strHost, &options.m_nPort, &error)) {
            return UsageError(console, line.m_app, error);
        }
        for (const std::string& text : line.m_serveAllowHosts) {
            std::string name;
            if (!ParseAllowedHost(text, &name, &error)) {
                return UsageError(console, line.m_app, error);
            }
            options.m_vecAllowedHosts.push_back(name);
        }
        options.m_bReadOnly = line.m_bServeReadOnly;
        options.m_dDisplayRate = line.m_dDisplayRate;
        return ServeCommand(console, options);
    }
    FeatureOptions options;
    std::string error;
    if (!ResolveFeatureCommand(line, line.m_pSet->parsed(), &options, &error)) {
        return UsageError(console, line.m_app, error);
    }
    if (line.m_pGet->parsed()) {
        return GetCommand(console, options);
    }
    return line.m_pSet->parsed() ? SetCommand(console, options) : FeaturesCommand(console, options);
}

// The exit status: 130 after a stop signal (serve, which runs until one, ends with its own); a failed write
// to stdout fails a command that succeeded otherwise.
int ExitStatus(Console& console, const CommandLine& line, int exitCode) {
    console.finish();
    if (StopSignals::requested() && !line.m_pServe->parsed()) {
        console.note("interrupted by %s: acquisition stopped, every camera disconnected",
                     StopSignals::signal() == SIGTERM ? "SIGTERM" : "SIGINT");
        return EXIT_INTERRUPTED;
    }
    return console.stdoutFailed() && exitCode == EXIT_OK ? EXIT_RUNTIME : exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    StopSignals stopSignals;  // first: every thread started after it has the stop signals blocked
    Console console;
    CommandLine line;
    DeclareCommands(line);
    int exitCode = EXIT_OK;
    if (Parse(console, line, argc, argv, &exitCode)) {
        console.setQuiet(QuietAsked(line));
        DefaultLibraryLines(console);
        exitCode = RunCommand(console, line);
        // The sink writes through the console: it is taken back before the console goes.
        CtrlFrameGrabber::setLogSink(nullptr);
    }
    return ExitStatus(console, line, exitCode);
}
