#include "orvane_ctrl_frame_grabber.h"

#include <new>

#include "camera_simulate_imp.h"
#include "orvane_gx_camera_imp.h"
#include "orvane_log.h"
#include "orvane_mvs_camera_imp.h"

CtrlFrameGrabber* CtrlFrameGrabber::m_handle = nullptr;

namespace {

// Adapters have no virtual destructor: each is destroyed through the class its slot's type names.
void DestroyAdapter(CameraAdapter* adapter, int32_t type) {
    switch (type) {
        case CtrlFrameGrabber::CAMERA_TYPE_SIMULATE:
            delete static_cast<CameraSimulateImp*>(adapter);
            break;
        case CtrlFrameGrabber::CAMERA_TYPE_DAHENG:
            delete static_cast<CameraDahengImp*>(adapter);
            break;
        case CtrlFrameGrabber::CAMERA_TYPE_HAIKANG:
            delete static_cast<CameraHaiKangImp*>(adapter);
            break;
        default:
            break;
    }
}

// Both image kinds log alike; only the level of the empty-slot line differs.
template <typename Image>
int32_t TakeSingleImage(CameraAdapter* adapter, int32_t index, Image& image, E_LogLevel emptySlotLevel) {
    if (adapter == nullptr) {
        WriteShortLogLine(emptySlotLevel, __FILE__, __LINE__, "CtrlFrameGrabber::takeSingleImage",
                          "failed to takeSingleImage while camera is not connected %d", index);
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    const int32_t result = static_cast<int32_t>(adapter->takeSingleImage(image));
    ORVANE_LOG_SHORT(DEBUG, "CtrlFrameGrabber::takeSingleImage",
                     "CtrlFrameGrabber::takeSingleImage m_pCamAr[index]-> %d ret=%d", index, result);
    return result;
}

}  // namespace

CtrlFrameGrabber::CtrlFrameGrabber() {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        m_pCamAr[i] = nullptr;
        m_nCamTypeAr[i] = 0;
    }
}

CtrlFrameGrabber::~CtrlFrameGrabber() {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        disconnectCam(i);
    }
}

CtrlFrameGrabber& CtrlFrameGrabber::operator=(const CtrlFrameGrabber& other) {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        m_pCamAr[i] = other.m_pCamAr[i];
        m_nCamTypeAr[i] = other.m_nCamTypeAr[i];
    }
    return *this;
}

CtrlFrameGrabber* CtrlFrameGrabber::getInstance() {
    if (m_handle == nullptr) {
        m_handle = new CtrlFrameGrabber();
    }
    return m_handle;
}

void CtrlFrameGrabber::releaseInstance() {
    if (m_handle == nullptr) {
        return;
    }
    delete m_handle;
    m_handle = nullptr;
}

int32_t CtrlFrameGrabber::enumDevicesSN(std::vector<std::string>& serials, E_CameraType type) {
    // The adapter's own answer (-97999 when nothing was found) is not passed on.
    if (type == CAMERA_TYPE_HAIKANG) {
        CameraHaiKangImp camera{};
        camera.enumDevicesSN(serials);
    } else if (type == CAMERA_TYPE_DAHENG) {
        CameraDahengImp camera;
        camera.enumDevicesSN(serials);
    }
    return OrvaneResult::OK;
}

CameraAdapter* CtrlFrameGrabber::adapterAt(int32_t index) const {
    if (index < 0 || index >= SLOT_COUNT) {
        return nullptr;
    }
    return m_pCamAr[index];
}

int32_t CtrlFrameGrabber::connectCam(int32_t index, std::string& sn, int32_t type) {
    if (index < 0 || index >= SLOT_COUNT) {
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    if (m_pCamAr[index] != nullptr) {
        ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam",
                   "failed can not over connect to camera index %d sn:%s type:%d ret:%d \n", index,
                   sn.c_str(), type, OrvaneResult::SLOT_UNAVAILABLE);
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    m_nCamTypeAr[index] = type;
    CameraAdapter* adapter = nullptr;
    switch (type) {
        case CAMERA_TYPE_SIMULATE:
            adapter = new (std::nothrow) CameraSimulateImp();
            break;
        case CAMERA_TYPE_DAHENG:
            adapter = new (std::nothrow) CameraDahengImp();
            break;
        case CAMERA_TYPE_HAIKANG:
            adapter = new (std::nothrow) CameraHaiKangImp();  // value-initialised: zero-filled first
            break;
        default:
            ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam", "unknown camera type : %d", type);
            return OrvaneResult::UNKNOWN_CAMERA_TYPE;
    }
    m_pCamAr[index] = adapter;
    if (adapter == nullptr) {
        ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam", "failed to create  xxxxImp()");
        return OrvaneResult::UNKNOWN_CAMERA_TYPE;
    }

    // The adapter sees the characters only during the call; the copy keeps them stable meanwhile.
    const std::string serial = sn;
    const int32_t opened = static_cast<int32_t>(adapter->openCamera(serial.c_str()));
    if (opened != OrvaneResult::OK) {
        ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam",
                   "failed to connect to camera index %d sn:%s type:%d ret:%d \n", index, sn.c_str(), type,
                   opened);
        return opened;
    }
    const int32_t configured = static_cast<int32_t>(adapter->setInitParameters());
    if (configured != OrvaneResult::OK) {
        ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam",
                   "failed to setInitParameters camera index %d sn:%s type:%d ret:%d \n", index, sn.c_str(),
                   type, configured);
        return configured;
    }
    return OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::reConnectCam(int32_t index) {
    if (CameraAdapter* adapter = adapterAt(index)) {
        adapter->reConnectCam();
    }
    return OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::disconnectCam(int32_t index) {
    CameraAdapter* adapter = adapterAt(index);
    if (adapter == nullptr) {
        return OrvaneResult::OK;
    }
    adapter->closeCamera();
    DestroyAdapter(adapter, m_nCamTypeAr[index]);
    m_pCamAr[index] = nullptr;
    return OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::disconnectALL() {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        disconnectCam(i);
    }
    return OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::getType(int32_t index) {
    return adapterAt(index) != nullptr ? m_nCamTypeAr[index] : 0;
}

int32_t CtrlFrameGrabber::startGrabbing(int32_t index) {
    CameraAdapter* adapter = adapterAt(index);
    return adapter != nullptr ? static_cast<int32_t>(adapter->startGrabbing()) : OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::stopGrabbing(int32_t index) {
    CameraAdapter* adapter = adapterAt(index);
    return adapter != nullptr ? static_cast<int32_t>(adapter->stopGrabbing()) : OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::softTriggerOnce(int32_t index) {
    CameraAdapter* adapter = adapterAt(index);
    return adapter != nullptr ? static_cast<int32_t>(adapter->softTriggerOnce()) : OrvaneResult::OK;
}

void CtrlFrameGrabber::setTriggerMode(int32_t index, CameraAdapter::E_TRIGGER_MODE mode) {
    if (CameraAdapter* adapter = adapterAt(index)) {
        adapter->setTriggerMode(mode);
    }
}

void CtrlFrameGrabber::setTriggerSource(int32_t index, CameraAdapter::E_TRIGGER_SOURCE source) {
    if (CameraAdapter* adapter = adapterAt(index)) {
        adapter->setTriggerSource(source);
    }
}

int32_t CtrlFrameGrabber::getOneImage(int32_t index, cv::Mat& image) {
    CameraAdapter* adapter = adapterAt(index);
    return adapter != nullptr ? static_cast<int32_t>(adapter->getOneImage(image))
                              : OrvaneResult::SLOT_UNAVAILABLE;
}

int32_t CtrlFrameGrabber::getOneImage(int32_t index, HalconCpp::HObject& image) {
    CameraAdapter* adapter = adapterAt(index);
    if (adapter == nullptr) {
        ORVANE_LOG_SHORT(ERROR, "CtrlFrameGrabber::getOneImage",
                         "failed to getOneImage while camera is not connected %d \n", index);
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    const int32_t result = static_cast<int32_t>(adapter->getOneImage(image));
    ORVANE_LOG_SHORT(DEBUG, "CtrlFrameGrabber::getOneImage",
                     "CtrlFrameGrabber::getOneImage m_pCamAr[index]-> %d ret=%d \n", index, result);
    return result;
}

int32_t CtrlFrameGrabber::takeSingleImage(int32_t index, cv::Mat& image) {
    return TakeSingleImage(adapterAt(index), index, image, E_LogLevel::DEBUG);
}

int32_t CtrlFrameGrabber::takeSingleImage(int32_t index, HalconCpp::HObject& image) {
    return TakeSingleImage(adapterAt(index), index, image, E_LogLevel::ERROR);
}

void CtrlFrameGrabber::clearCameraBuf(int32_t index) {
    if (CameraAdapter* adapter = adapterAt(index)) {
        adapter->clearCameraBuf();
        return;
    }
    ORVANE_LOG_SHORT(DEBUG, "CtrlFrameGrabber::clearCameraBuf",
                     "failed to clearCameraBuf while camera is not connected %d", index);
}
