// SPDX-License-Identifier: Apache-2.0
#pragma once
// The library's controller: one instance, nine camera slots addressed by index 0 to 8. A host lists
// serial numbers, connects a camera into a slot, then starts, triggers and takes images through it.
//
// Threads. Every operation may be called from any thread. Calls on different slots run concurrently. On
// one slot, the calls that do not wait take turns, each for its own SDK time; an image request holds
// nothing while it waits for its frame, so triggers, settings, stopGrabbing, disconnectCam and cancelWait
// from other threads proceed at once. stopGrabbing and disconnectCam end the slot's waits (NOT_GRABBING),
// cancelWait ends them without stopping (CANCELLED); a disconnection tears the camera down only once no call
// is inside it. Discovery and opening of one SDK's cameras are serialised library-wide, because each SDK's
// device list is process-wide. releaseInstance is the host's last call: it must not race any other call,
// getInstance excepted. The library starts no thread of its own; image requests run on the calling thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "camera_adapter.h"
#include "orvane_camera_control.h"

class ORVANE_CAMERA_API CtrlFrameGrabber {
  public:
    enum E_CameraType : int32_t {
        CAMERA_TYPE_HAIKANG = 0,
        CAMERA_TYPE_DAHENG = 1,
        CAMERA_TYPE_SIMULATE = 3,
        CAMERA_TYPE_GENICAM = 4,  // GigE Vision and USB3 Vision cameras through Aravis, where built with it
        CAMERA_TYPE_REPLAY = 5,   // recorded frames from a folder, served as a camera serves them
    };

    static CtrlFrameGrabber* getInstance();
    static void releaseInstance();
    static int32_t enumDevicesSN(std::vector<std::string>& serials, E_CameraType type);

    // The camera types that can be driven here, in ascending order: the simulated type and each type whose
    // module (and the SDK library it needs) loads. connectCam and enumDevicesSN answer
    // OrvaneResult::TYPE_NOT_INSTALLED for a known type whose module cannot be loaded.
    static std::vector<int32_t> cameraTypes();
    // A type's short name ("mvs", "galaxy", "sim", "genicam"), also for a type not installed; null for a type
    // the library does not know.
    static const char* cameraTypeName(int32_t type);
    // What the type offers (loading its module on first use): OK, UNKNOWN_CAMERA_TYPE, or TYPE_NOT_INSTALLED.
    static int32_t cameraTypeInfo(int32_t type, OrvaneCameraTypeInfo& info);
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

    // ---- Camera control, for every camera type ----
    // Each answers OrvaneResult::SLOT_UNAVAILABLE for an empty slot or an index outside 0 to 8, takes the
    // slot as the operations above do, lets no exception out and writes no diagnostic line of its own.

    // The image request with the host's wait (0 takes a frame only if one is waiting) and the frame's
    // information: OK, TIMEOUT, INVALID_ARGUMENT for a negative wait, or the camera type's own code.
    int32_t getOneImage(int32_t index, cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs);
    int32_t getOneImage(int32_t index, HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs);
    // Discards every frame already waiting, fires one software trigger when the camera is triggered by
    // software (else waits for the next frame the camera makes), and delivers the first frame made after the
    // call: never a frame that was waiting, or in flight, before it.
    int32_t grabOne(int32_t index, cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs);
    int32_t grabOne(int32_t index, HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs);

    // Ends every wait of the slot's image requests now in progress, which answer OrvaneResult::CANCELLED;
    // a request made after it waits as usual. OK, or SLOT_UNAVAILABLE for an empty slot.
    int32_t cancelWait(int32_t index);

    // How the slot delivers the frames of the requests that take OrvaneFrameInfo, OrvaneDelivery bits (0 by
    // default, and again after each connectCam): OK, SLOT_UNAVAILABLE for an empty slot, INVALID_ARGUMENT
    // for an unknown bit. The requests without frame information always deliver one-byte copies.
    int32_t setFrameDelivery(int32_t index, uint32_t flags);
    int32_t getFrameDelivery(int32_t index, uint32_t& flags);

    // Camera features by their GenICam names, passed through to the camera's SDK. FEATURE_UNKNOWN,
    // FEATURE_KIND_MISMATCH, FEATURE_OUT_OF_RANGE, FEATURE_NOT_WRITABLE, or NOT_SUPPORTED for a camera type
    // without features (the simulated camera).
    int32_t getIntFeature(int32_t index, const std::string& name, int64_t& value);
    int32_t setIntFeature(int32_t index, const std::string& name, int64_t value);
    int32_t getFloatFeature(int32_t index, const std::string& name, double& value);
    int32_t setFloatFeature(int32_t index, const std::string& name, double value);
    int32_t getEnumFeature(int32_t index, const std::string& name, std::string& entry);
    int32_t setEnumFeature(int32_t index, const std::string& name, const std::string& entry);
    int32_t getBoolFeature(int32_t index, const std::string& name, bool& value);
    int32_t setBoolFeature(int32_t index, const std::string& name, bool value);
    int32_t executeCommand(int32_t index, const std::string& name);
    // Replaces the list with the camera's features, in the camera's order.
    int32_t listFeatures(int32_t index, std::vector<OrvaneFeatureInfo>& features);

    // The library's diagnostic lines, each exactly as it would be printed, go to the sink (with its level,
    // OrvaneLogLevel) instead of standard output; an empty function restores standard output. Safe while
    // other threads log: once it returns, the previous sink is no longer running (but on the calling thread,
    // when a sink calls it) and is never called again.
    static void setLogSink(std::function<void(int32_t level, const char* line)> sink);

  private:
    static constexpr int32_t SLOT_COUNT = 9;  // slots 0 to 8

    CtrlFrameGrabber();
    ~CtrlFrameGrabber();

    // One slot's lock, its calls in progress and what they must learn (stops, cancellations); defined with
    // the controller.
    struct SlotState;
    // A call inside one slot, from its start to its end; an index outside 0 to 8 and an empty slot hold
    // nothing and have no adapter.
    class SlotCall;

    // Closes and destroys the slot's adapter once no other call is inside it.
    void disconnectSlot(int32_t index);
    // Runs a camera control call with the slot's adapter and camera control (null for a type without one).
    template <typename Call>
    int32_t withCamera(int32_t index, Call call);
    // Runs a feature operation on the slot's camera control, with the checks every feature operation makes.
    template <typename Call>
    int32_t withFeature(int32_t index, const std::string& name, Call call);

    static CtrlFrameGrabber* m_handle;
    CameraAdapter* m_pCamAr[SLOT_COUNT];
    int32_t m_nCamTypeAr[SLOT_COUNT];
    uint32_t m_nDeliveryAr[SLOT_COUNT];  // OrvaneDelivery bits of the requests that take OrvaneFrameInfo
    SlotState* m_pSlotAr;                // SLOT_COUNT entries, for the controller's life
};
