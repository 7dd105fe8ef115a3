// orvane-grab: a host program on the camera library's public controller. It lists the cameras the SDKs
// see, grabs frames from cameras into PNG files, one thread per camera, and tours the default emulated
// bench.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "console.h"

namespace {

constexpr int SLOT_MIN = 0;  // the controller's slots 0 to 8
constexpr int SLOT_MAX = 8;
const char* const DEFAULT_DEMO_DIR = "out";
const char TYPE_SEPARATOR = ':';  // in TYPE:SN

const char* const COLOUR_NOTE =
    "Colour matrices: MVS hands out BGR; the Galaxy adapter hands out red, green, blue bytes (marked \"RGB "
    "order\"), which are reordered for the PNG files. HALCON images are written from their red, green and "
    "blue planes. Every PNG shows true colours.";

const char* const PROGRAM = "orvane-grab";

const std::map<std::string, E_Trigger> TRIGGERS{
    {"software", E_Trigger::SOFTWARE}, {"line0", E_Trigger::LINE0}, {"free", E_Trigger::FREE}};
const std::map<std::string, E_ImageKind> IMAGE_KINDS{{"mat", E_ImageKind::MAT},
                                                     {"halcon", E_ImageKind::HALCON}};

// What the command line asked, before it is turned into the commands' options.
struct CommandLine {
    CLI::App app{"Lists, grabs from and demonstrates cameras through the Orvane camera library.", PROGRAM};
    CLI::App* pList = nullptr;
    CLI::App* pGrab = nullptr;
    CLI::App* pDemo = nullptr;
    CLI::Option* pGrabType = nullptr;
    CLI::Option* pGrabSerial = nullptr;

    std::vector<std::string> listTypes;
    std::vector<std::string> grabTypes;    // in the order given
    std::vector<std::string> grabSerials;  // SN or TYPE:SN, in the order given
    int nFirstSlot = 0;
    int nCount = 1;
    std::string grabTrigger = "software";
    std::string grabImage = "mat";
    std::string grabOutDir;
    std::string demoDir = DEFAULT_DEMO_DIR;
};

// Choices are parsed as words and looked up afterwards, so the help shows the words alone.
template <typename Value>
std::vector<std::string> Words(const std::map<std::string, Value>& choices) {
    std::vector<std::string> words;
    for (const auto& choice : choices) {
        words.push_back(choice.first);
    }
    return words;
}

std::vector<std::string> TypeWords(bool bDiscoverable) {
    std::vector<std::string> words;
    for (const int32_t nType : NamedCameraTypes()) {
        if (!bDiscoverable || nType != CtrlFrameGrabber::CAMERA_TYPE_SIMULATE) {
            words.push_back(TypeName(nType));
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
            const long long nCount = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') {
                return "\"" + value + "\" is not a number of frames; give a whole number, 1 or more";
            }
            if (nCount < 1) {
                return value + " frames asked; give 1 or more";
            }
            if (errno == ERANGE || nCount > INT_MAX) {
                return value + " frames asked; at most " + std::to_string(INT_MAX);
            }
            return "";
        },
        "COUNT");
}

void DeclareList(CommandLine& line) {
    line.pList = line.app.add_subcommand(
        "list",
        "Print the cameras each camera SDK sees, one TYPE:SN a line on stdout; the library's lines "
        "and the counts go to stderr.");
    line.pList->add_option("--type", line.listTypes, "Only this type (all that list cameras when not given)")
        ->check(CLI::IsMember(TypeWords(true)))
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void DeclareGrab(CommandLine& line) {
    line.pGrab = line.app.add_subcommand(
        "grab",
        "Connect cameras, grab frames, print timings; several cameras grab at once, one thread each.");
    CLI::App& grab = *line.pGrab;
    line.pGrabType = grab.add_option("--type", line.grabTypes,
                                     "Camera type of the --sn after it (the first --type also serves those "
                                     "before it)")
                         ->check(CLI::IsMember(TypeWords(false)))
                         ->expected(1)
                         ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    line.pGrabSerial = grab.add_option("--sn", line.grabSerials,
                                       "Serial number, or TYPE:SN as list prints it; repeat it for several "
                                       "cameras")
                           ->required()
                           ->expected(1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    grab.add_option("--slot", line.nFirstSlot, "Controller slot of the first camera; the others follow it")
        ->check(CLI::Range(SLOT_MIN, SLOT_MAX))
        ->capture_default_str();
    grab.add_option("--count", line.nCount, "Frames to grab from each camera, at least 1")
        ->check(FrameCount())
        ->capture_default_str();
    grab.add_option("--trigger", line.grabTrigger,
                    "software: one software trigger per frame; line0: frames come from hardware line 0 (each "
                    "request may time out without a signal); free: trigger mode off, frames at the camera's "
                    "rate")
        ->check(CLI::IsMember(Words(TRIGGERS)))
        ->capture_default_str();
    grab.add_option("--image", line.grabImage, "Image kind: mat (cv::Mat) or halcon (HObject)")
        ->check(CLI::IsMember(Words(IMAGE_KINDS)))
        ->capture_default_str();
    grab.add_option("--out", line.grabOutDir, "Write the frames as PNG files into this folder");
    grab.footer(COLOUR_NOTE);
}

void DeclareDemo(CommandLine& line) {
    line.pDemo = line.app.add_subcommand(
        "demo",
        "Tour the default emulated bench: list both SDKs, connect every listed camera, a simulated one and "
        "Aravis's fake GigE Vision camera on loopback, grab a few software-triggered frames of each as "
        "matrix and as HALCON image, write them and a contact sheet, print a table.");
    line.pDemo->add_option("--out", line.demoDir, "Folder for the PNG files and contact_sheet.png")
        ->capture_default_str();
    line.pDemo->footer(COLOUR_NOTE);
}

void DeclareCommands(CommandLine& line) {
    line.app.require_subcommand(1);
    line.app.footer(COLOUR_NOTE);
    line.app.set_version_flag("--version", VersionText());
    DeclareList(line);
    DeclareGrab(line);
    DeclareDemo(line);
}

// The usage text of the subcommand the arguments named, or of the whole program when none was parsed.
std::string Usage(const CLI::App& app) {
    std::string text = app.help();
    for (const CLI::App* sub : app.get_subcommands()) {
        text = sub->help(PROGRAM);
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

int UsageError(Console& console, const CLI::App& app, const std::string& message) {
    console.error("%s", message.c_str());
    std::fprintf(stderr, "%s\n", Usage(app).c_str());
    return EXIT_USAGE;
}

// Parses the arguments; false with the exit status when the program ends here (help, version, errors).
bool Parse(Console& console, CommandLine& line, int argc, char** argv, int* pExit) {
    // Named here, as the parser would only say that a subcommand is required.
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && first != line.pList->get_name() &&
        first != line.pGrab->get_name() && first != line.pDemo->get_name()) {
        *pExit = UsageError(console, line.app,
                            "unknown subcommand \"" + first + "\" (expected list, grab or demo)");
        return false;
    }
    try {
        line.app.parse(argc, argv);
        return true;
    } catch (const CLI::CallForHelp&) {
        console.line("%s", Usage(line.app).c_str());
        *pExit = EXIT_OK;
    } catch (const CLI::CallForVersion& e) {
        console.line("%s", e.what());
        *pExit = EXIT_OK;
    } catch (const CLI::ParseError& e) {
        *pExit = UsageError(console, line.app, e.what());
    }
    return false;
}

// The --sn values with their types, in the order given: TYPE:SN names its own; a bare SN takes the last
// --type before it, or the first --type when none comes before it.
bool PairSerialsWithTypes(const CommandLine& line, std::vector<std::pair<int32_t, std::string>>* pCameras,
                          std::string* pError) {
    size_t nType = 0;
    size_t nSerial = 0;
    int32_t nCurrent = 0;
    bool bHaveCurrent = false;
    for (const CLI::Option* option : line.pGrab->parse_order()) {
        if (option == line.pGrabType) {
            bHaveCurrent = ParseCameraType(line.grabTypes.at(nType++), &nCurrent);
            continue;
        }
        if (option != line.pGrabSerial) {
            continue;
        }
        const std::string& spec = line.grabSerials.at(nSerial++);
        const size_t nColon = spec.find(TYPE_SEPARATOR);
        int32_t nNamedType = 0;
        if (nColon != std::string::npos && ParseCameraType(spec.substr(0, nColon), &nNamedType)) {
            if (nColon + 1 == spec.size()) {
                *pError = "--sn " + spec + ": no serial number after the type";
                return false;
            }
            pCameras->emplace_back(nNamedType, spec.substr(nColon + 1));
        } else if (bHaveCurrent) {
            pCameras->emplace_back(nCurrent, spec);
        } else if (!line.grabTypes.empty() && ParseCameraType(line.grabTypes.front(), &nCurrent)) {
            pCameras->emplace_back(nCurrent, spec);
        } else {
            *pError = "--sn " + spec + ": no camera type; give --type or write TYPE:SN";
            return false;
        }
    }
    return true;
}

// One GrabOptions per camera, in consecutive slots from --slot; false with the usage error.
bool ResolveGrab(const CommandLine& line, std::vector<GrabOptions>* pGrabs, std::string* pError) {
    std::vector<std::pair<int32_t, std::string>> cameras;
    if (!PairSerialsWithTypes(line, &cameras, pError)) {
        return false;
    }
    const int nLastSlot = line.nFirstSlot + static_cast<int>(cameras.size()) - 1;
    if (nLastSlot > SLOT_MAX) {
        *pError = "--slot: " + std::to_string(cameras.size()) + " cameras from slot " +
                  std::to_string(line.nFirstSlot) + " need slots up to " + std::to_string(nLastSlot) +
                  "; the controller has slots 0 to 8";
        return false;
    }
    std::set<std::pair<int32_t, std::string>> seen;
    for (const auto& camera : cameras) {
        if (!seen.insert(camera).second) {
            *pError = std::string("--sn: camera ") + TypeName(camera.first) + TYPE_SEPARATOR + camera.second +
                      " is given twice";
            return false;
        }
    }
    for (size_t i = 0; i < cameras.size(); ++i) {
        GrabOptions options;
        options.nType = cameras[i].first;
        options.strSN = cameras[i].second;
        options.nSlot = line.nFirstSlot + static_cast<int32_t>(i);
        options.nCount = line.nCount;
        options.eTrigger = TRIGGERS.at(line.grabTrigger);
        options.eImage = IMAGE_KINDS.at(line.grabImage);
        options.strOutDir = line.grabOutDir;
        if (cameras.size() > 1) {
            options.strPrefix = "slot " + std::to_string(options.nSlot) + ": ";
        }
        pGrabs->push_back(options);
    }
    return true;
}

// The types list asks for: those named, or every type this build drives that lists cameras.
std::vector<int32_t> ListTypes(const CommandLine& line) {
    std::vector<int32_t> types;
    for (const std::string& word : line.listTypes) {
        int32_t nType = 0;
        if (ParseCameraType(word, &nType)) {
            types.push_back(nType);
        }
    }
    if (line.listTypes.empty()) {
        for (const int32_t nType : CtrlFrameGrabber::cameraTypes()) {
            if (nType != CtrlFrameGrabber::CAMERA_TYPE_SIMULATE) {
                types.push_back(nType);
            }
        }
    }
    return types;
}

int RunCommand(Console& console, const CommandLine& line) {
    if (line.pList->parsed()) {
        return ListCommand(console, ListTypes(line));
    }
    if (line.pGrab->parsed()) {
        std::vector<GrabOptions> grabs;
        std::string error;
        if (!ResolveGrab(line, &grabs, &error)) {
            return UsageError(console, line.app, error);
        }
        return GrabCommand(console, grabs);
    }
    return DemoCommand(console, line.demoDir);
}

}  // namespace

int main(int argc, char** argv) {
    Console console;
    CommandLine line;
    DeclareCommands(line);
    int nExit = EXIT_OK;
    if (!Parse(console, line, argc, argv, &nExit)) {
        return nExit;
    }
    return RunCommand(console, line);
}
