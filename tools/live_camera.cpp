// SPDX-License-Identifier: Apache-2.0
#include "live_camera.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "commands.h"
#include "results.h"

namespace {

// Each image request's wait; a control call runs beside it, and a stop or cancelWait ends it at once.
constexpr int32_t GRAB_WAIT_MS = 1000;
constexpr auto IDLE_PAUSE = std::chrono::milliseconds(5);      // while nothing grabs; between cancellations
constexpr auto EMPTY_PAUSE = std::chrono::milliseconds(100);   // after a request without pixels (simulated)
constexpr auto FAILURE_PAUSE = std::chrono::milliseconds(50);  // after a failed request, not a time-out
constexpr auto FPS_WINDOW = std::chrono::seconds(2);
constexpr auto PNG_PERIOD = std::chrono::milliseconds(500);  // PNG_RATE: two full-size PNGs a second at most
constexpr int JPEG_QUALITY = 85;
constexpr int PNG_COMPRESSION = 1;  // zlib's fastest: the snapshot is for looking at, not for storage

}  // namespace

LiveCamera::LiveCamera(CtrlFrameGrabber& grabber, int32_t slot, int32_t type, std::string serial,
                       double displayRate)
    : m_grabber(grabber),
      m_nSlot(slot),
      m_nType(type),
      m_strSerial(std::move(serial)),
      m_jpegPeriod(
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / displayRate))) {}

LiveCamera::~LiveCamera() { close(); }

bool LiveCamera::readOnlyFeature(const std::string& name) const {
    return std::find(m_vecReadOnly.begin(), m_vecReadOnly.end(), name) != m_vecReadOnly.end();
}

std::string LiveCamera::open() {
    std::string serial = m_strSerial;
    try {
        const int32_t connected = m_grabber.connectCam(m_nSlot, serial, m_nType);
        if (connected != OrvaneResult::OK) {
            if (connected != OrvaneResult::SLOT_UNAVAILABLE) {
                m_grabber.disconnectCam(m_nSlot);
            }
            return DescribeResult(connected);
        }
        m_grabber.setTriggerMode(m_nSlot, CameraAdapter::TRIGGER_MODE_OFF);
        std::vector<OrvaneFeatureInfo> features;
        if (m_grabber.listFeatures(m_nSlot, features) == OrvaneResult::OK) {
            for (const OrvaneFeatureInfo& feature : features) {
                if (!feature.m_bWritable) {
                    m_vecReadOnly.push_back(feature.m_strName);
                }
            }
        }
        const int32_t started = m_grabber.startGrabbing(m_nSlot);
        if (started != OrvaneResult::OK) {
            m_grabber.disconnectCam(m_nSlot);
            return "starting acquisition failed: " + DescribeResult(started);
        }
    } catch (const std::exception& e) {
        m_grabber.disconnectCam(m_nSlot);
        return std::string("the library raised an exception: ") + e.what();
    }
    m_bGrabbing = true;
    m_bRun = true;
    m_bLoopEnded = false;
    m_thrGrab = std::thread(&LiveCamera::grabLoop, this);
    return "";
}

void LiveCamera::close() {
    if (!m_thrGrab.joinable()) {
        return;
    }
    m_bRun = false;
    // The grab loop's wait ends with the cancellation; one that begins just after it is cancelled again.
    while (!m_bLoopEnded) {
        m_grabber.cancelWait(m_nSlot);
        std::this_thread::sleep_for(IDLE_PAUSE);
    }
    m_thrGrab.join();
    m_cvFrame.notify_all();
    try {
        m_grabber.stopGrabbing(m_nSlot);
        m_grabber.disconnectCam(m_nSlot);
    } catch (const std::exception&) {
        // Closing goes on: the controller releases every slot at the end either way.
    }
}

void LiveCamera::grabLoop() {
    while (m_bRun) {
        if (!m_bGrabbing) {
            std::this_thread::sleep_for(IDLE_PAUSE);
            continue;
        }
        cv::Mat image;  // a fresh matrix: the published frames stay as they are
        OrvaneFrameInfo info;
        const int32_t code = m_grabber.getOneImage(m_nSlot, image, info, GRAB_WAIT_MS);
        if (code == OrvaneResult::CANCELLED || (code == OrvaneResult::NOT_GRABBING && !m_bGrabbing)) {
            continue;  // closing or stopping: not the camera's answer
        }
        {
            std::lock_guard<std::mutex> lock(m_mtxFrame);
            m_nLastResult = code;
        }
        if (code == OrvaneResult::OK && !image.empty()) {
            publish(std::move(image), info);
        } else if (code == OrvaneResult::OK) {
            std::this_thread::sleep_for(EMPTY_PAUSE);
        } else if (code != OrvaneResult::TIMEOUT) {
            std::this_thread::sleep_for(FAILURE_PAUSE);
        }
    }
    m_bLoopEnded = true;
}

// The frame is filled in before m_pLatest points to it and is not changed after that. Readers
// holding the former frame keep it alive through their shared pointer.
void LiveCamera::publish(cv::Mat&& image, const OrvaneFrameInfo& info) {
    auto frame = std::make_shared<LiveFrame>();
    frame->m_matImage = std::move(image);
    frame->m_info = info;
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mtxFrame);
        frame->m_nSequence = ++m_nFrames;
        m_pLatest = std::move(frame);
        m_dqFrameTimes.push_back(now);
        // Old times are dropped only when a new frame arrives, so status has to filter them again
        // once the frames stop coming.
        while (!m_dqFrameTimes.empty() && m_dqFrameTimes.front() < now - FPS_WINDOW) {
            m_dqFrameTimes.pop_front();
        }
    }
    // Notified after the mutex is released, so that woken waiters do not run into it straight
    // away.
    m_cvFrame.notify_all();
}

LiveStatus LiveCamera::status() const {
    LiveStatus status;
    status.m_bGrabbing = m_bGrabbing;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(m_mtxFrame);
    status.m_nFrames = m_nFrames;
    status.m_nLastResult = m_nLastResult;
    if (m_pLatest) {
        status.m_nWidth = m_pLatest->m_matImage.cols;
        status.m_nHeight = m_pLatest->m_matImage.rows;
        status.m_nFrameId = m_pLatest->m_info.m_nFrameId;
        status.m_nLostFrames = m_pLatest->m_info.m_nLostFrames;
    }
    // Frames in the window, from the first to the last; none lately, none at all.
    size_t recent = 0;
    for (const Clock::time_point t : m_dqFrameTimes) {
        recent += t >= now - FPS_WINDOW ? 1 : 0;
    }
    if (recent >= 2 && m_dqFrameTimes.back() >= now - FPS_WINDOW / 2) {
        const double span = std::chrono::duration<double>(m_dqFrameTimes.back() -
                                                          m_dqFrameTimes[m_dqFrameTimes.size() - recent])
                                .count();
        status.m_dFps = span > 0.0 ? static_cast<double>(recent - 1) / span : 0.0;
    }
    return status;
}

std::shared_ptr<const LiveFrame> LiveCamera::latest() const {
    std::lock_guard<std::mutex> lock(m_mtxFrame);
    return m_pLatest;
}

std::shared_ptr<const LiveFrame> LiveCamera::waitNewer(uint64_t sequence, Clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(m_mtxFrame);
    m_cvFrame.wait_until(lock, deadline,
                         [&] { return !m_bRun || (m_pLatest && m_pLatest->m_nSequence > sequence); });
    return m_pLatest && m_pLatest->m_nSequence > sequence ? m_pLatest : nullptr;
}

cv::Mat LiveCamera::displayImage(const LiveFrame& frame) const {
    if (!IsRgbOrder(E_ImageKind::MAT, frame.m_info, frame.m_matImage)) {
        return frame.m_matImage;
    }
    cv::Mat bgr;
    cv::cvtColor(frame.m_matImage, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

std::shared_ptr<const EncodedPicture> LiveCamera::encode(const std::shared_ptr<const LiveFrame>& frame,
                                                         int width, bool png) const {
    cv::Mat image = displayImage(*frame);
    if (width > 0 && width < image.cols) {
        cv::Mat scaled;
        const int height =
            std::max(1, static_cast<int>(static_cast<int64_t>(image.rows) * width / image.cols));
        cv::resize(image, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
        image = scaled;
    }
    auto picture = std::make_shared<EncodedPicture>();
    picture->m_nSequence = frame->m_nSequence;
    picture->m_nFrameId = frame->m_info.m_nFrameId;
    picture->m_nWidth = image.cols;
    const std::vector<int> params = png ? std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, PNG_COMPRESSION}
                                        : std::vector<int>{cv::IMWRITE_JPEG_QUALITY, JPEG_QUALITY};
    if (!cv::imencode(png ? ".png" : ".jpg", image, picture->m_vecBytes, params)) {
        return nullptr;
    }
    return picture;
}

std::shared_ptr<const EncodedPicture> LiveCamera::jpeg(int width) {
    std::lock_guard<std::mutex> lock(m_mtxJpeg);
    const std::shared_ptr<const LiveFrame> frame = latest();
    if (!frame) {
        return nullptr;
    }
    const int encodedWidth = width > 0 && width < frame->m_matImage.cols ? width : frame->m_matImage.cols;
    const bool sameSize = m_pJpeg && m_pJpeg->m_nWidth == encodedWidth;
    if (sameSize &&
        (m_pJpeg->m_nSequence == frame->m_nSequence || Clock::now() < m_tLastJpeg + m_jpegPeriod)) {
        return m_pJpeg;
    }
    // Another size is encoded too, but never sooner than the display rate allows.
    std::this_thread::sleep_until(m_tLastJpeg + m_jpegPeriod);
    m_tLastJpeg = Clock::now();
    std::shared_ptr<const EncodedPicture> picture = encode(latest(), width, false);
    if (picture) {
        m_pJpeg = picture;
    }
    return m_pJpeg;
}

// Has a mutex of its own, so a slow PNG does not hold up the JPEG viewers.
std::shared_ptr<const EncodedPicture> LiveCamera::png() {
    std::lock_guard<std::mutex> lock(m_mtxPng);
    const std::shared_ptr<const LiveFrame> frame = latest();
    if (!frame) {
        return nullptr;
    }
    if (m_pPng && m_pPng->m_nSequence == frame->m_nSequence) {
        return m_pPng;
    }
    // A snapshot is never older than the request: within the period, the request waits for its turn.
    std::this_thread::sleep_until(m_tLastPng + PNG_PERIOD);
    m_tLastPng = Clock::now();
    std::shared_ptr<const EncodedPicture> picture = encode(latest(), 0, true);
    if (picture) {
        m_pPng = picture;
    }
    return m_pPng;
}

int32_t LiveCamera::start() {
    if (m_bGrabbing) {
        return OrvaneResult::OK;
    }
    const int32_t code =
        control([](CtrlFrameGrabber& grabber, int32_t slot) { return grabber.startGrabbing(slot); });
    if (code == OrvaneResult::OK) {
        m_bGrabbing = true;
    }
    return code;
}

int32_t LiveCamera::stop() {
    if (!m_bGrabbing.exchange(false)) {
        return OrvaneResult::OK;
    }
    // The stop ends the grab loop's wait; with the flag down it makes no further request.
    return control([](CtrlFrameGrabber& grabber, int32_t slot) { return grabber.stopGrabbing(slot); });
}

int32_t LiveCamera::trigger() {
    return control([](CtrlFrameGrabber& grabber, int32_t slot) { return grabber.softTriggerOnce(slot); });
}
