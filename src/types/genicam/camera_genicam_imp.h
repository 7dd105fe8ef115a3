// SPDX-License-Identifier: Apache-2.0
#pragma once
// The camera adapter for GenICam cameras (GigE Vision and USB3 Vision) reached through Aravis (camera type
// 4). The adapter converts frames on the calling thread; Aravis receives a stream's packets and keeps a GigE
// Vision camera's heartbeat on threads of its own, as a vendor's camera SDK does. The adapter's own threads
// only watch that a GigE Vision camera still answers, and let go of cameras that stopped answering without
// making the host wait. Its concerns are units of their own beside it: discovery, the device list and
// opening, the watch, the stream with its frame accounting and clock latch, features, and the shared link.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "camera_adapter_base.h"
#include "camera_control.h"
#include "genicam_host_settings.h"
#include "genicam_shared_link.h"
#include "genicam_stream.h"
#include "genicam_types.h"

class GenICamWatch;

class CameraGenICamImp final : public CameraAdapterBase, public CameraControl {
  public:
    // Buffers a stream holds at least while grabbing (more for a quarter of a second at the camera's frame
    // rate, within 256 MiB): frames beyond them wait in the camera or are dropped by Aravis.
    static constexpr int STREAM_BUFFER_COUNT = 8;

    CameraGenICamImp();
    ~CameraGenICamImp();
    CameraGenICamImp(const CameraGenICamImp&) = delete;
    CameraGenICamImp& operator=(const CameraGenICamImp&) = delete;

    // Appends the serial numbers of the GigE Vision and USB3 Vision cameras that Aravis sees now.
    int64_t enumDevicesSN(std::vector<std::string>& serials);

    int64_t openCamera(const char* sn) override;
    int64_t setInitParameters() override;
    int64_t getOneImage(HalconCpp::HObject& image) override;
    int64_t getOneImage(cv::Mat& image) override;
    int64_t closeCamera() override;
    int64_t reConnectCam() override;
    void clearCameraBuf() override;
    int64_t startGrabbing() override;
    int64_t stopGrabbing() override;
    int64_t softTriggerOnce() override;
    double getExposureTime() override;
    void setTriggerMode(E_TRIGGER_MODE mode) override;
    void setTriggerSource(E_TRIGGER_SOURCE source) override;

    // Camera control: frames with their information and the host's wait, features by GenICam name through
    // Aravis's node map.
    int64_t getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs, uint32_t delivery) override;
    int64_t getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                     uint32_t delivery) override;
    int64_t discardFrames(uint64_t& newestFrameId) override;
    bool triggeredBySoftware() override;
    uint64_t latchDeviceClock() override;
    int64_t getIntFeature(const std::string& name, int64_t& value) override;
    int64_t setIntFeature(const std::string& name, int64_t value) override;
    int64_t getFloatFeature(const std::string& name, double& value) override;
    int64_t setFloatFeature(const std::string& name, double value) override;
    int64_t getEnumFeature(const std::string& name, std::string& entry) override;
    int64_t setEnumFeature(const std::string& name, const std::string& entry) override;
    int64_t getBoolFeature(const std::string& name, bool& value) override;
    int64_t setBoolFeature(const std::string& name, bool value) override;
    int64_t executeCommand(const std::string& name) override;
    int64_t listFeatures(std::vector<OrvaneFeatureInfo>& features) override;

    // The open stream, or null: tests read its statistics through Aravis.
    ArvStream* stream() const { return m_pStream.get(); }

  private:
    // Opens the camera with that serial: where last says it was (when given, for that serial), else where
    // the last listing showed it, else where a discovery finds it.
    int64_t openLocked(const char* sn, const GenICamListedCamera* last = nullptr);
    // Stops grabbing and lets the camera go, keeping what reConnectCam restores.
    int64_t releaseCamera();
    // Takes the next frame within timeoutUs (0: only one already waiting) from the stream, in this thread's
    // turn to wait; timedOut is the answer when none came.
    template <typename Image>
    int64_t captureInto(Image& image, OrvaneFrameInfo* info, uint64_t timeoutUs, int64_t timedOut,
                        uint32_t delivery);
    // Why no frame can be taken now (not open, lost, not grabbing), or OK.
    int64_t streamState() const;
    // Why no feature can be reached now (not open, lost), or OK.
    int64_t featureState() const;
    template <typename Access>
    int64_t withFeature(const char* function, const std::string& name, E_OrvaneFeatureKind kind,
                        Access access);
    // Aravis's heartbeat thread calls this when the camera stopped answering.
    static void onControlLost(void* device, void* self);

    std::atomic<bool> m_bCameraLost{false};
    unsigned long m_nControlLostHandler = 0;
    ArvCameraPtr m_pCamera;
    ArvStreamPtr m_pStream;
    bool m_bGigE = false;
    // The stream's frames: their order, the camera clock they show, what was lost, what is lent.
    GenICamStream m_frames{STREAM_BUFFER_COUNT};
    // Watches a GigE Vision camera's control channel: reports it lost within 3 s of its last answer.
    std::unique_ptr<GenICamWatch> m_pWatch;
    // What reConnectCam restores: the camera (at the address it was opened at first), and the trigger the
    // host chose and the features it set (m_settings).
    GenICamListedCamera m_opened;
    // The link of the host network interface a GigE Vision camera streams to, shared with the others there.
    GenICamSharedLink m_link;
    bool m_bWasGrabbing = false;  // grabbing when the camera was lost and could not be opened again yet
    GenICamHostSettings m_settings;
};
