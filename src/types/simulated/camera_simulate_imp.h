// SPDX-License-Identifier: Apache-2.0
#pragma once
// The camera without hardware (camera type 3): accepts every request, leaves images untouched, and keeps a
// serial number, a fixed 2590 x 1944 geometry, an exposure value and a level.

#include <cstdint>
#include <string>

#include "camera_adapter_base.h"

class CameraSimulateImp final : public CameraAdapterBase {
  public:
    CameraSimulateImp();
    ~CameraSimulateImp();

    int64_t openCamera(const char* sn) override;
    int64_t getOneImage(HalconCpp::HObject& image) override;
    int64_t getOneImage(cv::Mat& image) override;
    double getExposureTime() override;

    // The simulated camera's own operations; nothing in the library calls them.
    virtual int64_t reservedCall15();
    virtual std::string getCameraSN();
    virtual int64_t getCameraImageSize();
    virtual int64_t getCameraImageWidth();
    virtual int64_t getCameraImageHeigth();
    virtual int64_t setExposureTime(int64_t value);
    virtual int64_t reservedCall21();
    virtual int64_t setCameraLevel(uint32_t level);
    virtual int64_t reservedCall23();
    virtual int64_t reservedCall24();
    virtual int64_t reservedCall25(int64_t first, int64_t second, int64_t third);

  private:
    static constexpr int64_t IMAGE_WIDTH = 2590;   // fixed sensor width in pixels
    static constexpr int64_t IMAGE_HEIGHT = 1944;  // fixed sensor height in pixels
    static constexpr uint32_t LEVEL_MIN = 1;       // lowest level setCameraLevel accepts
    static constexpr uint32_t LEVEL_MAX = 10;      // highest level setCameraLevel accepts

    std::string m_strSN;
    [[maybe_unused]] uint32_t m_nLevel;  // kept within 1 to 10; nothing reads it
    int64_t m_nExposureTime;
};
