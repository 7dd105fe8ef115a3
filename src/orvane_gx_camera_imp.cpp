#include "orvane_gx_camera_imp.h"

#include <mutex>
#include <stdexcept>

#include "orvane_frame_pool.h"
#include "orvane_log.h"
#include "orvane_pixel_convert.h"

namespace {

constexpr uint32_t LIST_TIMEOUT_MS = 1000;             // device list refresh
constexpr uint32_t FRAME_TIMEOUT_MS = 1000;            // wait for one frame
constexpr int64_t DEVICE_CLASS_GIGE = 2;               // GigE Vision, the only class with a packet size
constexpr uint32_t BITS_PER_PIXEL_MASK = 0x00FF0000;   // PFNC: bits a pixel occupies
constexpr uint32_t EIGHT_BITS_PER_PIXEL = 0x00080000;  // PFNC: a pixel of 8 bits
constexpr uint32_t SELECTOR_BITS_0_7 = 0;              // take bits 0 to 7
constexpr uint32_t SELECTOR_BITS_2_9 = 2;              // take bits 2 to 9 of 10-bit samples
constexpr uint32_t SELECTOR_BITS_4_11 = 4;             // take bits 4 to 11 of 12-bit samples
constexpr int COLOR_CHANNELS = 3;                      // bytes per pixel of the 24-bit colour conversion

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

int64_t CameraDahengImp::reConnectCam() { return OrvaneResult::OK; }

void CameraDahengImp::clearCameraBuf() {}

bool CameraDahengImp::holdsStream() const { return m_bStreamOpened && !m_pStream.IsNull(); }

int64_t CameraDahengImp::startGrabbing() {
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
    const char* value = nullptr;
    switch (mode) {
        case TRIGGER_MODE_ON:
            value = "On";
            break;
        case TRIGGER_MODE_OFF:
            value = "Off";
            break;
    }
    if (value != nullptr && !m_pRemoteFeatureControl.IsNull()) {
        m_pRemoteFeatureControl->GetEnumFeature("TriggerMode")->SetValue(value);
    }
}

void CameraDahengImp::setTriggerSource(E_TRIGGER_SOURCE source) {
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

bool CameraDahengImp::takeFrame(Frame& frame) {
    if (!holdsStream()) {
        return false;
    }
    m_pImageData = m_pStream->GetImage(FRAME_TIMEOUT_MS);
    const uint32_t pixelFormat = m_pImageData->GetPixelFormat();
    const auto selector = static_cast<GX_VALID_BIT_LIST>(validBitsForFormat(pixelFormat));
    frame.m_nWidth = static_cast<int>(m_pImageData->GetWidth());
    frame.m_nHeight = static_cast<int>(m_pImageData->GetHeight());
    if (frame.m_nWidth <= 0 || frame.m_nHeight <= 0) {
        return false;
    }
    frame.m_bColor = m_bColorFilter;
    if (frame.m_bColor) {
        frame.m_pPixels = m_pImageData->ConvertToRGB24(selector, GX_RAW2RGB_NEIGHBOUR, true);
    } else if (isEightBitFormat(pixelFormat)) {
        frame.m_pPixels = m_pImageData->GetBuffer();
    } else {
        frame.m_pPixels = m_pImageData->ConvertToRaw8(selector);
    }
    return frame.m_pPixels != nullptr;
}

int64_t CameraDahengImp::getOneImage(cv::Mat& image) {
    try {
        Frame frame{};
        if (!takeFrame(frame)) {
            return OrvaneResult::CAPTURE_FAILED;
        }
        const size_t step = static_cast<size_t>(frame.m_nWidth) * (frame.m_bColor ? COLOR_CHANNELS : 1);
        // The one copy: from the SDK's buffer into the caller's own buffer or a recycled one, which the
        // caller's matrix takes only once it is written.
        cv::Mat target =
            FrameMatFor(image, frame.m_nHeight, frame.m_nWidth, frame.m_bColor ? CV_8UC3 : CV_8UC1);
        CopyRows(static_cast<const uint8_t*>(frame.m_pPixels), step, target.data, target.step, step,
                 frame.m_nHeight);
        image = std::move(target);
        return OrvaneResult::OK;
    } catch (const CGalaxyException&) {
        return OrvaneResult::CAPTURE_FAILED;
    }
}

int64_t CameraDahengImp::getOneImage(HalconCpp::HObject& image) {
    try {
        Frame frame{};
        if (!takeFrame(frame)) {
            return OrvaneResult::CAPTURE_FAILED;
        }
        const Hlong pixels = static_cast<Hlong>(reinterpret_cast<uintptr_t>(frame.m_pPixels));
        if (frame.m_bColor) {
            HalconCpp::GenImageInterleaved(&image, pixels, "rgb", frame.m_nWidth, frame.m_nHeight, -1, "byte",
                                           0, 0, 0, 0, -1, 0);
        } else {
            HalconCpp::GenImage1(&image, "byte", frame.m_nWidth, frame.m_nHeight, pixels);
        }
        return OrvaneResult::OK;
    } catch (const CGalaxyException&) {
        return OrvaneResult::CAPTURE_FAILED;
    }
}

int64_t CameraDahengImp::takeSingleImage(cv::Mat& image) {
    if (!m_pRemoteFeatureControl.IsNull()) {
        fireSoftwareTrigger();
    }
    return getOneImage(image);
}

int64_t CameraDahengImp::takeSingleImage(HalconCpp::HObject& image) {
    if (!m_pRemoteFeatureControl.IsNull()) {
        fireSoftwareTrigger();
    }
    return getOneImage(image);
}
