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

void DisconnectQuietly(CtrlFrameGrabber& grabber, int32_t slot) {
    try {
        grabber.disconnectCam(slot);
    } catch (const std::exception&) {
    }
}

std::string RaisedText(const std::exception& e) {
    return std::string("the library raised an exception: ") + e.what();
}

// Connects one camera; answers the failure, empty on success. A failed connect leaves the slot empty.
std::string ConnectSlot(CtrlFrameGrabber& grabber, int32_t slot, int32_t type,
                        const std::string& serialNumber) {
    std::string serial = serialNumber;
    std::string failure;
    int32_t code = OrvaneResult::OK;
    try {
        code = grabber.connectCam(slot, serial, type);
        if (code == OrvaneResult::OK) {
            return "";
        }
        failure = DescribeResult(code);
        if (code == OrvaneResult::TYPE_NOT_INSTALLED) {
            failure += ": " + NotInstalledText(type);
        }
    } catch (const std::exception& e) {
        failure = RaisedText(e);
    }
    // An occupied slot holds someone else's camera: only a slot this call filled is emptied.
    if (code != OrvaneResult::SLOT_UNAVAILABLE) {
        DisconnectQuietly(grabber, slot);
    }
    return failure;
}

void ReportConnectFailure(Console& console, int32_t slot, int32_t type, const std::string& serialNumber,
                          const std::string& failure) {
    console.error("connecting %s camera \"%s\" into slot %d failed: %s", TypeName(type), serialNumber.c_str(),
                  slot, failure.c_str());
}

void ConfigureTrigger(CtrlFrameGrabber& grabber, int32_t slot, E_Trigger trigger) {
    switch (trigger) {
        case E_Trigger::SOFTWARE:
            grabber.setTriggerMode(slot, CameraAdapter::TRIGGER_MODE_ON);
            grabber.setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
            break;
        case E_Trigger::LINE0:
            grabber.setTriggerMode(slot, CameraAdapter::TRIGGER_MODE_ON);
            grabber.setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_LINE0);
            break;
        case E_Trigger::FREE:
            grabber.setTriggerMode(slot, CameraAdapter::TRIGGER_MODE_OFF);
            break;
    }
}

// Applies the settings in order, the kind of each from the camera's feature list; answers the failure,
// empty on success.
std::string ApplySettings(CtrlFrameGrabber& grabber, int32_t slot,
                          const std::vector<FeatureSetting>& settings) {
    if (settings.empty()) {
        return "";
    }
    std::vector<OrvaneFeatureInfo> features;
    const int32_t listed = grabber.listFeatures(slot, features);
    if (listed != OrvaneResult::OK) {
        return "listing the camera's features for --set failed: " + DescribeResult(listed);
    }
    for (const FeatureSetting& setting : settings) {
        std::string readBack;
        const std::string failure = ApplySetting(grabber, slot, features, setting, &readBack);
        if (!failure.empty()) {
            return "--set " + setting.m_strName + ": " + failure;
        }
    }
    return "";
}

// Sets the trigger, then the settings (so that they may override it), and starts acquisition; answers the
// failure, empty on success.
std::string StartSlot(CtrlFrameGrabber& grabber, int32_t slot, E_Trigger trigger,
                      const std::vector<FeatureSetting>& settings = {}) {
    try {
        ConfigureTrigger(grabber, slot, trigger);
        const std::string settingFailure = ApplySettings(grabber, slot, settings);
        if (!settingFailure.empty()) {
            return settingFailure;
        }
        const int32_t code = grabber.startGrabbing(slot);
        return code == OrvaneResult::OK ? "" : DescribeResult(code);
    } catch (const std::exception& e) {
        return RaisedText(e);
    }
}

const char* ImageKindName(E_ImageKind kind) { return kind == E_ImageKind::MAT ? "mat" : "halcon"; }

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
FrameOutcome GrabFrame(CtrlFrameGrabber& grabber, int32_t slot, E_Trigger trigger, E_ImageKind kind,
                       int32_t timeoutMs) {
    FrameOutcome outcome;
    const Clock::time_point start = Clock::now();
    try {
        HalconCpp::HObject object;
        int32_t& code = outcome.m_nCode;
        if (trigger == E_Trigger::SOFTWARE) {
            code = kind == E_ImageKind::MAT
                       ? grabber.grabOne(slot, outcome.m_matImage, outcome.m_info, timeoutMs)
                       : grabber.grabOne(slot, object, outcome.m_info, timeoutMs);
        } else {
            code = kind == E_ImageKind::MAT
                       ? grabber.getOneImage(slot, outcome.m_matImage, outcome.m_info, timeoutMs)
                       : grabber.getOneImage(slot, object, outcome.m_info, timeoutMs);
        }
        if (code != OrvaneResult::OK) {
            outcome.m_strFailure = "image request: " + DescribeResult(code);
        }
        outcome.m_dMs = MsSince(start);
        if (outcome.m_strFailure.empty() && kind == E_ImageKind::HALCON) {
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
std::string RecordedFrameJson(const std::string& file, const OrvaneFrameInfo& info, bool redFirst) {
    Json frame{{"file", file},
               {"frame_id", info.m_nFrameId},
               {"device_timestamp", info.m_nDeviceTimestamp},
               {"host_timestamp_ns", info.m_nHostTimestampNs},
               {"pixel_format", info.m_nPixelFormat},
               {"lost_frames", info.m_nLostFrames}};
    if (redFirst) {
        frame["channel_order"] = "rgb";
    }
    return JsonText(frame);
}

std::string FrameFileName(const GrabOptions& options, int index) {
    if (options.m_bRecord) {
        const std::string number = std::to_string(index + 1);
        return std::string(
                   static_cast<size_t>(std::max(0, RECORDED_NAME_DIGITS - static_cast<int>(number.size()))),
                   '0') +
               number + ".png";
    }
    return "slot" + std::to_string(options.m_nSlot) + "_" + TypeName(options.m_nType) + "_" +
           FileSafe(options.m_strSN) + "_" + ImageKindName(options.m_eImage) + "_" + std::to_string(index) +
           ".png";
}

// What a picture of the image shows: an RGB-order matrix is reordered so files and tiles show true colours.
cv::Mat ForDisplay(E_ImageKind kind, const OrvaneFrameInfo& info, const cv::Mat& image) {
    if (!IsRgbOrder(kind, info, image)) {
        return image;
    }
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

std::string ChannelText(E_ImageKind kind, const OrvaneFrameInfo& info, const cv::Mat& image) {
    std::string text = std::to_string(image.channels()) + (image.channels() == 1 ? " channel" : " channels");
    if (IsRgbOrder(kind, info, image)) {
        text += ", RGB order";
    }
    // Only frames delivered deeper than a byte say so: every other line stays as it was.
    if (info.m_nSignificantBits > BITS_PER_BYTE) {
        text += ", " + std::to_string(info.m_nSignificantBits) + " bits";
    }
    return text;
}

// The frame's channel order as the JSON lines and the recording's sidecar name it.
const char* ChannelOrderName(uint32_t order) {
    switch (order) {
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

bool MakeOutDir(Console& console, const std::string& outDir) {
    std::error_code error;
    fs::create_directories(outDir, error);
    if (error) {
        console.error("cannot create the folder %s: %s", outDir.c_str(), error.message().c_str());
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

    void time(int index, double ms) {
        if (index == 0) {
            m_dFirstMs = ms;
        } else {
            m_dRestTotalMs += ms;
            m_dRestWorstMs = std::max(m_dRestWorstMs, ms);
        }
    }
    void fail(const std::string& failure) {
        ++m_nFailures;
        if (m_strFirstFailure.empty()) {
            m_strFirstFailure = failure;
        }
    }
};

// ", id 17, device time 123456789, lost 0": where the frame came from, for the frame's line.
std::string InfoText(const OrvaneFrameInfo& info) {
    return ", id " + std::to_string(info.m_nFrameId) + ", device time " +
           std::to_string(info.m_nDeviceTimestamp) + ", lost " + std::to_string(info.m_nLostFrames);
}

// One frame as one JSON object on one line: the camera, the request's answer and the frame's information.
std::string FrameJson(const GrabOptions& options, int index, const FrameOutcome& outcome,
                      const std::string& file) {
    Json frame{{"slot", options.m_nSlot},
               {"type", TypeName(options.m_nType)},
               {"serial", options.m_strSN},
               {"image", ImageKindName(options.m_eImage)},
               {"frame", index},
               {"ms", std::round(outcome.m_dMs * 1000.0) / 1000.0}};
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
    if (!file.empty()) {
        frame["file"] = file;
    }
    return JsonText(frame);
}

// Adds the frame's line to the recording's sidecar, whole or not at all; a failure is reported on stderr and
// answered as WritePng answers it.
std::string AppendRecordedFrame(Console& console, const GrabOptions& options, int index,
                                const FrameOutcome& outcome) {
    const fs::path sidecar = fs::path(options.m_strOutDir) / RECORDING_SIDECAR;
    const std::string reason =
        AppendToFile(sidecar.string(),
                     RecordedFrameJson(FrameFileName(options, index), outcome.m_info,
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
    const bool deliversPixels = !TypeInfo(options.m_nType, &type) || type.m_bDeliversPixels;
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
        if (outcome.m_strFailure.empty() && outcome.m_matImage.empty() && deliversPixels) {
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
    int length = std::snprintf(text, sizeof text, "%d frames%s, %d failures, first %.1f ms", run.m_nFrames,
                               noImage.c_str(), run.m_nFailures, run.m_dFirstMs);
    if (run.requests() > 1 && length > 0 && static_cast<size_t>(length) < sizeof text) {
        const double seconds = run.m_dRestTotalMs / 1000.0;
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length),
                      ", then mean %.1f ms, worst %.1f ms, %.1f frames/s", run.restMeanMs(),
                      run.m_dRestWorstMs,
                      run.m_nRestImages > 0 && seconds > 0.0 ? run.m_nRestImages / seconds : 0.0);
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
    for (const int32_t type : types) {
        names += (names.empty() ? "" : ", ") + std::string(TypeName(type));
    }
    return names;
}

// ---------------------------------------------------------------------------------------------------
// grab: one thread per camera, each in its own slot

// A line of the tool on stdout, or on stderr when stdout carries JSON alone.
void Say(Console& console, bool toStderr, const std::string& text) {
    if (toStderr) {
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
        const int32_t code = grabber.setFrameDelivery(options.m_nSlot, OrvaneDelivery::NATIVE_DEPTH);
        if (code != OrvaneResult::OK) {
            startFailure = "asking for the native depth: " + DescribeResult(code);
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
    bool allOk = true;
    bool line0Failed = false;
    for (const CameraGrab& grab : grabs) {
        const char* prefix = grab.m_options.m_strPrefix.c_str();
        if (!grab.m_bStarted) {
            allOk = false;
            continue;
        }
        Say(console, grab.m_options.m_bJson, std::string(prefix) + "summary: " + SummaryText(grab.m_run));
        if (grab.m_run.m_nFailures > 0) {
            allOk = false;
            line0Failed = line0Failed || grab.m_options.m_eTrigger == E_Trigger::LINE0;
        }
    }
    if (line0Failed) {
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
    return allOk;
}

// ---------------------------------------------------------------------------------------------------
// demo

std::vector<std::string> ListSerials(Console& console, int32_t type) {
    std::vector<std::string> serials;
    CtrlFrameGrabber::enumDevicesSN(serials, static_cast<CtrlFrameGrabber::E_CameraType>(type));
    console.line("%s: %zu camera%s", TypeName(type), serials.size(), serials.size() == 1 ? "" : "s");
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
void SkipGenICam(Console& console, const std::string& why) {
    console.line("%s: skipped: %s", TypeName(DEMO_GENICAM_TYPE), why.c_str());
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
    bool entered = false;
    std::string why;
    if (!KeepNetworkOnLoopback(&entered, &why) || !peer.start(DEMO_GV_SERIAL, &why)) {
        SkipGenICam(console, why);
        return false;
    }
    console.line("%s: %s listens on 127.0.0.1 as %s%s", TypeName(DEMO_GENICAM_TYPE), FakeGvCamera::PROGRAM,
                 DEMO_GV_SERIAL, entered ? ", in a network namespace of the demo's own" : "");
    return true;
}

// The cameras each discoverable type lists (both SDKs' on the default bench; GenICam discovery is left to
// the demo's own peer), the simulated camera and, when it runs, the GenICam peer, in slot order. False when
// the listing failed.
bool ChooseDemoCameras(Console& console, bool peerRunning, std::vector<DemoCamera>* chosen, bool* allOk) {
    std::vector<DemoCamera>& cameras = *chosen;
    try {
        for (const int32_t type : DiscoverableTypes()) {
            if (type == DEMO_GENICAM_TYPE) {
                continue;
            }
            for (const std::string& serial : ListSerials(console, type)) {
                DemoCamera camera;
                camera.m_nType = type;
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
        *allOk = false;
    }
    const size_t kept = SLOT_COUNT - 1 - (peerRunning ? 1 : 0);  // slots for the simulated and GenICam
    if (cameras.size() > kept) {
        console.error(
            "%zu cameras listed, but the controller has %d slots and %d are kept for the simulated "
            "and GenICam cameras",
            cameras.size(), SLOT_COUNT, SLOT_COUNT - static_cast<int>(kept));
        cameras.resize(kept);
        *allOk = false;
    }
    DemoCamera simulated;
    simulated.m_nType = DEMO_SIM_TYPE;
    simulated.m_strSN = DEMO_SIM_SERIAL;
    cameras.push_back(simulated);
    if (peerRunning) {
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
                    const std::string& outDir) {
    bool allOk = true;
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
            allOk = allOk && camera.m_bOptional;
            continue;
        }
        for (const E_ImageKind kind : IMAGE_KINDS) {
            GrabOptions options;
            options.m_nType = camera.m_nType;
            options.m_strSN = camera.m_strSN;
            options.m_nSlot = camera.m_nSlot;
            options.m_nCount = DEMO_FRAMES;
            options.m_eImage = kind;
            options.m_strOutDir = outDir;
            options.m_strPrefix = "slot " + std::to_string(camera.m_nSlot) + " " + ImageKindName(kind) + " ";
            GrabRun& run = camera.m_arRuns[static_cast<int>(kind)];
            run = GrabFrames(console, grabber, options);
            if (run.m_nFailures > 0 && camera.m_bOptional) {
                console.line("%s: no %s frame from the fake camera: %s", TypeName(DEMO_GENICAM_TYPE),
                             ImageKindName(kind), run.m_strFirstFailure.c_str());
            }
            allOk = allOk && (run.m_nFailures == 0 || camera.m_bOptional);
        }
    }
    return allOk;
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
    int files = 0;
    console.line("%-4s  %-7s  %-20s  %-6s  %-9s  %2s  %8s  %8s  %s", "slot", "type", "serial", "image",
                 "size", "ch", "first ms", "ms/frame", "result");
    for (const DemoCamera& camera : cameras) {
        for (const E_ImageKind kind : IMAGE_KINDS) {
            const GrabRun& run = camera.m_arRuns[static_cast<int>(kind)];
            files += run.m_nFiles;
            const std::string size = run.m_matFirst.empty() ? "-" : SizeText(run.m_matFirst);
            const std::string channels =
                run.m_matFirst.empty() ? "-" : std::to_string(run.m_matFirst.channels());
            console.line("%-4d  %-7s  %-20s  %-6s  %-9s  %2s  %8.1f  %8.1f  %s", camera.m_nSlot,
                         TypeName(camera.m_nType), camera.m_strSN.c_str(), ImageKindName(kind), size.c_str(),
                         channels.c_str(), run.m_dFirstMs, run.restMeanMs(), RowResult(camera, run).c_str());
        }
    }
    return files;
}

SheetTile MakeTile(const DemoCamera& camera, E_ImageKind kind) {
    const GrabRun& run = camera.m_arRuns[static_cast<int>(kind)];
    SheetTile tile;
    tile.m_matImage = run.m_matFirst;
    tile.m_strTitle =
        "slot " + std::to_string(camera.m_nSlot) + "  " + TypeName(camera.m_nType) + "  " + camera.m_strSN;
    tile.m_strDetail = ImageKindName(kind);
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
    for (const E_ImageKind kind : IMAGE_KINDS) {
        for (const DemoCamera& camera : cameras) {
            tiles.push_back(MakeTile(camera, kind));
        }
    }
    return WritePng(console, file, DrawContactSheet(tiles, static_cast<int>(cameras.size()))).empty();
}

}  // namespace

bool TypeInfo(int32_t type, OrvaneCameraTypeInfo* info) {
    return CtrlFrameGrabber::cameraTypeInfo(type, *info) == OrvaneResult::OK;
}

bool IsRgbOrder(E_ImageKind kind, const OrvaneFrameInfo& info, const cv::Mat& image) {
    return kind == E_ImageKind::MAT && image.channels() == COLOUR_CHANNELS &&
           info.m_nChannelOrder == OrvaneChannelOrder::RED_FIRST;
}

std::vector<int32_t> NamedCameraTypes() {
    std::vector<int32_t> types;
    for (int32_t type = 0; type < TYPE_NUMBER_LIMIT; ++type) {
        if (CtrlFrameGrabber::cameraTypeName(type) != nullptr) {
            types.push_back(type);
        }
    }
    return types;
}

const char* TypeName(int32_t type) {
    const char* name = CtrlFrameGrabber::cameraTypeName(type);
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
    for (const int32_t type : CtrlFrameGrabber::cameraTypes()) {
        OrvaneCameraTypeInfo info;
        if (TypeInfo(type, &info) && info.m_bDiscoverable) {
            types.push_back(type);
        }
    }
    return types;
}

bool IsInstalled(int32_t type) {
    OrvaneCameraTypeInfo info;
    return TypeInfo(type, &info);
}

std::string NotInstalledText(int32_t type) {
    return std::string(TypeName(type)) + " cameras are not installed: install " + MODULE_PACKAGE_PREFIX +
           TypeName(type);
}

bool ParseCameraType(const std::string& name, int32_t* type) {
    for (const int32_t candidate : NamedCameraTypes()) {
        if (name == TypeName(candidate)) {
            *type = candidate;
            return true;
        }
    }
    return false;
}

std::string VersionText() {
    return std::string("orvane-grab ") + ORVANE_GRAB_VERSION + ", library " + CtrlFrameGrabber::version() +
           " (camera types: " + JoinedTypeNames(CtrlFrameGrabber::cameraTypes()) + ")";
}

int ListCommand(Console& console, const std::vector<int32_t>& types, bool json) {
    int exitCode = EXIT_OK;
    console.note("library %s", CtrlFrameGrabber::version());
    for (const int32_t type : types) {
        if (StopSignals::requested()) {
            break;
        }
        std::vector<std::string> serials;
        int32_t listed = OrvaneResult::OK;
        try {
            listed =
                CtrlFrameGrabber::enumDevicesSN(serials, static_cast<CtrlFrameGrabber::E_CameraType>(type));
        } catch (const std::exception& e) {
            console.error("listing %s cameras failed: %s", TypeName(type), RaisedText(e).c_str());
            exitCode = EXIT_RUNTIME;
            continue;
        }
        // A type that cannot list (its module or SDK library missing) is a failure, not "0 cameras"; the
        // library's line says what did not load.
        if (listed != OrvaneResult::OK) {
            const std::string advice =
                listed == OrvaneResult::TYPE_NOT_INSTALLED ? ": " + NotInstalledText(type) : "";
            console.error("listing %s cameras failed: %s%s", TypeName(type), DescribeResult(listed).c_str(),
                          advice.c_str());
            exitCode = EXIT_RUNTIME;
            continue;
        }
        // "TYPE:SN", as grab's --sn takes it, or that and its parts as JSON.
        size_t withoutSerial = 0;
        for (size_t i = 0; i < serials.size(); ++i) {
            const std::string& serial = serials[i];
            const std::string camera = std::string(TypeName(type)) + ":" + serial;
            if (serial.empty()) {
                ++withoutSerial;
            } else if (json) {
                const Json object{
                    {"type", TypeName(type)}, {"serial", serial}, {"camera", camera}, {"index", i}};
                console.line("%s", JsonText(object).c_str());
            } else {
                console.line("%s", camera.c_str());
            }
        }
        const std::string without =
            withoutSerial > 0 ? ", " + std::to_string(withoutSerial) + " without serial, not listed" : "";
        console.note("%s: %zu camera%s%s", TypeName(type), serials.size(), serials.size() == 1 ? "" : "s",
                     without.c_str());
    }
    return exitCode;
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
    const bool allOk = ReportGrabs(console, grabs);
    session.close();
    return allOk ? EXIT_OK : EXIT_RUNTIME;
}

int DemoCommand(Console& console, const std::string& outDir) {
    if (!MakeOutDir(console, outDir)) {
        return EXIT_RUNTIME;
    }
    // Declared before the session: the fake camera is stopped after its slot has been disconnected.
    FakeGvCamera genicamPeer;
    const bool peerRunning = StartGenICamPeer(console, genicamPeer);

    ControllerSession session;
    bool allOk = true;
    std::vector<DemoCamera> cameras;
    if (!ChooseDemoCameras(console, peerRunning, &cameras, &allOk)) {
        return EXIT_RUNTIME;
    }
    ConnectDemoCameras(console, session.grabber(), cameras);
    allOk = GrabDemoFrames(console, session.grabber(), cameras, outDir) && allOk;
    int files = PrintDemoTable(console, cameras);
    session.close();
    genicamPeer.stop();
    console.line("disconnected all cameras and released the controller");

    const fs::path sheetFile = fs::path(outDir) / CONTACT_SHEET_FILE;
    if (WriteContactSheet(console, cameras, sheetFile)) {
        ++files;
    } else {
        allOk = false;
    }
    console.line("pictures: %d PNG files in %s, contact sheet %s", files, outDir.c_str(),
                 sheetFile.string().c_str());
    if (!allOk) {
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
                     std::vector<OrvaneFeatureInfo>* features) {
    const std::string failure = ConnectSlot(grabber, FEATURE_SLOT, options.m_nType, options.m_strSN);
    if (!failure.empty()) {
        ReportConnectFailure(console, FEATURE_SLOT, options.m_nType, options.m_strSN, failure);
        return false;
    }
    const int32_t listed = grabber.listFeatures(FEATURE_SLOT, *features);
    if (listed != OrvaneResult::OK) {
        console.error("listing the features of %s camera %s failed: %s", TypeName(options.m_nType),
                      options.m_strSN.c_str(), DescribeResult(listed).c_str());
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
    int exitCode = EXIT_RUNTIME;
    try {
        if (OpenForFeatures(console, session.grabber(), options, &features)) {
            exitCode = command(session.grabber(), features);
        }
    } catch (const std::exception& e) {
        console.error("%s", RaisedText(e).c_str());
        exitCode = EXIT_RUNTIME;
    }
    session.close();
    return exitCode;
}

}  // namespace

int FeaturesCommand(Console& console, const FeatureOptions& options) {
    return WithFeatures(
        console, options, [&](CtrlFrameGrabber& grabber, const std::vector<OrvaneFeatureInfo>& features) {
            int exitCode = EXIT_OK;
            if (!options.m_bJson) {
                console.line("%-28s  %-11s  %-6s  %-16s  %s", "name", "kind", "access", "value", "range");
            }
            for (const OrvaneFeatureInfo& feature : features) {
                FeatureValue value;
                int32_t read = OrvaneResult::OK;
                const bool hasValue = feature.m_bReadable && feature.m_eKind != E_OrvaneFeatureKind::COMMAND;
                if (hasValue) {
                    read = ReadFeature(grabber, FEATURE_SLOT, feature, &value);
                    if (read != OrvaneResult::OK) {
                        console.error("reading %s failed: %s", feature.m_strName.c_str(),
                                      DescribeResult(read).c_str());
                        exitCode = EXIT_RUNTIME;
                    }
                }
                const bool valueRead = hasValue && read == OrvaneResult::OK;
                if (options.m_bJson) {
                    Json object = FeatureJson(feature);
                    object["value"] = valueRead ? ValueJson(value) : Json(nullptr);
                    console.line("%s", JsonText(object).c_str());
                } else {
                    const char* name = ResultName(read);
                    const std::string valueText = valueRead ? ValueText(value)
                                                  : hasValue
                                                      ? std::string("(") + (name ? name : "failed") + ")"
                                                      : "-";
                    console.line("%-28s  %-11s  %-6s  %-16s  %s", feature.m_strName.c_str(),
                                 FeatureKindName(feature.m_eKind), AccessText(feature).c_str(),
                                 valueText.c_str(), RangeText(feature).c_str());
                }
            }
            return exitCode;
        });
}

int GetCommand(Console& console, const FeatureOptions& options) {
    return WithFeatures(console, options,
                        [&](CtrlFrameGrabber& grabber, const std::vector<OrvaneFeatureInfo>& features) {
                            int exitCode = EXIT_OK;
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
                                    const int32_t read = ReadFeature(grabber, FEATURE_SLOT, *feature, &value);
                                    if (read != OrvaneResult::OK) {
                                        failure = "reading failed: " + DescribeResult(read);
                                    }
                                }
                                if (failure.empty()) {
                                    console.line("%s=%s", name, ValueText(value).c_str());
                                } else {
                                    console.error("%s: %s", name, failure.c_str());
                                    exitCode = EXIT_RUNTIME;
                                }
                            }
                            return exitCode;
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
