#pragma once
// SPDX-License-Identifier: Apache-2.0
// The replay camera (camera type 5): a folder of recorded image files served as the camera they were
// recorded from would serve them. The serial number names the folder; its PNG, TIFF and BMP files play in
// name order, looping, one frame per software trigger in trigger mode, or paced by AcquisitionFrameRate in
// free run. A frames.jsonl beside them (as the grab tool's record command writes it) gives each file's
// frame information and the recording's own pace. Nothing is discovered: a folder is named, not found.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "camera_adapter_base.h"
#include "camera_control.h"
#include "frame_accounting.h"
#include "orvane_frame_convert.h"

class CameraReplayImp final : public CameraAdapterBase, public CameraControl {
  public:
    static constexpr size_t QUEUE_CAPACITY = 16;        // frames waiting for the host; more are lost
    static constexpr double DEFAULT_FRAME_RATE = 10.0;  // free run of a recording without time stamps
    static constexpr double MIN_FRAME_RATE = 0.1;       // "AcquisitionFrameRate" range
    static constexpr double MAX_FRAME_RATE = 10000.0;

    CameraReplayImp();
    ~CameraReplayImp();
    CameraReplayImp(const CameraReplayImp&) = delete;
    CameraReplayImp& operator=(const CameraReplayImp&) = delete;

    int64_t openCamera(const char* sn) override;
    int64_t setInitParameters() override;
    int64_t getOneImage(HalconCpp::HObject& image) override;
    int64_t getOneImage(cv::Mat& image) override;
    int64_t closeCamera() override;
    void clearCameraBuf() override;
    int64_t startGrabbing() override;
    int64_t stopGrabbing() override;
    int64_t softTriggerOnce() override;
    void setTriggerMode(E_TRIGGER_MODE mode) override;
    void setTriggerSource(E_TRIGGER_SOURCE source) override;

    int64_t getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs, uint32_t delivery) override;
    int64_t getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                     uint32_t delivery) override;
    int64_t discardFrames(uint64_t& newestFrameId) override;
    bool triggeredBySoftware() override;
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

  private:
    using Clock = std::chrono::steady_clock;

    // One file of the recording and what its sidecar line says of it (zeros where it says nothing).
    struct Recorded {
        std::string m_strPath;
        uint64_t m_nFrameId = 0;
        uint64_t m_nDeviceTimestamp = 0;
        uint64_t m_nHostTimestampNs = 0;
        uint32_t m_nPixelFormat = 0;
        uint64_t m_nPixelFormatCode = 0;  // as read, before it is known to fit
        bool m_bRedFirst = false;  // the camera handed out red first: the file's true colours are reordered
        bool m_bHasFrameId = false;
        size_t m_nLine = 0;  // the sidecar's line of the file, counted from 1; 0 without one
    };

    // A frame the camera made and the host has not taken yet: which frame of the replay it is.
    struct Made {
        uint64_t m_nSequence;  // 0, 1, 2 ... since the camera opened, across loops
        Clock::time_point m_tpMade;
    };

    // Reads the sidecar, if any, into the recording's entries; the reason a sound recording would not give
    // it (a value out of its range, frame ids that do not rise in play order, with the line), or empty.
    static std::string readSidecar(const std::string& folder, std::vector<Recorded>& files);
    // Frames due in free run up to now join the queue; beyond its capacity the oldest are lost.
    void catchUp(Clock::time_point now);
    void make(Clock::time_point when);
    Clock::duration intervalBefore(uint64_t sequence) const;
    // The file, frame id and time stamp the sequence-th frame of the replay carries.
    OrvaneFrameInfo infoOf(uint64_t sequence) const;
    // Waits up to timeoutMs, in the turn, for the next frame and reads its file: OK, TIMEOUT, NOT_OPEN,
    // NOT_GRABBING, CANCELLED or FRAME_UNREADABLE (the frame is then lost).
    int64_t nextFrame(cv::Mat& pixels, OrvaneFrameInfo& info, int32_t timeoutMs, const WaitGate::Turn& turn);
    template <typename Image>
    int64_t deliver(Image& image, OrvaneFrameInfo* info, int32_t timeoutMs, uint32_t delivery);

    // Guards the camera's state below against the controls of other threads while a wait runs; the
    // condition wakes the wait on a trigger, a stop or a new pace. Never held across the reading of a file.
    std::mutex m_mtxCamera;
    std::condition_variable m_cvCamera;
    bool m_bOpen = false;
    bool m_bGrabbing = false;
    bool m_bTriggerMode = true;
    bool m_bSoftwareSource = false;
    double m_dFrameRate = 0.0;  // 0: the recording's own pace
    std::vector<Recorded> m_vecFiles;
    bool m_bPaced = false;  // every file has its host time stamp: free run keeps the recording's own pace
    uint64_t m_nNextSequence = 0;          // the next frame the camera makes
    uint64_t m_nDeliveredSequence = 0;     // the frame nextFrame took last
    FrameAccounting m_objFrameAccounting;  // every frame taken, dropped or discarded
    std::vector<Made> m_vecQueue;
    Clock::time_point m_tpNextDue;            // free run: when the next frame is made
    std::vector<uint8_t> m_vecHalconScratch;  // kept from frame to frame, so HALCON frames reuse it
};

// Fills the host's matrix or HALCON image from a decoded file (true colours, blue first as OpenCV stores
// them): 8-bit grey or colour as stored, 16-bit reduced to its top eight of the given significant bits (at
// the native depth: the file's samples as they are); a matrix red first where the recorded camera handed it
// out so, a HALCON image in true colours (files it cannot take as they lie go through scratch first). OK,
// or FRAME_UNREADABLE for any other form.
int64_t ConvertReplayFrame(const cv::Mat& decoded, int significantBits, bool redFirst, cv::Mat& image,
                           E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);
int64_t ConvertReplayFrame(const cv::Mat& decoded, int significantBits, HalconCpp::HObject& image,
                           std::vector<uint8_t>& scratch, E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);
