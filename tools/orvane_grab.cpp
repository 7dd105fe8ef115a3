// orvane-grab: a host program on the camera library's public controller. It lists the cameras the SDKs
// see, grabs frames from one camera into PNG files, and tours the default emulated bench.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "console.h"

namespace {

constexpr int SLOT_MIN = 0;  // the controller's slots 0 to 8
constexpr int SLOT_MAX = 8;
const char* const DEFAULT_DEMO_DIR = "out";

const char* const COLOUR_NOTE =
    "Colour matrices: MVS hands out BGR; the Galaxy adapter hands out red, green, blue bytes (marked \"RGB "
    "order\"), which are reordered for the PNG files. HALCON images are written from their red, green and "
    "blue planes. Every PNG shows true colours.";

const char* const PROGRAM = "orvane-grab";

const std::map<std::string, CtrlFrameGrabber::E_CameraType> CAMERA_TYPES{
    {"mvs", CtrlFrameGrabber::CAMERA_TYPE_HAIKANG},
    {"galaxy", CtrlFrameGrabber::CAMERA_TYPE_DAHENG},
    {"sim", CtrlFrameGrabber::CAMERA_TYPE_SIMULATE}};
const std::map<std::string, E_Trigger> TRIGGERS{
    {"software", E_Trigger::SOFTWARE}, {"line0", E_Trigger::LINE0}, {"free", E_Trigger::FREE}};
const std::map<std::string, E_ImageKind> IMAGE_KINDS{{"mat", E_ImageKind::MAT},
                                                     {"halcon", E_ImageKind::HALCON}};

// Choices are parsed as words and looked up afterwards, so the help shows the words alone.
template <typename Value>
std::vector<std::string> Words(const std::map<std::string, Value>& choices) {
    std::vector<std::string> words;
    for (const auto& choice : choices) {
        words.push_back(choice.first);
    }
    return words;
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

}  // namespace

int main(int argc, char** argv) {
    Console console;

    CLI::App app{"Lists, grabs from and demonstrates cameras through the Orvane camera library.", PROGRAM};
    app.require_subcommand(1);
    app.footer(COLOUR_NOTE);

    std::vector<std::string> listTypes;
    CLI::App* list = app.add_subcommand("list", "Print the serial numbers each camera SDK sees.");
    list->add_option("--type", listTypes, "Only this SDK (both when not given)")
        ->check(CLI::IsMember({"mvs", "galaxy"}))
        ->expected(1);

    GrabOptions grab;
    std::string grabType;
    std::string grabTrigger = "software";
    std::string grabImage = "mat";
    CLI::App* grabCommand = app.add_subcommand("grab", "Connect one camera, grab frames, print timings.");
    grabCommand->add_option("--type", grabType, "Camera type")
        ->required()
        ->check(CLI::IsMember(Words(CAMERA_TYPES)));
    grabCommand->add_option("--sn", grab.strSN, "Serial number (see: orvane-grab list)")->required();
    grabCommand->add_option("--slot", grab.nSlot, "Controller slot")
        ->check(CLI::Range(SLOT_MIN, SLOT_MAX))
        ->capture_default_str();
    grabCommand->add_option("--count", grab.nCount, "Frames to grab, at least 1")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    grabCommand
        ->add_option(
            "--trigger", grabTrigger,
            "software: one software trigger per frame; line0: frames come from hardware line 0 (each "
            "request may time out without a signal); free: trigger mode off, frames at the camera's rate")
        ->check(CLI::IsMember(Words(TRIGGERS)))
        ->capture_default_str();
    grabCommand->add_option("--image", grabImage, "Image kind: mat (cv::Mat) or halcon (HObject)")
        ->check(CLI::IsMember(Words(IMAGE_KINDS)))
        ->capture_default_str();
    grabCommand->add_option("--out", grab.strOutDir, "Write the frames as PNG files into this folder");
    grabCommand->footer(COLOUR_NOTE);

    std::string demoDir = DEFAULT_DEMO_DIR;
    CLI::App* demo = app.add_subcommand(
        "demo",
        "Tour the default emulated bench: list both SDKs, connect every listed camera and a simulated one, "
        "grab a few software-triggered frames of each as matrix and as HALCON image, write them and a "
        "contact sheet, print a table.");
    demo->add_option("--out", demoDir, "Folder for the PNG files and contact_sheet.png")
        ->capture_default_str();
    demo->footer(COLOUR_NOTE);

    // Named here, as the library's parser would only say that a subcommand is required.
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && first != list->get_name() && first != grabCommand->get_name() &&
        first != demo->get_name()) {
        console.error("unknown subcommand \"%s\" (expected list, grab or demo)", argv[1]);
        std::fprintf(stderr, "%s\n", Usage(app).c_str());
        return EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        console.line("%s", Usage(app).c_str());
        return EXIT_OK;
    } catch (const CLI::ParseError& e) {
        console.error("%s", e.what());
        std::fprintf(stderr, "%s\n", Usage(app).c_str());
        return EXIT_USAGE;
    }

    if (list->parsed()) {
        std::vector<CtrlFrameGrabber::E_CameraType> types;
        for (const std::string& word :
             listTypes.empty() ? std::vector<std::string>{"mvs", "galaxy"} : listTypes) {
            types.push_back(CAMERA_TYPES.at(word));
        }
        return ListCommand(console, types);
    }
    if (grabCommand->parsed()) {
        grab.eType = CAMERA_TYPES.at(grabType);
        grab.eTrigger = TRIGGERS.at(grabTrigger);
        grab.eImage = IMAGE_KINDS.at(grabImage);
        return GrabCommand(console, grab);
    }
    return DemoCommand(console, demoDir);
}
