// SPDX-License-Identifier: Apache-2.0
// A host on an installed library: prints the camera types that can be driven, then for each type named on
// the command line what discovery and a connection answer, and for a connected camera the size of one frame
// taken on the software trigger. The library's own lines come first, as the host sees them. With
// "--chdir DIR" first, the host changes its working folder before its first call into the library.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orvane_ctrl_frame_grabber.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // the library's lines and ours in the order they happen
    if (argc > 2 && std::strcmp(argv[1], "--chdir") == 0) {
        if (chdir(argv[2]) != 0) {
            std::perror("chdir");
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    std::printf("types");
    for (const int32_t type : CtrlFrameGrabber::cameraTypes()) {
        std::printf(" %d", type);
    }
    std::printf("\n");
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    for (int32_t slot = 0; slot + 1 < argc && slot < 9; ++slot) {
        const auto type = static_cast<CtrlFrameGrabber::E_CameraType>(std::atoi(argv[slot + 1]));
        std::vector<std::string> serials;
        const int32_t listed = CtrlFrameGrabber::enumDevicesSN(serials, type);
        std::printf("type %d enum %d serials %zu\n", type, listed, serials.size());
        std::string serial = serials.empty() ? "SIM-1" : serials.front();
        const int32_t connected = grabber->connectCam(slot, serial, type);
        std::printf("type %d connect %d\n", type, connected);
        if (connected != 0) {
            continue;
        }
        grabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        grabber->startGrabbing(slot);
        cv::Mat image;
        const int32_t triggered = grabber->softTriggerOnce(slot);
        const int32_t got = grabber->getOneImage(slot, image);
        std::printf("type %d frame %d %d %dx%d\n", type, triggered, got, image.cols, image.rows);
    }
    CtrlFrameGrabber::releaseInstance();
    return 0;
}
