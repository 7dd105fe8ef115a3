// SPDX-License-Identifier: Apache-2.0
// The simulated camera's own operations and its answers through the camera interface.

#include "camera_simulate_imp.h"

#include <cstdint>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"

namespace {

TEST(SimulatedCamera, KeepsTheLastSerialAlsoAfterClosing) {
    CameraSimulateImp camera;
    EXPECT_EQ(camera.openCamera("SIM-7"), 0);
    EXPECT_EQ(camera.getCameraSN(), "SIM-7");
    EXPECT_EQ(camera.openCamera(""), 0);
    EXPECT_EQ(camera.getCameraSN(), "");
    EXPECT_EQ(camera.openCamera("SIM-8"), 0);
    EXPECT_EQ(camera.closeCamera(), 0);
    EXPECT_EQ(camera.getCameraSN(), "SIM-8");
    // No characters at all: an empty serial, not a read through the null pointer.
    EXPECT_EQ(camera.openCamera(nullptr), 0);
    EXPECT_EQ(camera.getCameraSN(), "");
}

TEST(SimulatedCamera, AcceptsLevelsOneToTenOnly) {
    struct Case {
        uint32_t level;
        int64_t result;
    } const cases[] = {{0, -1}, {1, 0}, {10, 0}, {11, -1}, {4294967295u, -1}};
    CameraSimulateImp camera;
    for (const Case& c : cases) {
        EXPECT_EQ(camera.setCameraLevel(c.level), c.result) << c.level;
    }
}

TEST(SimulatedCamera, AnswersItsExposureAsADouble) {
    CameraSimulateImp camera;
    EXPECT_EQ(camera.setExposureTime(1500), 0);
    EXPECT_EQ(camera.getExposureTime(), 1500.0);
    const int64_t beyondDouble = (int64_t{1} << 53) + 1;
    camera.setExposureTime(beyondDouble);
    EXPECT_EQ(camera.getExposureTime(), static_cast<double>(int64_t{1} << 53));
}

TEST(SimulatedCamera, EveryInterfaceOperationSucceedsAndTouchesNoImage) {
    CameraSimulateImp simulated;
    CameraAdapter& camera = simulated;
    cv::Mat picture(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat before = picture.clone();
    HalconCpp::HObject object;

    EXPECT_EQ(camera.openCamera("S"), 0);
    EXPECT_EQ(camera.setInitParameters(), 0);
    EXPECT_EQ(camera.startGrabbing(), 0);
    EXPECT_EQ(camera.softTriggerOnce(), 0);
    EXPECT_EQ(camera.getOneImage(picture), 0);
    EXPECT_EQ(camera.takeSingleImage(picture), 0);
    EXPECT_EQ(camera.getOneImage(object), 0);
    EXPECT_EQ(camera.takeSingleImage(object), 0);
    camera.setTriggerMode(static_cast<CameraAdapter::E_TRIGGER_MODE>(-3));
    camera.setTriggerSource(static_cast<CameraAdapter::E_TRIGGER_SOURCE>(4));
    camera.clearCameraBuf();
    EXPECT_EQ(camera.reConnectCam(), 0);
    EXPECT_EQ(camera.stopGrabbing(), 0);
    EXPECT_EQ(camera.closeCamera(), 0);

    EXPECT_EQ(cv::norm(picture, before, cv::NORM_INF), 0.0);
    EXPECT_FALSE(object.IsInitialized());
}

}  // namespace
