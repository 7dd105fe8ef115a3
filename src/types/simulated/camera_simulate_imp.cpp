// SPDX-License-Identifier: Apache-2.0
#include "camera_simulate_imp.h"

CameraSimulateImp::CameraSimulateImp() : m_strSN("NULL"), m_nLevel(3), m_nExposureTime(0) {}

CameraSimulateImp::~CameraSimulateImp() = default;

int64_t CameraSimulateImp::openCamera(const char* sn) {
    m_strSN = sn != nullptr ? sn : "";
    return OrvaneResult::OK;
}

int64_t CameraSimulateImp::getOneImage(HalconCpp::HObject&) { return OrvaneResult::OK; }
int64_t CameraSimulateImp::getOneImage(cv::Mat&) { return OrvaneResult::OK; }
double CameraSimulateImp::getExposureTime() { return static_cast<double>(m_nExposureTime); }

int64_t CameraSimulateImp::reservedCall15() { return OrvaneResult::OK; }
std::string CameraSimulateImp::getCameraSN() { return m_strSN; }
int64_t CameraSimulateImp::getCameraImageSize() { return IMAGE_WIDTH * IMAGE_HEIGHT; }
int64_t CameraSimulateImp::getCameraImageWidth() { return IMAGE_WIDTH; }
int64_t CameraSimulateImp::getCameraImageHeigth() { return IMAGE_HEIGHT; }

int64_t CameraSimulateImp::setExposureTime(int64_t value) {
    m_nExposureTime = value;
    return OrvaneResult::OK;
}

int64_t CameraSimulateImp::reservedCall21() { return OrvaneResult::OK; }

int64_t CameraSimulateImp::setCameraLevel(uint32_t level) {
    if (level < LEVEL_MIN || level > LEVEL_MAX) {
        return OrvaneResult::FAILED;
    }
    m_nLevel = level;
    return OrvaneResult::OK;
}

int64_t CameraSimulateImp::reservedCall23() { return OrvaneResult::OK; }
int64_t CameraSimulateImp::reservedCall24() { return OrvaneResult::OK; }
int64_t CameraSimulateImp::reservedCall25(int64_t, int64_t, int64_t) { return OrvaneResult::OK; }
