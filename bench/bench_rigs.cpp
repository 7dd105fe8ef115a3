#include "bench_rigs.h"

#include <string>
#include <vector>

#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"

namespace OrvaneBench {

namespace {

constexpr int32_t SLOT = 0;                       // every rig uses the controller's first slot
constexpr double TIME_SCALE = 0.001;              // a 1000 ms time-out lasts 1 ms: a lost frame fails fast
constexpr uint32_t FRAME_TIMEOUT_MS = 1000;       // what the adapters wait for a frame
constexpr int WARM_UP_FRAMES = 3;                 // renders the pool's pictures before anything is timed
constexpr int64_t TRIGGER_MODE_ON = 1;            // bench "TriggerMode" On
constexpr int64_t TRIGGER_SOURCE_SOFTWARE = 7;    // bench "TriggerSource" Software
constexpr const char* SERIAL = "BENCH-CAM-0001";  // the camera on the bench
constexpr const char* TWIN_SERIAL = "BENCH-CAM-0002";  // its twin, for the stand-in alone
constexpr const char* SIMULATED_SERIAL = "SIM-BENCH";

constexpr CapturePath CAPTURE_PATHS[] = {
    {E_Path::MVS_MONO8, "mvs_mono8", OrvaneEmu::E_Sdk::MVS, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG,
     OrvaneEmu::PIXEL_MONO8, false, 1, false, 1},
    {E_Path::MVS_RGB8, "mvs_rgb8", OrvaneEmu::E_Sdk::MVS, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG,
     OrvaneEmu::PIXEL_RGB8, false, 3, false, 1},
    {E_Path::GX_MONO8, "gx_mono8", OrvaneEmu::E_Sdk::GALAXY, CtrlFrameGrabber::CAMERA_TYPE_DAHENG,
     OrvaneEmu::PIXEL_MONO8, false, 1, false, 2},
    {E_Path::GX_MONO12, "gx_mono12", OrvaneEmu::E_Sdk::GALAXY, CtrlFrameGrabber::CAMERA_TYPE_DAHENG,
     OrvaneEmu::PIXEL_MONO12, false, 1, true, 1},
    {E_Path::GX_BAYER_RG8, "gx_bayer_rg8", OrvaneEmu::E_Sdk::GALAXY, CtrlFrameGrabber::CAMERA_TYPE_DAHENG,
     OrvaneEmu::PIXEL_BAYER_RG8, true, 3, true, 1},
};

// A fresh bench with cameras that offer only the path's format, so the adapters' first configuration
// (which asks MVS cameras for Mono8) leaves it as it is.
void PrepareBench(OrvaneEmu::E_Sdk eSdk, uint32_t pixelFormat, bool bColorFilter, FrameSize size,
                  bool bTwin) {
    OrvaneEmu::ResetBench();
    OrvaneEmu::SetTimeScale(TIME_SCALE);
    OrvaneEmu::DeviceConfig config;
    config.sdk = eSdk;
    config.transport = OrvaneEmu::E_Transport::USB;
    config.width = size.m_nWidth;
    config.height = size.m_nHeight;
    config.pixelFormats = {pixelFormat};
    config.pixelFormat = pixelFormat;
    config.colorFilter = bColorFilter;
    for (const char* pSerial : {SERIAL, TWIN_SERIAL}) {
        config.serial = pSerial;
        OrvaneEmu::AddDevice(config);
        if (!bTwin) break;
    }
}

}  // namespace

const CapturePath& PathOf(E_Path ePath) {
    for (const CapturePath& path : CAPTURE_PATHS) {
        if (path.m_ePath == ePath) return path;
    }
    return CAPTURE_PATHS[0];
}

size_t DeliveredBytes(uint32_t pixelFormat, FrameSize size) {
    constexpr uint32_t PFNC_BITS_SHIFT = 16;  // bits 16..23 of a pixel-format code: bits per pixel
    constexpr uint32_t PFNC_BITS_MASK = 0xFF;
    constexpr uint32_t BITS_PER_BYTE = 8;
    const uint32_t nBits = (pixelFormat >> PFNC_BITS_SHIFT) & PFNC_BITS_MASK;
    return size.pixels() * ((nBits + BITS_PER_BYTE - 1) / BITS_PER_BYTE);
}

Rig::~Rig() = default;

namespace detail {
Live& TheLive() {
    static Live live;
    return live;
}
}  // namespace detail

void ReleaseRig() {
    detail::Live& live = detail::TheLive();
    live.m_pRig.reset();
    live.m_strKey.clear();
}

// ---- ControllerRig ----

ControllerRig::ControllerRig(E_Path ePath, FrameSize size) {
    const CapturePath& path = PathOf(ePath);
    PrepareBench(path.m_eSdk, path.m_nPixelFormat, path.m_bColorFilter, size, path.m_bConverts);
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    std::string serial = SERIAL;
    if (pGrabber->connectCam(SLOT, serial, path.m_nCameraType) != OrvaneResult::OK) {
        m_strError = std::string("connectCam failed for ") + path.m_pName;
        pGrabber->disconnectCam(SLOT);
        return;
    }
    m_bConnected = true;
    pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    if (pGrabber->startGrabbing(SLOT) != OrvaneResult::OK) {
        m_strError = std::string("startGrabbing failed for ") + path.m_pName;
        return;
    }
    cv::Mat image;
    HalconCpp::HObject object;
    for (int i = 0; i < WARM_UP_FRAMES && m_strError.empty(); ++i) {
        if (!capture(image) || !capture(object)) m_strError = std::string("no frame from ") + path.m_pName;
    }
    const size_t nExpected = size.pixels() * static_cast<size_t>(path.m_nChannels);
    if (m_strError.empty() && image.total() * image.elemSize() != nExpected) {
        m_strError = std::string("unexpected image size from ") + path.m_pName;
    }
    if (m_strError.empty() && path.m_bConverts) {
        try {
            m_pTwin = std::make_unique<GalaxyCamera>(ePath, TWIN_SERIAL);
        } catch (const CGalaxyException& error) {
            m_strError = error.what();
        }
    }
}

ControllerRig::~ControllerRig() {
    m_pTwin.reset();
    if (m_bConnected) {
        CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
        pGrabber->stopGrabbing(SLOT);
        pGrabber->disconnectCam(SLOT);
    }
}

bool ControllerRig::capture(cv::Mat& image) {
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    return pGrabber->softTriggerOnce(SLOT) == OrvaneResult::OK &&
           pGrabber->getOneImage(SLOT, image) == OrvaneResult::OK;
}

bool ControllerRig::capture(HalconCpp::HObject& image) {
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    return pGrabber->softTriggerOnce(SLOT) == OrvaneResult::OK &&
           pGrabber->getOneImage(SLOT, image) == OrvaneResult::OK;
}

// ---- DispatchRig ----

DispatchRig::DispatchRig() {
    OrvaneEmu::ResetBench();
    std::string serial = SIMULATED_SERIAL;
    if (CtrlFrameGrabber::getInstance()->connectCam(SLOT, serial, CtrlFrameGrabber::CAMERA_TYPE_SIMULATE) !=
        OrvaneResult::OK) {
        m_strError = "connectCam failed for the simulated camera";
    }
}

DispatchRig::~DispatchRig() { CtrlFrameGrabber::getInstance()->disconnectCam(SLOT); }

// ---- LendRig ----

LendRig::LendRig(uint32_t pixelFormat, FrameSize size) {
    const OrvaneEmu::E_Sdk eSdk = OrvaneEmu::E_Sdk::MVS;  // the lending is the same for both SDKs
    PrepareBench(eSdk, pixelFormat, false, size, false);
    using OrvaneEmu::E_Status;
    if (OrvaneEmu::OpenDevice(eSdk, SERIAL, &m_nSession) != E_Status::OK ||
        OrvaneEmu::SetEnumValue(m_nSession, "TriggerMode", TRIGGER_MODE_ON) != E_Status::OK ||
        OrvaneEmu::SetEnumValue(m_nSession, "TriggerSource", TRIGGER_SOURCE_SOFTWARE) != E_Status::OK ||
        OrvaneEmu::StartStream(m_nSession) != E_Status::OK ||
        OrvaneEmu::ExecuteCommand(m_nSession, "AcquisitionStart") != E_Status::OK) {
        m_strError = "the bench refused to start the camera";
        return;
    }
    for (int i = 0; i < WARM_UP_FRAMES && m_strError.empty(); ++i) {
        if (!lend()) m_strError = "the bench lent no frame";
    }
}

LendRig::~LendRig() {
    if (m_nSession != 0) OrvaneEmu::CloseDevice(m_nSession);
}

bool LendRig::lend() {
    OrvaneEmu::LentFrame frame;
    if (OrvaneEmu::ExecuteCommand(m_nSession, "TriggerSoftware") != OrvaneEmu::E_Status::OK ||
        OrvaneEmu::GetFrame(m_nSession, FRAME_TIMEOUT_MS, &frame) != OrvaneEmu::E_Status::OK) {
        return false;
    }
    OrvaneEmu::ReturnFrame(frame.id);
    return true;
}

// ---- GalaxyCamera ----

GalaxyCamera::GalaxyCamera(E_Path ePath, const std::string& serial) : m_ePath(ePath) {
    IGXFactory& factory = IGXFactory::GetInstance();
    factory.Init();
    m_pDevice = factory.OpenDeviceBySN(serial.c_str(), GX_ACCESS_EXCLUSIVE);
    m_pControl = m_pDevice->GetRemoteFeatureControl();
    m_pControl->GetEnumFeature("TriggerMode")->SetValue("On");
    m_pControl->GetEnumFeature("TriggerSource")->SetValue("Software");
    m_pStream = m_pDevice->OpenStream(0);
    m_pStream->StartGrab();
    m_pControl->GetCommandFeature("AcquisitionStart")->Execute();
    for (int i = 0; i < WARM_UP_FRAMES; ++i) {
        next();
        convert();
    }
}

GalaxyCamera::~GalaxyCamera() {
    m_pImage = CImageDataPointer();  // hands the frame back while the device is still open
    try {
        m_pStream->Close();
        m_pDevice->Close();
    } catch (const CGalaxyException&) {
    }
}

void GalaxyCamera::next() {
    m_pControl->GetCommandFeature("TriggerSoftware")->Execute();
    m_pImage = m_pStream->GetImage(FRAME_TIMEOUT_MS);
}

void* GalaxyCamera::convert() {
    if (m_ePath == E_Path::GX_BAYER_RG8) {
        return m_pImage->ConvertToRGB24(GX_BIT_0_7, GX_RAW2RGB_NEIGHBOUR, true);
    }
    return m_pImage->ConvertToRaw8(GX_BIT_4_11);  // Mono12, as the adapter selects for 12-bit samples
}

}  // namespace OrvaneBench
