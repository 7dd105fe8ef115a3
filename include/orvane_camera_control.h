// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the controller's camera control operations exchange with a host: the information that comes with
// every frame, the description of a camera feature, and the levels of the library's diagnostic lines as a
// log sink receives them.

#include <cstdint>
#include <string>
#include <vector>

// Where a frame came from. Filled by the image requests that take one; every field is 0 where the camera
// type cannot tell (the simulated camera delivers no frame information).
struct OrvaneFrameInfo {
    // The camera's own frame counter: every exposure the camera makes takes the next number, also frames
    // lost on the way, so a gap between two delivered frames is the number of frames lost between them.
    uint64_t m_nFrameId = 0;
    // The camera's clock when it made the frame, in the camera's own ticks as its SDK reports them; 0 where
    // the camera has no clock.
    uint64_t m_nDeviceTimestamp = 0;
    // The host's steady clock (std::chrono::steady_clock, nanoseconds) when the frame was complete on the
    // host.
    uint64_t m_nHostTimestampNs = 0;
    // Frames the camera made since startGrabbing that this slot will never deliver, for whatever reason
    // (queue overflow, incomplete, dropped). Frames the host discarded itself (clearCameraBuf, grabOne) are
    // not counted.
    uint64_t m_nLostFrames = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    // The camera's pixel format as a GenICam Pixel Format Naming Convention code (Mono8 is 0x01080001). The
    // image itself has one byte per sample unless the slot delivers the camera's own depth
    // (OrvaneDelivery::NATIVE_DEPTH).
    uint32_t m_nPixelFormat = 0;
    // The order of the image's channels: OrvaneChannelOrder::MONO, BLUE_FIRST or RED_FIRST.
    uint32_t m_nChannelOrder = 0;
    // The bits of each sample that carry the picture: 8 for a one-byte image, 10 to 16 for a frame delivered
    // at the camera's own depth in 16-bit samples (unshifted: the top bits above them are zero).
    uint32_t m_nSignificantBits = 0;
    // True when the image is the camera SDK's own buffer, lent to the host until it drops the last reference
    // (OrvaneDelivery::LENT); false for a copy.
    bool m_bLent = false;
    // Room for what later versions add, so that hosts built against this header keep working: always zero.
    uint8_t m_reserved[3] = {};
    uint64_t m_nReserved[6] = {};
};

// The order of a frame's channels (OrvaneFrameInfo::m_nChannelOrder).
namespace OrvaneChannelOrder {
constexpr uint32_t MONO = 0;        // one channel
constexpr uint32_t BLUE_FIRST = 1;  // blue, green, red: OpenCV's order
constexpr uint32_t RED_FIRST = 2;   // red, green, blue
}  // namespace OrvaneChannelOrder

// How a slot delivers the frames of the image requests that take OrvaneFrameInfo (setFrameDelivery): bits
// that may be combined; 0, the default, delivers one-byte copies as every other request does.
namespace OrvaneDelivery {
constexpr uint32_t NATIVE_DEPTH = 1;  // 10 to 16-bit formats as 16-bit samples (CV_16UC1/3, HALCON uint2)
constexpr uint32_t LENT = 2;          // frames that need no conversion as the SDK's own buffer, not a copy
}  // namespace OrvaneDelivery

// The interface type of a GenICam feature.
enum class E_OrvaneFeatureKind : int32_t {
    INTEGER = 0,
    FLOAT = 1,
    ENUMERATION = 2,
    BOOLEAN = 3,
    COMMAND = 4,
};

// One camera feature as listFeatures describes it.
struct OrvaneFeatureInfo {
    std::string m_strName;  // the GenICam standard feature name ("ExposureTime", "Width", ...)
    E_OrvaneFeatureKind m_eKind = E_OrvaneFeatureKind::INTEGER;
    bool m_bReadable = false;
    bool m_bWritable = false;  // writable now: false for read-only features and those locked while grabbing
    // Integers and floats: the range accepted and the step between accepted values from the minimum (0 for
    // a float without one).
    double m_dMinimum = 0.0;
    double m_dMaximum = 0.0;
    double m_dIncrement = 0.0;
    std::vector<std::string> m_vecEntries;  // enumerations: the symbols the feature accepts now
};

// What a camera type offers a host, as cameraTypeInfo tells it: what differs between types beyond the
// operations, so that a host (and the grab tool) need not know types by number.
struct OrvaneCameraTypeInfo {
    int32_t m_nType = 0;
    std::string m_strName;  // "mvs", "galaxy", "sim", "genicam", "replay"
    bool m_bDiscoverable =
        false;  // enumDevicesSN lists its cameras (else a camera is named: a folder, any SN)
    bool m_bDeliversPixels = false;  // false: image requests succeed and leave the image as it was
    // The type's live colour matrices come red, green, blue; else blue, green, red as OpenCV's. A frame's own
    // OrvaneFrameInfo::m_nChannelOrder is the one to read: a replay camera's order is its recording's.
    bool m_bRedFirst = false;
    bool m_bFeatures = false;  // camera features and frame information (the camera control operations)
};

// The level passed to a log sink with each diagnostic line.
namespace OrvaneLogLevel {
constexpr int32_t DEBUG = 0;  // the line printed with "[DEBUG] "
constexpr int32_t WARN = 1;   // "[WARN] "
constexpr int32_t ERROR = 2;  // "[ERROR] "
}  // namespace OrvaneLogLevel
