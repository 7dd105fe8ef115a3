#pragma once
// The library's controller: one instance, nine camera slots addressed by index 0 to 8. A host lists
// serial numbers, connects a camera into a slot, then starts, triggers and takes images through it.
// Calls must come one at a time: the controller takes no lock.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "camera_adapter.h"

class ORVANE_CAMERA_API CtrlFrameGrabber {
  public:
    enum E_CameraType : int32_t {
        CAMERA_TYPE_HAIKANG = 0,
        CAMERA_TYPE_DAHENG = 1,
        CAMERA_TYPE_SIMULATE = 3,
    };

    static CtrlFrameGrabber* getInstance();
    static void releaseInstance();
    static int32_t enumDevicesSN(std::vector<std::string>& serials, E_CameraType type);

    CtrlFrameGrabber& operator=(const CtrlFrameGrabber& other);
    CtrlFrameGrabber(const CtrlFrameGrabber&) = delete;

    int32_t connectCam(int32_t index, std::string& sn, int32_t type);
    int32_t reConnectCam(int32_t index);
    int32_t disconnectCam(int32_t index);
    int32_t disconnectALL();
    int32_t getType(int32_t index);
    int32_t startGrabbing(int32_t index);
    int32_t stopGrabbing(int32_t index);
    int32_t softTriggerOnce(int32_t index);
    void setTriggerMode(int32_t index, CameraAdapter::E_TRIGGER_MODE mode);
    void setTriggerSource(int32_t index, CameraAdapter::E_TRIGGER_SOURCE source);
    int32_t getOneImage(int32_t index, cv::Mat& image);
    int32_t getOneImage(int32_t index, HalconCpp::HObject& image);
    int32_t takeSingleImage(int32_t index, cv::Mat& image);
    int32_t takeSingleImage(int32_t index, HalconCpp::HObject& image);
    void clearCameraBuf(int32_t index);

  private:
    static constexpr int32_t SLOT_COUNT = 9;  // slots 0 to 8

    CtrlFrameGrabber();
    ~CtrlFrameGrabber();

    // The slot's adapter, or null for an empty slot and for an index outside 0 to 8.
    CameraAdapter* adapterAt(int32_t index) const;

    static CtrlFrameGrabber* m_handle;
    CameraAdapter* m_pCamAr[SLOT_COUNT];
    int32_t m_nCamTypeAr[SLOT_COUNT];
};
