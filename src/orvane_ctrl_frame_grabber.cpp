#include "orvane_ctrl_frame_grabber.h"

#include <new>

#include "camera_simulate_imp.h"
#include "orvane_gx_camera_imp.h"
#include "orvane_log.h"
#include "orvane_mvs_camera_imp.h"
#if ORVANE_WITH_ARAVIS
#include "orvane_genicam_camera_imp.h"
#endif

// Routes a host's calls, addressed by slot index, to the camera adapter held in that slot. A
// camera type number is looked up in a fixed table, its row is taken from linked code or from a
// module loaded on first use, and the row's functions create, control and destroy the adapter.
// connectCam fills a slot and disconnectCam empties it; the calls between them hold that slot's
// mutex throughout, so calls on one slot run one after another while other slots proceed. The
// older operations pass the adapter's exceptions on, whereas those built on Guarded turn them into
// SDK_ERROR.
CtrlFrameGrabber* CtrlFrameGrabber::m_handle = nullptr;

namespace {

// Guards creating and destroying the one controller. Constant-initialised: nothing is built at load.
std::mutex g_mtxInstance;

// One row per camera type the controller can create. Adapters have no virtual destructor, so each row
// also destroys through its concrete class; discovery runs on a temporary object of that class.
struct CameraTypeEntry {
    int32_t m_nType;
    const char* m_pName;            // the type's short name for hosts and tools
    CameraAdapter* (*m_pCreate)();  // null when no object could be obtained
    void (*m_pDestroy)(CameraAdapter*);
    int64_t (*m_pEnumerate)(std::vector<std::string>&);  // null: the type lists no cameras
};

// Value-initialised: a class with a defaulted constructor (the MVS adapter) is zero-filled first.
template <typename Adapter>
CameraAdapter* CreateAdapter() {
    return new (std::nothrow) Adapter();
}

template <typename Adapter>
void DestroyAdapter(CameraAdapter* adapter) {
    delete static_cast<Adapter*>(adapter);
}

template <typename Adapter>
int64_t EnumerateDevices(std::vector<std::string>& serials) {
    Adapter camera{};
    return camera.enumDevicesSN(serials);
}

template <typename Adapter>
constexpr CameraTypeEntry HardwareType(int32_t type, const char* name) {
    return {type, name, CreateAdapter<Adapter>, DestroyAdapter<Adapter>, EnumerateDevices<Adapter>};
}

constexpr CameraTypeEntry CAMERA_TYPES[] = {
    HardwareType<CameraHaiKangImp>(CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "mvs"),
    HardwareType<CameraDahengImp>(CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "galaxy"),
    {CtrlFrameGrabber::CAMERA_TYPE_SIMULATE, "sim", CreateAdapter<CameraSimulateImp>,
     DestroyAdapter<CameraSimulateImp>, nullptr},
#if ORVANE_WITH_ARAVIS
    HardwareType<CameraGenICamImp>(CtrlFrameGrabber::CAMERA_TYPE_GENICAM, "genicam"),
#endif
};

const CameraTypeEntry* FindCameraType(int32_t type) {
    for (const CameraTypeEntry& entry : CAMERA_TYPES) {
        if (entry.m_nType == type) {
            return &entry;
        }
    }
    return nullptr;
}

// Both image kinds log alike; only the level of the empty-slot line differs.
template <typename Image>
int32_t TakeSingleImage(CameraAdapter* adapter, int32_t index, Image& image, E_LogLevel emptySlotLevel) {
    // The adapter pointer is only good while the caller's SlotGuard lives; this function takes no
    // lock itself.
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

class CtrlFrameGrabber::SlotGuard {
  public:
    SlotGuard(CtrlFrameGrabber& grabber, int32_t index)
        : m_grabber(grabber), m_nIndex(index), m_bValid(index >= 0 && index < SLOT_COUNT) {
        if (m_bValid) {
            m_grabber.m_mtxSlotAr[m_nIndex].lock();
        }
    }
    ~SlotGuard() {
        if (m_bValid) {
            m_grabber.m_mtxSlotAr[m_nIndex].unlock();
        }
    }
    // A copy would unlock the same mutex a second time.
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;

    bool valid() const { return m_bValid; }
    // The slot's adapter, or null for an empty slot and for an index outside 0 to 8.
    CameraAdapter* adapter() const { return m_bValid ? m_grabber.m_pCamAr[m_nIndex] : nullptr; }

  private:
    CtrlFrameGrabber& m_grabber;
    const int32_t m_nIndex;
    const bool m_bValid;
};

CtrlFrameGrabber::CtrlFrameGrabber() {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        m_pCamAr[i] = nullptr;
        m_nCamTypeAr[i] = 0;
    }
}

// Closes and destroys every camera still connected, taking each slot's lock in turn; a call still
// running on a slot is waited for.
CtrlFrameGrabber::~CtrlFrameGrabber() {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        disconnectCam(i);
    }
}

CtrlFrameGrabber& CtrlFrameGrabber::operator=(const CtrlFrameGrabber& other) {
    // Assigning to itself must stop here, as scoped_lock below would be given the same mutex
    // twice.
    if (&other == this) {
        return *this;
    }
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        // Takes both mutexes with the standard deadlock avoidance, so two assignments in opposite
        // directions cannot block each other for good.
        std::scoped_lock lock(m_mtxSlotAr[i], other.m_mtxSlotAr[i]);
        m_pCamAr[i] = other.m_pCamAr[i];
        m_nCamTypeAr[i] = other.m_nCamTypeAr[i];
    }
    return *this;
}

// Double-checked: once created, the instance is handed out without taking the lock.
CtrlFrameGrabber* CtrlFrameGrabber::getInstance() {
    // The handle is a plain pointer, so the atomic builtins provide the ordering. Acquire pairs
    // with the release store below and makes the constructed object visible together with its
    // address.
    CtrlFrameGrabber* instance = __atomic_load_n(&m_handle, __ATOMIC_ACQUIRE);
    if (instance != nullptr) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(g_mtxInstance);
    // Relaxed is enough here because g_mtxInstance already orders this load after the last write.
    // The second look stops two threads that both saw null from each creating a controller.
    instance = __atomic_load_n(&m_handle, __ATOMIC_RELAXED);
    if (instance == nullptr) {
        instance = new CtrlFrameGrabber();
        __atomic_store_n(&m_handle, instance, __ATOMIC_RELEASE);
    }
    return instance;
}

void CtrlFrameGrabber::releaseInstance() {
    std::lock_guard<std::mutex> lock(g_mtxInstance);
    CtrlFrameGrabber* instance = __atomic_load_n(&m_handle, __ATOMIC_RELAXED);
    if (instance == nullptr) {
        return;
    }
    // Cleared first: a getInstance meanwhile waits for the lock and then creates a fresh controller.
    __atomic_store_n(&m_handle, static_cast<CtrlFrameGrabber*>(nullptr), __ATOMIC_RELEASE);
    // Runs with g_mtxInstance still held, so a new controller cannot appear until the old one has
    // closed its cameras. Pointers obtained earlier from getInstance are invalid from here on.
    delete instance;
}

int32_t CtrlFrameGrabber::enumDevicesSN(std::vector<std::string>& serials, E_CameraType type) {
    // The adapter's own answer (-97999 when nothing was found) is not passed on.
    const CameraTypeEntry* entry = FindCameraType(type);
    if (entry != nullptr && entry->m_pEnumerate != nullptr) {
        entry->m_pEnumerate(serials);
    }
    return OrvaneResult::OK;
}

std::vector<int32_t> CtrlFrameGrabber::cameraTypes() {
    std::vector<int32_t> types;
    for (const CameraTypeEntry& entry : CAMERA_TYPES) {
        types.push_back(entry.m_nType);
    }
    return types;
}

const char* CtrlFrameGrabber::cameraTypeName(int32_t type) {
    const CameraTypeEntry* entry = FindCameraType(type);
    return entry != nullptr ? entry->m_pName : nullptr;
}

const char* CtrlFrameGrabber::version() { return ORVANE_VERSION; }

int32_t CtrlFrameGrabber::connectCam(int32_t index, std::string& sn, int32_t type) {
    SlotGuard slot(*this, index);
    if (!slot.valid()) {
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    if (slot.adapter() != nullptr) {
        ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam",
                   "failed can not over connect to camera index %d sn:%s type:%d ret:%d \n", index,
                   sn.c_str(), type, OrvaneResult::SLOT_UNAVAILABLE);
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    m_nCamTypeAr[index] = type;
    const CameraTypeEntry* entry = FindCameraType(type);
    if (entry == nullptr) {
        ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam", "unknown camera type : %d", type);
        return OrvaneResult::UNKNOWN_CAMERA_TYPE;
    }
    CameraAdapter* adapter = entry->m_pCreate();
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

// Answers OK whatever the adapter reports, and for an empty slot or an index out of range too.
int32_t CtrlFrameGrabber::reConnectCam(int32_t index) {
    SlotGuard slot(*this, index);
    if (CameraAdapter* adapter = slot.adapter()) {
        adapter->reConnectCam();
    }
    return OrvaneResult::OK;
}

// The caller must hold the slot's lock. It is separate from disconnectCam because the mutex cannot
// be taken twice by one thread.
void CtrlFrameGrabber::disconnectLocked(int32_t index) {
    CameraAdapter* adapter = m_pCamAr[index];
    if (adapter == nullptr) {
        return;
    }
    // The camera is closed before its object goes away, and destruction follows whatever
    // closeCamera answers.
    adapter->closeCamera();
    // Every stored adapter was made from its type's row, so the row is there.
    FindCameraType(m_nCamTypeAr[index])->m_pDestroy(adapter);
    // Marks the slot free for connectCam and turns a repeated disconnect into a no-op.
    m_pCamAr[index] = nullptr;
}

int32_t CtrlFrameGrabber::disconnectCam(int32_t index) {
    SlotGuard slot(*this, index);
    if (slot.valid()) {
        disconnectLocked(index);
    }
    return OrvaneResult::OK;
}

// Locks one slot at a time, so another thread may connect a slot already passed before the loop
// ends.
int32_t CtrlFrameGrabber::disconnectALL() {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        disconnectCam(i);
    }
    return OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::getType(int32_t index) {
    SlotGuard slot(*this, index);
    return slot.adapter() != nullptr ? m_nCamTypeAr[index] : 0;
}

// An empty slot answers OK here, as it does in stopGrabbing and softTriggerOnce; the image calls
// answer SLOT_UNAVAILABLE instead. A result of OK therefore does not prove that a camera is
// connected.
int32_t CtrlFrameGrabber::startGrabbing(int32_t index) {
    SlotGuard slot(*this, index);
    CameraAdapter* adapter = slot.adapter();
    return adapter != nullptr ? static_cast<int32_t>(adapter->startGrabbing()) : OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::stopGrabbing(int32_t index) {
    SlotGuard slot(*this, index);
    CameraAdapter* adapter = slot.adapter();
    return adapter != nullptr ? static_cast<int32_t>(adapter->stopGrabbing()) : OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::softTriggerOnce(int32_t index) {
    SlotGuard slot(*this, index);
    CameraAdapter* adapter = slot.adapter();
    return adapter != nullptr ? static_cast<int32_t>(adapter->softTriggerOnce()) : OrvaneResult::OK;
}

void CtrlFrameGrabber::setTriggerMode(int32_t index, CameraAdapter::E_TRIGGER_MODE mode) {
    SlotGuard slot(*this, index);
    if (CameraAdapter* adapter = slot.adapter()) {
        adapter->setTriggerMode(mode);
    }
}

void CtrlFrameGrabber::setTriggerSource(int32_t index, CameraAdapter::E_TRIGGER_SOURCE source) {
    SlotGuard slot(*this, index);
    if (CameraAdapter* adapter = slot.adapter()) {
        adapter->setTriggerSource(source);
    }
}

// Does the same as the HObject overload but writes no log lines.
int32_t CtrlFrameGrabber::getOneImage(int32_t index, cv::Mat& image) {
    SlotGuard slot(*this, index);
    CameraAdapter* adapter = slot.adapter();
    return adapter != nullptr ? static_cast<int32_t>(adapter->getOneImage(image))
                              : OrvaneResult::SLOT_UNAVAILABLE;
}

int32_t CtrlFrameGrabber::getOneImage(int32_t index, HalconCpp::HObject& image) {
    SlotGuard slot(*this, index);
    CameraAdapter* adapter = slot.adapter();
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
    SlotGuard slot(*this, index);
    return TakeSingleImage(slot.adapter(), index, image, E_LogLevel::DEBUG);
}

// An empty slot is logged as an error here and only at debug level in the cv::Mat overload; the
// returned code is the same.
int32_t CtrlFrameGrabber::takeSingleImage(int32_t index, HalconCpp::HObject& image) {
    SlotGuard slot(*this, index);
    return TakeSingleImage(slot.adapter(), index, image, E_LogLevel::ERROR);
}

void CtrlFrameGrabber::clearCameraBuf(int32_t index) {
    SlotGuard slot(*this, index);
    if (CameraAdapter* adapter = slot.adapter()) {
        adapter->clearCameraBuf();
        return;
    }
    ORVANE_LOG_SHORT(DEBUG, "CtrlFrameGrabber::clearCameraBuf",
                     "failed to clearCameraBuf while camera is not connected %d", index);
}
