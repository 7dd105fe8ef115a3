#include "orvane_genicam_camera_imp.h"

#include <cstring>
#include <exception>
#include <mutex>

#include <arv.h>

#include "orvane_frame_pool.h"
#include "orvane_log.h"
#include "orvane_pixel_convert.h"

namespace {

constexpr guint64 FRAME_TIMEOUT_US = 1000000;  // wait for one frame: 1000 ms
constexpr const char* PROTOCOL_GIGE_VISION = "GigEVision";
constexpr const char* PROTOCOL_USB3_VISION = "USB3Vision";

// Aravis's device list is process-wide: each update replaces the entries the last one listed, and opening
// by id reads them. Listing, and opening from the list, therefore take turns across all GenICam adapters.
std::mutex g_mtxAravisDeviceList;

// Owns the error an Aravis call may report.
class ArvError {
  public:
    ArvError() = default;
    ~ArvError() { g_clear_error(&m_pError); }
    ArvError(const ArvError&) = delete;
    ArvError& operator=(const ArvError&) = delete;

    GError** out() {
        g_clear_error(&m_pError);
        return &m_pError;
    }
    bool failed() const { return m_pError != nullptr; }
    bool is(GQuark domain, int code) const { return g_error_matches(m_pError, domain, code); }
    const char* message() const { return m_pError != nullptr ? m_pError->message : "no error"; }

  private:
    GError* m_pError = nullptr;
};

// Hands a popped buffer back to its stream on every way out of a capture.
class LentBuffer {
  public:
    LentBuffer(ArvStream* stream, ArvBuffer* buffer) : m_pStream(stream), m_pBuffer(buffer) {}
    ~LentBuffer() { arv_stream_push_buffer(m_pStream, m_pBuffer); }
    LentBuffer(const LentBuffer&) = delete;
    LentBuffer& operator=(const LentBuffer&) = delete;

  private:
    ArvStream* m_pStream;
    ArvBuffer* m_pBuffer;
};

bool IsVisionProtocol(const char* protocol) {
    return protocol != nullptr && (std::strcmp(protocol, PROTOCOL_GIGE_VISION) == 0 ||
                                   std::strcmp(protocol, PROTOCOL_USB3_VISION) == 0);
}

// ---------------------------------------------------------------------------------------------------
// Frames and their conversions

enum class E_FrameKind { MONO8, MONO_WIDE, RGB8, BGR8, BAYER8 };

// One received image as the conversions read it: rows of step bytes, each starting with width pixels.
struct FrameView {
    const uint8_t* m_pData;
    size_t m_nStep;
    int m_nWidth;
    int m_nHeight;
    E_FrameKind m_eKind;
    int m_nShift;     // MONO_WIDE: right shift that keeps the sample's top 8 bits
    int m_nRedX;      // BAYER8: column of the red site within each 2 x 2 cell
    int m_nRedY;      // BAYER8: row of the red site within each 2 x 2 cell
    size_t m_nPixel;  // bytes per pixel
};

struct PixelFormatEntry {
    ArvPixelFormat m_nFormat;
    E_FrameKind m_eKind;
    int m_nShift;
    int m_nRedX;
    int m_nRedY;
};

// The pixel formats the adapter converts; every other one is answered as unsupported.
constexpr PixelFormatEntry PIXEL_FORMATS[] = {
    {ARV_PIXEL_FORMAT_MONO_8, E_FrameKind::MONO8, 0, 0, 0},
    {ARV_PIXEL_FORMAT_MONO_10, E_FrameKind::MONO_WIDE, 2, 0, 0},
    {ARV_PIXEL_FORMAT_MONO_12, E_FrameKind::MONO_WIDE, 4, 0, 0},
    {ARV_PIXEL_FORMAT_MONO_14, E_FrameKind::MONO_WIDE, 6, 0, 0},
    {ARV_PIXEL_FORMAT_MONO_16, E_FrameKind::MONO_WIDE, 8, 0, 0},
    {ARV_PIXEL_FORMAT_RGB_8_PACKED, E_FrameKind::RGB8, 0, 0, 0},
    {ARV_PIXEL_FORMAT_BGR_8_PACKED, E_FrameKind::BGR8, 0, 0, 0},
    {ARV_PIXEL_FORMAT_BAYER_RG_8, E_FrameKind::BAYER8, 0, 0, 0},
    {ARV_PIXEL_FORMAT_BAYER_GR_8, E_FrameKind::BAYER8, 0, 1, 0},
    {ARV_PIXEL_FORMAT_BAYER_GB_8, E_FrameKind::BAYER8, 0, 0, 1},
    {ARV_PIXEL_FORMAT_BAYER_BG_8, E_FrameKind::BAYER8, 0, 1, 1},
};

void CopyFrameRows(const FrameView& frame, uint8_t* dst, size_t dstStep) {
    CopyRows(frame.m_pData, frame.m_nStep, dst, dstStep, static_cast<size_t>(frame.m_nWidth) * frame.m_nPixel,
             frame.m_nHeight);
}

// Little-endian 16-bit samples down to their top 8 significant bits.
void ReduceToEightBits(const FrameView& frame, uint8_t* dst, size_t dstStep) {
    for (int y = 0; y < frame.m_nHeight; ++y) {
        const uint8_t* in = frame.m_pData + static_cast<size_t>(y) * frame.m_nStep;
        uint8_t* out = dst + static_cast<size_t>(y) * dstStep;
        for (int x = 0; x < frame.m_nWidth; ++x, in += 2) {
            const unsigned sample = static_cast<unsigned>(in[0]) | (static_cast<unsigned>(in[1]) << 8);
            out[x] = static_cast<uint8_t>(std::min(sample >> frame.m_nShift, 255u));
        }
    }
}

// Mirrors an index that runs one past either end back inside, keeping its parity, so that a border pixel
// reads neighbours of the same colour as an inner one would.
inline int Reflect(int i, int size) { return i < 0 ? 1 : i >= size ? size - 2 : i; }

// Bilinear demosaic of an 8-bit Bayer frame into three bytes per pixel, blue first unless redFirst.
// Single-threaded on purpose: the library computes on the calling thread. Frames narrower or lower than
// two pixels have no complete 2 x 2 cell and are answered as unsupported before this runs.
void Demosaic(const FrameView& frame, uint8_t* dst, size_t dstStep, bool redFirst) {
    const int width = frame.m_nWidth;
    const int height = frame.m_nHeight;
    const int red = redFirst ? 0 : 2;
    const int blue = 2 - red;
    for (int y = 0; y < height; ++y) {
        const uint8_t* up = frame.m_pData + static_cast<size_t>(Reflect(y - 1, height)) * frame.m_nStep;
        const uint8_t* row = frame.m_pData + static_cast<size_t>(y) * frame.m_nStep;
        const uint8_t* down = frame.m_pData + static_cast<size_t>(Reflect(y + 1, height)) * frame.m_nStep;
        const bool redRow = ((y & 1) == frame.m_nRedY);
        uint8_t* out = dst + static_cast<size_t>(y) * dstStep;
        for (int x = 0; x < width; ++x, out += 3) {
            const int left = Reflect(x - 1, width);
            const int right = Reflect(x + 1, width);
            const bool redColumn = ((x & 1) == frame.m_nRedX);
            const unsigned own = row[x];
            const unsigned cross = (static_cast<unsigned>(up[x]) + down[x] + row[left] + row[right] + 2) / 4;
            const unsigned diagonal =
                (static_cast<unsigned>(up[left]) + up[right] + down[left] + down[right] + 2) / 4;
            const unsigned horizontal = (static_cast<unsigned>(row[left]) + row[right] + 1) / 2;
            const unsigned vertical = (static_cast<unsigned>(up[x]) + down[x] + 1) / 2;
            if (redRow && redColumn) {
                out[red] = static_cast<uint8_t>(own);
                out[1] = static_cast<uint8_t>(cross);
                out[blue] = static_cast<uint8_t>(diagonal);
            } else if (!redRow && !redColumn) {
                out[blue] = static_cast<uint8_t>(own);
                out[1] = static_cast<uint8_t>(cross);
                out[red] = static_cast<uint8_t>(diagonal);
            } else {
                out[1] = static_cast<uint8_t>(own);
                out[red] = static_cast<uint8_t>(redRow ? horizontal : vertical);
                out[blue] = static_cast<uint8_t>(redRow ? vertical : horizontal);
            }
        }
    }
}

void ConvertToMat(const FrameView& frame, cv::Mat& image) {
    const int type =
        frame.m_eKind == E_FrameKind::MONO8 || frame.m_eKind == E_FrameKind::MONO_WIDE ? CV_8UC1 : CV_8UC3;
    cv::Mat target = FrameMatFor(image, frame.m_nHeight, frame.m_nWidth, type);
    switch (frame.m_eKind) {
        case E_FrameKind::MONO8:
        case E_FrameKind::BGR8:
            CopyFrameRows(frame, target.data, target.step);
            break;
        case E_FrameKind::MONO_WIDE:
            ReduceToEightBits(frame, target.data, target.step);
            break;
        case E_FrameKind::RGB8:
            CopySwapRedBlue(frame.m_pData, frame.m_nStep, target.data, target.step, frame.m_nWidth,
                            frame.m_nHeight);
            break;
        case E_FrameKind::BAYER8:
            Demosaic(frame, target.data, target.step, false);
            break;
    }
    image = target;
}

// HALCON makes its own copy of the pixels; frames it cannot take as they are go through scratch first.
void ConvertToHObject(const FrameView& frame, HalconCpp::HObject& image, std::vector<uint8_t>& scratch) {
    const Hlong width = frame.m_nWidth;
    const Hlong height = frame.m_nHeight;
    const bool packed = frame.m_nStep == static_cast<size_t>(frame.m_nWidth) * frame.m_nPixel;
    const uint8_t* pixels = frame.m_pData;
    const char* colourFormat = nullptr;
    switch (frame.m_eKind) {
        case E_FrameKind::MONO8:
        case E_FrameKind::RGB8:
        case E_FrameKind::BGR8:
            if (!packed) {
                scratch.resize(static_cast<size_t>(frame.m_nWidth) * frame.m_nHeight * frame.m_nPixel);
                CopyFrameRows(frame, scratch.data(), static_cast<size_t>(frame.m_nWidth) * frame.m_nPixel);
                pixels = scratch.data();
            }
            if (frame.m_eKind != E_FrameKind::MONO8) {
                colourFormat = frame.m_eKind == E_FrameKind::RGB8 ? "rgb" : "bgr";
            }
            break;
        case E_FrameKind::MONO_WIDE:
            scratch.resize(static_cast<size_t>(frame.m_nWidth) * frame.m_nHeight);
            ReduceToEightBits(frame, scratch.data(), static_cast<size_t>(frame.m_nWidth));
            pixels = scratch.data();
            break;
        case E_FrameKind::BAYER8:
            scratch.resize(static_cast<size_t>(frame.m_nWidth) * frame.m_nHeight * 3);
            Demosaic(frame, scratch.data(), static_cast<size_t>(frame.m_nWidth) * 3, true);
            pixels = scratch.data();
            colourFormat = "rgb";
            break;
    }
    const Hlong address = static_cast<Hlong>(reinterpret_cast<uintptr_t>(pixels));
    HalconCpp::HObject filled;
    if (colourFormat == nullptr) {
        HalconCpp::GenImage1(&filled, "byte", width, height, address);
    } else {
        HalconCpp::GenImageInterleaved(&filled, address, colourFormat, width, height, -1, "byte", 0, 0, 0, 0,
                                       -1, 0);
    }
    image = filled;
}

// Describes one delivered image for the conversions; the result is OK, or the code for a frame not
// delivered. Every size comes from the camera, so the payload check cannot overflow.
int32_t DescribeFrame(const GenICamImage& received, FrameView& frame) {
    const PixelFormatEntry* entry = nullptr;
    for (const PixelFormatEntry& candidate : PIXEL_FORMATS) {
        if (candidate.m_nFormat == received.m_nPixelFormat) {
            entry = &candidate;
            break;
        }
    }
    const int width = received.m_nWidth;
    const int height = received.m_nHeight;
    const bool bayerTooSmall =
        entry != nullptr && entry->m_eKind == E_FrameKind::BAYER8 && (width < 2 || height < 2);
    if (entry == nullptr || bayerTooSmall) {
        ORVANE_LOG(WARN, "CameraGenICamImp::getOneImage", "unsupported pixel format %#x\n",
                   static_cast<unsigned int>(received.m_nPixelFormat));
        return OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT;
    }
    const size_t pixel = ARV_PIXEL_FORMAT_BIT_PER_PIXEL(received.m_nPixelFormat) / 8;
    if (received.m_pData == nullptr || width <= 0 || height <= 0 || received.m_nRowPadding < 0) {
        return OrvaneResult::GENICAM_INCOMPLETE_FRAME;
    }
    size_t row = 0;
    size_t step = 0;
    size_t needed = 0;
    const bool overflows = __builtin_mul_overflow(static_cast<size_t>(width), pixel, &row) ||
                           __builtin_add_overflow(row, static_cast<size_t>(received.m_nRowPadding), &step) ||
                           __builtin_mul_overflow(step, static_cast<size_t>(height - 1), &needed) ||
                           __builtin_add_overflow(needed, row, &needed);
    if (overflows || received.m_nSize < needed) {
        return OrvaneResult::GENICAM_INCOMPLETE_FRAME;
    }
    frame = {static_cast<const uint8_t*>(received.m_pData),
             step,
             width,
             height,
             entry->m_eKind,
             entry->m_nShift,
             entry->m_nRedX,
             entry->m_nRedY,
             pixel};
    return OrvaneResult::OK;
}

// No exception leaves the adapter: a host that loaded us must not see Aravis's, OpenCV's or HALCON's.
template <typename Operation>
int64_t Guarded(const char* function, Operation operation) {
    try {
        return operation();
    } catch (const std::exception& error) {
        ORVANE_LOG(ERROR, function, "%s\r\n", error.what());
    } catch (...) {
        ORVANE_LOG(ERROR, function, "unknown exception\r\n");
    }
    return OrvaneResult::GENICAM_FAILED;
}

}  // namespace

void ArvObjectUnref::operator()(void* object) const { g_object_unref(object); }

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: discovery, opening, first configuration, closing

CameraGenICamImp::CameraGenICamImp() = default;

CameraGenICamImp::~CameraGenICamImp() { CameraGenICamImp::closeCamera(); }

int64_t CameraGenICamImp::enumDevicesSN(std::vector<std::string>& serials) {
    return Guarded("CameraGenICamImp::enumDevicesSN", [&]() -> int64_t {
        std::lock_guard<std::mutex> deviceList(g_mtxAravisDeviceList);
        arv_update_device_list();
        const unsigned int count = arv_get_n_devices();
        std::vector<std::string> found;
        for (unsigned int i = 0; i < count; ++i) {
            if (IsVisionProtocol(arv_get_device_protocol(i))) {
                const char* serial = arv_get_device_serial_nbr(i);
                found.emplace_back(serial != nullptr ? serial : "");
            }
        }
        if (found.empty()) {
            ORVANE_LOG(DEBUG, "CameraGenICamImp::enumDevicesSN", "Find no device!\r\n");
            return OrvaneResult::NO_DEVICE;
        }
        ORVANE_LOG(DEBUG, "CameraGenICamImp::enumDevicesSN", "Find %d devices!\r\n",
                   static_cast<int>(found.size()));
        for (size_t i = 0; i < found.size(); ++i) {
            ORVANE_LOG(DEBUG, "CameraGenICamImp::enumDevicesSN", "<device %d> : %s\n", static_cast<int>(i),
                       found[i].c_str());
        }
        serials.insert(serials.end(), found.begin(), found.end());
        return OrvaneResult::OK;
    });
}

int64_t CameraGenICamImp::openCamera(const char* sn) {
    return Guarded("CameraGenICamImp::openCamera", [&] { return openLocked(sn); });
}

int64_t CameraGenICamImp::openLocked(const char* sn) {
    if (m_pCamera) {
        ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera", "Cam open failed: a camera is already open\r\n");
        return OrvaneResult::GENICAM_FAILED;
    }
    std::unique_lock<std::mutex> deviceList(g_mtxAravisDeviceList);
    arv_update_device_list();
    const unsigned int count = arv_get_n_devices();
    bool any = false;
    std::string deviceId;
    bool gige = false;
    for (unsigned int i = 0; i < count && deviceId.empty(); ++i) {
        const char* protocol = arv_get_device_protocol(i);
        if (!IsVisionProtocol(protocol)) {
            continue;
        }
        any = true;
        const char* serial = arv_get_device_serial_nbr(i);
        const char* id = arv_get_device_id(i);
        if (sn != nullptr && serial != nullptr && id != nullptr && std::strcmp(sn, serial) == 0) {
            deviceId = id;
            gige = std::strcmp(protocol, PROTOCOL_GIGE_VISION) == 0;
        }
    }
    if (!any) {
        return OrvaneResult::NO_DEVICE;
    }
    if (deviceId.empty()) {
        return OrvaneResult::GENICAM_NO_SUCH_SERIAL;
    }

    ArvError error;
    ArvCameraPtr camera(arv_camera_new(deviceId.c_str(), error.out()));
    deviceList.unlock();
    if (!camera) {
        ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera", "Cam open failed: %s\r\n", error.message());
        const bool refused = error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_NOT_CONTROLLER) ||
                             error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED) ||
                             error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY);
        return refused ? OrvaneResult::GENICAM_CONTROL_HELD : OrvaneResult::GENICAM_FAILED;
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
    m_nControlLostHandler =
        g_signal_connect(device, "control-lost", G_CALLBACK(&CameraGenICamImp::onControlLost), this);
    m_pCamera = std::move(camera);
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
        const bool mono8 =
            arv_camera_is_enumeration_entry_available(camera, "PixelFormat", "Mono8", error.out());
        if (mono8) {
            arv_camera_set_string(camera, "PixelFormat", "Mono8", error.out());
        }
        if (!mono8 || error.failed()) {
            const char* current = arv_camera_get_pixel_format_as_string(camera, nullptr);
            ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters",
                       "error: Set PixelFormat fail, keeping %s\n", current != nullptr ? current : "?");
        }
        return OrvaneResult::OK;
    });
}

int64_t CameraGenICamImp::closeCamera() {
    return Guarded("CameraGenICamImp::closeCamera", [&]() -> int64_t {
        const int64_t result = stopGrabbing();
        if (m_pCamera) {
            ArvDevice* device = arv_camera_get_device(m_pCamera.get());
            if (m_nControlLostHandler != 0) {
                g_signal_handler_disconnect(device, m_nControlLostHandler);
                m_nControlLostHandler = 0;
            }
            // Releasing the camera leaves its control; Aravis also stops its heartbeat thread here.
            m_pCamera.reset();
        }
        m_bCameraLost = false;
        return result;
    });
}

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: acquisition and trigger control

int64_t CameraGenICamImp::reConnectCam() { return OrvaneResult::OK; }

void CameraGenICamImp::clearCameraBuf() {}

int64_t CameraGenICamImp::startGrabbing() {
    return Guarded("CameraGenICamImp::startGrabbing", [&]() -> int64_t {
        if (!m_pCamera) {
            return OrvaneResult::GENICAM_NOT_OPEN;
        }
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
        }
        if (m_pStream) {
            return OrvaneResult::OK;
        }
        ArvCamera* camera = m_pCamera.get();
        ArvError error;
        ArvStreamPtr stream(arv_camera_create_stream(camera, nullptr, nullptr, error.out()));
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
        for (int i = 0; i < CameraGenICamImp::STREAM_BUFFER_COUNT; ++i) {
            arv_stream_push_buffer(stream.get(), arv_buffer_new_allocate(payload));
        }
        arv_camera_start_acquisition(camera, error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::startGrabbing", "Start grabbing fail! %s\r\n",
                       error.message());
            return m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::GENICAM_FAILED;
        }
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
        m_pStream.reset();
        return result;
    });
}

int64_t CameraGenICamImp::softTriggerOnce() {
    return Guarded("CameraGenICamImp::softTriggerOnce", [&]() -> int64_t {
        if (!m_pCamera) {
            return OrvaneResult::GENICAM_NOT_OPEN;
        }
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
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
    const char* value = mode == TRIGGER_MODE_ON ? "On" : mode == TRIGGER_MODE_OFF ? "Off" : nullptr;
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
    const char* value = nullptr;
    switch (source) {
        case TRIGGER_SOURCE_SOFTWARE:
            value = "Software";
            break;
        case TRIGGER_SOURCE_LINE0:
            value = "Line0";
            break;
        case TRIGGER_SOURCE_LINE2:
            value = "Line2";
            break;
        case TRIGGER_SOURCE_LINE3:
            value = "Line3";
            break;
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

template <typename Image, typename Convert>
int64_t CameraGenICamImp::captureInto(Image& image, Convert convert) {
    if (m_bCameraLost) {
        return OrvaneResult::GENICAM_CAMERA_LOST;
    }
    if (!m_pStream) {
        return m_pCamera ? OrvaneResult::GENICAM_NOT_GRABBING : OrvaneResult::GENICAM_NOT_OPEN;
    }
    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(m_pStream.get(), FRAME_TIMEOUT_US);
    if (buffer == nullptr) {
        return m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::GENICAM_TIMEOUT;
    }
    LentBuffer lent(m_pStream.get(), buffer);
    // Missing packets, a size mismatch or an aborted fill: the pixels are not the camera's frame.
    if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS) {
        return OrvaneResult::GENICAM_INCOMPLETE_FRAME;
    }
    if (arv_buffer_get_payload_type(buffer) != ARV_BUFFER_PAYLOAD_TYPE_IMAGE) {
        return OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT;
    }
    GenICamImage received{};
    received.m_nPixelFormat = arv_buffer_get_image_pixel_format(buffer);
    received.m_nWidth = arv_buffer_get_image_width(buffer);
    received.m_nHeight = arv_buffer_get_image_height(buffer);
    int yPadding = 0;
    arv_buffer_get_image_padding(buffer, &received.m_nRowPadding, &yPadding);
    received.m_pData = arv_buffer_get_image_data(buffer, &received.m_nSize);
    return convert(received, image);
}

int64_t CameraGenICamImp::getOneImage(HalconCpp::HObject& image) {
    return Guarded("CameraGenICamImp::getOneImage", [&] {
        return captureInto(image, [this](const GenICamImage& received, HalconCpp::HObject& target) {
            return ConvertGenICamImage(received, target, m_halconScratch);
        });
    });
}

int64_t CameraGenICamImp::getOneImage(cv::Mat& image) {
    return Guarded("CameraGenICamImp::getOneImage", [&] {
        return captureInto(image, [](const GenICamImage& received, cv::Mat& target) {
            return ConvertGenICamImage(received, target);
        });
    });
}

// ---------------------------------------------------------------------------------------------------
// Conversions

int64_t ConvertGenICamImage(const GenICamImage& received, cv::Mat& image) {
    FrameView frame{};
    const int32_t described = DescribeFrame(received, frame);
    if (described != OrvaneResult::OK) {
        return described;
    }
    ConvertToMat(frame, image);
    return OrvaneResult::OK;
}

int64_t ConvertGenICamImage(const GenICamImage& received, HalconCpp::HObject& image,
                            std::vector<uint8_t>& scratch) {
    FrameView frame{};
    const int32_t described = DescribeFrame(received, frame);
    if (described != OrvaneResult::OK) {
        return described;
    }
    ConvertToHObject(frame, image, scratch);
    return OrvaneResult::OK;
}

int64_t CameraGenICamImp::takeSingleImage(HalconCpp::HObject& image) { return getOneImage(image); }

int64_t CameraGenICamImp::takeSingleImage(cv::Mat& image) { return getOneImage(image); }
