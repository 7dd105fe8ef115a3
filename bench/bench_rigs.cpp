// SPDX-License-Identifier: Apache-2.0
#include "bench_rigs.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(ORVANE_BENCH_ARAVIS)
#include <arv.h>
#endif

#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"

namespace OrvaneBench {

namespace {

// Builds and tears down the camera set-ups that the benchmark rows time. ControllerRig and LendRig
// first fill a fresh emulated bench through PrepareBench, DispatchRig only resets it, and GigeRig
// starts Aravis's fake camera on loopback instead. A rig that cannot be set up records why in
// m_strError rather than throwing, so its destructor still runs and undoes the steps that
// succeeded. Because the rigs share the process-wide bench and the controller's slots from 0 up,
// TheLive holds a single rig for LiveRig and ReleaseRig to replace.
constexpr int32_t SLOT = 0;                        // every rig uses the controller's first slot
constexpr double TIME_SCALE = 0.001;               // a 1000 ms time-out lasts 1 ms: a lost frame fails fast
constexpr uint32_t FRAME_TIMEOUT_MS = 1000;        // what the adapters wait for a frame
constexpr int WARM_UP_FRAMES = 3;                  // renders the pool's pictures before anything is timed
constexpr unsigned TRIGGER_MODE_ON = 1;            // MVS "TriggerMode" On
constexpr unsigned TRIGGER_SOURCE_SOFTWARE = 7;    // MVS "TriggerSource" Software
constexpr const char* TWIN_SERIAL = "BENCH-TWIN";  // a Galaxy camera's twin, for the stand-in alone
constexpr const char* SIMULATED_SERIAL = "SIM-BENCH";
constexpr int32_t CAMERA_TYPE_GENICAM = 4;             // CtrlFrameGrabber's GenICam cameras, where built
constexpr const char* GIGE_SERIAL = "BENCH-GV-0001";   // the fake camera
constexpr const char* GIGE_ADDRESS = "127.0.0.1";      // loopback of the process's own namespace
constexpr double GIGE_TRIGGER_CHECKS_PER_S = 10000.0;  // how often the fake camera looks for a trigger
constexpr uint32_t GIGE_FRAME_PERIOD_US = 1000;        // the fake camera's fastest pace: 1000 frames/s

// Every E_Path value needs a row here, because PathOf falls back to the first row for a value it
// does not find. Channels and format are separate facts: gx_bayer_rg8 arrives as one Bayer sample
// per pixel, yet the host receives three channels.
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

std::string SerialOf(int camera) {
    // Numbers start at 1 and are padded to four digits: camera 0 gives BENCH-CAM-0001 and camera
    // 11 gives BENCH-CAM-0012.
    std::string number = std::to_string(camera + 1);
    // The size test keeps the unsigned subtraction from wrapping round once a number has more than
    // four digits.
    return "BENCH-CAM-" + std::string(number.size() < 4 ? 4 - number.size() : 0, '0') + number;
}

// A fresh bench with cameras (and, when asked, the twin) that offer only the path's format, so the
// adapters' first configuration (which asks MVS cameras for Mono8) leaves it as it is.
void PrepareBench(OrvaneEmu::E_Sdk eSdk, uint32_t pixelFormat, bool bColorFilter, FrameSize size, int cameras,
                  bool bTwin) {
    // The reset has to come before the devices are added. LendRig relies on the bench listing
    // exactly the cameras asked for here.
    OrvaneEmu::ResetBench();
    OrvaneEmu::SetTimeScale(TIME_SCALE);
    OrvaneEmu::DeviceConfig config;
    config.m_eSdk = eSdk;
    config.m_eTransport = OrvaneEmu::E_Transport::USB;
    config.m_nWidth = size.m_nWidth;
    config.m_nHeight = size.m_nHeight;
    config.m_vecPixelFormats = {pixelFormat};
    config.m_nPixelFormat = pixelFormat;
    config.m_bColorFilter = bColorFilter;
    // One config serves all the cameras, and only the serial changes between them, so they share
    // size and format.
    for (int i = 0; i < cameras; ++i) {
        config.m_strSerial = SerialOf(i);
        OrvaneEmu::AddDevice(config);
    }
    // The twin differs from the slots' cameras in its serial alone, so a conversion timed on it
    // handles frames of the same size and format.
    if (bTwin) {
        config.m_strSerial = TWIN_SERIAL;
        OrvaneEmu::AddDevice(config);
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
    // The bit count is rounded up to whole bytes for each pixel, not for the frame: 8 bits give 1
    // byte, 12 would give (12 + 7) / 8 = 2, and 24 give 3. A 640x480 frame at 24 bits is thus
    // 307200 * 3 = 921600 bytes.
    const uint32_t nBits = (pixelFormat >> PFNC_BITS_SHIFT) & PFNC_BITS_MASK;
    return size.pixels() * ((nBits + BITS_PER_BYTE - 1) / BITS_PER_BYTE);
}

// The destructor is virtual because Live owns its rig through a Rig pointer; deleting it there
// must run the derived rig's clean-up.
Rig::~Rig() = default;

namespace detail {
Live& TheLive() {
    // Created on the first call and shared by every instantiation of LiveRig, so rigs of different
    // types still replace one another.
    static Live live;
    return live;
}
}  // namespace detail

void ReleaseRig() {
    detail::Live& live = detail::TheLive();
    // Runs the rig's destructor, which may call the controller, so this must happen before the
    // controller instance is released. With no live rig it does nothing, and the next LiveRig call
    // builds afresh.
    live.m_pRig.reset();
    live.m_strKey.clear();
}

// ---- ControllerRig ----

ControllerRig::ControllerRig(E_Path ePath, FrameSize size, int cameras, uint32_t delivery)
    : m_nDelivery(delivery) {
    const CapturePath& path = PathOf(ePath);
    PrepareBench(path.m_eSdk, path.m_nPixelFormat, path.m_bColorFilter, size, cameras, path.m_bConverts);
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    const size_t nExpected = size.pixels() * static_cast<size_t>(path.m_nChannels);
    for (int32_t nSlot = 0; nSlot < cameras && m_strError.empty(); ++nSlot) {
        std::string serial = SerialOf(nSlot);
        if (pGrabber->connectCam(nSlot, serial, path.m_nCameraType) != OrvaneResult::OK) {
            m_strError = std::string("connectCam failed for ") + path.m_pName;
            pGrabber->disconnectCam(nSlot);
            break;
        }
        m_nConnected = nSlot + 1;
        if (delivery != 0 && pGrabber->setFrameDelivery(nSlot, delivery) != OrvaneResult::OK) {
            m_strError = std::string("setFrameDelivery failed for ") + path.m_pName;
            break;
        }
        pGrabber->setTriggerSource(nSlot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        if (pGrabber->startGrabbing(nSlot) != OrvaneResult::OK) {
            m_strError = std::string("startGrabbing failed for ") + path.m_pName;
            break;
        }
        cv::Mat image;
        HalconCpp::HObject object;
        for (int i = 0; i < WARM_UP_FRAMES && m_strError.empty(); ++i) {
            if (!capture(nSlot, image) || !capture(nSlot, object)) {
                m_strError = std::string("no frame from ") + path.m_pName;
            }
        }
        if (m_strError.empty() && image.total() * image.elemSize() != nExpected) {
            m_strError = std::string("unexpected image size from ") + path.m_pName;
        }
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
    // Closes the twin before the slots are taken down; left to member destruction, it would go
    // only after this body.
    m_pTwin.reset();
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    for (int32_t nSlot = 0; nSlot < m_nConnected; ++nSlot) {
        pGrabber->stopGrabbing(nSlot);
        pGrabber->disconnectCam(nSlot);
    }
}

template <typename Image>
bool ControllerRig::take(int32_t slot, Image& image) {
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    if (pGrabber->softTriggerOnce(slot) != OrvaneResult::OK) return false;
    if (m_nDelivery == 0) return pGrabber->getOneImage(slot, image) == OrvaneResult::OK;
    OrvaneFrameInfo info;
    constexpr int32_t WAIT_MS = 1000;
    return pGrabber->getOneImage(slot, image, info, WAIT_MS) == OrvaneResult::OK &&
           (info.m_bLent || (m_nDelivery & OrvaneDelivery::LENT) == 0);
}

bool ControllerRig::capture(int32_t slot, cv::Mat& image) { return take(slot, image); }

bool ControllerRig::capture(int32_t slot, HalconCpp::HObject& image) { return take(slot, image); }

// ---- DispatchRig ----

DispatchRig::DispatchRig() {
    // The simulated camera is connected by type and needs no emulated device, so the bench stays
    // empty.
    OrvaneEmu::ResetBench();
    std::string serial = SIMULATED_SERIAL;
    if (CtrlFrameGrabber::getInstance()->connectCam(SLOT, serial, CtrlFrameGrabber::CAMERA_TYPE_SIMULATE) !=
        OrvaneResult::OK) {
        m_strError = "connectCam failed for the simulated camera";
    }
}

DispatchRig::~DispatchRig() { CtrlFrameGrabber::getInstance()->disconnectCam(SLOT); }

// ---- LendRig ----

LendRig::LendRig(uint32_t pixelFormat, FrameSize size, int cameras) {
    // Whatever the format, the cameras are MVS ones without a twin, as the count check below
    // expects exactly the cameras asked for.
    PrepareBench(OrvaneEmu::E_Sdk::MVS, pixelFormat, false, size, cameras, false);
    MV_CC_DEVICE_INFO_LIST list{};
    if (MV_CC_EnumDevices(MV_USB_DEVICE, &list) != MV_OK ||
        list.nDeviceNum != static_cast<unsigned>(cameras)) {
        m_strError = "the MVS stand-in lists the wrong cameras";
        return;
    }
    for (unsigned i = 0; i < list.nDeviceNum && m_strError.empty(); ++i) {
        void* handle = nullptr;
        if (MV_CC_CreateHandle(&handle, list.pDeviceInfo[i]) != MV_OK) {
            m_strError = "the MVS stand-in made no handle";
            break;
        }
        // Stored before the device is opened, so the destructor also destroys a handle whose
        // set-up fails part way. Its position becomes the camera index that fetch and giveBack
        // use.
        m_vecHandles.push_back(handle);
        // The chain stops at the first refusal, and the software trigger is in place before
        // grabbing starts, so frames come only on request.
        if (MV_CC_OpenDevice(handle, MV_ACCESS_Exclusive, 0) != MV_OK ||
            MV_CC_SetEnumValue(handle, "TriggerMode", TRIGGER_MODE_ON) != MV_OK ||
            MV_CC_SetEnumValue(handle, "TriggerSource", TRIGGER_SOURCE_SOFTWARE) != MV_OK ||
            MV_CC_StartGrabbing(handle) != MV_OK) {
            m_strError = "the MVS stand-in refused to start the camera";
        }
    }
    for (int nCamera = 0; nCamera < cameras && m_strError.empty(); ++nCamera) {
        for (int i = 0; i < WARM_UP_FRAMES && m_strError.empty(); ++i) {
            // Uses the lend overload that ignores the pixels; each warm-up frame goes straight
            // back to the SDK.
            if (!lend(nCamera)) m_strError = "the MVS stand-in lent no frame";
        }
    }
}

LendRig::~LendRig() {
    for (void* handle : m_vecHandles) {
        MV_CC_StopGrabbing(handle);
        MV_CC_CloseDevice(handle);
        MV_CC_DestroyHandle(handle);
    }
}

bool LendRig::fetch(int camera, MV_FRAME_OUT* pFrame) {
    // The index is not checked: camera must lie between 0 and the number of cameras opened, less
    // one. After a true result the caller owes a giveBack for the frame.
    void* handle = m_vecHandles[static_cast<size_t>(camera)];
    return MV_CC_SetCommandValue(handle, "TriggerSoftware") == MV_OK &&
           MV_CC_GetImageBuffer(handle, pFrame, FRAME_TIMEOUT_MS) == MV_OK;
}

void LendRig::giveBack(int camera, MV_FRAME_OUT* pFrame) {
    // lend calls this once use has returned, so the pixel pointer passed to use must not be kept
    // beyond that call.
    MV_CC_FreeImageBuffer(m_vecHandles[static_cast<size_t>(camera)], pFrame);
}

// ---- GigeRig ----

std::string PrivateNetworkProblem() {
    // Linux lists here the interfaces of the reading process's own network namespace, one per line
    // after two header lines.
    std::ifstream devices("/proc/net/dev");
    if (!devices) return "no /proc/net/dev to check the network namespace with";
    std::set<std::string> links;
    std::string line;
    for (int i = 0; i < 2 && std::getline(devices, line); ++i) {
    }  // two header lines
    while (std::getline(devices, line)) {
        std::istringstream fields(line);
        std::string name;
        // Extraction skips the leading blanks and stops at the next one, so a line starting "
        // lo: 0" yields "lo:", and the colon is dropped below.
        fields >> name;
        if (!name.empty() && name.back() == ':') name.pop_back();
        links.insert(name);
    }
    // The whole set must match: a second link beside lo fails, and so does a list with no link at
    // all.
    if (links != std::set<std::string>{"lo"}) {
        return "not in a network namespace of its own with loopback only (scripts/bench runs these rows as "
               "root under unshare --net)";
    }
    return "";
}

GigeRig::GigeRig(uint32_t pixelFormat) {
#if defined(ORVANE_BENCH_ARAVIS)
    // Checked before the fake camera starts, so nothing is opened on a loopback that the process
    // shares with others.
    m_strError = PrivateNetworkProblem();
    if (!m_strError.empty()) return;
    ArvGvFakeCamera* pFake = arv_gv_fake_camera_new_full(GIGE_ADDRESS, GIGE_SERIAL, nullptr);
    // Kept before the check that it runs, so that a camera which was created but is not running is
    // still released by the destructor.
    m_pFakeCamera = pFake;
    if (pFake == nullptr || !arv_gv_fake_camera_is_running(pFake)) {
        m_strError = "Aravis's fake GigE Vision camera did not start on loopback";
        return;
    }
    ArvFakeCamera* pCamera = arv_gv_fake_camera_get_fake_camera(pFake);
    guint32 nWidth = 0, nHeight = 0;
    // The region is set to the full sensor as the camera reports it; the same numbers feed size()
    // and the check on the warm-up frames.
    arv_fake_camera_read_register(pCamera, ARV_FAKE_CAMERA_REGISTER_SENSOR_WIDTH, &nWidth);
    arv_fake_camera_read_register(pCamera, ARV_FAKE_CAMERA_REGISTER_SENSOR_HEIGHT, &nHeight);
    arv_fake_camera_write_register(pCamera, ARV_FAKE_CAMERA_REGISTER_WIDTH, nWidth);
    arv_fake_camera_write_register(pCamera, ARV_FAKE_CAMERA_REGISTER_HEIGHT, nHeight);
    arv_fake_camera_write_register(pCamera, ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT, pixelFormat);
    // The camera's own pace (25 frames per second, and a software trigger looked at 25 times a second,
    // by default) would hide the way over loopback.
    arv_fake_camera_write_register(pCamera, ARV_FAKE_CAMERA_REGISTER_ACQUISITION_FRAME_PERIOD_US,
                                   GIGE_FRAME_PERIOD_US);
    // At 10000 looks per second a trigger waits at most about 100 microseconds to be noticed,
    // against 40 ms at 25 per second.
    arv_fake_camera_set_trigger_frequency(pCamera, GIGE_TRIGGER_CHECKS_PER_S);
    m_stSize = {nWidth, nHeight};
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    std::string serial = GIGE_SERIAL;
    if (pGrabber->connectCam(SLOT, serial, CAMERA_TYPE_GENICAM) != OrvaneResult::OK) {
        m_strError =
            "connectCam failed for the fake GigE Vision camera: camera type 4 is not in this build, "
            "or it did not open the camera";
        // m_bConnected is still false here, so the destructor will not disconnect the slot.
        pGrabber->disconnectCam(SLOT);
        return;
    }
    // Set before startGrabbing, so a failure from here on still gets the slot stopped and
    // disconnected.
    m_bConnected = true;
    pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    if (pGrabber->startGrabbing(SLOT) != OrvaneResult::OK) {
        m_strError = "startGrabbing failed for the fake GigE Vision camera";
        return;
    }
    cv::Mat image;
    HalconCpp::HObject object;
    for (int i = 0; i < WARM_UP_FRAMES && m_strError.empty(); ++i) {
        if (!capture(SLOT, image) || !capture(SLOT, object)) m_strError = "no frame from the fake camera";
    }
    if (m_strError.empty() &&
        (image.cols != static_cast<int>(nWidth) || image.rows != static_cast<int>(nHeight))) {
        m_strError = "the fake camera's frames are not of its full size";
    }
#else
    (void)pixelFormat;
    // In a build without Aravis the rig always carries this error, and the GigE rows are skipped
    // with it.
    m_strError = "orvane_bench was built without Aravis";
#endif
}

GigeRig::~GigeRig() {
    // The controller lets go of the camera first; only then is the fake camera it talks to
    // released.
    if (m_bConnected) {
        CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
        pGrabber->stopGrabbing(SLOT);
        pGrabber->disconnectCam(SLOT);
    }
#if defined(ORVANE_BENCH_ARAVIS)
    if (m_pFakeCamera != nullptr) g_object_unref(m_pFakeCamera);
#endif
}

bool GigeRig::capture(int32_t slot, cv::Mat& image) {
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    return pGrabber->softTriggerOnce(slot) == OrvaneResult::OK &&
           pGrabber->getOneImage(slot, image) == OrvaneResult::OK;
}

bool GigeRig::capture(int32_t slot, HalconCpp::HObject& image) {
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    return pGrabber->softTriggerOnce(slot) == OrvaneResult::OK &&
           pGrabber->getOneImage(slot, image) == OrvaneResult::OK;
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
    // The host side starts grabbing before the camera is told to acquire, so the stream is ready
    // for the first frame.
    m_pStream->StartGrab();
    m_pControl->GetCommandFeature("AcquisitionStart")->Execute();
    // Warms up the conversion as well as the fetch, since the conversion is what gets timed.
    for (int i = 0; i < WARM_UP_FRAMES; ++i) {
        next();
        convert();
    }
}

GalaxyCamera::~GalaxyCamera() {
    m_pImage = CImageDataPointer();  // hands the frame back while the device is still open
    // Destructors are noexcept by default, so an exception escaping from Close would end the
    // process.
    try {
        m_pStream->Close();
        m_pDevice->Close();
    } catch (const CGalaxyException&) {
    }
}

void GalaxyCamera::next() {
    m_pControl->GetCommandFeature("TriggerSoftware")->Execute();
    // The previous image is released only when the new one is assigned, so two frames are briefly
    // held at once. If GetImage throws, the old image stays in place.
    m_pImage = m_pStream->GetImage(FRAME_TIMEOUT_MS);
}

void* GalaxyCamera::convert() {
    // Needs an image from next() first. Bayer frames become three bytes per pixel; any other path
    // takes the 8-bit route below.
    if (m_ePath == E_Path::GX_BAYER_RG8) {
        return m_pImage->ConvertToRGB24(GX_BIT_0_7, GX_RAW2RGB_NEIGHBOUR, true);
    }
    // Keeps the upper eight of twelve bits, which amounts to dividing by 16: a sample of 4095
    // becomes 255 and one of 100 becomes 6.
    return m_pImage->ConvertToRaw8(GX_BIT_4_11);  // Mono12, as the adapter selects for 12-bit samples
}

}  // namespace OrvaneBench
