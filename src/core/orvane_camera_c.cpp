// SPDX-License-Identifier: Apache-2.0
// The C interface over the controller's public operations: handles that name a slot, frames that own the
// matrix the controller filled (lent from the SDK where the slot lends), and a guard around every call so
// that no exception reaches a C caller.

#include "orvane_camera.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "orvane_ctrl_frame_grabber.h"

static_assert(ORVANE_CAMERA_TYPE_MVS == CtrlFrameGrabber::CAMERA_TYPE_HAIKANG &&
                  ORVANE_CAMERA_TYPE_GALAXY == CtrlFrameGrabber::CAMERA_TYPE_DAHENG &&
                  ORVANE_CAMERA_TYPE_SIMULATED == CtrlFrameGrabber::CAMERA_TYPE_SIMULATE &&
                  ORVANE_CAMERA_TYPE_GENICAM == CtrlFrameGrabber::CAMERA_TYPE_GENICAM &&
                  ORVANE_CAMERA_TYPE_REPLAY == CtrlFrameGrabber::CAMERA_TYPE_REPLAY,
              "the C camera types are the controller's");
static_assert(ORVANE_TRIGGER_MODE_ON == CameraAdapter::TRIGGER_MODE_ON &&
                  ORVANE_TRIGGER_MODE_OFF == CameraAdapter::TRIGGER_MODE_OFF &&
                  ORVANE_TRIGGER_SOURCE_SOFTWARE == CameraAdapter::TRIGGER_SOURCE_SOFTWARE &&
                  ORVANE_TRIGGER_SOURCE_LINE0 == CameraAdapter::TRIGGER_SOURCE_LINE0 &&
                  ORVANE_TRIGGER_SOURCE_LINE2 == CameraAdapter::TRIGGER_SOURCE_LINE2 &&
                  ORVANE_TRIGGER_SOURCE_LINE3 == CameraAdapter::TRIGGER_SOURCE_LINE3,
              "the C trigger values are CameraAdapter's");
static_assert(ORVANE_DELIVERY_NATIVE_DEPTH == OrvaneDelivery::NATIVE_DEPTH &&
                  ORVANE_DELIVERY_LENT == OrvaneDelivery::LENT,
              "the C delivery bits are OrvaneDelivery's");
static_assert(ORVANE_CHANNEL_ORDER_MONO == OrvaneChannelOrder::MONO &&
                  ORVANE_CHANNEL_ORDER_BLUE_FIRST == OrvaneChannelOrder::BLUE_FIRST &&
                  ORVANE_CHANNEL_ORDER_RED_FIRST == OrvaneChannelOrder::RED_FIRST,
              "the C channel orders are OrvaneChannelOrder's");
static_assert(ORVANE_LOG_DEBUG == OrvaneLogLevel::DEBUG && ORVANE_LOG_WARN == OrvaneLogLevel::WARN &&
                  ORVANE_LOG_ERROR == OrvaneLogLevel::ERROR,
              "the C log levels are OrvaneLogLevel's");
static_assert(ORVANE_FEATURE_INTEGER == static_cast<int32_t>(E_OrvaneFeatureKind::INTEGER) &&
                  ORVANE_FEATURE_FLOAT == static_cast<int32_t>(E_OrvaneFeatureKind::FLOAT) &&
                  ORVANE_FEATURE_ENUMERATION == static_cast<int32_t>(E_OrvaneFeatureKind::ENUMERATION) &&
                  ORVANE_FEATURE_BOOLEAN == static_cast<int32_t>(E_OrvaneFeatureKind::BOOLEAN) &&
                  ORVANE_FEATURE_COMMAND == static_cast<int32_t>(E_OrvaneFeatureKind::COMMAND),
              "the C feature kinds are E_OrvaneFeatureKind's");

struct OrvaneFeatureList {
    std::vector<OrvaneFeatureInfo> m_vecFeatures;
    std::vector<std::vector<const char*>> m_vecEntries;  // each feature's entry names, into m_vecFeatures
};

namespace {

constexpr int32_t SLOT_COUNT = 9;
// A handle is a number, never memory: its low bits name the slot (1 to 9, so never 0), the bits above the
// open it came from. A closed or made-up handle then finds its slot holding another number or none, and
// answers NOT_OPEN instead of reaching freed memory.
constexpr uintptr_t HANDLE_SLOT_BITS = 4;
constexpr uintptr_t HANDLE_SLOT_MASK = (uintptr_t{1} << HANDLE_SLOT_BITS) - 1;

std::atomic<uintptr_t> g_nSlotHandle[SLOT_COUNT] = {};  // the open handle of each slot, 0 for none of ours
std::atomic<uintptr_t> g_nOpenCount{0};                 // numbers the handles
// The slots an open is trying now: another open passes them by, so that an open that failed empties only
// the slot it filled itself.
std::atomic<bool> g_bClaimed[SLOT_COUNT] = {};

// Holds a slot for one open, from its claim to the end of the open.
class SlotClaim {
  public:
    explicit SlotClaim(int32_t slot) : m_nSlot(slot), m_bHeld(!g_bClaimed[slot].exchange(true)) {}
    ~SlotClaim() {
        if (m_bHeld) {
            g_bClaimed[m_nSlot].store(false);
        }
    }
    SlotClaim(const SlotClaim&) = delete;
    SlotClaim& operator=(const SlotClaim&) = delete;
    bool held() const { return m_bHeld; }

  private:
    int32_t m_nSlot;
    bool m_bHeld;
};

// The matrices that frames hand out, so that only a frame's first release frees its matrix, also when the
// host releases two copies of one frame.
std::mutex g_mtxFrames;
std::unordered_set<const void*>& LiveFrames() {
    static std::unordered_set<const void*>* live = new std::unordered_set<const void*>();
    return *live;
}

CtrlFrameGrabber& Grabber() { return *CtrlFrameGrabber::getInstance(); }

// Runs the call with every C++ exception answered as the SDK error it stands for.
template <typename Call>
int32_t Guarded(Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return OrvaneResult::SDK_ERROR;
    }
}

// The slot of an open handle, or the code for a handle that is none.
int32_t SlotOf(const OrvaneCamera* camera, int32_t& slot) {
    if (camera == nullptr) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    const uintptr_t handle = reinterpret_cast<uintptr_t>(camera);
    const uintptr_t index = (handle & HANDLE_SLOT_MASK) - 1;
    if (index >= static_cast<uintptr_t>(SLOT_COUNT) ||
        g_nSlotHandle[index].load(std::memory_order_acquire) != handle) {
        return OrvaneResult::NOT_OPEN;
    }
    slot = static_cast<int32_t>(index);
    return OrvaneResult::OK;
}

// Runs a slot's call for an open handle, guarded.
template <typename Call>
int32_t OnCamera(const OrvaneCamera* camera, Call call) noexcept {
    return Guarded([&] {
        int32_t slot = 0;
        const int32_t found = SlotOf(camera, slot);
        return found != OrvaneResult::OK ? found : static_cast<int32_t>(call(slot));
    });
}

// Runs a feature call for an open handle and a name that is one.
template <typename Call>
int32_t OnFeature(const OrvaneCamera* camera, const char* name, Call call) noexcept {
    if (name == nullptr || *name == '\0') {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    return OnCamera(camera, [&](int32_t slot) { return call(slot, std::string(name)); });
}

// Copies text with its NUL into the caller's buffer, or answers INVALID_ARGUMENT with "" there when it
// does not fit.
int32_t CopyOut(const std::string& text, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    if (text.size() >= size) {
        buffer[0] = '\0';
        return OrvaneResult::INVALID_ARGUMENT;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return OrvaneResult::OK;
}

// Empties the frame but for its size.
void ClearFrame(OrvaneFrame* frame) {
    const uint32_t size = frame->struct_size;
    *frame = OrvaneFrame{};
    frame->struct_size = size;
}

// The colour order of a frame without frame information (a type without camera control): the type's own.
uint32_t TypeChannelOrder(int32_t slot, int channels) {
    if (channels == 1) {
        return ORVANE_CHANNEL_ORDER_MONO;
    }
    OrvaneCameraTypeInfo info;
    const bool redFirst =
        CtrlFrameGrabber::cameraTypeInfo(Grabber().getType(slot), info) == OrvaneResult::OK &&
        info.m_bRedFirst;
    return redFirst ? ORVANE_CHANNEL_ORDER_RED_FIRST : ORVANE_CHANNEL_ORDER_BLUE_FIRST;
}

// Hands the matrix to the frame, which owns it from here until released.
void FillFrame(int32_t slot, cv::Mat image, const OrvaneFrameInfo& info, OrvaneFrame* frame) {
    ClearFrame(frame);
    frame->pixel_format = info.m_nPixelFormat;
    frame->frame_id = info.m_nFrameId;
    frame->device_timestamp = info.m_nDeviceTimestamp;
    frame->host_timestamp_ns = info.m_nHostTimestampNs;
    frame->lost_frames = info.m_nLostFrames;
    frame->channel_order = info.m_nChannelOrder;
    frame->significant_bits = info.m_nSignificantBits;
    if (image.empty()) {
        return;
    }
    frame->width = image.cols;
    frame->height = image.rows;
    frame->channels = image.channels();
    frame->bytes_per_sample = static_cast<int32_t>(image.elemSize1());
    frame->stride = image.step[0];
    if (info.m_nSignificantBits == 0) {
        frame->significant_bits = static_cast<uint32_t>(8 * image.elemSize1());
        frame->channel_order = TypeChannelOrder(slot, image.channels());
    }
    auto owner = std::make_unique<cv::Mat>(std::move(image));
    {
        std::lock_guard<std::mutex> lock(g_mtxFrames);
        LiveFrames().insert(owner.get());
    }
    frame->data = owner->data;
    frame->reserved[0] = owner.release();
}

enum class E_Request { NEXT_FRAME, GRAB_ONE };

int32_t TakeFrame(OrvaneCamera* camera, int32_t timeoutMs, OrvaneFrame* frame, E_Request request) noexcept {
    if (frame == nullptr || frame->struct_size < sizeof(OrvaneFrame)) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    ClearFrame(frame);
    return OnCamera(camera, [&](int32_t slot) {
        cv::Mat image;
        OrvaneFrameInfo info;
        const int32_t result = request == E_Request::GRAB_ONE
                                   ? Grabber().grabOne(slot, image, info, timeoutMs)
                                   : Grabber().getOneImage(slot, image, info, timeoutMs);
        if (result == OrvaneResult::OK) {
            FillFrame(slot, std::move(image), info, frame);
        }
        return result;
    });
}

}  // namespace

extern "C" {

const char* orvane_version(void) { return CtrlFrameGrabber::version(); }

const char* orvane_result_name(int32_t result) {
    const OrvaneResult::Code* code = OrvaneResult::Find(result);
    return code != nullptr ? code->m_pName : nullptr;
}

const char* orvane_result_meaning(int32_t result) {
    const OrvaneResult::Code* code = OrvaneResult::Find(result);
    return code != nullptr ? code->m_pMeaning : nullptr;
}

int32_t orvane_set_log_callback(OrvaneLogCallback callback, void* user) {
    return Guarded([&] {
        if (callback == nullptr) {
            CtrlFrameGrabber::setLogSink(nullptr);
        } else {
            // A C++ host's callback may throw; the line is then lost, not the library call that logged it.
            CtrlFrameGrabber::setLogSink([callback, user](int32_t level, const char* line) {
                try {
                    callback(level, line, user);
                } catch (...) {
                }
            });
        }
        return OrvaneResult::OK;
    });
}

int32_t orvane_list_cameras(int32_t type, char* buffer, size_t size, size_t* needed) {
    return Guarded([&] {
        if (buffer == nullptr && size != 0) {
            return OrvaneResult::INVALID_ARGUMENT;
        }
        if (CtrlFrameGrabber::cameraTypeName(type) == nullptr) {
            return OrvaneResult::UNKNOWN_CAMERA_TYPE;
        }
        std::vector<std::string> serials;
        const int32_t listed =
            CtrlFrameGrabber::enumDevicesSN(serials, static_cast<CtrlFrameGrabber::E_CameraType>(type));
        if (listed != OrvaneResult::OK) {
            return listed;
        }
        std::string text;
        for (const std::string& serial : serials) {
            text += (text.empty() ? "" : "\n") + serial;
        }
        if (needed != nullptr) {
            *needed = text.size() + 1;
        }
        return size == 0 ? OrvaneResult::INVALID_ARGUMENT : CopyOut(text, buffer, size);
    });
}

int32_t orvane_open(int32_t type, const char* serial, OrvaneCamera** camera) {
    if (camera == nullptr) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    *camera = nullptr;
    if (serial == nullptr) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    return Guarded([&] {
        CtrlFrameGrabber& grabber = Grabber();
        for (int32_t slot = 0; slot < SLOT_COUNT; ++slot) {
            const SlotClaim claim(slot);
            if (!claim.held()) {
                continue;  // another open's
            }
            std::string sn = serial;
            int32_t result = OrvaneResult::OK;
            try {
                result = grabber.connectCam(slot, sn, type);
            } catch (...) {
                result = OrvaneResult::SDK_ERROR;
            }
            if (result == OrvaneResult::SLOT_UNAVAILABLE) {
                continue;  // a camera open in it
            }
            if (result == OrvaneResult::OK) {
                result = grabber.setFrameDelivery(slot, ORVANE_DELIVERY_LENT);
            }
            if (result != OrvaneResult::OK) {
                // The controller keeps the adapter of a failed connection: the slot is ours to empty.
                grabber.disconnectCam(slot);
                return result;
            }
            uintptr_t number = g_nOpenCount.fetch_add(1, std::memory_order_relaxed) + 1;
            const uintptr_t handle = (number << HANDLE_SLOT_BITS) | static_cast<uintptr_t>(slot + 1);
            g_nSlotHandle[slot].store(handle, std::memory_order_release);
            *camera = reinterpret_cast<OrvaneCamera*>(handle);
            return OrvaneResult::OK;
        }
        return OrvaneResult::SLOT_UNAVAILABLE;
    });
}

int32_t orvane_close(OrvaneCamera* camera) {
    return OnCamera(camera, [&](int32_t slot) {
        uintptr_t handle = reinterpret_cast<uintptr_t>(camera);
        // Of two closes of one handle, one closes the camera and the other finds it closed.
        if (!g_nSlotHandle[slot].compare_exchange_strong(handle, 0, std::memory_order_acq_rel)) {
            return OrvaneResult::NOT_OPEN;
        }
        return Grabber().disconnectCam(slot);
    });
}

int32_t orvane_start(OrvaneCamera* camera) {
    return OnCamera(camera, [](int32_t slot) { return Grabber().startGrabbing(slot); });
}

int32_t orvane_stop(OrvaneCamera* camera) {
    return OnCamera(camera, [](int32_t slot) { return Grabber().stopGrabbing(slot); });
}

int32_t orvane_trigger(OrvaneCamera* camera) {
    return OnCamera(camera, [](int32_t slot) { return Grabber().softTriggerOnce(slot); });
}

int32_t orvane_set_trigger_mode(OrvaneCamera* camera, int32_t mode) {
    return OnCamera(camera, [&](int32_t slot) {
        if (mode != ORVANE_TRIGGER_MODE_ON && mode != ORVANE_TRIGGER_MODE_OFF) {
            return OrvaneResult::INVALID_ARGUMENT;
        }
        Grabber().setTriggerMode(slot, static_cast<CameraAdapter::E_TRIGGER_MODE>(mode));
        return OrvaneResult::OK;
    });
}

int32_t orvane_set_trigger_source(OrvaneCamera* camera, int32_t source) {
    return OnCamera(camera, [&](int32_t slot) {
        if (source < ORVANE_TRIGGER_SOURCE_SOFTWARE || source > ORVANE_TRIGGER_SOURCE_LINE3) {
            return OrvaneResult::INVALID_ARGUMENT;
        }
        Grabber().setTriggerSource(slot, static_cast<CameraAdapter::E_TRIGGER_SOURCE>(source));
        return OrvaneResult::OK;
    });
}

int32_t orvane_cancel_wait(OrvaneCamera* camera) {
    return OnCamera(camera, [](int32_t slot) { return Grabber().cancelWait(slot); });
}

int32_t orvane_set_frame_delivery(OrvaneCamera* camera, uint32_t flags) {
    return OnCamera(camera, [&](int32_t slot) { return Grabber().setFrameDelivery(slot, flags); });
}

int32_t orvane_get_frame_delivery(OrvaneCamera* camera, uint32_t* flags) {
    return OnCamera(camera, [&](int32_t slot) {
        return flags == nullptr ? OrvaneResult::INVALID_ARGUMENT : Grabber().getFrameDelivery(slot, *flags);
    });
}

int32_t orvane_get_frame(OrvaneCamera* camera, int32_t timeout_ms, OrvaneFrame* frame) {
    return TakeFrame(camera, timeout_ms, frame, E_Request::NEXT_FRAME);
}

int32_t orvane_grab_one(OrvaneCamera* camera, int32_t timeout_ms, OrvaneFrame* frame) {
    return TakeFrame(camera, timeout_ms, frame, E_Request::GRAB_ONE);
}

void orvane_frame_release(OrvaneFrame* frame) {
    if (frame == nullptr || frame->struct_size < sizeof(OrvaneFrame)) {
        return;
    }
    const cv::Mat* owner = static_cast<const cv::Mat*>(frame->reserved[0]);
    ClearFrame(frame);
    if (owner == nullptr) {
        return;
    }
    try {
        {
            std::lock_guard<std::mutex> lock(g_mtxFrames);
            if (LiveFrames().erase(owner) == 0) {
                return;  // released before, through another copy of the frame
            }
        }
        delete owner;  // a lent buffer goes back to its SDK here
    } catch (...) {
    }
}

int32_t orvane_get_int(OrvaneCamera* camera, const char* name, int64_t* value) {
    return OnFeature(camera, name, [&](int32_t slot, const std::string& feature) {
        return value == nullptr ? OrvaneResult::INVALID_ARGUMENT
                                : Grabber().getIntFeature(slot, feature, *value);
    });
}

int32_t orvane_set_int(OrvaneCamera* camera, const char* name, int64_t value) {
    return OnFeature(camera, name, [&](int32_t slot, const std::string& feature) {
        return Grabber().setIntFeature(slot, feature, value);
    });
}

int32_t orvane_get_float(OrvaneCamera* camera, const char* name, double* value) {
    return OnFeature(camera, name, [&](int32_t slot, const std::string& feature) {
        return value == nullptr ? OrvaneResult::INVALID_ARGUMENT
                                : Grabber().getFloatFeature(slot, feature, *value);
    });
}

int32_t orvane_set_float(OrvaneCamera* camera, const char* name, double value) {
    return OnFeature(camera, name, [&](int32_t slot, const std::string& feature) {
        return Grabber().setFloatFeature(slot, feature, value);
    });
}

int32_t orvane_get_bool(OrvaneCamera* camera, const char* name, int32_t* value) {
    return OnFeature(camera, name, [&](int32_t slot, const std::string& feature) {
        if (value == nullptr) {
            return OrvaneResult::INVALID_ARGUMENT;
        }
        bool state = false;
        const int32_t result = Grabber().getBoolFeature(slot, feature, state);
        if (result == OrvaneResult::OK) {
            *value = state ? 1 : 0;
        }
        return result;
    });
}

int32_t orvane_set_bool(OrvaneCamera* camera, const char* name, int32_t value) {
    return OnFeature(camera, name, [&](int32_t slot, const std::string& feature) {
        return Grabber().setBoolFeature(slot, feature, value != 0);
    });
}

int32_t orvane_get_enum(OrvaneCamera* camera, const char* name, char* buffer, size_t size) {
    return OnFeature(camera, name, [&](int32_t slot, const std::string& feature) {
        if (buffer == nullptr || size == 0) {
            return OrvaneResult::INVALID_ARGUMENT;
        }
        buffer[0] = '\0';
        std::string entry;
        const int32_t result = Grabber().getEnumFeature(slot, feature, entry);
        return result != OrvaneResult::OK ? result : CopyOut(entry, buffer, size);
    });
}

int32_t orvane_set_enum(OrvaneCamera* camera, const char* name, const char* entry) {
    return OnFeature(camera, name, [&](int32_t slot, const std::string& feature) {
        return entry == nullptr ? OrvaneResult::INVALID_ARGUMENT
                                : Grabber().setEnumFeature(slot, feature, entry);
    });
}

int32_t orvane_execute(OrvaneCamera* camera, const char* name) {
    return OnFeature(camera, name, [&](int32_t slot, const std::string& feature) {
        return Grabber().executeCommand(slot, feature);
    });
}

int32_t orvane_list_features(OrvaneCamera* camera, OrvaneFeatureList** list) {
    if (list != nullptr) {
        *list = nullptr;
    }
    return OnCamera(camera, [&](int32_t slot) {
        if (list == nullptr) {
            return OrvaneResult::INVALID_ARGUMENT;
        }
        auto listed = std::make_unique<OrvaneFeatureList>();
        const int32_t result = Grabber().listFeatures(slot, listed->m_vecFeatures);
        if (result != OrvaneResult::OK) {
            return result;
        }
        for (const OrvaneFeatureInfo& feature : listed->m_vecFeatures) {
            std::vector<const char*> entries;
            for (const std::string& entry : feature.m_vecEntries) {
                entries.push_back(entry.c_str());
            }
            listed->m_vecEntries.push_back(std::move(entries));
        }
        *list = listed.release();
        return OrvaneResult::OK;
    });
}

size_t orvane_feature_count(const OrvaneFeatureList* list) {
    return list != nullptr ? list->m_vecFeatures.size() : 0;
}

int32_t orvane_feature_at(const OrvaneFeatureList* list, size_t index, OrvaneFeature* feature) {
    if (list == nullptr || feature == nullptr || feature->struct_size < sizeof(OrvaneFeature) ||
        index >= list->m_vecFeatures.size()) {
        return OrvaneResult::INVALID_ARGUMENT;
    }
    const OrvaneFeatureInfo& info = list->m_vecFeatures[index];
    const std::vector<const char*>& entries = list->m_vecEntries[index];
    const uint32_t size = feature->struct_size;
    *feature = OrvaneFeature{};
    feature->struct_size = size;
    feature->kind = static_cast<int32_t>(info.m_eKind);
    feature->readable = info.m_bReadable ? 1 : 0;
    feature->writable = info.m_bWritable ? 1 : 0;
    feature->name = info.m_strName.c_str();
    feature->minimum = info.m_dMinimum;
    feature->maximum = info.m_dMaximum;
    feature->increment = info.m_dIncrement;
    feature->entry_count = entries.size();
    feature->entries = entries.empty() ? nullptr : entries.data();
    return OrvaneResult::OK;
}

void orvane_feature_list_release(OrvaneFeatureList* list) { delete list; }

}  // extern "C"
