#pragma once
// The tool's commands on the library's controller: list the serial numbers the SDKs see, grab frames from
// one camera, and the demo tour of the default emulated bench. Each answers the process exit status.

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

struct GrabOptions {
    CtrlFrameGrabber::E_CameraType eType = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;
    std::string strSN;
    int32_t nSlot = 0;
    int nCount = 1;
    E_Trigger eTrigger = E_Trigger::SOFTWARE;
    E_ImageKind eImage = E_ImageKind::MAT;
    std::string strOutDir;  // empty: no files are written
};

// The name the command line uses for a camera type: "mvs", "galaxy" or "sim".
const char* TypeName(int32_t nType);

// A library result code with its meaning, e.g. "result -1 (MVS: no camera has that serial)".
std::string DescribeResult(int32_t nCode);

int ListCommand(Console& console, const std::vector<CtrlFrameGrabber::E_CameraType>& types);
int GrabCommand(Console& console, const GrabOptions& options);
int DemoCommand(Console& console, const std::string& strOutDir);
