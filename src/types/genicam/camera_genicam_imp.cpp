// SPDX-License-Identifier: Apache-2.0
#include "camera_genicam_imp.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include <arv.h>

#include "genicam_detail.h"
#include "genicam_device_list.h"
#include "genicam_discovery.h"
#include "genicam_features.h"
#include "genicam_latched_clock.h"
#include "genicam_watch.h"
#include "orvane_log.h"

using namespace OrvaneCore;
using namespace GenICamDetail;

namespace {

constexpr uint64_t FRAME_TIMEOUT_US = uint64_t{FRAME_WAIT_MS} * 1000;  // the image requests' wait, in µs
constexpr const char* USB_SYSFS_ROOT = "/sys/bus/usb/devices";
constexpr const char* USB_DEVICE_ROOT = "/dev/bus/usb";

}  // namespace

void ArvObjectUnref::operator()(void* object) const { g_object_unref(object); }

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: discovery, opening, first configuration, closing

CameraGenICamImp::CameraGenICamImp() = default;

CameraGenICamImp::~CameraGenICamImp() { CameraGenICamImp::closeCamera(); }

int64_t CameraGenICamImp::enumDevicesSN(std::vector<std::string>& serials) {
    return Guarded("CameraGenICamImp::enumDevicesSN", [&]() -> int64_t {
        const std::vector<ListedCamera> listed = ListCameras();
        for (const GenICamUsbDevice& usb : ListUsb3VisionDevices(USB_SYSFS_ROOT, USB_DEVICE_ROOT)) {
            if (!usb.m_bAccessible) {
                ORVANE_LOG(WARN, "CameraGenICamImp::enumDevicesSN",
                           "USB3 Vision camera %s not listed: no permission for %s\r\n",
                           usb.m_strSerial.c_str(), usb.m_strNode.c_str());
            }
        }
        if (listed.empty()) {
            ORVANE_LOG(DEBUG, "CameraGenICamImp::enumDevicesSN", "Find no device!\r\n");
            return OrvaneResult::NO_DEVICE;
        }
        ORVANE_LOG(DEBUG, "CameraGenICamImp::enumDevicesSN", "Find %d devices!\r\n",
                   static_cast<int>(listed.size()));
        for (size_t i = 0; i < listed.size(); ++i) {
            ORVANE_LOG(DEBUG, "CameraGenICamImp::enumDevicesSN", "<device %d> : %s\n", static_cast<int>(i),
                       listed[i].m_strSerial.c_str());
        }
        for (const ListedCamera& camera : listed) {
            serials.push_back(camera.m_strSerial);
        }
        return OrvaneResult::OK;
    });
}

int64_t CameraGenICamImp::openCamera(const char* sn) {
    return Guarded("CameraGenICamImp::openCamera", [&] { return openLocked(sn); });
}

int64_t CameraGenICamImp::openLocked(const char* sn, const GenICamListedCamera* last) {
    if (m_pCamera) {
        ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera", "Cam open failed: a camera is already open\r\n");
        return OrvaneResult::GENICAM_FAILED;
    }
    // A camera the last listing showed opens by its address in milliseconds; one that does not answer there
    // any more (moved, renumbered, replaced) is looked for again. A camera opened before is tried where it
    // was first: a listing made meanwhile may not have shown it.
    ListedCamera listed;
    ArvError error;
    ArvCameraPtr camera;
    if (sn != nullptr && last != nullptr && last->m_strSerial == sn) {
        listed = *last;
        camera.reset(OpenListed(listed, error.out()));
    } else if (sn != nullptr && RememberedCamera(sn, listed)) {
        camera.reset(OpenListed(listed, error.out()));
    }
    // Refused by the camera itself: asking the network again would not change its answer.
    if (!camera && !IsRefusal(error.get())) {
        const std::vector<ListedCamera> cameras = ListCameras();
        if (cameras.empty() || sn == nullptr || !FindListed(cameras, sn, listed)) {
            // Aravis lists no USB3 Vision camera it may not open: one the kernel shows is a permission
            // matter.
            for (const GenICamUsbDevice& usb : ListUsb3VisionDevices(USB_SYSFS_ROOT, USB_DEVICE_ROOT)) {
                if (sn != nullptr && usb.m_strSerial == sn && !usb.m_bAccessible) {
                    ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera",
                               "Cam open failed: no permission for %s\r\n", usb.m_strNode.c_str());
                    return OrvaneResult::GENICAM_NO_PERMISSION;
                }
            }
            return cameras.empty() ? OrvaneResult::NO_DEVICE : OrvaneResult::GENICAM_NO_SUCH_SERIAL;
        }
        camera.reset(OpenListed(listed, error.out()));
    }
    const bool gige = listed.m_bGigE;
    if (!camera) {
        ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera", "Cam open failed: %s\r\n", error.message());
        // Aravis says only in its message why a USB3 Vision device did not open: claimed by another process,
        // or not this user's.
        if (!gige && std::strstr(error.message(), "LIBUSB_ERROR_BUSY") != nullptr) {
            return OrvaneResult::GENICAM_CONTROL_HELD;
        }
        if (!gige && std::strstr(error.message(), "LIBUSB_ERROR_ACCESS") != nullptr) {
            return OrvaneResult::GENICAM_NO_PERMISSION;
        }
        return IsRefusal(error.get()) ? OrvaneResult::GENICAM_CONTROL_HELD : OrvaneResult::GENICAM_FAILED;
    }
    ArvDevice* device = arv_camera_get_device(camera.get());
    // Aravis opens a GigE Vision camera that another client controls read-only; we need control, so such an
    // open counts as refused and the camera is let go at once.
    if (gige && !arv_gv_device_is_controller(ARV_GV_DEVICE(device))) {
        ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera", "Cam open failed: another client controls it\r\n");
        return OrvaneResult::GENICAM_CONTROL_HELD;
    }
    if (gige) {
        const guint size = arv_camera_gv_auto_packet_size(camera.get(), error.out());
        if (error.failed() || size == 0) {
            ORVANE_LOG(WARN, "CameraGenICamImp::openCamera", "Set Packet Size fail! %s\r\n", error.message());
        }
    }
    m_bCameraLost = false;
    m_bGigE = gige;
    m_frames.opened(gige);
    m_nControlLostHandler =
        g_signal_connect(device, "control-lost", G_CALLBACK(&CameraGenICamImp::onControlLost), this);
    m_pCamera = std::move(camera);
    m_opened = listed;
    if (gige) {
        m_pWatch = std::make_unique<GenICamWatch>(listed.m_strAddress, m_bCameraLost);
        m_link.join(m_pCamera.get(), &m_bCameraLost);
    }
    return OrvaneResult::OK;
}

void CameraGenICamImp::onControlLost(void* /*device*/, void* self) {
    static_cast<CameraGenICamImp*>(self)->m_bCameraLost = true;
}

int64_t CameraGenICamImp::setInitParameters() {
    return Guarded("CameraGenICamImp::setInitParameters", [&]() -> int64_t {
        if (!m_pCamera) {
            return OrvaneResult::GENICAM_NOT_OPEN;
        }
        ArvCamera* camera = m_pCamera.get();
        ArvDevice* device = arv_camera_get_device(camera);
        // Trigger mode, source and activation belong to the trigger the selector names: the frame's.
        ConfigureEntry(device, "TriggerSelector", "FrameStart");
        ArvError error;
        arv_camera_set_string(camera, "TriggerMode", "On", error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters", "Set Trigger mode fail! %s\r\n",
                       error.message());
        }
        arv_camera_set_string(camera, "TriggerSource", "Line0", error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters", "Set Trigger source fail! %s\r\n",
                       error.message());
        }
        ConfigureEntry(device, "TriggerActivation", "RisingEdge");
        ConfigureEntry(device, "AcquisitionMode", "Continuous");
        // A frame-rate limit left on by an earlier user would pace triggers and free run alike.
        ArvGcNode* rateLimit = nullptr;
        if (FindFeature(device, "AcquisitionFrameRateEnable", E_OrvaneFeatureKind::BOOLEAN, rateLimit) ==
            OrvaneResult::OK) {
            const bool writable = IsWritableNow(rateLimit);
            ArvError refused;
            if (writable) {
                arv_gc_boolean_set_value(ARV_GC_BOOLEAN(rateLimit), FALSE, refused.out());
            }
            if (!writable || refused.failed()) {
                ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters",
                           "Set AcquisitionFrameRateEnable false fail! %s\r\n",
                           writable ? refused.message() : "not writable");
            }
        }
        // The camera's own format stays when the adapter converts it (colour stays colour); Mono8 only for
        // one it cannot convert.
        const ArvPixelFormat current = arv_camera_get_pixel_format(camera, error.out());
        if (!error.failed() && ConvertedChannels(current) != 0) {
            return m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::OK;
        }
        ArvGcNode* format = nullptr;
        bool mono8 = FindFeature(device, "PixelFormat", E_OrvaneFeatureKind::ENUMERATION, format) ==
                         OrvaneResult::OK &&
                     IsWritableNow(format);
        if (mono8) {
            const std::vector<std::string> entries = AvailableEntries(format);
            mono8 = std::find(entries.begin(), entries.end(), "Mono8") != entries.end() &&
                    arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(format), "Mono8", error.out()) &&
                    !error.failed();
        }
        if (!mono8) {
            const char* kept = arv_camera_get_pixel_format_as_string(camera, nullptr);
            ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters",
                       "error: Set PixelFormat fail, keeping %s\n", kept != nullptr ? kept : "?");
        }
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
        }
        // Every frame of a format the adapter does not convert would be refused: the camera is not usable.
        return mono8 ? OrvaneResult::OK : OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT;
    });
}

int64_t CameraGenICamImp::closeCamera() {
    return Guarded("CameraGenICamImp::closeCamera", [&]() -> int64_t {
        const int64_t result = releaseCamera();
        m_opened = GenICamListedCamera();
        m_settings.forget();
        return result;
    });
}

int64_t CameraGenICamImp::releaseCamera() {
    const int64_t result = stopGrabbing();
    m_pWatch.reset();
    m_link.leave();
    if (m_pCamera) {
        ArvDevice* device = arv_camera_get_device(m_pCamera.get());
        if (m_nControlLostHandler != 0) {
            g_signal_handler_disconnect(device, m_nControlLostHandler);
            m_nControlLostHandler = 0;
        }
        // Releasing the camera leaves its control; Aravis also stops its heartbeat thread here. A camera
        // that stopped answering would make both wait out their retries.
        if (m_bCameraLost) {
            ReleaseInBackground(m_pCamera.release(), nullptr);
        } else {
            m_pCamera.reset();
        }
    }
    m_bCameraLost = false;
    return result;
}

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: acquisition and trigger control

// A camera that stopped answering is opened again by its serial (at its remembered address first) and set up
// as the host had it, grabbing again if it was; one that answers is left alone.
int64_t CameraGenICamImp::reConnectCam() {
    return Guarded("CameraGenICamImp::reConnectCam", [&]() -> int64_t {
        if (m_opened.m_strSerial.empty() || (m_pCamera && !m_bCameraLost)) {
            return OrvaneResult::OK;
        }
        const bool grabbing = m_pStream != nullptr || (!m_pCamera && m_bWasGrabbing);
        releaseCamera();
        const GenICamListedCamera last = m_opened;
        const int64_t opened = openLocked(last.m_strSerial.c_str(), &last);
        if (opened != OrvaneResult::OK) {
            // Still gone: requests go on answering lost, and the next reConnectCam tries again, where the
            // camera was first.
            m_opened = last;
            m_bWasGrabbing = grabbing;
            m_bCameraLost = true;
            return opened;
        }
        m_bWasGrabbing = false;
        m_settings.restore(*this);
        return grabbing ? startGrabbing() : OrvaneResult::OK;
    });
}

// What waits on the host now was made before this call: it goes back to the stream, not counted lost. A frame
// still on its way (held up beyond a request's wait) arrives after it, and would pass for the next trigger's:
// where the camera latches its clock, frames stamped before this call are passed over as well.
void CameraGenICamImp::clearCameraBuf() {
    Guarded("CameraGenICamImp::clearCameraBuf", [&]() -> int64_t {
        if (streamState() == OrvaneResult::OK) {
            m_frames.clearedAt(LatchedClock(arv_camera_get_device(m_pCamera.get()), m_bGigE));
        }
        uint64_t newest = 0;
        return discardFrames(newest);
    });
}

int64_t CameraGenICamImp::startGrabbing() {
    return Guarded("CameraGenICamImp::startGrabbing", [&]() -> int64_t {
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
        }
        if (!m_pCamera) {
            return OrvaneResult::GENICAM_NOT_OPEN;
        }
        if (m_pStream) {
            return OrvaneResult::OK;
        }
        ArvCamera* camera = m_pCamera.get();
        ArvError error;
        ArvStreamPtr stream(CreateCleanStream(camera, error.out()));
        if (!stream) {
            ORVANE_LOG(WARN, "CameraGenICamImp::startGrabbing", "Create stream fail! %s\r\n",
                       error.message());
            return OrvaneResult::GENICAM_FAILED;
        }
        const guint payload = arv_camera_get_payload(camera, error.out());
        if (error.failed() || payload == 0) {
            ORVANE_LOG(WARN, "CameraGenICamImp::startGrabbing", "Read payload fail! %s\r\n", error.message());
            return OrvaneResult::GENICAM_FAILED;
        }
        if (ARV_IS_GV_STREAM(stream.get())) {
            // Without CAP_NET_RAW Aravis receives through a UDP socket whose buffer is the kernel's default
            // (208 KiB) unless asked: a larger frame overflows it at every burst. Auto sizes it to one frame
            // (up to net.core.rmem_max). Packets the camera can send again are asked for.
            g_object_set(stream.get(), "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO,
                         "socket-buffer-size", 0, "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS,
                         nullptr);
        }
        ArvDevice* device = arv_camera_get_device(camera);
        const int buffers = StreamBufferCount(device, payload);
        for (int i = 0; i < buffers; ++i) {
            arv_stream_push_buffer(stream.get(), arv_buffer_new_allocate(payload));
        }
        LockTransportParameters(device, true);
        arv_camera_start_acquisition(camera, error.out());
        if (error.failed()) {
            LockTransportParameters(device, false);
            ORVANE_LOG(WARN, "CameraGenICamImp::startGrabbing", "Start grabbing fail! %s\r\n",
                       error.message());
            return m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::GENICAM_FAILED;
        }
        // No wait can be inside a stream that is not there yet: the turn comes at once.
        const WaitGate::Exclusion waits(m_objWaitGate, false);
        m_frames.started();
        m_pStream = std::move(stream);
        return OrvaneResult::OK;
    });
}

int64_t CameraGenICamImp::stopGrabbing() {
    return Guarded("CameraGenICamImp::stopGrabbing", [&]() -> int64_t {
        if (!m_pStream) {
            return OrvaneResult::OK;
        }
        int64_t result = OrvaneResult::OK;
        // A vanished camera answers no command: asking it only waits out Aravis's retries.
        if (m_bCameraLost) {
            result = OrvaneResult::GENICAM_CAMERA_LOST;
        } else {
            ArvError error;
            arv_camera_stop_acquisition(m_pCamera.get(), error.out());
            if (error.failed()) {
                ORVANE_LOG(WARN, "CameraGenICamImp::stopGrabbing", "Stop grabbing fail! %s\r\n",
                           error.message());
                result = m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::GENICAM_FAILED;
            }
        }
        // The stream goes whatever the camera answered: it ends Aravis's receive thread and frees the pool.
        // It also closes the camera's stream channel, which a vanished camera would make wait. A stream may
        // not be destroyed while a wait pops from it: the waits end first, within a slice.
        const WaitGate::Exclusion waits(m_objWaitGate, true);
        if (m_bCameraLost) {
            ReleaseInBackground(m_pStream.release(), nullptr);
        } else {
            m_pStream.reset();
        }
        LockTransportParameters(arv_camera_get_device(m_pCamera.get()), false);
        return result;
    });
}

int64_t CameraGenICamImp::softTriggerOnce() {
    return Guarded("CameraGenICamImp::softTriggerOnce", [&]() -> int64_t {
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
        }
        if (!m_pCamera) {
            return OrvaneResult::GENICAM_NOT_OPEN;
        }
        ArvError error;
        arv_camera_execute_command(m_pCamera.get(), "TriggerSoftware", error.out());
        if (error.failed()) {
            return m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::GENICAM_FAILED;
        }
        return OrvaneResult::OK;
    });
}

double CameraGenICamImp::getExposureTime() {
    try {
        if (!m_pCamera || m_bCameraLost) {
            return 0.0;
        }
        ArvError error;
        const double exposure = arv_camera_get_exposure_time(m_pCamera.get(), error.out());
        return error.failed() ? 0.0 : exposure;
    } catch (...) {
        return 0.0;
    }
}

void CameraGenICamImp::setTriggerMode(E_TRIGGER_MODE mode) {
    const char* value = TriggerModeEntry(mode);
    if (value != nullptr) {
        m_settings.chooseTriggerMode(mode);
    }
    Guarded("CameraGenICamImp::setTriggerMode", [&]() -> int64_t {
        if (value == nullptr || !m_pCamera || m_bCameraLost) {
            return OrvaneResult::OK;
        }
        ArvError error;
        arv_camera_set_string(m_pCamera.get(), "TriggerMode", value, error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::setTriggerMode", "Set Trigger mode fail! %s\r\n",
                       error.message());
        }
        return OrvaneResult::OK;
    });
}

void CameraGenICamImp::setTriggerSource(E_TRIGGER_SOURCE source) {
    const char* value = TriggerSourceEntry(source);
    if (value != nullptr) {
        m_settings.chooseTriggerSource(source);
    }
    Guarded("CameraGenICamImp::setTriggerSource", [&]() -> int64_t {
        if (value == nullptr || !m_pCamera || m_bCameraLost) {
            return OrvaneResult::OK;
        }
        ArvError error;
        arv_camera_set_string(m_pCamera.get(), "TriggerSource", value, error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::setTriggerSource", "Set Trigger source fail! %s\r\n",
                       error.message());
        }
        return OrvaneResult::OK;
    });
}

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: frame capture

int64_t CameraGenICamImp::streamState() const {
    if (m_bCameraLost) {
        return OrvaneResult::GENICAM_CAMERA_LOST;
    }
    if (!m_pStream) {
        return m_pCamera ? OrvaneResult::GENICAM_NOT_GRABBING : OrvaneResult::GENICAM_NOT_OPEN;
    }
    return OrvaneResult::OK;
}

template <typename Image>
int64_t CameraGenICamImp::captureInto(Image& image, OrvaneFrameInfo* info, uint64_t timeoutUs,
                                      int64_t timedOut, uint32_t delivery) {
    // The turn keeps the stream from being destroyed under the wait, and other threads free to trigger,
    // set or stop the camera meanwhile: the pop waits in slices and the wait ends between them once ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs);
    const WaitGate::Turn turn(m_objWaitGate, static_cast<uint32_t>(timeoutUs / 1000));
    if (!turn.held()) {
        return turn.missed() == E_WaitEnd::CANCELLED ? OrvaneResult::CANCELLED : timedOut;
    }
    const int64_t state = streamState();
    if (state != OrvaneResult::OK) {
        return state;
    }
    return m_frames.take(m_pStream.get(), m_pCamera.get(), image, info, deadline, turn, m_bCameraLost,
                         timedOut, delivery);
}

int64_t CameraGenICamImp::getOneImage(HalconCpp::HObject& image) {
    return Guarded("CameraGenICamImp::getOneImage", [&] {
        return captureInto(image, nullptr, FRAME_TIMEOUT_US, OrvaneResult::GENICAM_TIMEOUT, 0);
    });
}

int64_t CameraGenICamImp::getOneImage(cv::Mat& image) {
    return Guarded("CameraGenICamImp::getOneImage", [&] {
        return captureInto(image, nullptr, FRAME_TIMEOUT_US, OrvaneResult::GENICAM_TIMEOUT, 0);
    });
}

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: camera control

int64_t CameraGenICamImp::getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                   uint32_t delivery) {
    return Guarded("CameraGenICamImp::getFrame", [&] {
        OrvaneFrameInfo taken;
        const int64_t result =
            captureInto(image, &taken, static_cast<uint64_t>(std::max(timeoutMs, 0)) * 1000,
                        OrvaneResult::TIMEOUT, delivery);
        if (result == OrvaneResult::OK) {
            info = taken;
        }
        return result;
    });
}

int64_t CameraGenICamImp::getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                   uint32_t delivery) {
    return Guarded("CameraGenICamImp::getFrame", [&] {
        OrvaneFrameInfo taken;
        const int64_t result =
            captureInto(image, &taken, static_cast<uint64_t>(std::max(timeoutMs, 0)) * 1000,
                        OrvaneResult::TIMEOUT, delivery);
        if (result == OrvaneResult::OK) {
            info = taken;
        }
        return result;
    });
}

int64_t CameraGenICamImp::discardFrames(uint64_t& newestFrameId) {
    return Guarded("CameraGenICamImp::discardFrames", [&]() -> int64_t {
        // Waits that other threads have begun first take what they came for.
        const WaitGate::Turn turn(m_objWaitGate, TURN_UNBOUNDED_MS);
        if (!turn.held()) {
            return OrvaneResult::CANCELLED;
        }
        const int64_t state = streamState();
        if (state != OrvaneResult::OK) {
            return state;
        }
        m_frames.discard(m_pStream.get());
        newestFrameId = m_frames.newest();
        return OrvaneResult::OK;
    });
}

bool CameraGenICamImp::triggeredBySoftware() {
    try {
        if (featureState() != OrvaneResult::OK) {
            return false;
        }
        ArvDevice* device = arv_camera_get_device(m_pCamera.get());
        ArvError error;
        const char* mode = arv_device_get_string_feature_value(device, "TriggerMode", error.out());
        if (error.failed() || mode == nullptr || std::strcmp(mode, "On") != 0) {
            return false;
        }
        const char* source = arv_device_get_string_feature_value(device, "TriggerSource", error.out());
        return !error.failed() && source != nullptr && std::strcmp(source, "Software") == 0;
    } catch (...) {
        return false;
    }
}

uint64_t CameraGenICamImp::latchDeviceClock() {
    try {
        if (featureState() != OrvaneResult::OK) {
            return 0;
        }
        const uint64_t latched = LatchedClock(arv_camera_get_device(m_pCamera.get()), m_bGigE);
        if (latched != 0) {
            return latched;
        }
        // The waits sample the clock in their turn.
        const WaitGate::Turn turn(m_objWaitGate, TURN_UNBOUNDED_MS);
        return turn.held() ? m_frames.clockBefore(FrameAccounting::hostClockNs()) : 0;
    } catch (...) {
        return 0;
    }
}

int64_t CameraGenICamImp::featureState() const {
    if (m_bCameraLost) {
        return OrvaneResult::GENICAM_CAMERA_LOST;
    }
    return m_pCamera ? OrvaneResult::OK : OrvaneResult::GENICAM_NOT_OPEN;
}

// Runs one feature access on the named feature of the given kind, once the camera is there and the feature
// exists with that kind.
template <typename Access>
int64_t CameraGenICamImp::withFeature(const char* function, const std::string& name, E_OrvaneFeatureKind kind,
                                      Access access) {
    return Guarded(function, [&]() -> int64_t {
        const int64_t state = featureState();
        if (state != OrvaneResult::OK) {
            return state;
        }
        ArvGcNode* node = nullptr;
        const int64_t found = FindFeature(arv_camera_get_device(m_pCamera.get()), name, kind, node);
        if (found != OrvaneResult::OK) {
            return found;
        }
        ArvError error;
        const int64_t result = access(node, error);
        if (result != OrvaneResult::OK) {
            return result;
        }
        return error.failed() ? FeatureFailure(error, m_bCameraLost) : OrvaneResult::OK;
    });
}

int64_t CameraGenICamImp::getIntFeature(const std::string& name, int64_t& value) {
    return withFeature("CameraGenICamImp::getIntFeature", name, E_OrvaneFeatureKind::INTEGER,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           const gint64 read = arv_gc_integer_get_value(ARV_GC_INTEGER(node), error.out());
                           if (!error.failed()) {
                               value = read;
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::setIntFeature(const std::string& name, int64_t value) {
    return withFeature("CameraGenICamImp::setIntFeature", name, E_OrvaneFeatureKind::INTEGER,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           if (!IsWritableNow(node)) {
                               return OrvaneResult::FEATURE_NOT_WRITABLE;
                           }
                           if (!IntegerFits(ARV_GC_INTEGER(node), value)) {
                               return OrvaneResult::FEATURE_OUT_OF_RANGE;
                           }
                           arv_gc_integer_set_value(ARV_GC_INTEGER(node), value, error.out());
                           if (!error.failed()) {
                               m_settings.remember(name, value);
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::getFloatFeature(const std::string& name, double& value) {
    return withFeature("CameraGenICamImp::getFloatFeature", name, E_OrvaneFeatureKind::FLOAT,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           const double read = arv_gc_float_get_value(ARV_GC_FLOAT(node), error.out());
                           if (!error.failed()) {
                               value = read;
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::setFloatFeature(const std::string& name, double value) {
    return withFeature("CameraGenICamImp::setFloatFeature", name, E_OrvaneFeatureKind::FLOAT,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           if (!IsWritableNow(node)) {
                               return OrvaneResult::FEATURE_NOT_WRITABLE;
                           }
                           if (!FloatFits(ARV_GC_FLOAT(node), value)) {
                               return OrvaneResult::FEATURE_OUT_OF_RANGE;
                           }
                           arv_gc_float_set_value(ARV_GC_FLOAT(node), value, error.out());
                           if (!error.failed()) {
                               m_settings.remember(name, value);
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::getEnumFeature(const std::string& name, std::string& entry) {
    return withFeature("CameraGenICamImp::getEnumFeature", name, E_OrvaneFeatureKind::ENUMERATION,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           const char* read =
                               arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), error.out());
                           if (!error.failed()) {
                               if (read == nullptr) {
                                   return OrvaneResult::GENICAM_FAILED;
                               }
                               entry = read;
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::setEnumFeature(const std::string& name, const std::string& entry) {
    return withFeature("CameraGenICamImp::setEnumFeature", name, E_OrvaneFeatureKind::ENUMERATION,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           if (!IsWritableNow(node)) {
                               return OrvaneResult::FEATURE_NOT_WRITABLE;
                           }
                           const std::vector<std::string> entries = AvailableEntries(node);
                           if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
                               return OrvaneResult::FEATURE_OUT_OF_RANGE;
                           }
                           arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node), entry.c_str(),
                                                               error.out());
                           if (!error.failed()) {
                               m_settings.remember(name, entry);
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::getBoolFeature(const std::string& name, bool& value) {
    return withFeature("CameraGenICamImp::getBoolFeature", name, E_OrvaneFeatureKind::BOOLEAN,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           const gboolean read = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), error.out());
                           if (!error.failed()) {
                               value = read != FALSE;
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::setBoolFeature(const std::string& name, bool value) {
    return withFeature("CameraGenICamImp::setBoolFeature", name, E_OrvaneFeatureKind::BOOLEAN,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           if (!IsWritableNow(node)) {
                               return OrvaneResult::FEATURE_NOT_WRITABLE;
                           }
                           arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), value ? TRUE : FALSE, error.out());
                           if (!error.failed()) {
                               m_settings.remember(name, value);
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::executeCommand(const std::string& name) {
    return withFeature(
        "CameraGenICamImp::executeCommand", name, E_OrvaneFeatureKind::COMMAND,
        [&](ArvGcNode* node, ArvError& error) -> int64_t {
            if (!IsWritableNow(node)) {
                return OrvaneResult::FEATURE_NOT_WRITABLE;
            }
            arv_gc_command_execute(ARV_GC_COMMAND(node), error.out());
            // A clock set back would stamp every new frame before the one latched by a clear.
            if (!error.failed() && (name == "TimestampReset" || name == "GevTimestampControlReset")) {
                m_frames.clearedAt(0);
            }
            return OrvaneResult::OK;
        });
}

int64_t CameraGenICamImp::listFeatures(std::vector<OrvaneFeatureInfo>& features) {
    return Guarded("CameraGenICamImp::listFeatures", [&]() -> int64_t {
        const int64_t state = featureState();
        if (state != OrvaneResult::OK) {
            return state;
        }
        ArvGc* genicam = arv_device_get_genicam(arv_camera_get_device(m_pCamera.get()));
        if (genicam == nullptr) {
            return OrvaneResult::GENICAM_FAILED;
        }
        std::vector<OrvaneFeatureInfo> found;
        std::set<std::string> seen;
        CollectFeatures(genicam, "Root", seen, found);
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
        }
        features = std::move(found);
        return OrvaneResult::OK;
    });
}
