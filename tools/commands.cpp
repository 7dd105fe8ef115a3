#include "commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "console.h"
#include "images.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t SLOT_COUNT = 9;  // the controller's slots 0 to 8
constexpr int DEMO_FRAMES = 3;     // frames the demo grabs per camera and image kind
constexpr int COLOUR_CHANNELS = 3;
constexpr int IMAGE_KIND_COUNT = 2;  // E_ImageKind: matrix and HALCON image
const char* const DEMO_SIM_SERIAL = "SIM-0001";
const char* const CONTACT_SHEET_FILE = "contact_sheet.png";
const char* const NO_IMAGE_NOTE = "no image (a simulated camera delivers no pixels)";

// The controller for one command; every slot is disconnected and the instance released at the end.
class ControllerSession {
  public:
    ControllerSession() : m_pGrabber(CtrlFrameGrabber::getInstance()) {}
    ~ControllerSession() { close(); }
    ControllerSession(const ControllerSession&) = delete;
    ControllerSession& operator=(const ControllerSession&) = delete;

    CtrlFrameGrabber& grabber() { return *m_pGrabber; }

    void close() {
        if (m_pGrabber == nullptr) {
            return;
        }
        try {
            m_pGrabber->disconnectALL();
        } catch (const std::exception&) {
            // Closing goes on: the instance is released below either way.
        }
        m_pGrabber = nullptr;
        CtrlFrameGrabber::releaseInstance();
    }

  private:
    CtrlFrameGrabber* m_pGrabber;
};

void DisconnectQuietly(CtrlFrameGrabber& grabber, int32_t nSlot) {
    try {
        grabber.disconnectCam(nSlot);
    } catch (const std::exception&) {
    }
}

// Connects one camera; a failure is reported on stderr and leaves the slot empty.
bool ConnectSlot(Console& console, CtrlFrameGrabber& grabber, int32_t nSlot, int32_t nType,
                 const std::string& strSN) {
    std::string serial = strSN;
    std::string failure;
    int32_t nCode = OrvaneResult::OK;
    try {
        nCode = grabber.connectCam(nSlot, serial, nType);
        if (nCode == OrvaneResult::OK) {
            return true;
        }
        failure = DescribeResult(nCode);
    } catch (const std::exception& e) {
        failure = std::string("the library raised an exception: ") + e.what();
    }
    console.error("connecting %s camera \"%s\" into slot %d failed: %s", TypeName(nType), strSN.c_str(),
                  nSlot, failure.c_str());
    // An occupied slot holds someone else's camera: only a slot this call filled is emptied.
    if (nCode != OrvaneResult::SLOT_UNAVAILABLE) {
        DisconnectQuietly(grabber, nSlot);
    }
    return false;
}

void ConfigureTrigger(CtrlFrameGrabber& grabber, int32_t nSlot, E_Trigger eTrigger) {
    switch (eTrigger) {
        case E_Trigger::SOFTWARE:
            grabber.setTriggerMode(nSlot, CameraAdapter::TRIGGER_MODE_ON);
            grabber.setTriggerSource(nSlot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
            break;
        case E_Trigger::LINE0:
            grabber.setTriggerMode(nSlot, CameraAdapter::TRIGGER_MODE_ON);
            grabber.setTriggerSource(nSlot, CameraAdapter::TRIGGER_SOURCE_LINE0);
            break;
        case E_Trigger::FREE:
            grabber.setTriggerMode(nSlot, CameraAdapter::TRIGGER_MODE_OFF);
            break;
    }
}

// Starts acquisition; a failure is reported on stderr.
bool StartSlot(Console& console, CtrlFrameGrabber& grabber, int32_t nSlot, E_Trigger eTrigger) {
    std::string failure;
    try {
        ConfigureTrigger(grabber, nSlot, eTrigger);
        const int32_t nCode = grabber.startGrabbing(nSlot);
        if (nCode == OrvaneResult::OK) {
            return true;
        }
        failure = DescribeResult(nCode);
    } catch (const std::exception& e) {
        failure = std::string("the library raised an exception: ") + e.what();
    }
    console.error("starting acquisition in slot %d failed: %s", nSlot, failure.c_str());
    return false;
}

const char* ImageKindName(E_ImageKind eKind) { return eKind == E_ImageKind::MAT ? "mat" : "halcon"; }

struct FrameOutcome {
    cv::Mat matImage;        // grey or three channels; empty when the camera delivered none
    double dMs = 0.0;        // from the trigger (or the request) until the image was there
    std::string strFailure;  // empty on success
};

// One frame: the software trigger first when asked, then the image request of the given kind.
FrameOutcome GrabFrame(CtrlFrameGrabber& grabber, int32_t nSlot, E_Trigger eTrigger, E_ImageKind eKind) {
    FrameOutcome outcome;
    const Clock::time_point start = Clock::now();
    try {
        int32_t nCode = OrvaneResult::OK;
        if (eTrigger == E_Trigger::SOFTWARE) {
            nCode = grabber.softTriggerOnce(nSlot);
            if (nCode != OrvaneResult::OK) {
                outcome.strFailure = "software trigger: " + DescribeResult(nCode);
            }
        }
        HalconCpp::HObject object;
        if (outcome.strFailure.empty()) {
            nCode = eKind == E_ImageKind::MAT ? grabber.getOneImage(nSlot, outcome.matImage)
                                              : grabber.getOneImage(nSlot, object);
            if (nCode != OrvaneResult::OK) {
                outcome.strFailure = "image request: " + DescribeResult(nCode);
            }
        }
        outcome.dMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (outcome.strFailure.empty() && eKind == E_ImageKind::HALCON) {
            try {
                outcome.matImage = HObjectToMat(object);
            } catch (const std::exception& e) {
                outcome.strFailure = std::string("reading the HALCON image failed: ") + e.what();
            }
        }
    } catch (const std::exception& e) {
        outcome.dMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        outcome.strFailure = std::string("the library raised an exception: ") + e.what();
    }
    return outcome;
}

// A serial number as a file-name part: letters, digits, '.', '-' and '_' stay, anything else becomes '_'.
std::string FileSafe(const std::string& text) {
    std::string safe = text;
    for (char& c : safe) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_';
        if (!keep) {
            c = '_';
        }
    }
    return safe;
}

std::string FrameFileName(int32_t nSlot, int32_t nType, const std::string& strSN, E_ImageKind eKind,
                          int nIndex) {
    return "slot" + std::to_string(nSlot) + "_" + TypeName(nType) + "_" + FileSafe(strSN) + "_" +
           ImageKindName(eKind) + "_" + std::to_string(nIndex) + ".png";
}

// The Galaxy adapter converts colour frames to red, green, blue bytes; every other matrix is BGR.
bool IsRgbOrder(int32_t nType, E_ImageKind eKind, const cv::Mat& image) {
    return nType == CtrlFrameGrabber::CAMERA_TYPE_DAHENG && eKind == E_ImageKind::MAT &&
           image.channels() == COLOUR_CHANNELS;
}

// What a picture of the image shows: an RGB-order matrix is reordered so files and tiles show true colours.
cv::Mat ForDisplay(int32_t nType, E_ImageKind eKind, const cv::Mat& image) {
    if (!IsRgbOrder(nType, eKind, image)) {
        return image;
    }
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

std::string ChannelText(int32_t nType, E_ImageKind eKind, const cv::Mat& image) {
    std::string text = std::to_string(image.channels()) + (image.channels() == 1 ? " channel" : " channels");
    if (IsRgbOrder(nType, eKind, image)) {
        text += ", RGB order";
    }
    return text;
}

std::string SizeText(const cv::Mat& image) {
    return std::to_string(image.cols) + "x" + std::to_string(image.rows);
}

// Writes the image as it is; a failure is reported on stderr.
bool WritePng(Console& console, const fs::path& file, const cv::Mat& image) {
    std::string failure;
    try {
        if (cv::imwrite(file.string(), image)) {
            return true;
        }
        failure = "the encoder refused it";
    } catch (const cv::Exception& e) {
        failure = e.what();
    }
    console.error("writing %s failed: %s", file.string().c_str(), failure.c_str());
    return false;
}

bool MakeOutDir(Console& console, const std::string& strOutDir) {
    std::error_code error;
    fs::create_directories(strOutDir, error);
    if (error) {
        console.error("cannot create the folder %s: %s", strOutDir.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

// Frames grabbed from one slot in one image kind, as the grab summary and the demo table give them.
struct GrabRun {
    int nFrames = 0;    // requests answered with success
    int nFailures = 0;  // requests, conversions or files that failed
    int nNoImage = 0;   // successful requests of a simulated camera, which carry no pixels
    double dTotalMs = 0.0;
    double dWorstMs = 0.0;
    cv::Mat matFirst;  // the first image, for the contact sheet
    std::string strFirstFailure;
    int nFiles = 0;

    int requests() const { return nFrames + nFailures; }
    double meanMs() const { return requests() > 0 ? dTotalMs / requests() : 0.0; }
};

// Grabs nCount frames, printing a line for each ("<prefix>frame i: ..."), writing PNGs into outDir when
// it is not empty.
GrabRun GrabFrames(Console& console, CtrlFrameGrabber& grabber, int32_t nSlot, int32_t nType,
                   const std::string& strSN, E_Trigger eTrigger, E_ImageKind eKind, int nCount,
                   const std::string& strOutDir, const std::string& strPrefix) {
    GrabRun run;
    const bool bSimulated = nType == CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;
    for (int i = 0; i < nCount; ++i) {
        FrameOutcome outcome = GrabFrame(grabber, nSlot, eTrigger, eKind);
        run.dTotalMs += outcome.dMs;
        run.dWorstMs = std::max(run.dWorstMs, outcome.dMs);
        if (outcome.strFailure.empty() && outcome.matImage.empty() && !bSimulated) {
            outcome.strFailure = "the camera answered success but delivered no image";
        }
        if (!outcome.strFailure.empty()) {
            ++run.nFailures;
            if (run.strFirstFailure.empty()) {
                run.strFirstFailure = outcome.strFailure;
            }
            console.line("%sframe %d: failed after %.1f ms: %s", strPrefix.c_str(), i, outcome.dMs,
                         outcome.strFailure.c_str());
            continue;
        }
        ++run.nFrames;
        if (outcome.matImage.empty()) {
            ++run.nNoImage;
            console.line("%sframe %d: %s, %.1f ms", strPrefix.c_str(), i, NO_IMAGE_NOTE, outcome.dMs);
            continue;
        }
        const cv::Mat display = ForDisplay(nType, eKind, outcome.matImage);
        if (run.matFirst.empty()) {
            run.matFirst = display;
        }
        std::string written;
        if (!strOutDir.empty()) {
            const fs::path file = fs::path(strOutDir) / FrameFileName(nSlot, nType, strSN, eKind, i);
            if (WritePng(console, file, display)) {
                written = ", " + file.string();
                ++run.nFiles;
            } else {
                --run.nFrames;
                ++run.nFailures;
                if (run.strFirstFailure.empty()) {
                    run.strFirstFailure = "writing " + file.string() + " failed";
                }
            }
        }
        console.line("%sframe %d: %s, %s, %.1f ms%s", strPrefix.c_str(), i,
                     SizeText(outcome.matImage).c_str(), ChannelText(nType, eKind, outcome.matImage).c_str(),
                     outcome.dMs, written.c_str());
    }
    return run;
}

std::vector<std::string> ListSerials(Console& console, CtrlFrameGrabber::E_CameraType eType) {
    std::vector<std::string> serials;
    CtrlFrameGrabber::enumDevicesSN(serials, eType);
    console.line("%s: %zu camera%s", TypeName(eType), serials.size(), serials.size() == 1 ? "" : "s");
    for (const std::string& serial : serials) {
        console.line("  %s", serial.empty() ? "(no serial)" : serial.c_str());
    }
    return serials;
}

struct DemoCamera {
    int32_t nSlot = 0;
    CtrlFrameGrabber::E_CameraType eType = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;
    std::string strSN;
    bool bConnected = false;
    bool bStarted = false;
    GrabRun arRuns[IMAGE_KIND_COUNT];  // indexed by E_ImageKind
};

std::string RowResult(const DemoCamera& camera, const GrabRun& run) {
    if (!camera.bConnected) {
        return "connect failed";
    }
    if (!camera.bStarted) {
        return "start failed";
    }
    if (run.nFailures > 0) {
        return std::to_string(run.nFailures) + "/" + std::to_string(run.requests()) +
               " failed: " + run.strFirstFailure;
    }
    return run.nNoImage > 0 ? "ok, no image" : "ok";
}

SheetTile MakeTile(const DemoCamera& camera, E_ImageKind eKind) {
    const GrabRun& run = camera.arRuns[static_cast<int>(eKind)];
    SheetTile tile;
    tile.matImage = run.matFirst;
    tile.strTitle =
        "slot " + std::to_string(camera.nSlot) + "  " + TypeName(camera.eType) + "  " + camera.strSN;
    tile.strDetail = ImageKindName(eKind);
    if (run.matFirst.empty()) {
        tile.strDetail += camera.bStarted && run.nFailures == 0 ? "  no image" : "  failed";
    } else {
        tile.strDetail +=
            "  " + SizeText(run.matFirst) + "  " + std::to_string(run.matFirst.channels()) + " ch";
        if (IsRgbOrder(camera.eType, eKind, run.matFirst)) {
            tile.strDetail += "  RGB order";
        }
    }
    return tile;
}

}  // namespace

const char* TypeName(int32_t nType) {
    switch (nType) {
        case CtrlFrameGrabber::CAMERA_TYPE_HAIKANG:
            return "mvs";
        case CtrlFrameGrabber::CAMERA_TYPE_DAHENG:
            return "galaxy";
        case CtrlFrameGrabber::CAMERA_TYPE_SIMULATE:
            return "sim";
        default:
            return "unknown";
    }
}

std::string DescribeResult(int32_t nCode) {
    const char* meaning = nullptr;
    switch (nCode) {
        case OrvaneResult::OK:
            meaning = "success";
            break;
        case OrvaneResult::SLOT_UNAVAILABLE:
            meaning = "slot index outside 0 to 8 or occupied";
            break;
        case OrvaneResult::UNKNOWN_CAMERA_TYPE:
            meaning = "unknown camera type or no adapter object";
            break;
        case OrvaneResult::NO_DEVICE:
            meaning = "no camera found by the SDK";
            break;
        case OrvaneResult::CAPTURE_FAILED:
            meaning = "Galaxy SDK error during capture";
            break;
        case OrvaneResult::FAILED:
            meaning = "MVS: no camera has that serial";
            break;
        case OrvaneResult::OPEN_FAILED:
            meaning = "MVS: opening the camera failed";
            break;
        default:
            break;
    }
    char text[96];
    if (meaning != nullptr) {
        std::snprintf(text, sizeof text, "result %d (%s)", static_cast<int>(nCode), meaning);
    } else {
        std::snprintf(text, sizeof text, "result %d (0x%08X, an MVS SDK status code)",
                      static_cast<int>(nCode), static_cast<unsigned int>(nCode));
    }
    return text;
}

int ListCommand(Console& console, const std::vector<CtrlFrameGrabber::E_CameraType>& types) {
    try {
        for (const CtrlFrameGrabber::E_CameraType eType : types) {
            ListSerials(console, eType);
        }
    } catch (const std::exception& e) {
        console.error("listing cameras failed: the library raised an exception: %s", e.what());
        return EXIT_RUNTIME;
    }
    return EXIT_OK;
}

int GrabCommand(Console& console, const GrabOptions& options) {
    if (!options.strOutDir.empty() && !MakeOutDir(console, options.strOutDir)) {
        return EXIT_RUNTIME;
    }
    ControllerSession session;
    CtrlFrameGrabber& grabber = session.grabber();
    if (!ConnectSlot(console, grabber, options.nSlot, options.eType, options.strSN)) {
        return EXIT_RUNTIME;
    }
    console.line("connected %s camera %s in slot %d", TypeName(options.eType), options.strSN.c_str(),
                 options.nSlot);
    if (!StartSlot(console, grabber, options.nSlot, options.eTrigger)) {
        return EXIT_RUNTIME;  // the session disconnects the slot
    }
    const GrabRun run = GrabFrames(console, grabber, options.nSlot, options.eType, options.strSN,
                                   options.eTrigger, options.eImage, options.nCount, options.strOutDir, "");
    // The rate counts frames that carried pixels: a simulated camera answers at once with none.
    const int nImages = run.nFrames - run.nNoImage;
    const double dSeconds = run.dTotalMs / 1000.0;
    const std::string noImage =
        run.nNoImage > 0 ? " (" + std::to_string(run.nNoImage) + " without image)" : "";
    console.line("summary: %d frames%s, %d failures, mean %.1f ms, worst %.1f ms, %.1f frames/s", run.nFrames,
                 noImage.c_str(), run.nFailures, run.meanMs(), run.dWorstMs,
                 nImages > 0 && dSeconds > 0.0 ? nImages / dSeconds : 0.0);
    if (run.nFailures > 0 && options.eTrigger == E_Trigger::LINE0) {
        console.line("note: with --trigger line0 a frame comes only when hardware line 0 fires");
    }
    session.close();
    console.line("disconnected slot %d", options.nSlot);
    if (run.nFailures > 0) {
        console.error("%d of %d frames failed; first: %s", run.nFailures, run.requests(),
                      run.strFirstFailure.c_str());
        return EXIT_RUNTIME;
    }
    return EXIT_OK;
}

int DemoCommand(Console& console, const std::string& strOutDir) {
    if (!MakeOutDir(console, strOutDir)) {
        return EXIT_RUNTIME;
    }
    bool bAllOk = true;
    ControllerSession session;
    CtrlFrameGrabber& grabber = session.grabber();

    std::vector<DemoCamera> cameras;
    try {
        for (const CtrlFrameGrabber::E_CameraType eType :
             {CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, CtrlFrameGrabber::CAMERA_TYPE_DAHENG}) {
            for (const std::string& serial : ListSerials(console, eType)) {
                DemoCamera camera;
                camera.eType = eType;
                camera.strSN = serial;
                cameras.push_back(camera);
            }
        }
    } catch (const std::exception& e) {
        console.error("listing cameras failed: the library raised an exception: %s", e.what());
        return EXIT_RUNTIME;
    }
    if (cameras.empty()) {
        console.error("neither SDK lists a camera: the tour goes on with the simulated camera alone");
        bAllOk = false;
    }
    if (static_cast<int32_t>(cameras.size()) >= SLOT_COUNT) {
        console.error(
            "%zu cameras listed, but the controller has %d slots and one is kept for a simulated camera",
            cameras.size(), SLOT_COUNT);
        cameras.resize(SLOT_COUNT - 1);
        bAllOk = false;
    }
    DemoCamera simulated;
    simulated.strSN = DEMO_SIM_SERIAL;
    cameras.push_back(simulated);

    for (size_t i = 0; i < cameras.size(); ++i) {
        DemoCamera& camera = cameras[i];
        camera.nSlot = static_cast<int32_t>(i);
        camera.bConnected = ConnectSlot(console, grabber, camera.nSlot, camera.eType, camera.strSN);
        if (camera.bConnected) {
            console.line("connected %s camera %s in slot %d", TypeName(camera.eType), camera.strSN.c_str(),
                         camera.nSlot);
        }
    }

    for (DemoCamera& camera : cameras) {
        if (camera.bConnected) {
            camera.bStarted = StartSlot(console, grabber, camera.nSlot, E_Trigger::SOFTWARE);
        }
        if (!camera.bStarted) {
            bAllOk = false;
            continue;
        }
        for (const E_ImageKind eKind : {E_ImageKind::MAT, E_ImageKind::HALCON}) {
            const std::string prefix =
                "slot " + std::to_string(camera.nSlot) + " " + ImageKindName(eKind) + " ";
            GrabRun& run = camera.arRuns[static_cast<int>(eKind)];
            run = GrabFrames(console, grabber, camera.nSlot, camera.eType, camera.strSN, E_Trigger::SOFTWARE,
                             eKind, DEMO_FRAMES, strOutDir, prefix);
            bAllOk = bAllOk && run.nFailures == 0;
        }
    }

    std::vector<SheetTile> tiles;
    int nFiles = 0;
    console.line("%-4s  %-6s  %-20s  %-6s  %-9s  %2s  %8s  %s", "slot", "type", "serial", "image", "size",
                 "ch", "ms/frame", "result");
    for (const E_ImageKind eKind : {E_ImageKind::MAT, E_ImageKind::HALCON}) {
        for (const DemoCamera& camera : cameras) {
            tiles.push_back(MakeTile(camera, eKind));
        }
    }
    for (const DemoCamera& camera : cameras) {
        for (const E_ImageKind eKind : {E_ImageKind::MAT, E_ImageKind::HALCON}) {
            const GrabRun& run = camera.arRuns[static_cast<int>(eKind)];
            nFiles += run.nFiles;
            const std::string size = run.matFirst.empty() ? "-" : SizeText(run.matFirst);
            const std::string channels = run.matFirst.empty() ? "-" : std::to_string(run.matFirst.channels());
            console.line("%-4d  %-6s  %-20s  %-6s  %-9s  %2s  %8.1f  %s", camera.nSlot,
                         TypeName(camera.eType), camera.strSN.c_str(), ImageKindName(eKind), size.c_str(),
                         channels.c_str(), run.meanMs(), RowResult(camera, run).c_str());
        }
    }

    session.close();
    console.line("disconnected all cameras and released the controller");

    const fs::path sheetFile = fs::path(strOutDir) / CONTACT_SHEET_FILE;
    if (WritePng(console, sheetFile, DrawContactSheet(tiles, static_cast<int>(cameras.size())))) {
        ++nFiles;
    } else {
        bAllOk = false;
    }
    console.line("pictures: %d PNG files in %s, contact sheet %s", nFiles, strOutDir.c_str(),
                 sheetFile.string().c_str());
    if (!bAllOk) {
        console.error("the demo did not complete: see the lines above");
        return EXIT_RUNTIME;
    }
    return EXIT_OK;
}
