// SPDX-License-Identifier: Apache-2.0
#include "commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_features.h"
#include "console.h"
#include "fake_gv_camera.h"
#include "images.h"
#include "results.h"
#include "stop_signals.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t SLOT_COUNT = 9;  // the controller's slots 0 to 8
constexpr int DEMO_FRAMES = 3;     // frames the demo grabs per camera and image kind
constexpr int COLOUR_CHANNELS = 3;
constexpr uint32_t BITS_PER_BYTE = 8;  // frames of more significant bits than this came at the native depth
constexpr int IMAGE_KIND_COUNT = 2;    // E_ImageKind: matrix and HALCON image
constexpr E_ImageKind IMAGE_KINDS[IMAGE_KIND_COUNT] = {E_ImageKind::MAT, E_ImageKind::HALCON};
// The registry names every type it knows, installed or not, and its type numbers are small: the command
// line's types are those below this number that have a name.
constexpr int32_t TYPE_NUMBER_LIMIT = 256;
// The demo tours, beside the cameras the discoverable types list, one simulated camera and Aravis's fake
// GigE Vision camera, which is a GenICam camera: these two types it names itself.
constexpr int32_t DEMO_SIM_TYPE = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;
constexpr int32_t DEMO_GENICAM_TYPE = CtrlFrameGrabber::CAMERA_TYPE_GENICAM;
const char* const DEMO_SIM_SERIAL = "SIM-0001";
const char* const DEMO_GV_SERIAL = "GV-DEMO-0001";
const char* const CONTACT_SHEET_FILE = "contact_sheet.png";
// A camera type's module comes in the package of this name followed by the type's (orvane-camera-mvs).
const char* const MODULE_PACKAGE_PREFIX = "orvane-camera-";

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

std::string RaisedText(const std::exception& e) {
    return std::string("the library raised an exception: ") + e.what();
}

// Connects one camera; answers the failure, empty on success. A failed connect leaves the slot empty.
std::string ConnectSlot(CtrlFrameGrabber& grabber, int32_t nSlot, int32_t nType, const std::string& strSN) {
    std::string serial = strSN;
    std::string failure;
    int32_t nCode = OrvaneResult::OK;
    try {
        nCode = grabber.connectCam(nSlot, serial, nType);
        if (nCode == OrvaneResult::OK) {
            return "";
        }
        failure = DescribeResult(nCode);
        if (nCode == OrvaneResult::TYPE_NOT_INSTALLED) {
            failure += ": " + NotInstalledText(nType);
        }
    } catch (const std::exception& e) {
        failure = RaisedText(e);
    }
    // An occupied slot holds someone else's camera: only a slot this call filled is emptied.
    if (nCode != OrvaneResult::SLOT_UNAVAILABLE) {
        DisconnectQuietly(grabber, nSlot);
    }
    return failure;
}

void ReportConnectFailure(Console& console, int32_t nSlot, int32_t nType, const std::string& strSN,
                          const std::string& strFailure) {
    console.error("connecting %s camera \"%s\" into slot %d failed: %s", TypeName(nType), strSN.c_str(),
                  nSlot, strFailure.c_str());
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

// Applies the settings in order, the kind of each from the camera's feature list; answers the failure,
// empty on success.
std::string ApplySettings(CtrlFrameGrabber& grabber, int32_t nSlot,
                          const std::vector<FeatureSetting>& settings) {
    if (settings.empty()) {
        return "";
    }
    std::vector<OrvaneFeatureInfo> features;
    const int32_t nListed = grabber.listFeatures(nSlot, features);
    if (nListed != OrvaneResult::OK) {
        return "listing the camera's features for --set failed: " + DescribeResult(nListed);
    }
    for (const FeatureSetting& setting : settings) {
        std::string readBack;
        const std::string failure = ApplySetting(grabber, nSlot, features, setting, &readBack);
        if (!failure.empty()) {
            return "--set " + setting.m_strName + ": " + failure;
        }
    }
    return "";
}

// Sets the trigger, then the settings (so that they may override it), and starts acquisition; answers the
// failure, empty on success.
std::string StartSlot(CtrlFrameGrabber& grabber, int32_t nSlot, E_Trigger eTrigger,
                      const std::vector<FeatureSetting>& settings = {}) {
    try {
        ConfigureTrigger(grabber, nSlot, eTrigger);
        const std::string settingFailure = ApplySettings(grabber, nSlot, settings);
        if (!settingFailure.empty()) {
            return settingFailure;
        }
        const int32_t nCode = grabber.startGrabbing(nSlot);
        return nCode == OrvaneResult::OK ? "" : DescribeResult(nCode);
    } catch (const std::exception& e) {
        return RaisedText(e);
    }
}

const char* ImageKindName(E_ImageKind eKind) { return eKind == E_ImageKind::MAT ? "mat" : "halcon"; }

struct FrameOutcome {
    cv::Mat m_matImage;                  // grey or three channels; empty when the camera delivered none
    OrvaneFrameInfo m_info;              // the frame's information, all 0 where the camera type has none
    double m_dMs = 0.0;                  // from the trigger (or the request) until the image was there
    int32_t m_nCode = OrvaneResult::OK;  // the library's answer to the request
    bool m_bLibraryCode = true;          // false for a failure of the tool's own (an exception, a file)
    std::string m_strFailure;            // empty on success
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One frame with its information, waiting up to the time-out. A software-triggered camera takes grabOne,
// which fires the trigger and never hands back a frame made before it; the others take the next frame.
FrameOutcome GrabFrame(CtrlFrameGrabber& grabber, int32_t nSlot, E_Trigger eTrigger, E_ImageKind eKind,
                       int32_t nTimeoutMs) {
    FrameOutcome outcome;
    const Clock::time_point start = Clock::now();
    try {
        HalconCpp::HObject object;
        int32_t& nCode = outcome.m_nCode;
        if (eTrigger == E_Trigger::SOFTWARE) {
            nCode = eKind == E_ImageKind::MAT
                        ? grabber.grabOne(nSlot, outcome.m_matImage, outcome.m_info, nTimeoutMs)
                        : grabber.grabOne(nSlot, object, outcome.m_info, nTimeoutMs);
        } else {
            nCode = eKind == E_ImageKind::MAT
                        ? grabber.getOneImage(nSlot, outcome.m_matImage, outcome.m_info, nTimeoutMs)
                        : grabber.getOneImage(nSlot, object, outcome.m_info, nTimeoutMs);
        }
        if (nCode != OrvaneResult::OK) {
            outcome.m_strFailure = "image request: " + DescribeResult(nCode);
        }
        outcome.m_dMs = MsSince(start);
        if (outcome.m_strFailure.empty() && eKind == E_ImageKind::HALCON) {
            try {
                outcome.m_matImage = HObjectToMat(object);
            } catch (const std::exception& e) {
                outcome.m_bLibraryCode = false;
                outcome.m_strFailure = std::string("reading the HALCON image failed: ") + e.what();
            }
        }
    } catch (const std::exception& e) {
        outcome.m_dMs = MsSince(start);
        outcome.m_bLibraryCode = false;
        outcome.m_strFailure = RaisedText(e);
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

constexpr const char* RECORDING_SIDECAR = "frames.jsonl";  // the replay camera reads it beside the frames
constexpr int RECORDED_NAME_DIGITS = 6;                    // 000001.png: name order is frame order

// A recorded frame's line of the sidecar: what the replay camera hands out with it.
std::string RecordedFrameJson(const std::string& strFile, const OrvaneFrameInfo& info, bool bRedFirst) {
    Json frame{{"file", strFile},
               {"frame_id", info.m_nFrameId},
               {"device_timestamp", info.m_nDeviceTimestamp},
               {"host_timestamp_ns", info.m_nHostTimestampNs},
               {"pixel_format", info.m_nPixelFormat},
               {"lost_frames", info.m_nLostFrames}};
    if (bRedFirst) {
        frame["channel_order"] = "rgb";
    }
    return JsonText(frame);
}

std::string FrameFileName(const GrabOptions& options, int nIndex) {
    if (options.m_bRecord) {
        const std::string number = std::to_string(nIndex + 1);
        return std::string(
                   static_cast<size_t>(std::max(0, RECORDED_NAME_DIGITS - static_cast<int>(number.size()))),
                   '0') +
               number + ".png";
    }
    return "slot" + std::to_string(options.m_nSlot) + "_" + TypeName(options.m_nType) + "_" +
           FileSafe(options.m_strSN) + "_" + ImageKindName(options.m_eImage) + "_" + std::to_string(nIndex) +
           ".png";
}

// What a picture of the image shows: an RGB-order matrix is reordered so files and tiles show true colours.
cv::Mat ForDisplay(E_ImageKind eKind, const OrvaneFrameInfo& info, const cv::Mat& image) {
    if (!IsRgbOrder(eKind, info, image)) {
        return image;
    }
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

std::string ChannelText(E_ImageKind eKind, const OrvaneFrameInfo& info, const cv::Mat& image) {
    std::string text = std::to_string(image.channels()) + (image.channels() == 1 ? " channel" : " channels");
    if (IsRgbOrder(eKind, info, image)) {
        text += ", RGB order";
    }
    // Only frames delivered deeper than a byte say so: every other line stays as it was.
    if (info.m_nSignificantBits > BITS_PER_BYTE) {
        text += ", " + std::to_string(info.m_nSignificantBits) + " bits";
    }
    return text;
}

// The frame's channel order as the JSON lines and the recording's sidecar name it.
const char* ChannelOrderName(uint32_t nOrder) {
    switch (nOrder) {
        case OrvaneChannelOrder::BLUE_FIRST:
            return "bgr";
        case OrvaneChannelOrder::RED_FIRST:
            return "rgb";
        default:
            return "mono";
    }
}

std::string SizeText(const cv::Mat& image) {
    return std::to_string(image.cols) + "x" + std::to_string(image.rows);
}

// Writes the image as it is, whole or not at all; a failure is reported on stderr and answered as "writing
// <file> failed: <reason>", empty on success.
std::string WritePng(Console& console, const fs::path& file, const cv::Mat& image) {
    const std::string reason = WritePngFile(file.string(), image);
    if (reason.empty()) {
        return reason;
    }
    console.error("writing %s failed: %s", file.string().c_str(), reason.c_str());
    return "writing " + file.string() + " failed: " + reason;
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

// Frames grabbed from one slot in one image kind, as the grab summary and the demo table give them. The
// first request carries the camera's warm-up (first acquisition, buffers, the stream settling), so it
// is kept apart from the figures of the requests after it.
struct GrabRun {
    int m_nFrames = 0;    // requests answered with success
    int m_nFailures = 0;  // requests, conversions or files that failed
    int m_nNoImage = 0;   // successful requests of a simulated camera, which carry no pixels
    double m_dFirstMs = 0.0;
    double m_dRestTotalMs = 0.0;  // the requests after the first
    double m_dRestWorstMs = 0.0;
    int m_nRestImages = 0;     // frames with pixels after the first request
    cv::Mat m_matFirst;        // the first image, for the contact sheet
    bool m_bFirstRgb = false;  // the first image came red first
    std::string m_strFirstFailure;
    int m_nFiles = 0;
    uint64_t m_nLostFrames = 0;        // as the last frame delivered counted them
    int m_nAsked = 0;                  // frames the grab was to take
    bool m_bInterrupted = false;       // a stop signal ended it before the last of them
    bool m_bRecordingStopped = false;  // a recorded frame could not be written: none is recorded after it

    int requests() const { return m_nFrames + m_nFailures; }
    double restMeanMs() const { return requests() > 1 ? m_dRestTotalMs / (requests() - 1) : 0.0; }

    void time(int nIndex, double dMs) {
        if (nIndex == 0) {
            m_dFirstMs = dMs;
        } else {
            m_dRestTotalMs += dMs;
            m_dRestWorstMs = std::max(m_dRestWorstMs, dMs);
        }
    }
    void fail(const std::string& strFailure) {
        ++m_nFailures;
        if (m_strFirstFailure.empty()) {
            m_strFirstFailure = strFailure;
        }
    }
};

// ", id 17, device time 123456789, lost 0": where the frame came from, for the frame's line.
std::string InfoText(const OrvaneFrameInfo& info) {
    return ", id " + std::to_string(info.m_nFrameId) + ", device time " +
           std::to_string(info.m_nDeviceTimestamp) + ", lost " + std::to_string(info.m_nLostFrames);
}

// One frame as one JSON object on one line: the camera, the request's answer and the frame's information.
std::string FrameJson(const GrabOptions& options, int nIndex, const FrameOutcome& outcome,
                      const std::string& strFile) {
    Json frame{{"slot", options.m_nSlot},   {"type", TypeName(options.m_nType)},
               {"serial", options.m_strSN}, {"image", ImageKindName(options.m_eImage)},
               {"frame", nIndex},           {"ms", std::round(outcome.m_dMs * 1000.0) / 1000.0}};
    if (outcome.m_bLibraryCode) {
        frame["result"] = outcome.m_nCode;
        const char* name = ResultName(outcome.m_nCode);
        frame["result_name"] = name != nullptr ? Json(name) : Json(nullptr);
    } else {
        frame["result"] = nullptr;
        frame["result_name"] = nullptr;
    }
    if (!outcome.m_strFailure.empty()) {
        frame["error"] = outcome.m_strFailure;
        return JsonText(frame);
    }
    const OrvaneFrameInfo& info = outcome.m_info;
    frame["width"] = outcome.m_matImage.cols;
    frame["height"] = outcome.m_matImage.rows;
    frame["channels"] = outcome.m_matImage.empty() ? 0 : outcome.m_matImage.channels();
    frame["frame_id"] = info.m_nFrameId;
    frame["device_timestamp"] = info.m_nDeviceTimestamp;
    frame["host_timestamp_ns"] = info.m_nHostTimestampNs;
    frame["lost_frames"] = info.m_nLostFrames;
    frame["pixel_format"] = info.m_nPixelFormat;
    // The matrix's order; a HALCON image's planes are always red, green, blue.
    frame["channel_order"] = ChannelOrderName(info.m_nChannelOrder);
    frame["significant_bits"] = info.m_nSignificantBits;
    if (!strFile.empty()) {
        frame["file"] = strFile;
    }
    return JsonText(frame);
}

// Adds the frame's line to the recording's sidecar, whole or not at all; a failure is reported on stderr and
// answered as WritePng answers it.
std::string AppendRecordedFrame(Console& console, const GrabOptions& options, int nIndex,
                                const FrameOutcome& outcome) {
    const fs::path sidecar = fs::path(options.m_strOutDir) / RECORDING_SIDECAR;
    const std::string reason =
        AppendToFile(sidecar.string(),
                     RecordedFrameJson(FrameFileName(options, nIndex), outcome.m_info,
                                       IsRgbOrder(options.m_eImage, outcome.m_info, outcome.m_matImage)) +
                         "\n");
    if (reason.empty()) {
        return reason;
    }
    console.error("writing %s failed: %s", sidecar.string().c_str(), reason.c_str());
    return "writing " + sidecar.string() + " failed: " + reason;
}

// Grabs the options' frames, printing a line for each ("<prefix>frame i: ...", or one JSON object), writing
// PNGs when an out folder is given.
GrabRun GrabFrames(Console& console, CtrlFrameGrabber& grabber, const GrabOptions& options) {
    GrabRun run;
    const char* prefix = options.m_strPrefix.c_str();
    OrvaneCameraTypeInfo type;
    const bool bDeliversPixels = !TypeInfo(options.m_nType, &type) || type.m_bDeliversPixels;
    const std::string noImage =
        std::string("no image (") + TypeName(options.m_nType) + " cameras deliver no pixels)";
    run.m_nAsked = options.m_nCount;
    for (int i = 0; i < options.m_nCount; ++i) {
        // Between frames: the request under way ends first, within its time-out.
        if (StopSignals::requested()) {
            run.m_bInterrupted = true;
            break;
        }
        FrameOutcome outcome =
            GrabFrame(grabber, options.m_nSlot, options.m_eTrigger, options.m_eImage, options.m_nTimeoutMs);
        run.time(i, outcome.m_dMs);
        if (outcome.m_strFailure.empty() && outcome.m_matImage.empty() && bDeliversPixels) {
            outcome.m_bLibraryCode = false;
            outcome.m_strFailure = "the camera answered success but delivered no image";
        }
        std::string file;
        if (outcome.m_strFailure.empty() && !outcome.m_matImage.empty()) {
            const cv::Mat display = ForDisplay(options.m_eImage, outcome.m_info, outcome.m_matImage);
            if (run.m_matFirst.empty()) {
                run.m_matFirst = display;
                run.m_bFirstRgb = IsRgbOrder(options.m_eImage, outcome.m_info, outcome.m_matImage);
            }
            if (!options.m_strOutDir.empty()) {
                file = (fs::path(options.m_strOutDir) / FrameFileName(options, i)).string();
                std::string failure = WritePng(console, file, display);
                if (failure.empty() && options.m_bRecord) {
                    failure = AppendRecordedFrame(console, options, i, outcome);
                    if (!failure.empty()) {
                        std::error_code ignored;
                        fs::remove(file, ignored);  // a recorded file without its line would replay wrongly
                    }
                }
                if (failure.empty()) {
                    ++run.m_nFiles;
                } else {
                    outcome.m_bLibraryCode = false;
                    outcome.m_strFailure = failure;
                    file.clear();
                    // Frames after one that could not be kept would leave a gap the recording cannot tell.
                    run.m_bRecordingStopped = options.m_bRecord;
                }
            }
        }
        if (options.m_bJson) {
            console.line("%s", FrameJson(options, i, outcome, file).c_str());
        }
        if (!outcome.m_strFailure.empty()) {
            run.fail(outcome.m_strFailure);
            if (!options.m_bJson) {
                console.line("%sframe %d: failed after %.1f ms: %s", prefix, i, outcome.m_dMs,
                             outcome.m_strFailure.c_str());
            }
            if (run.m_bRecordingStopped) {
                break;
            }
            continue;
        }
        ++run.m_nFrames;
        run.m_nLostFrames = outcome.m_info.m_nLostFrames;
        if (outcome.m_matImage.empty()) {
            ++run.m_nNoImage;
            if (!options.m_bJson) {
                console.line("%sframe %d: %s, %.1f ms", prefix, i, noImage.c_str(), outcome.m_dMs);
            }
            continue;
        }
        run.m_nRestImages += i > 0 ? 1 : 0;
        if (!options.m_bJson) {
            const std::string written = file.empty() ? "" : ", " + file;
            console.line("%sframe %d: %s, %s%s, %.1f ms%s", prefix, i, SizeText(outcome.m_matImage).c_str(),
                         ChannelText(options.m_eImage, outcome.m_info, outcome.m_matImage).c_str(),
                         InfoText(outcome.m_info).c_str(), outcome.m_dMs, written.c_str());
        }
    }
    return run;
}

// "3 frames, 0 failures, first 41.0 ms, then mean 2.1 ms, worst 2.4 ms, 476.2 frames/s". The rate counts
// frames that carried pixels: a simulated camera answers at once with none.
std::string SummaryText(const GrabRun& run) {
    char text[256];
    const std::string noImage =
        run.m_nNoImage > 0 ? " (" + std::to_string(run.m_nNoImage) + " without image)" : "";
    int nLength = std::snprintf(text, sizeof text, "%d frames%s, %d failures, first %.1f ms", run.m_nFrames,
                                noImage.c_str(), run.m_nFailures, run.m_dFirstMs);
    if (run.requests() > 1 && nLength > 0 && static_cast<size_t>(nLength) < sizeof text) {
        const double dSeconds = run.m_dRestTotalMs / 1000.0;
        std::snprintf(text + nLength, sizeof text - static_cast<size_t>(nLength),
                      ", then mean %.1f ms, worst %.1f ms, %.1f frames/s", run.restMeanMs(),
                      run.m_dRestWorstMs,
                      run.m_nRestImages > 0 && dSeconds > 0.0 ? run.m_nRestImages / dSeconds : 0.0);
    }
    std::string summary = text;
    if (run.m_nLostFrames > 0) {
        summary += ", " + std::to_string(run.m_nLostFrames) + " frames lost by the camera";
    }
    if (run.m_bInterrupted) {
        summary += ", interrupted after " + std::to_string(run.requests()) + " of " +
                   std::to_string(run.m_nAsked) + " frames";
    }
    if (run.m_bRecordingStopped) {
        summary += ", recording stopped after " + std::to_string(run.requests()) + " of " +
                   std::to_string(run.m_nAsked) + " frames";
    }
    return summary;
}

std::string JoinedTypeNames(const std::vector<int32_t>& types) {
    std::string names;
    for (const int32_t nType : types) {
        names += (names.empty() ? "" : ", ") + std::string(TypeName(nType));
    }
    return names;
}

// ---------------------------------------------------------------------------------------------------
// grab: one thread per camera, each in its own slot

// A line of the tool on stdout, or on stderr when stdout carries JSON alone.
void Say(Console& console, bool bToStderr, const std::string& text) {
    if (bToStderr) {
        console.note("%s", text.c_str());
    } else {
        console.line("%s", text.c_str());
    }
}

struct CameraGrab {
    GrabOptions m_options;
    bool m_bStarted = false;  // connected and acquiring
    GrabRun m_run;
};

// One camera's whole grab, as its own thread runs it: connect, start, frames, disconnect.
void RunCameraGrab(Console& console, CtrlFrameGrabber& grabber, CameraGrab& grab) {
    const GrabOptions& options = grab.m_options;
    if (StopSignals::requested()) {
        return;
    }
    const std::string connectFailure =
        ConnectSlot(grabber, options.m_nSlot, options.m_nType, options.m_strSN);
    if (!connectFailure.empty()) {
        ReportConnectFailure(console, options.m_nSlot, options.m_nType, options.m_strSN, connectFailure);
        return;
    }
    Say(console, options.m_bJson,
        std::string("connected ") + TypeName(options.m_nType) + " camera " + options.m_strSN + " in slot " +
            std::to_string(options.m_nSlot));
    std::string startFailure;
    if (options.m_bNativeDepth) {
        const int32_t nCode = grabber.setFrameDelivery(options.m_nSlot, OrvaneDelivery::NATIVE_DEPTH);
        if (nCode != OrvaneResult::OK) {
            startFailure = "asking for the native depth: " + DescribeResult(nCode);
        }
    }
    if (startFailure.empty()) {
        startFailure = StartSlot(grabber, options.m_nSlot, options.m_eTrigger, options.m_settings);
    }
    if (startFailure.empty()) {
        grab.m_bStarted = true;
        grab.m_run = GrabFrames(console, grabber, options);
    } else {
        console.error("starting acquisition in slot %d failed: %s", options.m_nSlot, startFailure.c_str());
    }
    DisconnectQuietly(grabber, options.m_nSlot);
    Say(console, options.m_bJson, "disconnected slot " + std::to_string(options.m_nSlot));
}

void GrabAll(Console& console, CtrlFrameGrabber& grabber, std::vector<CameraGrab>& grabs) {
    std::vector<std::thread> threads;
    for (CameraGrab& grab : grabs) {
        threads.emplace_back([&console, &grabber, &grab] {
            try {
                RunCameraGrab(console, grabber, grab);
            } catch (const std::exception& e) {
                console.error("slot %d: %s", grab.m_options.m_nSlot, e.what());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// The summary of each camera that started, in slot order; true when every camera grabbed every frame.
bool ReportGrabs(Console& console, const std::vector<CameraGrab>& grabs) {
    bool bAllOk = true;
    bool bLine0Failed = false;
    for (const CameraGrab& grab : grabs) {
        const char* prefix = grab.m_options.m_strPrefix.c_str();
        if (!grab.m_bStarted) {
            bAllOk = false;
            continue;
        }
        Say(console, grab.m_options.m_bJson, std::string(prefix) + "summary: " + SummaryText(grab.m_run));
        if (grab.m_run.m_nFailures > 0) {
            bAllOk = false;
            bLine0Failed = bLine0Failed || grab.m_options.m_eTrigger == E_Trigger::LINE0;
        }
    }
    if (bLine0Failed) {
        Say(console, !grabs.empty() && grabs.front().m_options.m_bJson,
            "note: with --trigger line0 a frame comes only when hardware line 0 fires");
    }
    for (const CameraGrab& grab : grabs) {
        if (grab.m_bStarted && grab.m_run.m_nFailures > 0) {
            console.error("%s%d of %d frames failed; first: %s", grab.m_options.m_strPrefix.c_str(),
                          grab.m_run.m_nFailures, grab.m_run.requests(),
                          grab.m_run.m_strFirstFailure.c_str());
        }
    }
    return bAllOk;
}

// ---------------------------------------------------------------------------------------------------
// demo

std::vector<std::string> ListSerials(Console& console, int32_t nType) {
    std::vector<std::string> serials;
    CtrlFrameGrabber::enumDevicesSN(serials, static_cast<CtrlFrameGrabber::E_CameraType>(nType));
    console.line("%s: %zu camera%s", TypeName(nType), serials.size(), serials.size() == 1 ? "" : "s");
    for (const std::string& serial : serials) {
        console.line("  %s", serial.empty() ? "(no serial)" : serial.c_str());
    }
    return serials;
}

struct DemoCamera {
    int32_t m_nSlot = 0;
    int32_t m_nType = NO_CAMERA_TYPE;
    std::string m_strSN;
    bool m_bConnected = false;
    bool m_bStarted = false;
    bool m_bOptional = false;            // the GenICam peer: its trouble is told, the demo goes on
    GrabRun m_arRuns[IMAGE_KIND_COUNT];  // indexed by E_ImageKind
};

// The GenICam step's one line, when it cannot go on: "genicam: skipped: <why>".
void SkipGenICam(Console& console, const std::string& strWhy) {
    console.line("%s: skipped: %s", TypeName(DEMO_GENICAM_TYPE), strWhy.c_str());
}

// Starts Aravis's fake camera on loopback when the library drives GenICam cameras, the fake camera is
// installed and the demo's network can be kept to loopback; otherwise says why. Runs first, before any
// thread, as it may move the process into a network namespace of its own.
bool StartGenICamPeer(Console& console, FakeGvCamera& peer) {
    if (!IsInstalled(DEMO_GENICAM_TYPE)) {
        SkipGenICam(console, NotInstalledText(DEMO_GENICAM_TYPE));
        return false;
    }
    if (!FakeGvCamera::isInstalled()) {
        SkipGenICam(console,
                    std::string(FakeGvCamera::PROGRAM) + " is not on PATH (Debian package aravis-tools)");
        return false;
    }
    bool bEntered = false;
    std::string why;
    if (!KeepNetworkOnLoopback(&bEntered, &why) || !peer.start(DEMO_GV_SERIAL, &why)) {
        SkipGenICam(console, why);
        return false;
    }
    console.line("%s: %s listens on 127.0.0.1 as %s%s", TypeName(DEMO_GENICAM_TYPE), FakeGvCamera::PROGRAM,
                 DEMO_GV_SERIAL, bEntered ? ", in a network namespace of the demo's own" : "");
    return true;
}

// The cameras each discoverable type lists (both SDKs' on the default bench; GenICam discovery is left to
// the demo's own peer), the simulated camera and, when it runs, the GenICam peer, in slot order. False when
// the listing failed.
bool ChooseDemoCameras(Console& console, bool bGenICamPeer, std::vector<DemoCamera>* pCameras, bool* pAllOk) {
    std::vector<DemoCamera>& cameras = *pCameras;
    try {
        for (const int32_t nType : DiscoverableTypes()) {
            if (nType == DEMO_GENICAM_TYPE) {
                continue;
            }
            for (const std::string& serial : ListSerials(console, nType)) {
                DemoCamera camera;
                camera.m_nType = nType;
                camera.m_strSN = serial;
                cameras.push_back(camera);
            }
        }
    } catch (const std::exception& e) {
        console.error("listing cameras failed: %s", RaisedText(e).c_str());
        return false;
    }
    if (cameras.empty()) {
        console.error("neither SDK lists a camera: the tour goes on with the simulated camera alone");
        *pAllOk = false;
    }
    const size_t nKept = SLOT_COUNT - 1 - (bGenICamPeer ? 1 : 0);  // slots for the simulated and GenICam
    if (cameras.size() > nKept) {
        console.error(
            "%zu cameras listed, but the controller has %d slots and %d are kept for the simulated "
            "and GenICam cameras",
            cameras.size(), SLOT_COUNT, SLOT_COUNT - static_cast<int>(nKept));
        cameras.resize(nKept);
        *pAllOk = false;
    }
    DemoCamera simulated;
    simulated.m_nType = DEMO_SIM_TYPE;
    simulated.m_strSN = DEMO_SIM_SERIAL;
    cameras.push_back(simulated);
    if (bGenICamPeer) {
        DemoCamera genicam;
        genicam.m_nType = DEMO_GENICAM_TYPE;
        genicam.m_strSN = DEMO_GV_SERIAL;
        genicam.m_bOptional = true;
        cameras.push_back(genicam);
    }
    for (size_t i = 0; i < cameras.size(); ++i) {
        cameras[i].m_nSlot = static_cast<int32_t>(i);
    }
    return true;
}

// Connects every camera; the GenICam peer leaves the tour when it does not connect.
void ConnectDemoCameras(Console& console, CtrlFrameGrabber& grabber, std::vector<DemoCamera>& cameras) {
    for (DemoCamera& camera : cameras) {
        const std::string failure = ConnectSlot(grabber, camera.m_nSlot, camera.m_nType, camera.m_strSN);
        camera.m_bConnected = failure.empty();
        if (camera.m_bConnected) {
            console.line("connected %s camera %s in slot %d", TypeName(camera.m_nType),
                         camera.m_strSN.c_str(), camera.m_nSlot);
        } else if (camera.m_bOptional) {
            SkipGenICam(console, "the fake camera " + camera.m_strSN + " did not connect: " + failure);
        } else {
            ReportConnectFailure(console, camera.m_nSlot, camera.m_nType, camera.m_strSN, failure);
        }
    }
    cameras.erase(
        std::remove_if(cameras.begin(), cameras.end(),
                       [](const DemoCamera& camera) { return camera.m_bOptional && !camera.m_bConnected; }),
        cameras.end());
}

// Grabs a few software-triggered frames of each camera in both image kinds; false when a camera that is
// not optional failed.
bool GrabDemoFrames(Console& console, CtrlFrameGrabber& grabber, std::vector<DemoCamera>& cameras,
                    const std::string& strOutDir) {
    bool bAllOk = true;
    for (DemoCamera& camera : cameras) {
        if (StopSignals::requested()) {
            break;
        }
        std::string startFailure = "not connected";
        if (camera.m_bConnected) {
            startFailure = StartSlot(grabber, camera.m_nSlot, E_Trigger::SOFTWARE);
            camera.m_bStarted = startFailure.empty();
        }
        if (!camera.m_bStarted) {
            if (camera.m_bOptional) {
                SkipGenICam(console, "the fake camera did not start: " + startFailure);
            } else if (camera.m_bConnected) {
                console.error("starting acquisition in slot %d failed: %s", camera.m_nSlot,
                              startFailure.c_str());
            }
            bAllOk = bAllOk && camera.m_bOptional;
            continue;
        }
        for (const E_ImageKind eKind : IMAGE_KINDS) {
            GrabOptions options;
            options.m_nType = camera.m_nType;
            options.m_strSN = camera.m_strSN;
            options.m_nSlot = camera.m_nSlot;
            options.m_nCount = DEMO_FRAMES;
            options.m_eImage = eKind;
            options.m_strOutDir = strOutDir;
            options.m_strPrefix = "slot " + std::to_string(camera.m_nSlot) + " " + ImageKindName(eKind) + " ";
            GrabRun& run = camera.m_arRuns[static_cast<int>(eKind)];
            run = GrabFrames(console, grabber, options);
            if (run.m_nFailures > 0 && camera.m_bOptional) {
                console.line("%s: no %s frame from the fake camera: %s", TypeName(DEMO_GENICAM_TYPE),
                             ImageKindName(eKind), run.m_strFirstFailure.c_str());
            }
            bAllOk = bAllOk && (run.m_nFailures == 0 || camera.m_bOptional);
        }
    }
    return bAllOk;
}

std::string RowResult(const DemoCamera& camera, const GrabRun& run) {
    if (!camera.m_bConnected) {
        return "connect failed";
    }
    if (!camera.m_bStarted) {
        return "start failed";
    }
    if (run.m_nFailures > 0) {
        return std::to_string(run.m_nFailures) + "/" + std::to_string(run.requests()) +
               " failed: " + run.m_strFirstFailure;
    }
    return run.m_nNoImage > 0 ? "ok, no image" : "ok";
}

// One row per camera and image kind; answers the number of frame files written.
int PrintDemoTable(Console& console, const std::vector<DemoCamera>& cameras) {
    int nFiles = 0;
    console.line("%-4s  %-7s  %-20s  %-6s  %-9s  %2s  %8s  %8s  %s", "slot", "type", "serial", "image",
                 "size", "ch", "first ms", "ms/frame", "result");
    for (const DemoCamera& camera : cameras) {
        for (const E_ImageKind eKind : IMAGE_KINDS) {
            const GrabRun& run = camera.m_arRuns[static_cast<int>(eKind)];
            nFiles += run.m_nFiles;
            const std::string size = run.m_matFirst.empty() ? "-" : SizeText(run.m_matFirst);
            const std::string channels =
                run.m_matFirst.empty() ? "-" : std::to_string(run.m_matFirst.channels());
            console.line("%-4d  %-7s  %-20s  %-6s  %-9s  %2s  %8.1f  %8.1f  %s", camera.m_nSlot,
                         TypeName(camera.m_nType), camera.m_strSN.c_str(), ImageKindName(eKind), size.c_str(),
                         channels.c_str(), run.m_dFirstMs, run.restMeanMs(), RowResult(camera, run).c_str());
        }
    }
    return nFiles;
}

SheetTile MakeTile(const DemoCamera& camera, E_ImageKind eKind) {
    const GrabRun& run = camera.m_arRuns[static_cast<int>(eKind)];
    SheetTile tile;
    tile.m_matImage = run.m_matFirst;
    tile.m_strTitle =
        "slot " + std::to_string(camera.m_nSlot) + "  " + TypeName(camera.m_nType) + "  " + camera.m_strSN;
    tile.m_strDetail = ImageKindName(eKind);
    if (run.m_matFirst.empty()) {
        tile.m_strDetail += camera.m_bStarted && run.m_nFailures == 0 ? "  no image" : "  failed";
    } else {
        tile.m_strDetail +=
            "  " + SizeText(run.m_matFirst) + "  " + std::to_string(run.m_matFirst.channels()) + " ch";
        if (run.m_bFirstRgb) {
            tile.m_strDetail += "  RGB order";
        }
    }
    return tile;
}

// Matrices above HALCON images, one column per camera.
bool WriteContactSheet(Console& console, const std::vector<DemoCamera>& cameras, const fs::path& file) {
    std::vector<SheetTile> tiles;
    for (const E_ImageKind eKind : IMAGE_KINDS) {
        for (const DemoCamera& camera : cameras) {
            tiles.push_back(MakeTile(camera, eKind));
        }
    }
    return WritePng(console, file, DrawContactSheet(tiles, static_cast<int>(cameras.size()))).empty();
}

}  // namespace

bool TypeInfo(int32_t nType, OrvaneCameraTypeInfo* pInfo) {
    return CtrlFrameGrabber::cameraTypeInfo(nType, *pInfo) == OrvaneResult::OK;
}

bool IsRgbOrder(E_ImageKind eKind, const OrvaneFrameInfo& info, const cv::Mat& image) {
    return eKind == E_ImageKind::MAT && image.channels() == COLOUR_CHANNELS &&
           info.m_nChannelOrder == OrvaneChannelOrder::RED_FIRST;
}

std::vector<int32_t> NamedCameraTypes() {
    std::vector<int32_t> types;
    for (int32_t nType = 0; nType < TYPE_NUMBER_LIMIT; ++nType) {
        if (CtrlFrameGrabber::cameraTypeName(nType) != nullptr) {
            types.push_back(nType);
        }
    }
    return types;
}

const char* TypeName(int32_t nType) {
    const char* name = CtrlFrameGrabber::cameraTypeName(nType);
    return name != nullptr ? name : "unknown";
}

void DefaultLibraryLines(Console& console) {
    if (console.quiet()) {
        CtrlFrameGrabber::setLogSink([](int32_t, const char*) {});
    } else {
        CtrlFrameGrabber::setLogSink([&console](int32_t, const char* line) { console.libraryText(line); });
    }
}

std::vector<int32_t> DiscoverableTypes() {
    std::vector<int32_t> types;
    for (const int32_t nType : CtrlFrameGrabber::cameraTypes()) {
        OrvaneCameraTypeInfo info;
        if (TypeInfo(nType, &info) && info.m_bDiscoverable) {
            types.push_back(nType);
        }
    }
    return types;
}

bool IsInstalled(int32_t nType) {
    OrvaneCameraTypeInfo info;
    return TypeInfo(nType, &info);
}

std::string NotInstalledText(int32_t nType) {
    return std::string(TypeName(nType)) + " cameras are not installed: install " + MODULE_PACKAGE_PREFIX +
           TypeName(nType);
}

bool ParseCameraType(const std::string& strName, int32_t* pType) {
    for (const int32_t nType : NamedCameraTypes()) {
        if (strName == TypeName(nType)) {
            *pType = nType;
            return true;
        }
    }
    return false;
}

std::string VersionText() {
    return std::string("orvane-grab ") + ORVANE_GRAB_VERSION + ", library " + CtrlFrameGrabber::version() +
           " (camera types: " + JoinedTypeNames(CtrlFrameGrabber::cameraTypes()) + ")";
}

int ListCommand(Console& console, const std::vector<int32_t>& types, bool bJson) {
    int nExit = EXIT_OK;
    console.note("library %s", CtrlFrameGrabber::version());
    for (const int32_t nType : types) {
        if (StopSignals::requested()) {
            break;
        }
        std::vector<std::string> serials;
        int32_t nListed = OrvaneResult::OK;
        try {
            nListed =
                CtrlFrameGrabber::enumDevicesSN(serials, static_cast<CtrlFrameGrabber::E_CameraType>(nType));
        } catch (const std::exception& e) {
            console.error("listing %s cameras failed: %s", TypeName(nType), RaisedText(e).c_str());
            nExit = EXIT_RUNTIME;
            continue;
        }
        // A type that cannot list (its module or SDK library missing) is a failure, not "0 cameras"; the
        // library's line says what did not load.
        if (nListed != OrvaneResult::OK) {
            const std::string advice =
                nListed == OrvaneResult::TYPE_NOT_INSTALLED ? ": " + NotInstalledText(nType) : "";
            console.error("listing %s cameras failed: %s%s", TypeName(nType), DescribeResult(nListed).c_str(),
                          advice.c_str());
            nExit = EXIT_RUNTIME;
            continue;
        }
        // "TYPE:SN", as grab's --sn takes it, or that and its parts as JSON.
        size_t nWithoutSerial = 0;
        for (size_t i = 0; i < serials.size(); ++i) {
            const std::string& serial = serials[i];
            const std::string camera = std::string(TypeName(nType)) + ":" + serial;
            if (serial.empty()) {
                ++nWithoutSerial;
            } else if (bJson) {
                const Json object{
                    {"type", TypeName(nType)}, {"serial", serial}, {"camera", camera}, {"index", i}};
                console.line("%s", JsonText(object).c_str());
            } else {
                console.line("%s", camera.c_str());
            }
        }
        const std::string without =
            nWithoutSerial > 0 ? ", " + std::to_string(nWithoutSerial) + " without serial, not listed" : "";
        console.note("%s: %zu camera%s%s", TypeName(nType), serials.size(), serials.size() == 1 ? "" : "s",
                     without.c_str());
    }
    return nExit;
}

int GrabCommand(Console& console, const std::vector<GrabOptions>& cameras) {
    for (const GrabOptions& options : cameras) {
        // A recording goes into a new or empty folder: a second one would mix its frames with the first's
        // when replayed, and the numbered files would overwrite whatever the folder holds.
        std::error_code error;
        if (options.m_bRecord && fs::exists(fs::path(options.m_strOutDir) / RECORDING_SIDECAR, error)) {
            console.error("%s already holds a recording (%s); record into a new folder",
                          options.m_strOutDir.c_str(), RECORDING_SIDECAR);
            return EXIT_RUNTIME;
        }
        if (options.m_bRecord && fs::is_directory(options.m_strOutDir, error) &&
            !fs::is_empty(options.m_strOutDir, error)) {
            console.error("%s is not empty; record into a new or empty folder", options.m_strOutDir.c_str());
            return EXIT_RUNTIME;
        }
        if (!options.m_strOutDir.empty() && !MakeOutDir(console, options.m_strOutDir)) {
            return EXIT_RUNTIME;
        }
    }
    std::vector<CameraGrab> grabs;
    for (const GrabOptions& options : cameras) {
        grabs.push_back(CameraGrab{options, false, GrabRun{}});
    }
    ControllerSession session;
    GrabAll(console, session.grabber(), grabs);
    const bool bAllOk = ReportGrabs(console, grabs);
    session.close();
    return bAllOk ? EXIT_OK : EXIT_RUNTIME;
}

int DemoCommand(Console& console, const std::string& strOutDir) {
    if (!MakeOutDir(console, strOutDir)) {
        return EXIT_RUNTIME;
    }
    // Declared before the session: the fake camera is stopped after its slot has been disconnected.
    FakeGvCamera genicamPeer;
    const bool bGenICamPeer = StartGenICamPeer(console, genicamPeer);

    ControllerSession session;
    bool bAllOk = true;
    std::vector<DemoCamera> cameras;
    if (!ChooseDemoCameras(console, bGenICamPeer, &cameras, &bAllOk)) {
        return EXIT_RUNTIME;
    }
    ConnectDemoCameras(console, session.grabber(), cameras);
    bAllOk = GrabDemoFrames(console, session.grabber(), cameras, strOutDir) && bAllOk;
    int nFiles = PrintDemoTable(console, cameras);
    session.close();
    genicamPeer.stop();
    console.line("disconnected all cameras and released the controller");

    const fs::path sheetFile = fs::path(strOutDir) / CONTACT_SHEET_FILE;
    if (WriteContactSheet(console, cameras, sheetFile)) {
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

// ---------------------------------------------------------------------------------------------------
// features, get, set: one camera in slot 0, connected for the command

namespace {

constexpr int32_t FEATURE_SLOT = 0;

// Connects the options' camera and lists its features; false after saying why.
bool OpenForFeatures(Console& console, CtrlFrameGrabber& grabber, const FeatureOptions& options,
                     std::vector<OrvaneFeatureInfo>* pFeatures) {
    const std::string failure = ConnectSlot(grabber, FEATURE_SLOT, options.m_nType, options.m_strSN);
    if (!failure.empty()) {
        ReportConnectFailure(console, FEATURE_SLOT, options.m_nType, options.m_strSN, failure);
        return false;
    }
    const int32_t nListed = grabber.listFeatures(FEATURE_SLOT, *pFeatures);
    if (nListed != OrvaneResult::OK) {
        console.error("listing the features of %s camera %s failed: %s", TypeName(options.m_nType),
                      options.m_strSN.c_str(), DescribeResult(nListed).c_str());
        return false;
    }
    return true;
}

// Runs one feature command on the camera.
int WithFeatures(
    Console& console, const FeatureOptions& options,
    const std::function<int(CtrlFrameGrabber&, const std::vector<OrvaneFeatureInfo>&)>& command) {
    ControllerSession session;
    std::vector<OrvaneFeatureInfo> features;
    int nExit = EXIT_RUNTIME;
    try {
        if (OpenForFeatures(console, session.grabber(), options, &features)) {
            nExit = command(session.grabber(), features);
        }
    } catch (const std::exception& e) {
        console.error("%s", RaisedText(e).c_str());
        nExit = EXIT_RUNTIME;
    }
    session.close();
    return nExit;
}

}  // namespace

int FeaturesCommand(Console& console, const FeatureOptions& options) {
    return WithFeatures(
        console, options, [&](CtrlFrameGrabber& grabber, const std::vector<OrvaneFeatureInfo>& features) {
            int nExit = EXIT_OK;
            if (!options.m_bJson) {
                console.line("%-28s  %-11s  %-6s  %-16s  %s", "name", "kind", "access", "value", "range");
            }
            for (const OrvaneFeatureInfo& feature : features) {
                FeatureValue value;
                int32_t nRead = OrvaneResult::OK;
                const bool bHasValue = feature.m_bReadable && feature.m_eKind != E_OrvaneFeatureKind::COMMAND;
                if (bHasValue) {
                    nRead = ReadFeature(grabber, FEATURE_SLOT, feature, &value);
                    if (nRead != OrvaneResult::OK) {
                        console.error("reading %s failed: %s", feature.m_strName.c_str(),
                                      DescribeResult(nRead).c_str());
                        nExit = EXIT_RUNTIME;
                    }
                }
                const bool bValue = bHasValue && nRead == OrvaneResult::OK;
                if (options.m_bJson) {
                    Json object = FeatureJson(feature);
                    object["value"] = bValue ? ValueJson(value) : Json(nullptr);
                    console.line("%s", JsonText(object).c_str());
                } else {
                    const char* name = ResultName(nRead);
                    const std::string valueText = bValue ? ValueText(value)
                                                  : bHasValue
                                                      ? std::string("(") + (name ? name : "failed") + ")"
                                                      : "-";
                    console.line("%-28s  %-11s  %-6s  %-16s  %s", feature.m_strName.c_str(),
                                 FeatureKindName(feature.m_eKind), AccessText(feature).c_str(),
                                 valueText.c_str(), RangeText(feature).c_str());
                }
            }
            return nExit;
        });
}

int GetCommand(Console& console, const FeatureOptions& options) {
    return WithFeatures(
        console, options, [&](CtrlFrameGrabber& grabber, const std::vector<OrvaneFeatureInfo>& features) {
            int nExit = EXIT_OK;
            for (const FeatureSetting& setting : options.m_settings) {
                const char* name = setting.m_strName.c_str();
                const OrvaneFeatureInfo* feature = FindFeature(features, setting.m_strName);
                std::string failure;
                FeatureValue value;
                if (feature == nullptr) {
                    failure = DescribeResult(OrvaneResult::FEATURE_UNKNOWN) +
                              "; the camera lists no feature of that name";
                } else if (feature->m_eKind == E_OrvaneFeatureKind::COMMAND) {
                    failure = "a command has no value; run it with: set " + setting.m_strName;
                } else if (!feature->m_bReadable) {
                    failure = "the feature is not readable";
                } else {
                    const int32_t nRead = ReadFeature(grabber, FEATURE_SLOT, *feature, &value);
                    if (nRead != OrvaneResult::OK) {
                        failure = "reading failed: " + DescribeResult(nRead);
                    }
                }
                if (failure.empty()) {
                    console.line("%s=%s", name, ValueText(value).c_str());
                } else {
                    console.error("%s: %s", name, failure.c_str());
                    nExit = EXIT_RUNTIME;
                }
            }
            return nExit;
        });
}

int SetCommand(Console& console, const FeatureOptions& options) {
    return WithFeatures(
        console, options, [&](CtrlFrameGrabber& grabber, const std::vector<OrvaneFeatureInfo>& features) {
            for (const FeatureSetting& setting : options.m_settings) {
                std::string readBack;
                const std::string failure = ApplySetting(grabber, FEATURE_SLOT, features, setting, &readBack);
                if (!failure.empty()) {
                    console.error("%s", failure.c_str());
                    return EXIT_RUNTIME;
                }
                const OrvaneFeatureInfo* feature = FindFeature(features, setting.m_strName);
                if (feature != nullptr && feature->m_eKind == E_OrvaneFeatureKind::COMMAND) {
                    console.line("%s executed", setting.m_strName.c_str());
                } else if (readBack.empty()) {
                    console.line("%s set", setting.m_strName.c_str());
                } else {
                    console.line("%s=%s", setting.m_strName.c_str(), readBack.c_str());
                }
            }
            return EXIT_OK;
        });
}
