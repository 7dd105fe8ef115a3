// SPDX-License-Identifier: Apache-2.0
#pragma once
// What one host call gave back: its result, or the exception that left it. The camera types and result
// codes are written out as a host sees them, so that a code the library changes shows in the tests.

#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "orvane_ctrl_frame_grabber.h"

constexpr int32_t TYPE_MVS = CtrlFrameGrabber::CAMERA_TYPE_HAIKANG;         // camera type 0
constexpr int32_t TYPE_GALAXY = CtrlFrameGrabber::CAMERA_TYPE_DAHENG;       // camera type 1
constexpr int32_t TYPE_SIMULATED = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;  // camera type 3
constexpr int64_t SLOT_UNAVAILABLE = -100001;  // slot outside 0 to 8, occupied, or empty for an image
constexpr int64_t UNKNOWN_TYPE = -97995;       // connectCam with a type not driven
constexpr int64_t NO_DEVICE = -97999;          // an adapter's discovery or opening found no camera
constexpr int64_t CAPTURE_FAILED = -97987;     // a Galaxy capture that delivered no frame
constexpr int64_t MVS_NOT_FOUND = -1;          // no MVS camera has that serial
constexpr int64_t MVS_OPEN_FAILED = -2;        // the MVS handle or device was not opened
constexpr int64_t NOT_GRABBING = -97969;       // a wait that a stop or disconnection ended
constexpr int64_t CANCELLED = -97956;          // a wait that cancelWait ended
constexpr uint8_t SENTINEL = 77;               // the pixel of an image that must come back untouched

// What one call into the library gave the caller.
struct Outcome {
    enum E_Kind { RESULT, GALAXY_EXCEPTION, OTHER_EXCEPTION };

    E_Kind m_eKind = RESULT;
    int64_t m_nCode = 0;  // the result, or the Galaxy exception's error code
    std::string m_strWhat;

    static Outcome result(int64_t code) { return {RESULT, code, ""}; }
    static Outcome thrown(int64_t code) { return {GALAXY_EXCEPTION, code, ""}; }
    static Outcome other(const std::string& what) { return {OTHER_EXCEPTION, 0, what}; }

    // Other exceptions compare by their text, which is all they carry.
    bool operator==(const Outcome& other) const {
        return m_eKind == other.m_eKind && m_nCode == other.m_nCode &&
               (m_eKind != OTHER_EXCEPTION || m_strWhat == other.m_strWhat);
    }
    bool operator!=(const Outcome& other) const { return !(*this == other); }
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    switch (outcome.m_eKind) {
        case Outcome::RESULT:
            return out << "result " << outcome.m_nCode;
        case Outcome::GALAXY_EXCEPTION:
            return out << "CGalaxyException " << outcome.m_nCode << " (" << outcome.m_strWhat << ")";
        case Outcome::OTHER_EXCEPTION:
            break;
    }
    return out << "exception (" << outcome.m_strWhat << ")";
}

inline Outcome Attempt(const std::function<int64_t()>& call) {
    try {
        return Outcome::result(call());
    } catch (const CGalaxyException& error) {
        return {Outcome::GALAXY_EXCEPTION, error.GetErrorCode(), error.what()};
    } catch (const std::exception& error) {
        return Outcome::other(error.what());
    }
}

// For calls that answer nothing: what escaped them, or result 0.
inline Outcome AttemptVoid(const std::function<void()>& call) {
    return Attempt([&] {
        call();
        return int64_t{0};
    });
}

// A 1 x 1 matrix holding SENTINEL, to show that a failed capture left the caller's image alone.
inline cv::Mat SentinelImage() { return cv::Mat(1, 1, CV_8UC1, cv::Scalar(SENTINEL)); }

inline bool IsSentinel(const cv::Mat& image) {
    return image.rows == 1 && image.cols == 1 && image.type() == CV_8UC1 &&
           image.at<uint8_t>(0, 0) == SENTINEL;
}
