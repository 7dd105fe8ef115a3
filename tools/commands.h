#pragma once
// The tool's commands on the library's controller: list the serial numbers the SDKs see, grab frames from
// cameras, one thread each, and the demo tour of the default emulated bench. Each answers the process
// exit status.

#include <cstdint>
#include <string>
#include <vector>

#include "orvane_ctrl_frame_grabber.h"

class Console;

constexpr int EXIT_OK = 0;       // everything asked succeeded
constexpr int EXIT_RUNTIME = 1;  // a camera, a frame or a file failed
constexpr int EXIT_USAGE = 2;    // bad arguments

enum class E_Trigger { SOFTWARE, LINE0, FREE };
enum class E_ImageKind { MAT, HALCON };

// One camera's grab: which camera into which slot, how its frames come, where they go.
struct GrabOptions {
    int32_t m_nType = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;
    std::string m_strSN;
    int32_t m_nSlot = 0;
    int m_nCount = 1;
    E_Trigger m_eTrigger = E_Trigger::SOFTWARE;
    E_ImageKind m_eImage = E_ImageKind::MAT;
    std::string m_strOutDir;  // empty: no files are written
    std::string m_strPrefix;  // starts each frame and summary line, naming the camera when there are several
};

// The camera types the command line names: those this build drives, and GenICam, which is declared for
// every build but driven only by those built with Aravis.
std::vector<int32_t> NamedCameraTypes();
// The command-line name of a camera type ("mvs", "galaxy", "sim", "genicam"), "unknown" for others.
const char* TypeName(int32_t nType);
// Whether the library drives the type; the others answer connectCam with the unknown-type code.
bool IsBuiltIn(int32_t nType);
// The type a name stands for, or false.
bool ParseCameraType(const std::string& strName, int32_t* pType);

// A library result code with its meaning, e.g. "result -1 (MVS: no camera has that serial)".
std::string DescribeResult(int32_t nCode);

// "orvane-grab <version>, library <version> (camera types: ...)".
std::string VersionText();

int ListCommand(Console& console, const std::vector<int32_t>& types);
int GrabCommand(Console& console, const std::vector<GrabOptions>& cameras);
int DemoCommand(Console& console, const std::string& strOutDir);
