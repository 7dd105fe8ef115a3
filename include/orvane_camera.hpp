// SPDX-License-Identifier: Apache-2.0
#pragma once
// The C interface (orvane_camera.h) as C++: a camera and its frames as objects that close and release
// themselves, failures as exceptions that carry the result code, frames as cv::Mat and HalconCpp::HObject.
// Header-only and over the C interface alone, so everything here is built by the host's own compiler
// against the host's own C++ library, OpenCV and HALCON: this is how a host built otherwise than the
// library (MSVC against the MinGW-built DLL) uses it. The OpenCV part is there where <opencv2/core.hpp> is
// on the include path and the HALCON part where "HalconCpp.h" is; defining ORVANE_CAMERA_NO_OPENCV or
// ORVANE_CAMERA_NO_HALCON leaves one out.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvane_camera.h"

#if !defined(ORVANE_CAMERA_NO_OPENCV) && defined(__has_include)
#if __has_include(<opencv2/core.hpp>)
#include <opencv2/core.hpp>
#define ORVANE_CAMERA_HAS_OPENCV 1
#endif
#endif
#if !defined(ORVANE_CAMERA_NO_HALCON) && defined(__has_include)
#if __has_include("HalconCpp.h")
#include "HalconCpp.h"
#define ORVANE_CAMERA_HAS_HALCON 1
#endif
#endif

namespace Orvane {

// A call that did not answer ORVANE_OK: the call's name, the code and the code's name in what().
class Error : public std::runtime_error {
  public:
    Error(const char* call, int32_t code)
        : std::runtime_error(std::string(call) + ": " + NameOf(code) + " (" + std::to_string(code) + ")"),
          m_nCode(code) {}

    int32_t code() const noexcept { return m_nCode; }
    // The code's name ("TIMEOUT"), or "SDK code" for a camera SDK's own.
    const char* name() const noexcept { return NameOf(m_nCode); }

  private:
    static const char* NameOf(int32_t code) noexcept {
        const char* name = orvane_result_name(code);
        return name != nullptr ? name : "SDK code";
    }

    int32_t m_nCode;
};

inline void Check(const char* call, int32_t code) {
    if (code != ORVANE_OK) {
        throw Error(call, code);
    }
}

// One frame; its memory (the camera SDK's own buffer where lent) is given back when the object goes, also
// after its camera is closed. Moves, never copies.
class Frame {
  public:
    Frame() noexcept { reset(); }
    ~Frame() { orvane_frame_release(&m_frame); }
    Frame(Frame&& other) noexcept : m_frame(other.m_frame) { other.reset(); }
    Frame& operator=(Frame&& other) noexcept {
        if (this != &other) {
            orvane_frame_release(&m_frame);
            m_frame = other.m_frame;
            other.reset();
        }
        return *this;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    bool empty() const noexcept { return m_frame.data == nullptr; }
    const OrvaneFrame& info() const noexcept { return m_frame; }
    int32_t width() const noexcept { return m_frame.width; }
    int32_t height() const noexcept { return m_frame.height; }
    int32_t channels() const noexcept { return m_frame.channels; }
    uint64_t frameId() const noexcept { return m_frame.frame_id; }
    const void* data() const noexcept { return m_frame.data; }
    size_t stride() const noexcept { return m_frame.stride; }

    // The frame to fill: what it held is given back first.
    OrvaneFrame* fill() noexcept {
        orvane_frame_release(&m_frame);
        return &m_frame;
    }

#if defined(ORVANE_CAMERA_HAS_OPENCV)
    // A matrix over the frame's memory, without a copy: valid while this frame lives, to be read only
    // (clone() it for one of the host's own). Rows by columns, CV_8U or CV_16U samples, the channels in the
    // frame's channel_order; empty for an empty frame.
    cv::Mat mat() const {
        if (empty()) {
            return cv::Mat();
        }
        const int depth = m_frame.bytes_per_sample == 2 ? CV_16U : CV_8U;
        return cv::Mat(m_frame.height, m_frame.width, CV_MAKETYPE(depth, m_frame.channels),
                       const_cast<void*>(m_frame.data), m_frame.stride);
    }
#endif

#if defined(ORVANE_CAMERA_HAS_HALCON)
    // A HALCON image of the frame, copied: "byte" or "uint2", one channel, or three as red, green, blue
    // whatever the frame's channel order; an empty object for an empty frame.
    HalconCpp::HObject hobject() const {
        HalconCpp::HObject image;
        if (empty()) {
            return image;
        }
        const size_t samples = static_cast<size_t>(m_frame.width) * static_cast<size_t>(m_frame.height);
        const size_t rowBytes =
            static_cast<size_t>(m_frame.width) * m_frame.channels * static_cast<size_t>(m_frame.bytes_per_sample);
        const char* type = m_frame.bytes_per_sample == 2 ? "uint2" : "byte";
        const auto* rows = static_cast<const unsigned char*>(m_frame.data);
        if (m_frame.channels == 1) {
            std::vector<unsigned char> tight(rowBytes * m_frame.height);
            for (int32_t y = 0; y < m_frame.height; ++y) {
                std::memcpy(tight.data() + y * rowBytes, rows + y * m_frame.stride, rowBytes);
            }
            HalconCpp::GenImage1(&image, type, Hlong{m_frame.width}, Hlong{m_frame.height}, AddressOf(tight.data()));
            return image;
        }
        // Three planes, red first, from the interleaved rows in the frame's order.
        const bool redFirst = m_frame.channel_order == ORVANE_CHANNEL_ORDER_RED_FIRST;
        const size_t sampleBytes = static_cast<size_t>(m_frame.bytes_per_sample);
        std::vector<unsigned char> planes(samples * 3 * sampleBytes);
        for (int32_t y = 0; y < m_frame.height; ++y) {
            const unsigned char* pixel = rows + y * m_frame.stride;
            for (int32_t x = 0; x < m_frame.width; ++x, pixel += 3 * sampleBytes) {
                const size_t at = (static_cast<size_t>(y) * m_frame.width + x) * sampleBytes;
                for (int c = 0; c < 3; ++c) {
                    const int source = redFirst ? c : 2 - c;
                    std::memcpy(planes.data() + c * samples * sampleBytes + at, pixel + source * sampleBytes,
                                sampleBytes);
                }
            }
        }
        HalconCpp::GenImage3(&image, type, Hlong{m_frame.width}, Hlong{m_frame.height}, AddressOf(planes.data()),
                             AddressOf(planes.data() + samples * sampleBytes),
                             AddressOf(planes.data() + 2 * samples * sampleBytes));
        return image;
    }
#endif

  private:
    void reset() noexcept {
        std::memset(&m_frame, 0, sizeof m_frame);
        m_frame.struct_size = sizeof m_frame;
    }
#if defined(ORVANE_CAMERA_HAS_HALCON)
    static HalconCpp::HTuple AddressOf(const void* pointer) {
        return HalconCpp::HTuple(static_cast<Hlong>(reinterpret_cast<intptr_t>(pointer)));
    }
#endif

    OrvaneFrame m_frame;
};

// One camera feature as the camera lists it.
struct Feature {
    std::string m_strName;
    int32_t m_nKind = ORVANE_FEATURE_INTEGER;  // ORVANE_FEATURE_*
    bool m_bReadable = false;
    bool m_bWritable = false;  // now
    double m_dMinimum = 0.0;
    double m_dMaximum = 0.0;
    double m_dIncrement = 0.0;
    std::vector<std::string> m_vecEntries;
};

// A camera open in one of the library's slots, closed when the object goes. Moves, never copies. Every
// operation throws Error for a result other than ORVANE_OK, but getFrame with a frame to fill, which
// answers the code.
class Camera {
  public:
    // The type's serial numbers.
    static std::vector<std::string> list(int32_t type) {
        std::vector<char> buffer(256);
        for (;;) {
            size_t needed = 0;
            const int32_t result = orvane_list_cameras(type, buffer.data(), buffer.size(), &needed);
            if (result == ORVANE_INVALID_ARGUMENT && needed > buffer.size()) {
                buffer.resize(needed);  // more cameras than room: again, as they may have changed since
                continue;
            }
            Check("orvane_list_cameras", result);
            std::vector<std::string> serials;
            const std::string text(buffer.data());
            for (size_t start = 0; !text.empty();) {
                const size_t end = text.find('\n', start);
                serials.push_back(text.substr(start, end - start));
                if (end == std::string::npos) {
                    break;
                }
                start = end + 1;
            }
            return serials;
        }
    }

    Camera(int32_t type, const std::string& serial) {
        Check("orvane_open", orvane_open(type, serial.c_str(), &m_pCamera));
    }
    ~Camera() {
        if (m_pCamera != nullptr) {
            orvane_close(m_pCamera);
        }
    }
    Camera(Camera&& other) noexcept : m_pCamera(std::exchange(other.m_pCamera, nullptr)) {}
    Camera& operator=(Camera&& other) noexcept {
        if (this != &other) {
            if (m_pCamera != nullptr) {
                orvane_close(m_pCamera);
            }
            m_pCamera = std::exchange(other.m_pCamera, nullptr);
        }
        return *this;
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    OrvaneCamera* handle() const noexcept { return m_pCamera; }

    void start() { Check("orvane_start", orvane_start(m_pCamera)); }
    void stop() { Check("orvane_stop", orvane_stop(m_pCamera)); }
    void trigger() { Check("orvane_trigger", orvane_trigger(m_pCamera)); }
    void setTriggerMode(int32_t mode) { Check("orvane_set_trigger_mode", orvane_set_trigger_mode(m_pCamera, mode)); }
    void setTriggerSource(int32_t source) {
        Check("orvane_set_trigger_source", orvane_set_trigger_source(m_pCamera, source));
    }
    void cancelWait() { Check("orvane_cancel_wait", orvane_cancel_wait(m_pCamera)); }
    void setFrameDelivery(uint32_t flags) {
        Check("orvane_set_frame_delivery", orvane_set_frame_delivery(m_pCamera, flags));
    }

    // The next frame (Error with TIMEOUT when none came in time).
    Frame getFrame(int32_t timeoutMs) {
        Frame frame;
        Check("orvane_get_frame", getFrame(frame, timeoutMs));
        return frame;
    }
    // The next frame into frame, without an exception: the result code (ORVANE_TIMEOUT, say).
    int32_t getFrame(Frame& frame, int32_t timeoutMs) noexcept {
        return orvane_get_frame(m_pCamera, timeoutMs, frame.fill());
    }
    // The first frame made after the call.
    Frame grabOne(int32_t timeoutMs) {
        Frame frame;
        Check("orvane_grab_one", orvane_grab_one(m_pCamera, timeoutMs, frame.fill()));
        return frame;
    }

    int64_t getInt(const std::string& name) const {
        int64_t value = 0;
        Check("orvane_get_int", orvane_get_int(m_pCamera, name.c_str(), &value));
        return value;
    }
    void setInt(const std::string& name, int64_t value) {
        Check("orvane_set_int", orvane_set_int(m_pCamera, name.c_str(), value));
    }
    double getFloat(const std::string& name) const {
        double value = 0.0;
        Check("orvane_get_float", orvane_get_float(m_pCamera, name.c_str(), &value));
        return value;
    }
    void setFloat(const std::string& name, double value) {
        Check("orvane_set_float", orvane_set_float(m_pCamera, name.c_str(), value));
    }
    bool getBool(const std::string& name) const {
        int32_t value = 0;
        Check("orvane_get_bool", orvane_get_bool(m_pCamera, name.c_str(), &value));
        return value != 0;
    }
    void setBool(const std::string& name, bool value) {
        Check("orvane_set_bool", orvane_set_bool(m_pCamera, name.c_str(), value ? 1 : 0));
    }
    std::string getEnum(const std::string& name) const {
        // GenICam entry names are short: a second try with a buffer as long as any name gets the others.
        std::vector<char> buffer(128);
        int32_t result = orvane_get_enum(m_pCamera, name.c_str(), buffer.data(), buffer.size());
        if (result == ORVANE_INVALID_ARGUMENT && !name.empty()) {
            buffer.resize(65536);
            result = orvane_get_enum(m_pCamera, name.c_str(), buffer.data(), buffer.size());
        }
        Check("orvane_get_enum", result);
        return buffer.data();
    }
    void setEnum(const std::string& name, const std::string& entry) {
        Check("orvane_set_enum", orvane_set_enum(m_pCamera, name.c_str(), entry.c_str()));
    }
    void execute(const std::string& name) { Check("orvane_execute", orvane_execute(m_pCamera, name.c_str())); }

    // The camera's features, in the camera's order.
    std::vector<Feature> features() const {
        OrvaneFeatureList* list = nullptr;
        Check("orvane_list_features", orvane_list_features(m_pCamera, &list));
        std::vector<Feature> features;
        try {
            for (size_t i = 0; i < orvane_feature_count(list); ++i) {
                OrvaneFeature listed;
                std::memset(&listed, 0, sizeof listed);
                listed.struct_size = sizeof listed;
                Check("orvane_feature_at", orvane_feature_at(list, i, &listed));
                Feature feature;
                feature.m_strName = listed.name;
                feature.m_nKind = listed.kind;
                feature.m_bReadable = listed.readable != 0;
                feature.m_bWritable = listed.writable != 0;
                feature.m_dMinimum = listed.minimum;
                feature.m_dMaximum = listed.maximum;
                feature.m_dIncrement = listed.increment;
                feature.m_vecEntries.assign(listed.entries, listed.entries + listed.entry_count);
                features.push_back(std::move(feature));
            }
        } catch (...) {
            orvane_feature_list_release(list);
            throw;
        }
        orvane_feature_list_release(list);
        return features;
    }

  private:
    OrvaneCamera* m_pCamera = nullptr;
};

}  // namespace Orvane
