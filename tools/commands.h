// SPDX-License-Identifier: Apache-2.0
#pragma once
// The tool's commands on the library's controller: list the serial numbers the SDKs see, grab frames from
// cameras, one thread each, read and write a camera's features, and the demo tour of the default emulated
// bench. Each answers the process exit status.

#include <cstdint>
#include <string>
#include <vector>

#include "camera_features.h"
#include "orvane_ctrl_frame_grabber.h"

class Console;

constexpr int EXIT_OK = 0;       // everything asked succeeded
constexpr int EXIT_RUNTIME = 1;  // a camera, a frame or a file failed
constexpr int EXIT_USAGE = 2;    // bad arguments

enum class E_Trigger { SOFTWARE, LINE0, FREE };
enum class E_ImageKind { MAT, HALCON };

constexpr int32_t NO_CAMERA_TYPE = -1;  // a type not chosen yet; the registry's types are 0 and above

// One camera's grab: which camera into which slot, how its frames come, where they go.
struct GrabOptions {
    int32_t m_nType = NO_CAMERA_TYPE;
    std::string m_strSN;
    int32_t m_nSlot = 0;
    int m_nCount = 1;
    E_Trigger m_eTrigger = E_Trigger::SOFTWARE;
    E_ImageKind m_eImage = E_ImageKind::MAT;
    std::string m_strOutDir;  // empty: no files are written
    std::string m_strPrefix;  // starts each frame and summary line, naming the camera when there are several
    int32_t m_nTimeoutMs = 1000;             // each frame's wait
    std::vector<FeatureSetting> m_settings;  // applied in order before acquisition starts
    bool m_bJson = false;  // one JSON object per frame on stdout; every other line goes to stderr
    // A recording for the replay camera: frames written losslessly as 000001.png, 000002.png ... into the out
    // folder, in true colours, with one line of frame information each in its frames.jsonl.
    bool m_bRecord = false;
    // Frames at the camera's own depth (the slot's OrvaneDelivery::NATIVE_DEPTH): 10 to 16-bit formats come
    // as 16-bit samples and are written as 16-bit PNG files.
    bool m_bNativeDepth = false;
};

// One camera's feature command: which camera, and the names (get) or settings (set) in order.
struct FeatureOptions {
    int32_t m_nType = NO_CAMERA_TYPE;
    std::string m_strSN;
    std::vector<FeatureSetting> m_settings;  // get: names only
    bool m_bJson = false;                    // features: one JSON object per feature
};

// The camera types as the library's registry tells of them: names, and what each type offers
// (cameraTypeInfo), so that no type is known here by its number.

// What the registry tells of an installed type; false for a type unknown or not installed.
bool TypeInfo(int32_t type, OrvaneCameraTypeInfo* info);
// The camera types the command line names: every type the library knows, installed or not, so that a type
// not installed is refused with that reason rather than as an unknown word.
std::vector<int32_t> NamedCameraTypes();
// The installed types whose cameras are found (enumDevicesSN lists them), in ascending order.
std::vector<int32_t> DiscoverableTypes();
// Whether an image holds red, green, blue bytes: a colour matrix whose frame says it is red first (a Galaxy
// colour camera's, a replayed recording of one); every other matrix is BGR, HALCON images' too once the tool
// has read their planes.
bool IsRgbOrder(E_ImageKind kind, const OrvaneFrameInfo& info, const cv::Mat& image);
// The command-line name of a camera type as the registry gives it ("mvs", "galaxy", "sim", "genicam",
// "replay"), "unknown" for others.
const char* TypeName(int32_t type);
// Whether the library drives the type here (its module, and the SDK library it needs, load); connectCam
// and enumDevicesSN answer the others with TYPE_NOT_INSTALLED.
bool IsInstalled(int32_t type);
// "mvs cameras are not installed: install orvane-camera-mvs": what a user does about such a type.
std::string NotInstalledText(int32_t type);
// The type a name stands for, or false.
bool ParseCameraType(const std::string& name, int32_t* type);

// The library's lines, through its log sink: on stderr as the library words them (the default, --verbose),
// or dropped (--quiet). Standard output carries the tool's data alone.
void DefaultLibraryLines(Console& console);

// "orvane-grab <version>, library <version> (camera types: ...)".
std::string VersionText();

// list: one line per camera that has a serial number, "TYPE:SN", or with json one JSON object with the type,
// the serial number, the two as TYPE:SN and the camera's place in the SDK's list; the counts go to stderr.
int ListCommand(Console& console, const std::vector<int32_t>& types, bool json);
int GrabCommand(Console& console, const std::vector<GrabOptions>& cameras);
int DemoCommand(Console& console, const std::string& outDir);
// features: every feature with its kind, access, value and range; get: NAME=VALUE lines; set: each setting
// applied in order and read back, stopping at the first failure.
int FeaturesCommand(Console& console, const FeatureOptions& options);
int GetCommand(Console& console, const FeatureOptions& options);
int SetCommand(Console& console, const FeatureOptions& options);
