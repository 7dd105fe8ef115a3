// SPDX-License-Identifier: Apache-2.0
#include "orvane_gx_camera_imp.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "orvane_frame_delivery.h"
#include "orvane_frame_pool.h"
#include "orvane_log.h"

using namespace OrvaneCore;

namespace {

constexpr uint32_t LIST_TIMEOUT_MS = 1000;             // device list refresh
constexpr int64_t DEVICE_CLASS_GIGE = 2;               // GigE Vision, the only class with a packet size
constexpr uint32_t BITS_PER_PIXEL_MASK = 0x00FF0000;   // PFNC: bits a pixel occupies
constexpr uint32_t EIGHT_BITS_PER_PIXEL = 0x00080000;  // PFNC: a pixel of 8 bits
constexpr uint32_t SELECTOR_BITS_0_7 = 0;              // take bits 0 to 7
constexpr uint32_t SELECTOR_BITS_2_9 = 2;              // take bits 2 to 9 of 10-bit samples
constexpr uint32_t SELECTOR_BITS_4_11 = 4;             // take bits 4 to 11 of 12-bit samples
constexpr int COLOR_CHANNELS = 3;                      // bytes per pixel of the 24-bit colour conversion
constexpr uint32_t DRAIN_TIMEOUT_MS = 0;               // discardFrames: only frames already waiting
// What the camera control answers without a feature control to ask: the SDK's code for a closed device.
constexpr int64_t NO_FEATURE_CONTROL = GX_STATUS_INVALID_HANDLE;

// The factory's device list is process-wide: refreshing it and opening by serial through it take turns
// across all Galaxy adapters.
std::mutex g_mtxGalaxyDeviceList;

// Runs one step of closing; a device that is already gone must not keep the camera from being released.
template <typename Step>
void ReleaseStep(Step step) {
    try {
        step();
    } catch (const CGalaxyException&) {
    }
}

// The camera control's result for an SDK exception from a feature call: the common codes where they name
// the failure, else the exception's own (negative) GX_STATUS code.
int64_t FeatureResult(const CGalaxyException& error) {
    switch (error.GetErrorCode()) {
        case GX_STATUS_NOT_IMPLEMENTED:
            return OrvaneResult::FEATURE_UNKNOWN;
        case GX_STATUS_ERROR_TYPE:
            return OrvaneResult::FEATURE_KIND_MISMATCH;
        case GX_STATUS_OUT_OF_RANGE:
        case GX_STATUS_INVALID_PARAMETER:  // an enumeration symbol the feature refuses
            return OrvaneResult::FEATURE_OUT_OF_RANGE;
        case GX_STATUS_INVALID_ACCESS:
            return OrvaneResult::FEATURE_NOT_WRITABLE;
        case GX_STATUS_TIMEOUT:
            return OrvaneResult::TIMEOUT;
        default:
            return error.GetErrorCode() < 0 ? error.GetErrorCode() : OrvaneResult::SDK_ERROR;
    }
}

// The same for a frame call: a time-out is the host's TIMEOUT, anything else the exception's own code.
int64_t FrameResult(const CGalaxyException& error) {
    if (error.GetErrorCode() == GX_STATUS_TIMEOUT) {
        return OrvaneResult::TIMEOUT;
    }
    return error.GetErrorCode() < 0 ? error.GetErrorCode() : OrvaneResult::SDK_ERROR;
}

// Milliseconds left until the deadline, rounded up so that a wait never ends before it; 0 once passed.
uint32_t RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// The host's kind of a feature of the SDK's type; false for types the host has no kind for (strings,
// buffers, registers).
bool KindOf(GX_FEATURE_TYPE type, E_OrvaneFeatureKind& kind) {
    switch (type) {
        case GX_FEATURE_INT:
            kind = E_OrvaneFeatureKind::INTEGER;
            return true;
        case GX_FEATURE_FLOAT:
            kind = E_OrvaneFeatureKind::FLOAT;
            return true;
        case GX_FEATURE_ENUM:
            kind = E_OrvaneFeatureKind::ENUMERATION;
            return true;
        case GX_FEATURE_BOOL:
            kind = E_OrvaneFeatureKind::BOOLEAN;
            return true;
        case GX_FEATURE_COMMAND:
            kind = E_OrvaneFeatureKind::COMMAND;
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Discovery, opening, first configuration, closing

CameraDahengImp::CameraDahengImp() {
    std::lock_guard<std::mutex> deviceList(g_mtxGalaxyDeviceList);
    IGXFactory::GetInstance().Init();
}

CameraDahengImp::~CameraDahengImp() = default;

int64_t CameraDahengImp::enumDevicesSN(std::vector<std::string>& serials) {
    GxIAPICPP::gxdeviceinfo_vector devices;
    {
        std::lock_guard<std::mutex> deviceList(g_mtxGalaxyDeviceList);
        IGXFactory::GetInstance().UpdateDeviceList(LIST_TIMEOUT_MS, devices);
    }
    if (devices.size() == 0) {
        ORVANE_LOG(DEBUG, "CameraDahengImp::enumDevicesSN", "Find No devices!\r\n");
        return OrvaneResult::NO_DEVICE;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        GxIAPICPP::gxstring serial;
        serial = devices[i].GetSN();
        serials.emplace_back(serial.c_str());
    }
    ORVANE_LOG(DEBUG, "CameraDahengImp::enumDevicesSN", "Find %d devices! \n",
               static_cast<int>(devices.size()));
    return OrvaneResult::OK;
}

int64_t CameraDahengImp::openCamera(const char* sn) {
    {
        std::lock_guard<std::mutex> frames(m_mtxFrames);
        m_objFrameAccounting.open(E_FrameCounter::BITS_64);
    }
    const GxIAPICPP::gxstring serial(sn);
    {
        std::lock_guard<std::mutex> deviceList(g_mtxGalaxyDeviceList);
        m_pDevice = IGXFactory::GetInstance().OpenDeviceBySN(serial, GX_ACCESS_EXCLUSIVE);
    }
    m_bDeviceOpened = true;
    m_pRemoteFeatureControl = m_pDevice->GetRemoteFeatureControl();
    if (static_cast<int32_t>(m_pDevice->GetStreamCount()) < 1) {
        throw std::runtime_error("Not Find Device Stream");
    }
    m_pStream = m_pDevice->OpenStream(0);
    m_pStreamFeatureControl = m_pStream->GetFeatureControl();
    m_bStreamOpened = true;

    if (m_pDevice->GetDeviceInfo().GetDeviceClass() != DEVICE_CLASS_GIGE) {
        return OrvaneResult::OK;
    }
    if (!m_pRemoteFeatureControl->IsImplemented("GevSCPSPacketSize")) {
        return OrvaneResult::OK;
    }
    const int64_t packetSize = static_cast<int32_t>(m_pStream->GetOptimalPacketSize());
    m_pRemoteFeatureControl->GetIntFeature("GevSCPSPacketSize")->SetValue(packetSize);
    return OrvaneResult::OK;
}

int64_t CameraDahengImp::setInitParameters() {
    if (!m_pRemoteFeatureControl.IsNull()) {
        m_pRemoteFeatureControl->GetEnumFeature("AcquisitionMode")->SetValue("Continuous");
        m_pRemoteFeatureControl->GetEnumFeature("TriggerMode")->SetValue("On");
        m_pRemoteFeatureControl->GetEnumFeature("TriggerSource")->SetValue("Line0");
        m_bColorFilter = m_pRemoteFeatureControl->IsImplemented("PixelColorFilter");
    }
    // Not every stream offers this mode; the camera works without it.
    try {
        if (!m_pStreamFeatureControl.IsNull()) {
            m_pStreamFeatureControl->GetEnumFeature("StreamBufferHandlingMode")->SetValue("OldestFirst");
        }
    } catch (...) {
    }
    return OrvaneResult::OK;
}

int64_t CameraDahengImp::closeCamera() {
    if (m_bGrabbing) {
        if (!m_pRemoteFeatureControl.IsNull()) {
            ReleaseStep([this] { m_pRemoteFeatureControl->GetCommandFeature("AcquisitionStop")->Execute(); });
        }
        if (holdsStream()) {
            ReleaseStep([this] { m_pStream->StopGrab(); });
        }
        m_bGrabbing = false;
    }
    if (m_bDeviceOpened) {
        // The stream handle may still refer to an earlier, already closed stream: only a stream opened
        // since the device was opened is closed, and only once.
        if (holdsStream()) {
            ReleaseStep([this] { m_pStream->Close(); });
        }
        m_bStreamOpened = false;
        if (!m_pDevice.IsNull()) {
            ReleaseStep([this] { m_pDevice->Close(); });
        }
        m_bDeviceOpened = false;
    }
    return OrvaneResult::OK;
}

// ---------------------------------------------------------------------------------------------------
// Acquisition and trigger control

bool CameraDahengImp::holdsStream() const { return m_bStreamOpened && !m_pStream.IsNull(); }

int64_t CameraDahengImp::startGrabbing() {
    {
        std::lock_guard<std::mutex> frames(m_mtxFrames);
        m_objFrameAccounting.startAcquisition();
    }
    if (holdsStream()) {
        m_pStream->StartGrab();
    }
    if (m_pRemoteFeatureControl.IsNull()) {
        ORVANE_LOG(DEBUG, "CameraDahengImp::startGrabbing", "start failed! \n");
        return OrvaneResult::FAILED;
    }
    m_pRemoteFeatureControl->GetCommandFeature("AcquisitionStart")->Execute();
    m_bGrabbing = true;
    return OrvaneResult::OK;
}

int64_t CameraDahengImp::stopGrabbing() {
    if (!m_pRemoteFeatureControl.IsNull()) {
        m_pRemoteFeatureControl->GetCommandFeature("AcquisitionStop")->Execute();
    }
    if (holdsStream()) {
        m_pStream->StopGrab();
    }
    m_bGrabbing = false;
    return OrvaneResult::OK;
}

void CameraDahengImp::fireSoftwareTrigger() {
    const GxIAPICPP::gxstring name("TriggerSoftware");
    m_pRemoteFeatureControl->GetCommandFeature(name)->Execute();
}

int64_t CameraDahengImp::softTriggerOnce() {
    if (m_pRemoteFeatureControl.IsNull()) {
        return OrvaneResult::FAILED;
    }
    fireSoftwareTrigger();
    return OrvaneResult::OK;
}

double CameraDahengImp::getExposureTime() {
    double exposure = 0.0;
    if (!m_pRemoteFeatureControl.IsNull()) {
        exposure = m_pRemoteFeatureControl->GetFloatFeature("ExposureTime")->GetValue();
    }
    return exposure;
}

void CameraDahengImp::setTriggerMode(E_TRIGGER_MODE mode) {
    const char* value = TriggerModeEntry(mode);
    if (value != nullptr && !m_pRemoteFeatureControl.IsNull()) {
        m_pRemoteFeatureControl->GetEnumFeature("TriggerMode")->SetValue(value);
    }
}

void CameraDahengImp::setTriggerSource(E_TRIGGER_SOURCE source) {
    const char* value = TriggerSourceEntry(source);
    if (value != nullptr && !m_pRemoteFeatureControl.IsNull()) {
        m_pRemoteFeatureControl->GetEnumFeature("TriggerSource")->SetValue(value);
    }
}

// ---------------------------------------------------------------------------------------------------
// Frame capture

uint32_t CameraDahengImp::validBitsForFormat(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case GX_PIXEL_FORMAT_MONO10:
        case GX_PIXEL_FORMAT_BAYER_GR10:
        case GX_PIXEL_FORMAT_BAYER_RG10:
        case GX_PIXEL_FORMAT_BAYER_GB10:
        case GX_PIXEL_FORMAT_BAYER_BG10:
            return SELECTOR_BITS_2_9;
        case GX_PIXEL_FORMAT_MONO12:
        case GX_PIXEL_FORMAT_BAYER_GR12:
        case GX_PIXEL_FORMAT_BAYER_RG12:
        case GX_PIXEL_FORMAT_BAYER_GB12:
        case GX_PIXEL_FORMAT_BAYER_BG12:
            return SELECTOR_BITS_4_11;
        default:
            return SELECTOR_BITS_0_7;
    }
}

bool CameraDahengImp::isEightBitFormat(uint32_t pixelFormat) {
    return (pixelFormat & BITS_PER_PIXEL_MASK) == EIGHT_BITS_PER_PIXEL;
}

CImageDataPointer CameraDahengImp::waitForImage(const WaitGate::Turn& turn, uint32_t timeoutMs,
                                                E_WaitEnd& end) {
    CImageDataPointer image;
    end = turn.wait(timeoutMs, [&](uint32_t sliceMs, bool last) {
        try {
            image = m_pStream->GetImage(sliceMs);
            return true;
        } catch (const CGalaxyException& error) {
            // The wait's last slice reports its time-out as one wait of the whole time would.
            if (last || error.GetErrorCode() != GX_STATUS_TIMEOUT) {
                throw;
            }
            return false;
        }
    });
    return image;
}

bool CameraDahengImp::takeFrame(Frame& frame, const WaitGate::Turn& turn, const cv::Mat* target) {
    if (!holdsStream()) {
        return false;
    }
    E_WaitEnd end = E_WaitEnd::DONE;
    CImageDataPointer image = waitForImage(turn, FRAME_WAIT_MS, end);
    if (end != E_WaitEnd::DONE) {
        return false;
    }
    m_pImageData = image;
    {
        std::lock_guard<std::mutex> frames(m_mtxFrames);
        m_objFrameAccounting.forgetPrevious();  // the frame's id is not read: the next gap is not known lost
    }
    return convertFrame(frame, E_SampleDepth::EIGHT_BIT, target);
}

bool CameraDahengImp::convertFrame(Frame& frame, E_SampleDepth depth, const cv::Mat* target) {
    const uint32_t pixelFormat = m_pImageData->GetPixelFormat();
    const auto selector = static_cast<GX_VALID_BIT_LIST>(validBitsForFormat(pixelFormat));
    frame.m_nPixelFormat = pixelFormat;
    frame.m_nWidth = static_cast<int>(m_pImageData->GetWidth());
    frame.m_nHeight = static_cast<int>(m_pImageData->GetHeight());
    if (frame.m_nWidth <= 0 || frame.m_nHeight <= 0) {
        return false;
    }
    frame.m_bColor = m_bColorFilter;
    frame.m_bRaw = false;
    frame.m_nRawBytes = 0;
    // At the native depth a deeper frame goes to the shared conversion as the camera sent it, when that
    // gives the camera's own channels (Mono10 to 16 on a mono camera, Bayer 10/12 on a colour one); the
    // SDK's conversions would keep only eight of its bits.
    const int channels = frame.m_bColor ? COLOR_CHANNELS : 1;
    if (frame.m_nLentType >= 0 || (depth == E_SampleDepth::NATIVE && !isEightBitFormat(pixelFormat) &&
                                   ConvertedChannels(pixelFormat) == channels)) {
        frame.m_bRaw = true;
        frame.m_nRawBytes = static_cast<size_t>(m_pImageData->GetPayloadSize());
        frame.m_pPixels = m_pImageData->GetBuffer();
    } else if (frame.m_bColor && target != nullptr) {
        // One pass: the SDK's demosaic writes the matrix itself, which the host gets only once it is written.
        cv::Mat converted = FrameMatFor(*target, frame.m_nHeight, frame.m_nWidth, CV_8UC3);
        frame.m_pPixels = m_pImageData->ConvertToRGB24(selector, GX_RAW2RGB_NEIGHBOUR, true, converted.data,
                                                       converted.total() * converted.elemSize());
        frame.m_matConverted = std::move(converted);
    } else if (frame.m_bColor) {
        frame.m_pPixels = m_pImageData->ConvertToRGB24(selector, GX_RAW2RGB_NEIGHBOUR, true);
    } else if (isEightBitFormat(pixelFormat)) {
        frame.m_pPixels = m_pImageData->GetBuffer();
    } else {
        frame.m_pPixels = m_pImageData->ConvertToRaw8(selector);
    }
    return frame.m_pPixels != nullptr;
}

FrameImage CameraDahengImp::describe(const Frame& frame) {
    if (frame.m_bRaw) {
        return {frame.m_nPixelFormat, frame.m_nWidth, frame.m_nHeight, 0, frame.m_pPixels, frame.m_nRawBytes};
    }
    // The SDK's conversions give rows back to back: RGB24 red first, Raw8 (or an 8-bit frame) one byte.
    const size_t channels = frame.m_bColor ? COLOR_CHANNELS : 1;
    return {frame.m_bColor ? PFNC_RGB8 : PFNC_MONO8,
            frame.m_nWidth,
            frame.m_nHeight,
            0,
            frame.m_pPixels,
            static_cast<size_t>(frame.m_nWidth) * static_cast<size_t>(frame.m_nHeight) * channels};
}

bool CameraDahengImp::deliver(const Frame& frame, cv::Mat& image, E_SampleDepth depth) {
    if (!frame.m_matConverted.empty()) {
        image = frame.m_matConverted;  // written by the SDK's conversion: no copy left to make
        return true;
    }
    // The one copy: from the SDK's buffer into the caller's own buffer or a recycled one, which the caller's
    // matrix takes only once it is written; colour stays in the SDK's red, green, blue order, also where
    // the shared conversion demosaics a deeper frame.
    return ConvertFrame(describe(frame), image, E_ColourOrder::RED_FIRST, depth) == E_FrameConversion::OK;
}

bool CameraDahengImp::deliver(const Frame& frame, HalconCpp::HObject& image, E_SampleDepth depth) {
    // The SDK's one-byte forms lie as HALCON takes them: the scratch stays empty but for raw frames.
    std::vector<uint8_t> scratch;
    return ConvertFrame(describe(frame), image, scratch, depth) == E_FrameConversion::OK;
}

template <typename Image>
int64_t CameraDahengImp::getOneImageInto(Image& image) {
    try {
        // The turn and the wait's slices keep other threads free to trigger, set, stop or close the camera.
        const WaitGate::Turn turn(m_objWaitGate, FRAME_WAIT_MS);
        Frame frame{};
        // The SDK converts a colour frame straight into the host's matrix; a HALCON image is filled after.
        const cv::Mat* target = nullptr;
        if constexpr (std::is_same_v<Image, cv::Mat>) {
            target = &image;
        }
        if (!turn.held() || !takeFrame(frame, turn, target)) {
            return turn.ended() ? OrvaneResult::CANCELLED : OrvaneResult::CAPTURE_FAILED;
        }
        return deliver(frame, image, E_SampleDepth::EIGHT_BIT) ? OrvaneResult::OK
                                                               : OrvaneResult::CAPTURE_FAILED;
    } catch (const CGalaxyException&) {
        return OrvaneResult::CAPTURE_FAILED;
    }
}

template <typename Image>
int64_t CameraDahengImp::takeSingleImageInto(Image& image) {
    if (!m_pRemoteFeatureControl.IsNull()) {
        fireSoftwareTrigger();
    }
    return getOneImageInto(image);
}

int64_t CameraDahengImp::getOneImage(cv::Mat& image) { return getOneImageInto(image); }
int64_t CameraDahengImp::getOneImage(HalconCpp::HObject& image) { return getOneImageInto(image); }
int64_t CameraDahengImp::takeSingleImage(cv::Mat& image) { return takeSingleImageInto(image); }
int64_t CameraDahengImp::takeSingleImage(HalconCpp::HObject& image) { return takeSingleImageInto(image); }

// ---------------------------------------------------------------------------------------------------
// Camera control: frames with their information

int64_t CameraDahengImp::takeFrameWithInfo(Frame& frame, OrvaneFrameInfo& info, int32_t timeoutMs,
                                           uint32_t delivery, bool halcon, const WaitGate::Turn& turn) {
    const E_SampleDepth depth = SampleDepthOf(delivery);
    if (!holdsStream()) {
        return OrvaneResult::CAPTURE_FAILED;  // as getOneImage answers without a stream
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const uint32_t waitMs = RemainingMs(deadline);
        E_WaitEnd end = E_WaitEnd::DONE;
        CImageDataPointer image = waitForImage(turn, waitMs, end);
        if (end != E_WaitEnd::DONE) {
            return OrvaneResult::CANCELLED;
        }
        const uint64_t hostNs = FrameAccounting::hostClockNs();
        const GX_FRAME_STATUS_LIST status = image->GetStatus();
        std::unique_lock<std::mutex> frames(m_mtxFrames);
        const uint64_t frameId = m_objFrameAccounting.take(image->GetFrameID());
        if (status != GX_FRAME_STATUS_SUCCESS) {
            m_objFrameAccounting.lose();  // taken, but never to be delivered
            if (waitMs == 0) {
                return OrvaneResult::TIMEOUT;
            }
            continue;
        }
        frames.unlock();
        // A frame that fails from here on never reaches the host.
        uint64_t deviceTimestamp = 0;
        frame.m_nLentType = -1;
        try {
            deviceTimestamp = image->GetTimeStamp();
            m_pImageData = image;
            if ((delivery & OrvaneDelivery::LENT) != 0 && !m_bColorFilter) {
                const int type = LentMatType(image->GetPixelFormat(), depth, E_ColourOrder::RED_FIRST);
                const size_t bytes = static_cast<size_t>(image->GetWidth()) * image->GetHeight() *
                                     (type < 0 ? 0 : CV_ELEM_SIZE(type));
                // HALCON images over external memory are one byte plane.
                if (type >= 0 && (!halcon || type == CV_8UC1) && bytes > 0 &&
                    image->GetPayloadSize() >= bytes && m_pLendingLimit->take()) {
                    frame.m_nLentType = type;
                }
            }
            if (!convertFrame(frame, depth)) {
                frames.lock();
                m_objFrameAccounting.lose();
                if (frame.m_nLentType >= 0) {
                    m_pLendingLimit->giveBack();
                }
                return OrvaneResult::CAPTURE_FAILED;
            }
        } catch (...) {
            if (!frames.owns_lock()) {
                frames.lock();
            }
            m_objFrameAccounting.lose();
            if (frame.m_nLentType >= 0) {
                m_pLendingLimit->giveBack();
            }
            throw;
        }
        frames.lock();
        info.m_nFrameId = frameId;
        info.m_nDeviceTimestamp = deviceTimestamp;
        info.m_nHostTimestampNs = hostNs;
        info.m_nLostFrames = m_objFrameAccounting.lost();
        info.m_nWidth = frame.m_nWidth;
        info.m_nHeight = frame.m_nHeight;
        info.m_nPixelFormat = frame.m_nPixelFormat;
        return OrvaneResult::OK;
    }
}

namespace {

// A frame lent to the host: the SDK's image data, whose buffer lives as long as it does (past the close of
// its stream and device), goes when the host's last reference does.
struct GalaxyLentBuffer final : LentBuffer {
    explicit GalaxyLentBuffer(CImageDataPointer image) : m_pImage(std::move(image)) {}
    CImageDataPointer m_pImage;
};

}  // namespace

cv::Mat CameraDahengImp::lentMat(const Frame& frame) {
    const size_t step = static_cast<size_t>(frame.m_nWidth) * CV_ELEM_SIZE(frame.m_nLentType);
    try {
        return LendMat(frame.m_nHeight, frame.m_nWidth, frame.m_nLentType, frame.m_pPixels, step,
                       std::make_unique<GalaxyLentBuffer>(m_pImageData), m_pLendingLimit);
    } catch (...) {
        m_pLendingLimit->giveBack();
        throw;
    }
}

template <typename Image>
int64_t CameraDahengImp::getFrameInto(Image& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                      uint32_t delivery) {
    try {
        const WaitGate::Turn turn(m_objWaitGate, static_cast<uint32_t>(timeoutMs));
        if (!turn.held()) {
            return turn.missed() == E_WaitEnd::CANCELLED ? OrvaneResult::CANCELLED : OrvaneResult::TIMEOUT;
        }
        Frame frame{};
        OrvaneFrameInfo taken;
        const E_SampleDepth depth = SampleDepthOf(delivery);
        const int64_t result = takeFrameWithInfo(frame, taken, timeoutMs, delivery,
                                                 std::is_same<Image, HalconCpp::HObject>::value, turn);
        if (result != OrvaneResult::OK) {
            return result;
        }
        if (frame.m_nLentType >= 0) {
            lend(frame, image);
        } else if (!deliver(frame, image, depth)) {
            return OrvaneResult::CAPTURE_FAILED;
        }
        if constexpr (std::is_same_v<Image, cv::Mat>) {
            DescribeDelivered(image, E_ColourOrder::RED_FIRST, describe(frame), depth, taken);
        } else {
            DescribeDelivered(image, describe(frame), depth, taken);
        }
        taken.m_bLent = frame.m_nLentType >= 0;
        // A slot that lends keeps no frame itself: every buffer but the lent ones stays the SDK's.
        if ((delivery & OrvaneDelivery::LENT) != 0) {
            m_pImageData = CImageDataPointer();
        }
        info = taken;
        return OrvaneResult::OK;
    } catch (const CGalaxyException& error) {
        return FrameResult(error);
    } catch (const std::exception&) {
        return OrvaneResult::SDK_ERROR;
    }
}

int64_t CameraDahengImp::getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                  uint32_t delivery) {
    return getFrameInto(image, info, timeoutMs, delivery);
}

int64_t CameraDahengImp::getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                  uint32_t delivery) {
    return getFrameInto(image, info, timeoutMs, delivery);
}

int64_t CameraDahengImp::discardFrames(uint64_t& newestFrameId) {
    if (!holdsStream()) {
        return OrvaneResult::CAPTURE_FAILED;
    }
    // Waits that other threads have begun first take what they came for.
    const WaitGate::Turn turn(m_objWaitGate, TURN_UNBOUNDED_MS);
    if (!turn.held()) {
        return OrvaneResult::CANCELLED;
    }
    try {
        for (;;) {
            CImageDataPointer image = m_pStream->GetImage(DRAIN_TIMEOUT_MS);
            std::lock_guard<std::mutex> frames(m_mtxFrames);
            // Discarded by the host: not lost, but the gaps before it are.
            m_objFrameAccounting.take(image->GetFrameID());
        }
    } catch (const CGalaxyException& error) {
        // Nothing waits any more, or nothing can wait: the stream does not grab.
        if (error.GetErrorCode() != GX_STATUS_TIMEOUT && error.GetErrorCode() != GX_STATUS_INVALID_CALL) {
            return FrameResult(error);
        }
    } catch (const std::exception&) {
        return OrvaneResult::SDK_ERROR;
    }
    std::lock_guard<std::mutex> frames(m_mtxFrames);
    newestFrameId = m_objFrameAccounting.newest();
    return OrvaneResult::OK;
}

bool CameraDahengImp::triggeredBySoftware() {
    if (m_pRemoteFeatureControl.IsNull()) {
        return false;
    }
    try {
        const GxIAPICPP::gxstring on("On");
        const GxIAPICPP::gxstring software("Software");
        return m_pRemoteFeatureControl->GetEnumFeature("TriggerMode")->GetValue() == on &&
               m_pRemoteFeatureControl->GetEnumFeature("TriggerSource")->GetValue() == software;
    } catch (const std::exception&) {
        return false;  // grabOne then waits for a frame the camera starts itself
    }
}

uint64_t CameraDahengImp::latchDeviceClock() {
    if (m_pRemoteFeatureControl.IsNull()) {
        return 0;
    }
    try {
        if (!m_pRemoteFeatureControl->IsImplemented("TimestampLatch")) {
            return 0;
        }
        m_pRemoteFeatureControl->GetCommandFeature("TimestampLatch")->Execute();
        const int64_t clock = m_pRemoteFeatureControl->GetIntFeature("TimestampLatchValue")->GetValue();
        return clock > 0 ? static_cast<uint64_t>(clock) : 0;
    } catch (const std::exception&) {
        return 0;  // grabOne then judges frames by their id alone
    }
}

// ---------------------------------------------------------------------------------------------------
// Camera control: features

template <typename Call>
int64_t CameraDahengImp::withFeatures(Call call) {
    if (m_pRemoteFeatureControl.IsNull()) {
        return NO_FEATURE_CONTROL;
    }
    try {
        call(*m_pRemoteFeatureControl);
        return OrvaneResult::OK;
    } catch (const CGalaxyException& error) {
        return FeatureResult(error);
    } catch (const std::exception&) {
        return OrvaneResult::SDK_ERROR;
    }
}

int64_t CameraDahengImp::getIntFeature(const std::string& name, int64_t& value) {
    return withFeatures([&](IGXFeatureControl& control) { value = control.GetIntFeature(name)->GetValue(); });
}

int64_t CameraDahengImp::setIntFeature(const std::string& name, int64_t value) {
    return withFeatures([&](IGXFeatureControl& control) { control.GetIntFeature(name)->SetValue(value); });
}

int64_t CameraDahengImp::getFloatFeature(const std::string& name, double& value) {
    return withFeatures(
        [&](IGXFeatureControl& control) { value = control.GetFloatFeature(name)->GetValue(); });
}

int64_t CameraDahengImp::setFloatFeature(const std::string& name, double value) {
    return withFeatures([&](IGXFeatureControl& control) { control.GetFloatFeature(name)->SetValue(value); });
}

int64_t CameraDahengImp::getEnumFeature(const std::string& name, std::string& entry) {
    return withFeatures(
        [&](IGXFeatureControl& control) { entry = control.GetEnumFeature(name)->GetValue().c_str(); });
}

int64_t CameraDahengImp::setEnumFeature(const std::string& name, const std::string& entry) {
    return withFeatures([&](IGXFeatureControl& control) { control.GetEnumFeature(name)->SetValue(entry); });
}

int64_t CameraDahengImp::getBoolFeature(const std::string& name, bool& value) {
    return withFeatures(
        [&](IGXFeatureControl& control) { value = control.GetBoolFeature(name)->GetValue(); });
}

int64_t CameraDahengImp::setBoolFeature(const std::string& name, bool value) {
    return withFeatures([&](IGXFeatureControl& control) { control.GetBoolFeature(name)->SetValue(value); });
}

int64_t CameraDahengImp::executeCommand(const std::string& name) {
    return withFeatures([&](IGXFeatureControl& control) { control.GetCommandFeature(name)->Execute(); });
}

// Features of a type the host has no kind for (strings, buffers, registers) are left out.
int64_t CameraDahengImp::listFeatures(std::vector<OrvaneFeatureInfo>& features) {
    return withFeatures([&](IGXFeatureControl& control) {
        GxIAPICPP::gxstring_vector names;
        control.GetFeatureNameList(names);
        std::vector<OrvaneFeatureInfo> listed;
        for (const GxIAPICPP::gxstring& name : names) {
            OrvaneFeatureInfo feature;
            if (!KindOf(control.GetFeatureType(name), feature.m_eKind)) {
                continue;
            }
            feature.m_strName = name.c_str();
            feature.m_bReadable = control.IsReadable(name);
            feature.m_bWritable = control.IsWritable(name);
            switch (feature.m_eKind) {
                case E_OrvaneFeatureKind::INTEGER: {
                    CIntFeaturePointer number = control.GetIntFeature(name);
                    feature.m_dMinimum = static_cast<double>(number->GetMin());
                    feature.m_dMaximum = static_cast<double>(number->GetMax());
                    feature.m_dIncrement = static_cast<double>(number->GetInc());
                    break;
                }
                case E_OrvaneFeatureKind::FLOAT: {
                    CFloatFeaturePointer number = control.GetFloatFeature(name);
                    feature.m_dMinimum = number->GetMin();
                    feature.m_dMaximum = number->GetMax();
                    feature.m_dIncrement = number->HasInc() ? number->GetInc() : 0.0;
                    break;
                }
                case E_OrvaneFeatureKind::ENUMERATION:
                    for (const GxIAPICPP::gxstring& entry :
                         control.GetEnumFeature(name)->GetEnumEntryList()) {
                        feature.m_vecEntries.emplace_back(entry.c_str());
                    }
                    break;
                case E_OrvaneFeatureKind::BOOLEAN:
                case E_OrvaneFeatureKind::COMMAND:
                    break;
            }
            listed.push_back(std::move(feature));
        }
        features = std::move(listed);
    });
}
