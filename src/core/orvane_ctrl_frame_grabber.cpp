// SPDX-License-Identifier: Apache-2.0
#include "orvane_ctrl_frame_grabber.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "camera_control.h"
#include "camera_simulate_imp.h"
#include "orvane_camera_module.h"
#include "orvane_log.h"
#include "orvane_replay_camera_imp.h"
#if ORVANE_CAMERA_MODULES
#include "orvane_module.h"
#else
#include "orvane_gx_camera_imp.h"
#include "orvane_mvs_camera_imp.h"
#include "orvane_replay_camera_imp.h"
#if ORVANE_WITH_ARAVIS
#include "camera_genicam_imp.h"
#endif
#endif

using namespace OrvaneCore;

CtrlFrameGrabber* CtrlFrameGrabber::m_handle = nullptr;

namespace {

// Guards creating and destroying the one controller. Constant-initialised: nothing is built at load.
std::mutex g_mtxInstance;

// The types the controller knows. The simulated and replay cameras are built into the core; each other type
// is a module beside the core (<folder of the core>/orvane-camera/1/libOrvaneCamera<Name>.so), loaded on the
// type's first use and kept loaded. The static library the tests link has the adapters linked in instead.
struct CameraTypeSlot {
    int32_t m_nType;
    const char* m_pName;
    const char* m_pModule;             // the module's name part, null for a type built into the core
    const CameraTypeEntry* m_pLinked;  // the row linked into this library, null where it is a module's
    // What connecting answers for a serial (or folder) with an embedded NUL, which no camera has and no SDK
    // could be handed whole: the type's own answer for a serial no listed camera has, or, where the SDK
    // raises instead (Galaxy), FAILED. 0 for the simulated type, which takes any serial.
    int32_t m_nNoSuchCamera;
};

constexpr CameraTypeEntry SIMULATED_TYPE = {CtrlFrameGrabber::CAMERA_TYPE_SIMULATE,
                                            "sim",
                                            CreateAdapter<CameraSimulateImp>,
                                            DestroyAdapter<CameraSimulateImp>,
                                            nullptr,
                                            ControlFor<CameraSimulateImp>(),
                                            TYPE_TRAIT_NO_PIXELS};
constexpr CameraTypeEntry REPLAY_TYPE = {CtrlFrameGrabber::CAMERA_TYPE_REPLAY,
                                         "replay",
                                         CreateAdapter<CameraReplayImp>,
                                         DestroyAdapter<CameraReplayImp>,
                                         nullptr,
                                         ControlFor<CameraReplayImp>(),
                                         0};
#if ORVANE_CAMERA_MODULES
// The shared library has each hardware type's row from the type's module.
constexpr const CameraTypeEntry* LINKED_MVS = nullptr;
constexpr const CameraTypeEntry* LINKED_GALAXY = nullptr;
constexpr const CameraTypeEntry* LINKED_GENICAM = nullptr;
#else
constexpr CameraTypeEntry MVS_TYPE =
    HardwareType<CameraHaiKangImp>(CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "mvs", 0);
constexpr CameraTypeEntry GALAXY_TYPE =
    HardwareType<CameraDahengImp>(CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "galaxy", TYPE_TRAIT_RED_FIRST);
constexpr const CameraTypeEntry* LINKED_MVS = &MVS_TYPE;
constexpr const CameraTypeEntry* LINKED_GALAXY = &GALAXY_TYPE;
#if ORVANE_WITH_ARAVIS
constexpr CameraTypeEntry GENICAM_TYPE =
    HardwareType<CameraGenICamImp>(CtrlFrameGrabber::CAMERA_TYPE_GENICAM, "genicam", 0);
constexpr const CameraTypeEntry* LINKED_GENICAM = &GENICAM_TYPE;
#else
constexpr const CameraTypeEntry* LINKED_GENICAM = nullptr;
#endif
#endif

constexpr CameraTypeSlot CAMERA_TYPES[] = {
    {CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "mvs", "Mvs", LINKED_MVS, OrvaneResult::FAILED},
    {CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "galaxy", "Galaxy", LINKED_GALAXY, OrvaneResult::FAILED},
    {CtrlFrameGrabber::CAMERA_TYPE_SIMULATE, "sim", nullptr, &SIMULATED_TYPE, OrvaneResult::OK},
    {CtrlFrameGrabber::CAMERA_TYPE_GENICAM, "genicam", "GenICam", LINKED_GENICAM,
     OrvaneResult::GENICAM_NO_SUCH_SERIAL},
    {CtrlFrameGrabber::CAMERA_TYPE_REPLAY, "replay", nullptr, &REPLAY_TYPE, OrvaneResult::NO_FRAMES},
};
constexpr size_t CAMERA_TYPE_COUNT = sizeof(CAMERA_TYPES) / sizeof(CAMERA_TYPES[0]);

// Each type's row once it is there: linked in, or from its loaded module. Set once under
// g_mtxModules, read without it.
std::atomic<const CameraTypeEntry*> g_pTypeRows[CAMERA_TYPE_COUNT] = {};
std::mutex g_mtxModules;

// One more type that a test of the controller adds for itself (RegisterCameraType), beside the built-in
// ones: its slot names it, its row is linked. Written under g_mtxModules while no camera of it is connected.
CameraTypeSlot g_stAddedSlot = {0, nullptr, nullptr, nullptr, OrvaneResult::FAILED};
std::atomic<const CameraTypeEntry*> g_pAddedRow{nullptr};

const CameraTypeSlot* FindCameraTypeSlot(int32_t type) {
    for (const CameraTypeSlot& slot : CAMERA_TYPES) {
        if (slot.m_nType == type) {
            return &slot;
        }
    }
    const CameraTypeEntry* added = g_pAddedRow.load(std::memory_order_acquire);
    return added != nullptr && added->m_nType == type ? &g_stAddedSlot : nullptr;
}

std::atomic<const CameraTypeEntry*>& RowOf(const CameraTypeSlot& slot) {
    return &slot == &g_stAddedSlot ? g_pAddedRow : g_pTypeRows[&slot - CAMERA_TYPES];
}

// The type's row, loading its module on first use; null and the reason when it cannot be had.
const CameraTypeEntry* LoadCameraType(const CameraTypeSlot& slot, std::string& reason) {
    std::atomic<const CameraTypeEntry*>& row = RowOf(slot);
    if (const CameraTypeEntry* loaded = row.load(std::memory_order_acquire)) {
        return loaded;
    }
    if (slot.m_pLinked != nullptr) {
        row.store(slot.m_pLinked, std::memory_order_release);
        return slot.m_pLinked;
    }
#if ORVANE_CAMERA_MODULES
    std::lock_guard<std::mutex> lock(g_mtxModules);
    if (const CameraTypeEntry* loaded = row.load(std::memory_order_acquire)) {
        return loaded;
    }
    // The folder is named by the library's major version; the row's layout is checked by the entry.
    const std::string path = OwnFolder() + "orvane-camera/" + std::to_string(ORVANE_MODULE_FOLDER_VERSION) +
                             "/" ORVANE_MODULE_PREFIX "OrvaneCamera" + slot.m_pModule + ORVANE_MODULE_SUFFIX;
    // A module that cannot be used stays open: unloading what has run its constructors is not worth it.
    void* module = OpenModule(path, reason);
    if (module == nullptr) {
        reason = path + ": " + reason;
        return nullptr;
    }
    auto entry =
        reinterpret_cast<CameraModuleEntry>(ModuleFunction(module, path, ORVANE_MODULE_ENTRY_NAME, reason));
    if (entry == nullptr) {
        reason = path + ": " + reason;
        return nullptr;
    }
    const CameraTypeEntry* loaded = entry(ORVANE_MODULE_INTERFACE);
    if (loaded == nullptr || loaded->m_nType != slot.m_nType) {
        reason = path + ": built for another version of the library";
        return nullptr;
    }
    row.store(loaded, std::memory_order_release);
    return loaded;
#else
    reason = std::string("this library is built without the ") + slot.m_pName + " camera type";
    return nullptr;
#endif
}

// The row of a type whose row is already there; every stored adapter was made from one.
const CameraTypeEntry* FindCameraType(int32_t type) {
    const CameraTypeSlot* slot = FindCameraTypeSlot(type);
    return slot != nullptr ? RowOf(*slot).load(std::memory_order_acquire) : nullptr;
}

}  // namespace

bool RegisterCameraType(const CameraTypeEntry* row) {
    std::lock_guard<std::mutex> lock(g_mtxModules);
    if (row != nullptr) {
        for (const CameraTypeSlot& slot : CAMERA_TYPES) {
            if (slot.m_nType == row->m_nType) {
                return false;
            }
        }
        g_stAddedSlot = {row->m_nType, row->m_pName, nullptr, row, OrvaneResult::FAILED};
    }
    g_pAddedRow.store(row, std::memory_order_release);
    return true;
}

namespace {

// Both image kinds log alike; only the level of the empty-slot line differs.
// answer gives the result as the host learns it (a wait ended by a stop or cancelWait says so).
template <typename Image, typename Answer>
int32_t TakeSingleImage(CameraAdapter* adapter, int32_t index, Image& image, E_LogLevel emptySlotLevel,
                        Answer answer) {
    if (adapter == nullptr) {
        WriteShortLogLine(emptySlotLevel, __FILE__, __LINE__, "CtrlFrameGrabber::takeSingleImage",
                          "failed to takeSingleImage while camera is not connected %d", index);
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    const int32_t result = answer(static_cast<int32_t>(adapter->takeSingleImage(image)));
    ORVANE_LOG_SHORT(DEBUG, "CtrlFrameGrabber::takeSingleImage",
                     "CtrlFrameGrabber::takeSingleImage m_pCamAr[index]-> %d ret=%d", index, result);
    return result;
}

// The OrvaneDelivery bits a slot accepts.
constexpr uint32_t KNOWN_DELIVERY_FLAGS = OrvaneDelivery::NATIVE_DEPTH | OrvaneDelivery::LENT;

// Runs a camera control call: no exception leaves the new operations, whichever SDK sits below.
template <typename Call>
int32_t Guarded(Call call) {
    try {
        return static_cast<int32_t>(call());
    } catch (...) {
        return OrvaneResult::SDK_ERROR;
    }
}

template <typename Image>
int64_t GetImageWithInfo(CameraAdapter* adapter, CameraControl* control, Image& image, OrvaneFrameInfo& info,
                         int32_t timeoutMs, uint32_t delivery) {
    if (timeoutMs < 0) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    if (control == nullptr) {
        // A type without camera control delivers as its getOneImage does, with no frame information.
        const int64_t result = adapter->getOneImage(image);
        if (result == OrvaneResult::OK) {
            info = OrvaneFrameInfo{};
        }
        return result;
    }
    return control->getFrame(image, info, timeoutMs, delivery);
}

// Milliseconds left until the deadline, rounded up so that a wait never ends before it.
int32_t RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    return static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

template <typename Image>
int64_t GrabOne(CameraAdapter* adapter, CameraControl* control, Image& image, OrvaneFrameInfo& info,
                int32_t timeoutMs, uint32_t delivery) {
    if (timeoutMs < 0) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    if (control == nullptr) {
        const int64_t triggered = adapter->softTriggerOnce();
        return triggered != OrvaneResult::OK
                   ? triggered
                   : GetImageWithInfo(adapter, control, image, info, timeoutMs, delivery);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint64_t newestFrameId = 0;
    const int64_t discarded = control->discardFrames(newestFrameId);
    if (discarded != OrvaneResult::OK) {
        return discarded;
    }
    const uint64_t clockAtCall = control->latchDeviceClock();
    if (control->triggeredBySoftware()) {
        const int64_t triggered = adapter->softTriggerOnce();
        if (triggered != OrvaneResult::OK) {
            return triggered;
        }
    }
    // A frame that was in flight during the discard may still arrive: it is taken and passed over. It lands
    // in a frame of our own, so the host's image stays as it was unless the call succeeds.
    for (;;) {
        const int32_t waitMs = RemainingMs(deadline);
        Image candidate;
        OrvaneFrameInfo candidateInfo;
        const int64_t result = control->getFrame(candidate, candidateInfo, waitMs, delivery);
        if (result != OrvaneResult::OK) {
            return result;
        }
        if (candidateInfo.m_nFrameId > newestFrameId &&
            (clockAtCall == 0 || candidateInfo.m_nDeviceTimestamp >= clockAtCall)) {
            image = std::move(candidate);
            info = candidateInfo;
            return OrvaneResult::OK;
        }
        if (waitMs == 0) {
            return OrvaneResult::TIMEOUT;
        }
    }
}

}  // namespace

struct CtrlFrameGrabber::SlotState {
    std::mutex m_mtxState;  // guards the members below and the slot's entries in both arrays; held briefly
    std::condition_variable m_cvState;  // a call left the slot, or a connection or disconnection ended
    int32_t m_nCalls = 0;               // calls inside the slot's adapter now
    bool m_bBusy = false;               // a connection or disconnection runs: other calls find the slot empty
    uint64_t m_nStops = 0;              // stopGrabbing calls and disconnections begun
    uint64_t m_nCancels = 0;            // cancelWait calls
    // The slot's calls that do not wait take turns here, each for its own SDK time; waits never take it.
    std::mutex m_mtxControl;
};

namespace {

enum class E_SlotUse {
    CONTROL,  // a call that does not wait: takes the slot's turn
    WAIT,     // an image request: holds no lock while it waits
    SIGNAL,   // cancelWait: reaches the waits, beside whatever runs
};

}  // namespace

class CtrlFrameGrabber::SlotCall {
  public:
    SlotCall(CtrlFrameGrabber& grabber, int32_t index, E_SlotUse use)
        : m_pSlot(index >= 0 && index < SLOT_COUNT ? &grabber.m_pSlotAr[index] : nullptr) {
        if (m_pSlot == nullptr) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_pSlot->m_mtxState);
            if (m_pSlot->m_bBusy || grabber.m_pCamAr[index] == nullptr) {
                return;
            }
            m_pAdapter = grabber.m_pCamAr[index];
            m_nType = grabber.m_nCamTypeAr[index];
            m_nDelivery = grabber.m_nDeliveryAr[index];
            m_nStops = m_pSlot->m_nStops;
            m_nCancels = m_pSlot->m_nCancels;
            ++m_pSlot->m_nCalls;
        }
        if (use == E_SlotUse::CONTROL) {
            m_turn = std::unique_lock<std::mutex>(m_pSlot->m_mtxControl);
        }
    }
    ~SlotCall() {
        if (m_turn.owns_lock()) {
            m_turn.unlock();
        }
        if (m_pAdapter != nullptr) {
            std::lock_guard<std::mutex> lock(m_pSlot->m_mtxState);
            --m_pSlot->m_nCalls;
            m_pSlot->m_cvState.notify_all();
        }
    }
    SlotCall(const SlotCall&) = delete;
    SlotCall& operator=(const SlotCall&) = delete;

    bool valid() const { return m_pSlot != nullptr; }
    // The slot's adapter, or null for an empty slot and for an index outside 0 to 8.
    CameraAdapter* adapter() const { return m_pAdapter; }
    // The slot's delivery (OrvaneDelivery bits) as the call began.
    uint32_t delivery() const { return m_nDelivery; }
    // The camera control of the slot's adapter, or null where its type offers none.
    CameraControl* control() const {
        if (m_pAdapter == nullptr) {
            return nullptr;
        }
        // Every stored adapter was made from its type's row, so the row is there.
        const CameraTypeEntry* entry = FindCameraType(m_nType);
        return entry->m_pControl != nullptr ? entry->m_pControl(m_pAdapter) : nullptr;
    }

    // A wait's result as the host learns it: one that failed once the slot was stopped, disconnected or its
    // waits cancelled since the call began says so, whatever the SDK answered the woken wait.
    int32_t answer(int32_t result) const {
        if (result == OrvaneResult::OK || m_pAdapter == nullptr) {
            return result;
        }
        std::lock_guard<std::mutex> lock(m_pSlot->m_mtxState);
        if (m_pSlot->m_nStops != m_nStops) {
            return OrvaneResult::NOT_GRABBING;
        }
        if (m_pSlot->m_nCancels != m_nCancels) {
            return OrvaneResult::CANCELLED;
        }
        return result;
    }
    // Counted before the adapter stops, so that the waits it wakes answer NOT_GRABBING.
    void noteStop() const {
        std::lock_guard<std::mutex> lock(m_pSlot->m_mtxState);
        ++m_pSlot->m_nStops;
    }
    void noteCancel() const {
        std::lock_guard<std::mutex> lock(m_pSlot->m_mtxState);
        ++m_pSlot->m_nCancels;
    }

  private:
    SlotState* const m_pSlot;
    CameraAdapter* m_pAdapter = nullptr;
    int32_t m_nType = 0;
    uint32_t m_nDelivery = 0;
    uint64_t m_nStops = 0;
    uint64_t m_nCancels = 0;
    std::unique_lock<std::mutex> m_turn;
};

CtrlFrameGrabber::CtrlFrameGrabber() : m_pSlotAr(new SlotState[SLOT_COUNT]) {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        m_pCamAr[i] = nullptr;
        m_nCamTypeAr[i] = 0;
        m_nDeliveryAr[i] = 0;
    }
}

CtrlFrameGrabber::~CtrlFrameGrabber() {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        disconnectCam(i);
    }
    delete[] m_pSlotAr;
}

CtrlFrameGrabber& CtrlFrameGrabber::operator=(const CtrlFrameGrabber& other) {
    if (&other == this) {
        return *this;
    }
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        std::scoped_lock lock(m_pSlotAr[i].m_mtxState, other.m_pSlotAr[i].m_mtxState);
        m_pCamAr[i] = other.m_pCamAr[i];
        m_nCamTypeAr[i] = other.m_nCamTypeAr[i];
        m_nDeliveryAr[i] = other.m_nDeliveryAr[i];
    }
    return *this;
}

// Double-checked: once created, the instance is handed out without taking the lock.
CtrlFrameGrabber* CtrlFrameGrabber::getInstance() {
    CtrlFrameGrabber* instance = __atomic_load_n(&m_handle, __ATOMIC_ACQUIRE);
    if (instance != nullptr) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(g_mtxInstance);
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
    delete instance;
}

int32_t CtrlFrameGrabber::enumDevicesSN(std::vector<std::string>& serials, E_CameraType type) {
    const CameraTypeSlot* slot = FindCameraTypeSlot(type);
    if (slot == nullptr) {
        return OrvaneResult::OK;
    }
    std::string reason;
    const CameraTypeEntry* entry = LoadCameraType(*slot, reason);
    if (entry == nullptr) {
        ORVANE_LOG(ERROR, "CtrlFrameGrabber::enumDevicesSN", "camera type %d (%s) is not installed: %s\n",
                   type, slot->m_pName, reason.c_str());
        return OrvaneResult::TYPE_NOT_INSTALLED;
    }
    // The adapter's own answer (-97999 when nothing was found) is not passed on.
    if (entry->m_pEnumerate != nullptr) {
        entry->m_pEnumerate(serials);
    }
    return OrvaneResult::OK;
}

std::vector<int32_t> CtrlFrameGrabber::cameraTypes() {
    std::vector<int32_t> types;
    for (const CameraTypeSlot& slot : CAMERA_TYPES) {
        std::string reason;
        if (LoadCameraType(slot, reason) != nullptr) {
            types.push_back(slot.m_nType);
        }
    }
    return types;
}

const char* CtrlFrameGrabber::cameraTypeName(int32_t type) {
    const CameraTypeSlot* slot = FindCameraTypeSlot(type);
    return slot != nullptr ? slot->m_pName : nullptr;
}

int32_t CtrlFrameGrabber::cameraTypeInfo(int32_t type, OrvaneCameraTypeInfo& info) {
    const CameraTypeSlot* slot = FindCameraTypeSlot(type);
    if (slot == nullptr) {
        return OrvaneResult::UNKNOWN_CAMERA_TYPE;
    }
    std::string reason;
    const CameraTypeEntry* entry = LoadCameraType(*slot, reason);
    if (entry == nullptr) {
        return OrvaneResult::TYPE_NOT_INSTALLED;
    }
    info.m_nType = entry->m_nType;
    info.m_strName = entry->m_pName;
    info.m_bDiscoverable = entry->m_pEnumerate != nullptr;
    info.m_bDeliversPixels = (entry->m_nTraits & TYPE_TRAIT_NO_PIXELS) == 0;
    info.m_bRedFirst = (entry->m_nTraits & TYPE_TRAIT_RED_FIRST) != 0;
    info.m_bFeatures = entry->m_pControl != nullptr;
    return OrvaneResult::OK;
}

const char* CtrlFrameGrabber::version() { return ORVANE_VERSION; }

namespace {

// Ends a connection's or disconnection's hold on its slot on every way out, an exception included.
class BusyScope {
  public:
    BusyScope(std::mutex& mutex, std::condition_variable& changed, bool& busy)
        : m_mutex(mutex), m_cvChanged(changed), m_bBusy(busy) {}
    ~BusyScope() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bBusy = false;
        m_cvChanged.notify_all();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    std::mutex& m_mutex;
    std::condition_variable& m_cvChanged;
    bool& m_bBusy;
};

}  // namespace

int32_t CtrlFrameGrabber::connectCam(int32_t index, std::string& sn, int32_t type) {
    if (index < 0 || index >= SLOT_COUNT) {
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    SlotState& slot = m_pSlotAr[index];
    {
        std::lock_guard<std::mutex> lock(slot.m_mtxState);
        if (m_pCamAr[index] != nullptr || slot.m_bBusy) {
            ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam",
                       "failed can not over connect to camera index %d sn:%s type:%d ret:%d \n", index,
                       sn.c_str(), type, OrvaneResult::SLOT_UNAVAILABLE);
            return OrvaneResult::SLOT_UNAVAILABLE;
        }
        // Opening may take long: the slot is held by the flag, not the lock, so other calls meanwhile find
        // it empty and a disconnection waits for the connection to end.
        slot.m_bBusy = true;
        m_nCamTypeAr[index] = type;
        // Every camera starts with the one-byte copies a host written for the specified requests expects.
        m_nDeliveryAr[index] = 0;
    }
    const BusyScope busy(slot.m_mtxState, slot.m_cvState, slot.m_bBusy);
    const CameraTypeSlot* typeSlot = FindCameraTypeSlot(type);
    if (typeSlot == nullptr) {
        ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam", "unknown camera type : %d", type);
        return OrvaneResult::UNKNOWN_CAMERA_TYPE;
    }
    std::string reason;
    const CameraTypeEntry* entry = LoadCameraType(*typeSlot, reason);
    if (entry == nullptr) {
        ORVANE_LOG(ERROR, "CtrlFrameGrabber::connectCam", "camera type %d (%s) is not installed: %s\n", type,
                   typeSlot->m_pName, reason.c_str());
        return OrvaneResult::TYPE_NOT_INSTALLED;
    }
    CameraAdapter* adapter = entry->m_pCreate();
    {
        std::lock_guard<std::mutex> lock(slot.m_mtxState);
        m_pCamAr[index] = adapter;
    }
    if (adapter == nullptr) {
        ORVANE_LOG(DEBUG, "CtrlFrameGrabber::connectCam", "failed to create  xxxxImp()");
        return OrvaneResult::UNKNOWN_CAMERA_TYPE;
    }

    // The adapter sees the characters only during the call; the copy keeps them stable meanwhile. Handed
    // over at its first NUL, a serial would name another camera: it opens none and fails as a serial no
    // camera has.
    const std::string serial = sn;
    const bool whole =
        serial.find('\0') == std::string::npos || typeSlot->m_nNoSuchCamera == OrvaneResult::OK;
    const int32_t opened =
        whole ? static_cast<int32_t>(adapter->openCamera(serial.c_str())) : typeSlot->m_nNoSuchCamera;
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
    SlotCall call(*this, index, E_SlotUse::CONTROL);
    if (CameraAdapter* adapter = call.adapter()) {
        adapter->reConnectCam();
    }
    return OrvaneResult::OK;
}

void CtrlFrameGrabber::disconnectSlot(int32_t index) {
    SlotState& slot = m_pSlotAr[index];
    CameraAdapter* adapter = nullptr;
    int32_t type = 0;
    bool callsInside = false;
    {
        std::unique_lock<std::mutex> lock(slot.m_mtxState);
        // A connection or another disconnection of the slot ends first.
        slot.m_cvState.wait(lock, [&] { return !slot.m_bBusy; });
        adapter = m_pCamAr[index];
        if (adapter == nullptr) {
            return;
        }
        slot.m_bBusy = true;
        ++slot.m_nStops;
        type = m_nCamTypeAr[index];
        callsInside = slot.m_nCalls > 0;
    }
    const BusyScope busy(slot.m_mtxState, slot.m_cvState, slot.m_bBusy);
    // Every stored adapter was made from its type's row, so the row is there.
    const CameraTypeEntry* entry = FindCameraType(type);
    if (entry->m_pControl != nullptr) {
        entry->m_pControl(adapter)->waitGate().close();
    }
    if (callsInside) {
        // Waits inside the SDK end with the acquisition; closeCamera below would stop it anyway, so this
        // adds no SDK call that a host calling one thing at a time sees.
        std::lock_guard<std::mutex> turn(slot.m_mtxControl);
        try {
            adapter->stopGrabbing();
        } catch (...) {
            // closeCamera stops and reports again.
        }
    }
    {
        // The adapter and its SDK handles are destroyed only once no call is inside them.
        std::unique_lock<std::mutex> lock(slot.m_mtxState);
        slot.m_cvState.wait(lock, [&] { return slot.m_nCalls == 0; });
    }
    adapter->closeCamera();
    entry->m_pDestroy(adapter);
    std::lock_guard<std::mutex> lock(slot.m_mtxState);
    m_pCamAr[index] = nullptr;
}

int32_t CtrlFrameGrabber::disconnectCam(int32_t index) {
    if (index >= 0 && index < SLOT_COUNT) {
        disconnectSlot(index);
    }
    return OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::disconnectALL() {
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        disconnectCam(i);
    }
    return OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::getType(int32_t index) {
    if (index < 0 || index >= SLOT_COUNT) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_pSlotAr[index].m_mtxState);
    return m_pCamAr[index] != nullptr ? m_nCamTypeAr[index] : 0;
}

int32_t CtrlFrameGrabber::startGrabbing(int32_t index) {
    SlotCall call(*this, index, E_SlotUse::CONTROL);
    CameraAdapter* adapter = call.adapter();
    return adapter != nullptr ? static_cast<int32_t>(adapter->startGrabbing()) : OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::stopGrabbing(int32_t index) {
    SlotCall call(*this, index, E_SlotUse::CONTROL);
    CameraAdapter* adapter = call.adapter();
    if (adapter == nullptr) {
        return OrvaneResult::OK;
    }
    call.noteStop();
    const int32_t result = static_cast<int32_t>(adapter->stopGrabbing());
    // A wait that its SDK does not wake on the stop ends within a slice.
    if (CameraControl* control = call.control()) {
        control->waitGate().cancel();
    }
    return result;
}

int32_t CtrlFrameGrabber::softTriggerOnce(int32_t index) {
    SlotCall call(*this, index, E_SlotUse::CONTROL);
    CameraAdapter* adapter = call.adapter();
    return adapter != nullptr ? static_cast<int32_t>(adapter->softTriggerOnce()) : OrvaneResult::OK;
}

void CtrlFrameGrabber::setTriggerMode(int32_t index, CameraAdapter::E_TRIGGER_MODE mode) {
    SlotCall call(*this, index, E_SlotUse::CONTROL);
    if (CameraAdapter* adapter = call.adapter()) {
        adapter->setTriggerMode(mode);
    }
}

void CtrlFrameGrabber::setTriggerSource(int32_t index, CameraAdapter::E_TRIGGER_SOURCE source) {
    SlotCall call(*this, index, E_SlotUse::CONTROL);
    if (CameraAdapter* adapter = call.adapter()) {
        adapter->setTriggerSource(source);
    }
}

int32_t CtrlFrameGrabber::getOneImage(int32_t index, cv::Mat& image) {
    SlotCall call(*this, index, E_SlotUse::WAIT);
    CameraAdapter* adapter = call.adapter();
    return adapter != nullptr ? call.answer(static_cast<int32_t>(adapter->getOneImage(image)))
                              : OrvaneResult::SLOT_UNAVAILABLE;
}

int32_t CtrlFrameGrabber::getOneImage(int32_t index, HalconCpp::HObject& image) {
    SlotCall call(*this, index, E_SlotUse::WAIT);
    CameraAdapter* adapter = call.adapter();
    if (adapter == nullptr) {
        ORVANE_LOG_SHORT(ERROR, "CtrlFrameGrabber::getOneImage",
                         "failed to getOneImage while camera is not connected %d \n", index);
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    const int32_t result = call.answer(static_cast<int32_t>(adapter->getOneImage(image)));
    ORVANE_LOG_SHORT(DEBUG, "CtrlFrameGrabber::getOneImage",
                     "CtrlFrameGrabber::getOneImage m_pCamAr[index]-> %d ret=%d \n", index, result);
    return result;
}

int32_t CtrlFrameGrabber::takeSingleImage(int32_t index, cv::Mat& image) {
    SlotCall call(*this, index, E_SlotUse::WAIT);
    return TakeSingleImage(call.adapter(), index, image, E_LogLevel::DEBUG,
                           [&](int32_t result) { return call.answer(result); });
}

int32_t CtrlFrameGrabber::takeSingleImage(int32_t index, HalconCpp::HObject& image) {
    SlotCall call(*this, index, E_SlotUse::WAIT);
    return TakeSingleImage(call.adapter(), index, image, E_LogLevel::ERROR,
                           [&](int32_t result) { return call.answer(result); });
}

void CtrlFrameGrabber::clearCameraBuf(int32_t index) {
    SlotCall call(*this, index, E_SlotUse::CONTROL);
    if (CameraAdapter* adapter = call.adapter()) {
        adapter->clearCameraBuf();
        return;
    }
    ORVANE_LOG_SHORT(DEBUG, "CtrlFrameGrabber::clearCameraBuf",
                     "failed to clearCameraBuf while camera is not connected %d", index);
}

int32_t CtrlFrameGrabber::cancelWait(int32_t index) {
    SlotCall call(*this, index, E_SlotUse::SIGNAL);
    if (call.adapter() == nullptr) {
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    call.noteCancel();
    if (CameraControl* control = call.control()) {
        control->waitGate().cancel();
    }
    return OrvaneResult::OK;
}

template <typename Call>
int32_t CtrlFrameGrabber::withCamera(int32_t index, Call call) {
    SlotCall slot(*this, index, E_SlotUse::WAIT);
    CameraAdapter* adapter = slot.adapter();
    if (adapter == nullptr) {
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    return slot.answer(Guarded([&] { return call(adapter, slot.control(), slot.delivery()); }));
}

int32_t CtrlFrameGrabber::getOneImage(int32_t index, cv::Mat& image, OrvaneFrameInfo& info,
                                      int32_t timeoutMs) {
    return withCamera(index, [&](CameraAdapter* adapter, CameraControl* control, uint32_t delivery) {
        return GetImageWithInfo(adapter, control, image, info, timeoutMs, delivery);
    });
}

int32_t CtrlFrameGrabber::getOneImage(int32_t index, HalconCpp::HObject& image, OrvaneFrameInfo& info,
                                      int32_t timeoutMs) {
    return withCamera(index, [&](CameraAdapter* adapter, CameraControl* control, uint32_t delivery) {
        return GetImageWithInfo(adapter, control, image, info, timeoutMs, delivery);
    });
}

int32_t CtrlFrameGrabber::grabOne(int32_t index, cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs) {
    return withCamera(index, [&](CameraAdapter* adapter, CameraControl* control, uint32_t delivery) {
        return GrabOne(adapter, control, image, info, timeoutMs, delivery);
    });
}

int32_t CtrlFrameGrabber::grabOne(int32_t index, HalconCpp::HObject& image, OrvaneFrameInfo& info,
                                  int32_t timeoutMs) {
    return withCamera(index, [&](CameraAdapter* adapter, CameraControl* control, uint32_t delivery) {
        return GrabOne(adapter, control, image, info, timeoutMs, delivery);
    });
}

int32_t CtrlFrameGrabber::setFrameDelivery(int32_t index, uint32_t flags) {
    // A request that began before keeps the delivery it began with.
    SlotCall call(*this, index, E_SlotUse::SIGNAL);
    if (call.adapter() == nullptr) {
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    if ((flags & ~KNOWN_DELIVERY_FLAGS) != 0) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_pSlotAr[index].m_mtxState);
    m_nDeliveryAr[index] = flags;
    return OrvaneResult::OK;
}

int32_t CtrlFrameGrabber::getFrameDelivery(int32_t index, uint32_t& flags) {
    SlotCall call(*this, index, E_SlotUse::SIGNAL);
    if (call.adapter() == nullptr) {
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    std::lock_guard<std::mutex> lock(m_pSlotAr[index].m_mtxState);
    flags = m_nDeliveryAr[index];
    return OrvaneResult::OK;
}

template <typename Call>
int32_t CtrlFrameGrabber::withFeature(int32_t index, const std::string& name, Call call) {
    SlotCall slot(*this, index, E_SlotUse::CONTROL);
    if (slot.adapter() == nullptr) {
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    CameraControl* control = slot.control();
    if (control == nullptr) {
        return OrvaneResult::NOT_SUPPORTED;
    }
    if (name.empty()) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    // Its SDK would see the name only up to a NUL, which is another feature's.
    if (name.find('\0') != std::string::npos) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    return Guarded([&] { return call(*control); });
}

int32_t CtrlFrameGrabber::getIntFeature(int32_t index, const std::string& name, int64_t& value) {
    return withFeature(index, name, [&](CameraControl& c) { return c.getIntFeature(name, value); });
}

int32_t CtrlFrameGrabber::setIntFeature(int32_t index, const std::string& name, int64_t value) {
    return withFeature(index, name, [&](CameraControl& c) { return c.setIntFeature(name, value); });
}

int32_t CtrlFrameGrabber::getFloatFeature(int32_t index, const std::string& name, double& value) {
    return withFeature(index, name, [&](CameraControl& c) { return c.getFloatFeature(name, value); });
}

int32_t CtrlFrameGrabber::setFloatFeature(int32_t index, const std::string& name, double value) {
    return withFeature(index, name, [&](CameraControl& c) { return c.setFloatFeature(name, value); });
}

int32_t CtrlFrameGrabber::getEnumFeature(int32_t index, const std::string& name, std::string& entry) {
    return withFeature(index, name, [&](CameraControl& c) { return c.getEnumFeature(name, entry); });
}

int32_t CtrlFrameGrabber::setEnumFeature(int32_t index, const std::string& name, const std::string& entry) {
    return withFeature(index, name, [&](CameraControl& c) {
        // Cut at a NUL, the entry would be another one: the feature has no entry of that name.
        return entry.find('\0') != std::string::npos ? OrvaneResult::FEATURE_OUT_OF_RANGE
                                                     : c.setEnumFeature(name, entry);
    });
}

int32_t CtrlFrameGrabber::getBoolFeature(int32_t index, const std::string& name, bool& value) {
    return withFeature(index, name, [&](CameraControl& c) { return c.getBoolFeature(name, value); });
}

int32_t CtrlFrameGrabber::setBoolFeature(int32_t index, const std::string& name, bool value) {
    return withFeature(index, name, [&](CameraControl& c) { return c.setBoolFeature(name, value); });
}

int32_t CtrlFrameGrabber::executeCommand(int32_t index, const std::string& name) {
    return withFeature(index, name, [&](CameraControl& c) { return c.executeCommand(name); });
}

int32_t CtrlFrameGrabber::listFeatures(int32_t index, std::vector<OrvaneFeatureInfo>& features) {
    SlotCall slot(*this, index, E_SlotUse::CONTROL);
    if (slot.adapter() == nullptr) {
        return OrvaneResult::SLOT_UNAVAILABLE;
    }
    CameraControl* control = slot.control();
    if (control == nullptr) {
        return OrvaneResult::NOT_SUPPORTED;
    }
    std::vector<OrvaneFeatureInfo> listed;
    const int32_t result = Guarded([&] { return control->listFeatures(listed); });
    if (result == OrvaneResult::OK) {
        features = std::move(listed);
    }
    return result;
}

void CtrlFrameGrabber::setLogSink(std::function<void(int32_t level, const char* line)> sink) {
    SetLogSink(std::move(sink));
}
