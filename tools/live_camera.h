// SPDX-License-Identifier: Apache-2.0
#pragma once
// One camera of the live view: connected into its slot, grabbed by a thread of its own, its latest frame
// published for viewers that never hold the grab up. Pictures are encoded on the viewers' threads, at most at
// the display rate per camera and only while someone looks; control calls from viewers run beside the grab
// loop's waiting request, which holds nothing they need.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "orvane_ctrl_frame_grabber.h"

// A frame as the grab thread delivered it; never written after it is published, so any number of viewers
// may read it while the grab thread goes on with buffers of its own.
struct LiveFrame {
    cv::Mat m_matImage;  // as the library delivered it (a Galaxy colour matrix in red, green, blue)
    OrvaneFrameInfo m_info;
    uint64_t m_nSequence = 0;  // frames this server delivered from the camera, from 1
};

// An encoded picture of one frame.
struct EncodedPicture {
    std::vector<unsigned char> m_vecBytes;
    uint64_t m_nSequence = 0;  // the frame's
    uint64_t m_nFrameId = 0;   // the camera's id of the frame
    int m_nWidth = 0;          // as encoded
};

// What GET /api/cameras tells of a camera.
struct LiveStatus {
    bool m_bGrabbing = false;
    int m_nWidth = 0;  // of the latest frame, 0 before the first
    int m_nHeight = 0;
    double m_dFps = 0.0;
    uint64_t m_nFrameId = 0;
    uint64_t m_nLostFrames = 0;
    uint64_t m_nFrames = 0;                    // delivered since the server started
    int32_t m_nLastResult = OrvaneResult::OK;  // the last image request's answer
};

class LiveCamera {
  public:
    using Clock = std::chrono::steady_clock;

    LiveCamera(CtrlFrameGrabber& grabber, int32_t slot, int32_t type, std::string serial, double displayRate);
    ~LiveCamera();
    LiveCamera(const LiveCamera&) = delete;
    LiveCamera& operator=(const LiveCamera&) = delete;

    // Connects the camera, sets free run and starts acquisition and the grab thread; answers the failure,
    // empty on success (the slot is empty again then).
    std::string open();
    // Stops the grab thread, acquisition and disconnects the slot.
    void close();

    int32_t slot() const { return m_nSlot; }
    // A feature the camera listed as not writable before acquisition started: read-only, not locked by it.
    bool readOnlyFeature(const std::string& name) const;
    int32_t type() const { return m_nType; }
    const std::string& serial() const { return m_strSerial; }

    LiveStatus status() const;
    std::shared_ptr<const LiveFrame> latest() const;
    // Waits until a frame newer than sequence is published, the deadline passes or the camera closes.
    std::shared_ptr<const LiveFrame> waitNewer(uint64_t sequence, Clock::time_point deadline) const;

    // The latest frame as JPEG, scaled to width when narrower than the frame (0: full size). Encodes at most
    // at the display rate; in between, or while another viewer encodes, the last picture is shared. Null
    // before the first frame.
    std::shared_ptr<const EncodedPicture> jpeg(int width);
    // The latest frame, full size and lossless, as PNG: at most two encodes a second, a request within that
    // waits for the next turn rather than getting an older frame.
    std::shared_ptr<const EncodedPicture> png();

    // Runs a library call on the camera's slot, beside the grab loop's image request.
    template <typename Call>
    auto control(Call call) -> decltype(call(std::declval<CtrlFrameGrabber&>(), int32_t())) {
        return call(m_grabber, m_nSlot);
    }
    int32_t start();
    int32_t stop();
    int32_t trigger();

  private:
    void grabLoop();
    void publish(cv::Mat&& image, const OrvaneFrameInfo& info);
    cv::Mat displayImage(const LiveFrame& frame) const;
    std::shared_ptr<const EncodedPicture> encode(const std::shared_ptr<const LiveFrame>& frame, int width,
                                                 bool png) const;

    CtrlFrameGrabber& m_grabber;
    const int32_t m_nSlot;
    const int32_t m_nType;
    const std::string m_strSerial;
    const Clock::duration m_jpegPeriod;      // one JPEG per period at most: the display rate
    std::vector<std::string> m_vecReadOnly;  // set by open(), before the grab thread starts

    std::thread m_thrGrab;
    std::atomic<bool> m_bRun{false};
    std::atomic<bool> m_bGrabbing{false};
    std::atomic<bool> m_bLoopEnded{true};  // the grab thread has left its loop

    mutable std::mutex m_mtxFrame;  // guards the fields below it to the next blank line
    mutable std::condition_variable m_cvFrame;
    std::shared_ptr<const LiveFrame> m_pLatest;
    uint64_t m_nFrames = 0;
    std::deque<Clock::time_point> m_dqFrameTimes;  // of the frames in the last FPS_WINDOW
    int32_t m_nLastResult = OrvaneResult::OK;

    std::mutex m_mtxJpeg;  // one JPEG encoder per camera; guards the two below
    std::shared_ptr<const EncodedPicture> m_pJpeg;
    Clock::time_point m_tLastJpeg;

    std::mutex m_mtxPng;  // one PNG encoder per camera; guards the two below
    std::shared_ptr<const EncodedPicture> m_pPng;
    Clock::time_point m_tLastPng;
};
