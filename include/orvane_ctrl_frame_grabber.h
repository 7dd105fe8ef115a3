#pragma once
// The library's controller: one instance, nine camera slots addressed by index 0 to 8. A host lists
// serial numbers, connects a camera into a slot, then starts, triggers and takes images through it.
//
// Threads. Every operation may be called from any thread. Calls on different slots run concurrently;
// calls on one slot are serialised by the controller, so an image request holds its slot for up to its
// 1000 ms wait and a disconnectCam of that slot from another thread waits for it. Discovery and
// opening of one SDK's cameras are serialised library-wide, because each SDK's device list is
// process-wide; grabbing, triggering and settings of different cameras never wait for each other.
// releaseInstance is the host's last call: it must not race any other call, getInstance excepted.
// The library starts no thread of its own; image requests run on the calling thread.

#include <cstdint>
#include <mutex>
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
        CAMERA_TYPE_GENICAM = 4,  // GigE Vision and USB3 Vision cameras through Aravis, where built with it
    };

    static CtrlFrameGrabber* getInstance();
    static void releaseInstance();
    static int32_t enumDevicesSN(std::vector<std::string>& serials, E_CameraType type);

    // The camera types this build drives, in ascending order.
    static std::vector<int32_t> cameraTypes();
    // A type's short name ("mvs", "galaxy", "sim", "genicam"), or null for a type this build does not drive.
    static const char* cameraTypeName(int32_t type);
    // The library's version, "major.minor.patch".
    static const char* version();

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

    // Holds one slot's lock for its lifetime; an index outside 0 to 8 holds nothing and has no adapter.
    class SlotGuard;

    // Closes and destroys the slot's adapter; the caller holds the slot's lock.
    void disconnectLocked(int32_t index);

    static CtrlFrameGrabber* m_handle;
    CameraAdapter* m_pCamAr[SLOT_COUNT];
    int32_t m_nCamTypeAr[SLOT_COUNT];
    mutable std::mutex
        m_mtxSlotAr[SLOT_COUNT];  // guards the slot's entries in both arrays and calls on its adapter
};
