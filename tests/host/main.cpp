// SPDX-License-Identifier: Apache-2.0
// A tiny host: simulated cameras through the installed package, printing each result after the
// library's own diagnostic lines.
#include <cstdio>
#include <string>
#include <vector>

#include "orvane_ctrl_frame_grabber.h"

int main() {
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    std::vector<std::string> serials;
    std::printf("enum simulate %d size %zu\n",
                CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_SIMULATE),
                serials.size());
    for (int index = 0; index < 9; ++index) {
        std::string sn = "SIM-" + std::to_string(index);
        const int result = grabber->connectCam(index, sn, 3);
        std::printf("connect %d %d type %d\n", index, result, grabber->getType(index));
    }
    std::string sn = "SIM-X";
    std::printf("\nconnect occupied %d\n", grabber->connectCam(0, sn, 3));
    std::printf("connect slot 9 %d\n", grabber->connectCam(9, sn, 3));
    grabber->disconnectCam(1);
    std::printf("connect type 2 %d\n", grabber->connectCam(1, sn, 2));
    const int started = grabber->startGrabbing(0);
    std::printf("\nstart %d trigger %d\n", started, grabber->softTriggerOnce(0));
    cv::Mat mat;
    HalconCpp::HObject object;
    const int got = grabber->getOneImage(0, mat);
    std::printf("get mat %d empty %d\n", got, mat.empty() ? 1 : 0);
    std::printf("\ntake mat %d\n", grabber->takeSingleImage(0, mat));
    const int gotObject = grabber->getOneImage(0, object);
    std::printf("get object %d initialized %d\n", gotObject, object.IsInitialized() ? 1 : 0);
    // The camera control surface, from its installed headers: the simulated camera has no features.
    OrvaneFrameInfo info;
    std::printf("grab one %d id %llu\n", grabber->grabOne(0, mat, info, 100),
                static_cast<unsigned long long>(info.m_nFrameId));
    std::printf("cancel wait %d empty slot %d\n", grabber->cancelWait(0), grabber->cancelWait(1));
    int64_t width = 0;
    std::printf("feature %d %s\n", grabber->getIntFeature(0, "Width", width),
                OrvaneResult::Find(OrvaneResult::NOT_SUPPORTED)->m_pName);
    OrvaneCameraTypeInfo type;
    std::printf("type info %d %s pixels %d\n", CtrlFrameGrabber::cameraTypeInfo(3, type),
                type.m_strName.c_str(), type.m_bDeliversPixels ? 1 : 0);
    int sunk = 0;
    CtrlFrameGrabber::setLogSink([&sunk](int32_t, const char*) { ++sunk; });
    grabber->clearCameraBuf(1);
    CtrlFrameGrabber::setLogSink({});
    std::printf("lines to the sink %d\n", sunk);
    std::printf("empty slot get mat %d\n", grabber->getOneImage(1, mat));
    std::printf("empty slot get object %d\n", grabber->getOneImage(1, object));
    std::printf("disconnect all %d\n", grabber->disconnectALL());
    CtrlFrameGrabber::releaseInstance();
    return 0;
}
