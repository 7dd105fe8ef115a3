// SPDX-License-Identifier: Apache-2.0
#include "MvCameraControl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "emu_bench.h"
#include "emu_journal.h"

// The MVS SDK over the emulated bench. Every function first passes through the bench's journal and fault
// injector (an injected code is answered before anything else is checked or done), then checks its handle.
// The journal's arguments: the serial for MV_CC_CreateHandle and MV_CC_OpenDevice, "key=value" for the
// setters (floats as %g, booleans as 0 or 1, MV_CC_SetEnumValueByString with the symbol), the key for
// commands, getters and the node-map queries, "key value" for MV_CC_GetEnumEntrySymbolic, the time-out for
// MV_CC_GetImageBuffer, the transport mask for MV_CC_EnumDevices, and nothing for the calls that take only
// the handle.
//
// Bench outcomes answer these codes:
//   OK                         -> MV_OK
//   NOT_FOUND, BUSY            -> MV_E_ACCESS_DENIED  (open of an unknown, unplugged or busy device)
//   NOT_IMPLEMENTED            -> MV_E_SUPPORT        (the camera has no such feature)
//   WRONG_KIND                 -> MV_E_GC_DYNAMICCAST (the feature is of another interface type)
//   NOT_WRITABLE               -> MV_E_GC_ACCESS      (read-only, or locked while the camera acquires)
//   BAD_VALUE                  -> MV_E_PARAMETER      (the feature refuses the value, or an unknown entry)
//   TIMEOUT                    -> MV_E_NODATA         (no frame within the time-out)
//   NOT_ACQUIRING              -> MV_E_CALLORDER      (the stream stopped while a fetch waited)
//   GONE, BAD_SESSION          -> MV_E_HANDLE         (the device behind the handle vanished, at once, so a
//                                                      grab loop sees the loss instead of endless time-outs)
// A handle binds to the device record it was created from: of two cameras that share a serial, the one
// whose record was passed opens. Enumerations whose values are the SDK's own ("TriggerMode",
// "TriggerSource", "AcquisitionMode") are mapped onto the bench's symbols; pixel formats are GenICam codes
// on both sides. A lent frame carries the bench's frame number and clock (nanoseconds since power-up, in
// nDevTimeStampHigh and nDevTimeStampLow), the host's wall clock in milliseconds, and no lost packets.
//
// The stand-in's own checks: a handle that is not open, already open, not grabbing or already grabbing
// answers MV_E_CALLORDER; a null pointer or a frame record not lent through the handle MV_E_PARAMETER;
// an access mode other than exclusive and the packet size of a USB device MV_E_SUPPORT.
//
// Threads, as the SDK has them: calls on one handle may come from several threads at once, and
// MV_CC_StopGrabbing (as MV_CC_CloseDevice) wakes a thread waiting in MV_CC_GetImageBuffer, which answers
// MV_E_CALLORDER. The device may not be closed, nor the handle destroyed, while another thread's call is
// inside it: such a MV_CC_CloseDevice or MV_CC_DestroyHandle is reported to the bench's rule breaches and
// refused with MV_E_CALLORDER. MV_CC_GetImageBuffer journals a wait that ends without a frame and is
// continued at once by the same thread as one wait (CallJournal::enterWait).

namespace {

using OrvaneEmu::E_Status;
using OrvaneEmu::SessionId;

constexpr const char* MODEL_GIG_E = "Emulated GigE camera";
constexpr const char* MODEL_USB = "Emulated USB3 camera";
// Every emulated camera carries a user-defined name right behind its serial number, as the SDK records it;
// a serial that fills its field is followed by this text, not by a terminator.
constexpr const char* USER_DEFINED_NAME = "inspection cell";
constexpr const char* START_COMMAND = "AcquisitionStart";
constexpr const char* STOP_COMMAND = "AcquisitionStop";

constexpr unsigned int ACQUISITION_SINGLE_FRAME = 0;  // the SDK's "AcquisitionMode" values
constexpr unsigned int ACQUISITION_MULTI_FRAME = 1;
constexpr unsigned int ACQUISITION_CONTINUOUS = 2;

struct EnumMapping {
    const char* m_pFeature;
    unsigned int m_nValue;  // the SDK's
    const char* m_pSymbol;  // the bench's
};

constexpr EnumMapping ENUM_MAPPINGS[] = {
    {"TriggerMode", MV_TRIGGER_MODE_OFF, "Off"},
    {"TriggerMode", MV_TRIGGER_MODE_ON, "On"},
    {"TriggerSource", MV_TRIGGER_SOURCE_LINE0, "Line0"},
    {"TriggerSource", MV_TRIGGER_SOURCE_LINE1, "Line1"},
    {"TriggerSource", MV_TRIGGER_SOURCE_LINE2, "Line2"},
    {"TriggerSource", MV_TRIGGER_SOURCE_LINE3, "Line3"},
    {"TriggerSource", MV_TRIGGER_SOURCE_SOFTWARE, "Software"},
    {"AcquisitionMode", ACQUISITION_SINGLE_FRAME, "SingleFrame"},
    {"AcquisitionMode", ACQUISITION_MULTI_FRAME, "MultiFrame"},
    {"AcquisitionMode", ACQUISITION_CONTINUOUS, "Continuous"},
};

int Code(unsigned int code) { return static_cast<int>(code); }

int MapStatus(E_Status status) {
    switch (status) {
        case E_Status::OK:
            return MV_OK;
        case E_Status::NOT_FOUND:
        case E_Status::BUSY:
            return Code(MV_E_ACCESS_DENIED);
        case E_Status::NOT_IMPLEMENTED:
            return Code(MV_E_SUPPORT);
        case E_Status::WRONG_KIND:
            return Code(MV_E_GC_DYNAMICCAST);
        case E_Status::NOT_WRITABLE:
            return Code(MV_E_GC_ACCESS);
        case E_Status::BAD_VALUE:
            return Code(MV_E_PARAMETER);
        case E_Status::TIMEOUT:
            return Code(MV_E_NODATA);
        case E_Status::NOT_ACQUIRING:
            return Code(MV_E_CALLORDER);
        case E_Status::GONE:
        case E_Status::BAD_SESSION:
            break;
    }
    return Code(MV_E_HANDLE);
}

// The device a record names: its serial, and the bench's id of the listed device (0 for a record the
// stand-in did not list, which names the first device with that serial).
struct RecordTarget {
    std::string m_strSerial;
    uint64_t m_nDeviceId = 0;
};

// What a handle holds: the device it was created for, its bench session once open, and the frames lent
// through it, by buffer address.
class CameraHandle {
  public:
    explicit CameraHandle(RecordTarget target) : m_stTarget(std::move(target)) {}

    const RecordTarget m_stTarget;
    std::mutex m_mutex;  // guards the members below
    SessionId m_nSession = 0;
    bool m_bGrabbing = false;
    bool m_bDestroyed = false;
    int m_nWaiting = 0;  // threads inside MV_CC_GetImageBuffer's wait, which runs without the lock
    std::unordered_map<const unsigned char*, uint64_t> m_mapLent;
};

// Live handles, and the device records of the last enumeration. Its lock is shared for the lookup that
// starts every call, and never held while a call reaches the bench.
class Registry {
  public:
    std::shared_mutex m_mutex;
    std::unordered_map<void*, std::shared_ptr<CameraHandle>> m_mapHandles;
    std::vector<MV_CC_DEVICE_INFO> m_vecRecords;
    std::vector<RecordTarget> m_vecTargets;  // of m_vecRecords, whose serial fields may not hold them whole
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::shared_ptr<CameraHandle> FindHandle(void* handle) {
    if (handle == nullptr) return nullptr;
    Registry& registry = TheRegistry();
    std::shared_lock<std::shared_mutex> lock(registry.m_mutex);
    auto it = registry.m_mapHandles.find(handle);
    return it != registry.m_mapHandles.end() ? it->second : nullptr;
}

std::string SerialOf(const std::shared_ptr<CameraHandle>& cameraHandle) {
    return cameraHandle ? cameraHandle->m_stTarget.m_strSerial : std::string();
}

std::string KeyArg(const char* key) { return key != nullptr ? key : ""; }

void CopyText(unsigned char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

std::string ReadText(const unsigned char* field, size_t size) {
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

// The device a record names. Our own records are known whole; a copy names the first device with its
// serial, and may carry a serial cut to the field's size, which names the one listed device it begins.
RecordTarget TargetOfRecord(const MV_CC_DEVICE_INFO* info) {
    Registry& registry = TheRegistry();
    {
        std::shared_lock<std::shared_mutex> lock(registry.m_mutex);
        for (size_t i = 0; i < registry.m_vecRecords.size(); ++i) {
            if (&registry.m_vecRecords[i] == info) return registry.m_vecTargets[i];
        }
    }
    const bool gige = info->nTLayerType == MV_GIGE_DEVICE;
    const size_t size = gige ? sizeof(info->SpecialInfo.stGigEInfo.chSerialNumber)
                             : sizeof(info->SpecialInfo.stUsb3VInfo.chSerialNumber);
    const std::string text = ReadText(
        gige ? info->SpecialInfo.stGigEInfo.chSerialNumber : info->SpecialInfo.stUsb3VInfo.chSerialNumber,
        size);
    if (text.size() < size) return RecordTarget{text, 0};
    std::string match;
    int matches = 0;
    for (const OrvaneEmu::ListedDevice& device : OrvaneEmu::ListDevices(OrvaneEmu::E_Sdk::MVS)) {
        if (device.m_strSerial.compare(0, text.size(), text) == 0) {
            match = device.m_strSerial;
            ++matches;
        }
    }
    return RecordTarget{matches == 1 ? match : text, 0};
}

// Sets an enumeration given in the SDK's values.
E_Status SetEnum(SessionId session, const std::string& key, unsigned int value) {
    bool mapped = false;
    for (const EnumMapping& mapping : ENUM_MAPPINGS) {
        if (key != mapping.m_pFeature) continue;
        if (mapping.m_nValue == value) return OrvaneEmu::SetEnumSymbol(session, key, mapping.m_pSymbol);
        mapped = true;
    }
    return mapped ? E_Status::BAD_VALUE : OrvaneEmu::SetEnumValue(session, key, value);
}

// The SDK's value of an enumeration entry the bench names by symbol and value; false for an entry of a mapped
// enumeration that the SDK has no value for.
bool SdkEnumValue(const std::string& key, const std::string& symbol, int64_t benchValue,
                  unsigned int* value) {
    bool mapped = false;
    for (const EnumMapping& mapping : ENUM_MAPPINGS) {
        if (key != mapping.m_pFeature) continue;
        if (symbol == mapping.m_pSymbol) {
            *value = mapping.m_nValue;
            return true;
        }
        mapped = true;
    }
    *value = static_cast<unsigned int>(benchValue);
    return !mapped;
}

// The symbol of the entry with the SDK's value, among the entries the enumeration accepts now and its
// current one.
E_Status EnumSymbolOf(SessionId session, const std::string& key, unsigned int value, std::string* symbol) {
    OrvaneEmu::FeatureDescription description;
    E_Status status = OrvaneEmu::DescribeFeature(session, key, &description);
    if (status != E_Status::OK) return status;
    if (description.m_eType != OrvaneEmu::E_FeatureType::ENUMERATION) return E_Status::WRONG_KIND;
    unsigned int sdkValue = 0;
    for (const OrvaneEmu::FeatureEntry& entry : description.m_vecEntries) {
        if (SdkEnumValue(key, entry.m_strSymbol, entry.m_nValue, &sdkValue) && sdkValue == value) {
            *symbol = entry.m_strSymbol;
            return E_Status::OK;
        }
    }
    std::string currentSymbol;
    int64_t currentValue = 0;
    status = OrvaneEmu::GetEnumSymbol(session, key, &currentSymbol);
    if (status == E_Status::OK) status = OrvaneEmu::GetEnumValue(session, key, &currentValue);
    if (status != E_Status::OK) return status;
    if (SdkEnumValue(key, currentSymbol, currentValue, &sdkValue) && sdkValue == value) {
        *symbol = currentSymbol;
        return E_Status::OK;
    }
    return E_Status::BAD_VALUE;
}

std::string FloatArg(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// A bound of an integer feature as the bench gives it (a double), held to the integers: a limit such as the
// largest int64_t does not survive the round trip through a double (it becomes 2^63), and rounding that
// back overflows into the most negative value, an inverted range.
int64_t RoundToInt(double value) {
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63, the first double beyond int64_t
    if (value >= LIMIT) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value < -LIMIT) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(std::llround(value));
}

// The session of an open handle, or the code to answer.
int OpenSession(CameraHandle& handle, SessionId* session) {
    if (handle.m_nSession == 0) return Code(MV_E_CALLORDER);
    *session = handle.m_nSession;
    return MV_OK;
}

int StopLocked(CameraHandle& handle) {
    const E_Status acquisition = OrvaneEmu::ExecuteCommand(handle.m_nSession, STOP_COMMAND);
    const E_Status stream = OrvaneEmu::StopStream(handle.m_nSession);
    handle.m_bGrabbing = false;
    return MapStatus(acquisition != E_Status::OK ? acquisition : stream);
}

int CloseLocked(CameraHandle& handle) {
    const E_Status status = OrvaneEmu::CloseDevice(handle.m_nSession);
    handle.m_nSession = 0;
    handle.m_bGrabbing = false;
    // A session the bench forgot when it was reset has nothing left to close.
    return status == E_Status::BAD_SESSION ? MV_OK : MapStatus(status);
}

// Whether closing or destroying the handle now would pull it from under another thread's call; reported.
bool CallInside(const CameraHandle& handle, const char* function) {
    if (handle.m_nWaiting == 0) return false;
    OrvaneEmu::ReportBreach(std::string(function) + " while MV_CC_GetImageBuffer waits on the handle");
    return true;
}

// Shared path of the feature setters and getters: journal, handle, open session, then op(session).
template <typename Op>
int WithOpenHandle(const char* function, void* handle, const std::string& args, Op op) {
    std::shared_ptr<CameraHandle> cameraHandle = FindHandle(handle);
    const int64_t fault = OrvaneEmu::EnterCall(function, args);
    if (fault != 0) return static_cast<int>(fault);
    if (!cameraHandle) return Code(MV_E_HANDLE);
    std::lock_guard<std::mutex> lock(cameraHandle->m_mutex);
    SessionId session = 0;
    const int ret = OpenSession(*cameraHandle, &session);
    return ret != MV_OK ? ret : op(*cameraHandle, session);
}

}  // namespace

int MV_CC_EnumDevices(unsigned int layerType, MV_CC_DEVICE_INFO_LIST* devList) {
    const int64_t fault = OrvaneEmu::EnterCall("MV_CC_EnumDevices", std::to_string(layerType));
    if (fault != 0) return static_cast<int>(fault);
    if (devList == nullptr) return Code(MV_E_PARAMETER);

    std::vector<MV_CC_DEVICE_INFO> records;
    std::vector<RecordTarget> targets;
    for (const OrvaneEmu::ListedDevice& device : OrvaneEmu::ListDevices(OrvaneEmu::E_Sdk::MVS)) {
        const bool isGige = device.m_eTransport == OrvaneEmu::E_Transport::GIGE;
        const unsigned int layer = isGige ? MV_GIGE_DEVICE : MV_USB_DEVICE;
        if ((layerType & layer) == 0 || records.size() == MV_MAX_DEVICE_NUM) continue;
        MV_CC_DEVICE_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.nTLayerType = layer;
        if (isGige) {
            MV_GIGE_DEVICE_INFO& gige = info.SpecialInfo.stGigEInfo;
            CopyText(gige.chModelName, sizeof(gige.chModelName), MODEL_GIG_E);
            CopyText(gige.chSerialNumber, sizeof(gige.chSerialNumber), device.m_strSerial);
            CopyText(gige.chUserDefinedName, sizeof(gige.chUserDefinedName), USER_DEFINED_NAME);
        } else {
            MV_USB3_DEVICE_INFO& usb = info.SpecialInfo.stUsb3VInfo;
            CopyText(usb.chModelName, sizeof(usb.chModelName), MODEL_USB);
            CopyText(usb.chSerialNumber, sizeof(usb.chSerialNumber), device.m_strSerial);
            CopyText(usb.chUserDefinedName, sizeof(usb.chUserDefinedName), USER_DEFINED_NAME);
        }
        records.push_back(info);
        targets.push_back(RecordTarget{device.m_strSerial, device.m_nDeviceId});
    }

    Registry& registry = TheRegistry();
    std::unique_lock<std::shared_mutex> lock(registry.m_mutex);
    registry.m_vecRecords = std::move(records);
    registry.m_vecTargets = std::move(targets);
    std::fill(std::begin(devList->pDeviceInfo), std::end(devList->pDeviceInfo), nullptr);
    devList->nDeviceNum = static_cast<unsigned int>(registry.m_vecRecords.size());
    for (size_t i = 0; i < registry.m_vecRecords.size(); ++i)
        devList->pDeviceInfo[i] = &registry.m_vecRecords[i];
    return MV_OK;
}

int MV_CC_CreateHandle(void** handle, const MV_CC_DEVICE_INFO* devInfo) {
    const bool knownLayer = devInfo != nullptr &&
                            (devInfo->nTLayerType == MV_GIGE_DEVICE || devInfo->nTLayerType == MV_USB_DEVICE);
    RecordTarget target = knownLayer ? TargetOfRecord(devInfo) : RecordTarget{};
    const int64_t fault = OrvaneEmu::EnterCall("MV_CC_CreateHandle", target.m_strSerial);
    if (fault != 0) return static_cast<int>(fault);
    if (handle == nullptr || !knownLayer) return Code(MV_E_PARAMETER);

    auto cameraHandle = std::make_shared<CameraHandle>(std::move(target));
    Registry& registry = TheRegistry();
    std::unique_lock<std::shared_mutex> lock(registry.m_mutex);
    registry.m_mapHandles[cameraHandle.get()] = cameraHandle;
    *handle = cameraHandle.get();
    return MV_OK;
}

int MV_CC_DestroyHandle(void* handle) {
    std::shared_ptr<CameraHandle> cameraHandle = FindHandle(handle);
    const int64_t fault = OrvaneEmu::EnterCall("MV_CC_DestroyHandle", "");
    if (fault != 0) return static_cast<int>(fault);
    if (!cameraHandle) return Code(MV_E_HANDLE);
    std::lock_guard<std::mutex> lock(cameraHandle->m_mutex);
    if (CallInside(*cameraHandle, "MV_CC_DestroyHandle")) return Code(MV_E_CALLORDER);
    {
        Registry& registry = TheRegistry();
        std::unique_lock<std::shared_mutex> listed(registry.m_mutex);
        registry.m_mapHandles.erase(handle);
    }
    // A frame buffer is the handle's until it is handed back or the handle goes: frames still lent are
    // freed now (the device is closed first, so the bench frees rather than recycles them), and any later
    // read of one is a read of freed memory.
    if (cameraHandle->m_nSession != 0) CloseLocked(*cameraHandle);
    for (const auto& lent : cameraHandle->m_mapLent) OrvaneEmu::ReturnFrame(lent.second);
    cameraHandle->m_mapLent.clear();
    cameraHandle->m_bDestroyed = true;
    return MV_OK;
}

int MV_CC_OpenDevice(void* handle, unsigned int accessMode, unsigned short /*switchoverKey*/) {
    std::shared_ptr<CameraHandle> cameraHandle = FindHandle(handle);
    const int64_t fault = OrvaneEmu::EnterCall("MV_CC_OpenDevice", SerialOf(cameraHandle));
    if (fault != 0) return static_cast<int>(fault);
    if (!cameraHandle) return Code(MV_E_HANDLE);
    std::lock_guard<std::mutex> lock(cameraHandle->m_mutex);
    if (accessMode != MV_ACCESS_Exclusive) return Code(MV_E_SUPPORT);
    if (cameraHandle->m_nSession != 0) return Code(MV_E_CALLORDER);
    SessionId session = 0;
    const RecordTarget& target = cameraHandle->m_stTarget;
    const E_Status status =
        target.m_nDeviceId != 0
            ? OrvaneEmu::OpenListedDevice(OrvaneEmu::E_Sdk::MVS, target.m_nDeviceId, &session)
            : OrvaneEmu::OpenDevice(OrvaneEmu::E_Sdk::MVS, target.m_strSerial, &session);
    if (status == E_Status::OK) cameraHandle->m_nSession = session;
    return MapStatus(status);
}

int MV_CC_CloseDevice(void* handle) {
    std::shared_ptr<CameraHandle> cameraHandle = FindHandle(handle);
    const int64_t fault = OrvaneEmu::EnterCall("MV_CC_CloseDevice", "");
    if (fault != 0) return static_cast<int>(fault);
    if (!cameraHandle) return Code(MV_E_HANDLE);
    std::lock_guard<std::mutex> lock(cameraHandle->m_mutex);
    if (cameraHandle->m_nSession == 0 || CallInside(*cameraHandle, "MV_CC_CloseDevice"))
        return Code(MV_E_CALLORDER);
    return CloseLocked(*cameraHandle);
}

int MV_CC_GetOptimalPacketSize(void* handle) {
    return WithOpenHandle("MV_CC_GetOptimalPacketSize", handle, "", [](CameraHandle&, SessionId session) {
        OrvaneEmu::DeviceConfig config;
        const E_Status status = OrvaneEmu::DescribeDevice(session, &config);
        if (status != E_Status::OK) return MapStatus(status);
        if (config.m_eTransport != OrvaneEmu::E_Transport::GIGE) return Code(MV_E_SUPPORT);
        return static_cast<int>(config.m_nOptimalPacketSize);
    });
}

int MV_CC_GetIntValueEx(void* handle, const char* key, MVCC_INTVALUE_EX* intValue) {
    return WithOpenHandle("MV_CC_GetIntValueEx", handle, KeyArg(key), [&](CameraHandle&, SessionId session) {
        if (key == nullptr || intValue == nullptr) return Code(MV_E_PARAMETER);
        int64_t value = 0;
        const E_Status status = OrvaneEmu::GetIntValue(session, key, &value);
        if (status != E_Status::OK) return MapStatus(status);
        OrvaneEmu::FeatureDescription description;
        const E_Status described = OrvaneEmu::DescribeFeature(session, key, &description);
        if (described != E_Status::OK) return MapStatus(described);
        std::memset(intValue, 0, sizeof(*intValue));
        intValue->nCurValue = value;
        intValue->nMin = RoundToInt(description.m_dMin);
        intValue->nMax = RoundToInt(description.m_dMax);
        intValue->nInc = std::max<int64_t>(1, RoundToInt(description.m_dInc));
        return MV_OK;
    });
}

int MV_CC_SetIntValueEx(void* handle, const char* key, int64_t value) {
    return WithOpenHandle("MV_CC_SetIntValueEx", handle, KeyArg(key) + "=" + std::to_string(value),
                          [&](CameraHandle&, SessionId session) {
                              if (key == nullptr) return Code(MV_E_PARAMETER);
                              return MapStatus(OrvaneEmu::SetIntValue(session, key, value));
                          });
}

int MV_CC_GetEnumValue(void* handle, const char* key, MVCC_ENUMVALUE* enumValue) {
    return WithOpenHandle("MV_CC_GetEnumValue", handle, KeyArg(key), [&](CameraHandle&, SessionId session) {
        if (key == nullptr || enumValue == nullptr) return Code(MV_E_PARAMETER);
        int64_t currentValue = 0;
        std::string currentSymbol;
        E_Status status = OrvaneEmu::GetEnumValue(session, key, &currentValue);
        if (status == E_Status::OK) status = OrvaneEmu::GetEnumSymbol(session, key, &currentSymbol);
        OrvaneEmu::FeatureDescription description;
        if (status == E_Status::OK) status = OrvaneEmu::DescribeFeature(session, key, &description);
        if (status != E_Status::OK) return MapStatus(status);
        std::memset(enumValue, 0, sizeof(*enumValue));
        SdkEnumValue(key, currentSymbol, currentValue, &enumValue->nCurValue);
        for (const OrvaneEmu::FeatureEntry& entry : description.m_vecEntries) {
            unsigned int value = 0;
            if (enumValue->nSupportedNum == MV_MAX_XML_SYMBOLIC_NUM ||
                !SdkEnumValue(key, entry.m_strSymbol, entry.m_nValue, &value))
                continue;
            enumValue->nSupportValue[enumValue->nSupportedNum++] = value;
        }
        return MV_OK;
    });
}

int MV_CC_SetEnumValue(void* handle, const char* key, unsigned int value) {
    return WithOpenHandle("MV_CC_SetEnumValue", handle, KeyArg(key) + "=" + std::to_string(value),
                          [&](CameraHandle&, SessionId session) {
                              if (key == nullptr) return Code(MV_E_PARAMETER);
                              return MapStatus(SetEnum(session, key, value));
                          });
}

int MV_CC_SetEnumValueByString(void* handle, const char* key, const char* value) {
    return WithOpenHandle("MV_CC_SetEnumValueByString", handle, KeyArg(key) + "=" + KeyArg(value),
                          [&](CameraHandle&, SessionId session) {
                              if (key == nullptr || value == nullptr) return Code(MV_E_PARAMETER);
                              return MapStatus(OrvaneEmu::SetEnumSymbol(session, key, value));
                          });
}

int MV_CC_GetEnumEntrySymbolic(void* handle, const char* key, MVCC_ENUMENTRY* enumEntry) {
    const std::string args =
        KeyArg(key) + (enumEntry != nullptr ? " " + std::to_string(enumEntry->nValue) : "");
    return WithOpenHandle("MV_CC_GetEnumEntrySymbolic", handle, args, [&](CameraHandle&, SessionId session) {
        if (key == nullptr || enumEntry == nullptr) return Code(MV_E_PARAMETER);
        std::string symbol;
        const E_Status status = EnumSymbolOf(session, key, enumEntry->nValue, &symbol);
        if (status != E_Status::OK) return MapStatus(status);
        if (symbol.size() >= sizeof(enumEntry->chSymbolic)) return Code(MV_E_GC_GENERIC);
        std::memset(enumEntry->chSymbolic, 0, sizeof(enumEntry->chSymbolic));
        std::memcpy(enumEntry->chSymbolic, symbol.data(), symbol.size());
        return MV_OK;
    });
}

int MV_CC_GetBoolValue(void* handle, const char* key, bool* boolValue) {
    return WithOpenHandle("MV_CC_GetBoolValue", handle, KeyArg(key), [&](CameraHandle&, SessionId session) {
        if (key == nullptr || boolValue == nullptr) return Code(MV_E_PARAMETER);
        bool value = false;
        const E_Status status = OrvaneEmu::GetBoolValue(session, key, &value);
        if (status == E_Status::OK) *boolValue = value;
        return MapStatus(status);
    });
}

int MV_CC_SetBoolValue(void* handle, const char* key, bool value) {
    return WithOpenHandle("MV_CC_SetBoolValue", handle, KeyArg(key) + (value ? "=1" : "=0"),
                          [&](CameraHandle&, SessionId session) {
                              if (key == nullptr) return Code(MV_E_PARAMETER);
                              return MapStatus(OrvaneEmu::SetBoolValue(session, key, value));
                          });
}

int MV_CC_SetCommandValue(void* handle, const char* key) {
    return WithOpenHandle("MV_CC_SetCommandValue", handle, KeyArg(key),
                          [&](CameraHandle&, SessionId session) {
                              if (key == nullptr) return Code(MV_E_PARAMETER);
                              return MapStatus(OrvaneEmu::ExecuteCommand(session, key));
                          });
}

int MV_CC_GetFloatValue(void* handle, const char* key, MVCC_FLOATVALUE* floatValue) {
    return WithOpenHandle("MV_CC_GetFloatValue", handle, KeyArg(key), [&](CameraHandle&, SessionId session) {
        if (key == nullptr || floatValue == nullptr) return Code(MV_E_PARAMETER);
        double value = 0.0;
        const E_Status status = OrvaneEmu::GetFloatValue(session, key, &value);
        if (status != E_Status::OK) return MapStatus(status);
        OrvaneEmu::FeatureDescription description;
        const E_Status described = OrvaneEmu::DescribeFeature(session, key, &description);
        if (described != E_Status::OK) return MapStatus(described);
        floatValue->fCurValue = static_cast<float>(value);
        floatValue->fMax = static_cast<float>(description.m_dMax);
        floatValue->fMin = static_cast<float>(description.m_dMin);
        return MV_OK;
    });
}

int MV_CC_SetFloatValue(void* handle, const char* key, float value) {
    return WithOpenHandle("MV_CC_SetFloatValue", handle, KeyArg(key) + "=" + FloatArg(value),
                          [&](CameraHandle&, SessionId session) {
                              if (key == nullptr) return Code(MV_E_PARAMETER);
                              return MapStatus(OrvaneEmu::SetFloatValue(session, key, value));
                          });
}

int MV_XML_GetNodeInterfaceType(void* handle, const char* name, MV_XML_InterfaceType* interfaceType) {
    return WithOpenHandle("MV_XML_GetNodeInterfaceType", handle, KeyArg(name),
                          [&](CameraHandle&, SessionId session) {
                              if (name == nullptr || interfaceType == nullptr) return Code(MV_E_PARAMETER);
                              OrvaneEmu::FeatureDescription description;
                              const E_Status status = OrvaneEmu::DescribeFeature(session, name, &description);
                              if (status != E_Status::OK) return MapStatus(status);
                              switch (description.m_eType) {
                                  case OrvaneEmu::E_FeatureType::INTEGER:
                                      *interfaceType = IFT_IInteger;
                                      break;
                                  case OrvaneEmu::E_FeatureType::FLOAT:
                                      *interfaceType = IFT_IFloat;
                                      break;
                                  case OrvaneEmu::E_FeatureType::ENUMERATION:
                                      *interfaceType = IFT_IEnumeration;
                                      break;
                                  case OrvaneEmu::E_FeatureType::BOOLEAN:
                                      *interfaceType = IFT_IBoolean;
                                      break;
                                  case OrvaneEmu::E_FeatureType::COMMAND:
                                      *interfaceType = IFT_ICommand;
                                      break;
                              }
                              return MV_OK;
                          });
}

int MV_XML_GetNodeAccessMode(void* handle, const char* name, MV_XML_AccessMode* accessMode) {
    return WithOpenHandle("MV_XML_GetNodeAccessMode", handle, KeyArg(name),
                          [&](CameraHandle&, SessionId session) {
                              if (name == nullptr || accessMode == nullptr) return Code(MV_E_PARAMETER);
                              OrvaneEmu::FeatureDescription description;
                              const E_Status status = OrvaneEmu::DescribeFeature(session, name, &description);
                              if (status != E_Status::OK) return MapStatus(status);
                              const bool read = description.m_bReadable;
                              const bool write = description.m_bWritable;
                              *accessMode = read && write ? AM_RW : write ? AM_WO : read ? AM_RO : AM_NA;
                              return MV_OK;
                          });
}

int MV_CC_StartGrabbing(void* handle) {
    return WithOpenHandle("MV_CC_StartGrabbing", handle, "", [](CameraHandle& camera, SessionId session) {
        if (camera.m_bGrabbing) return Code(MV_E_CALLORDER);
        E_Status status = OrvaneEmu::StartStream(session);
        if (status == E_Status::OK) {
            status = OrvaneEmu::ExecuteCommand(session, START_COMMAND);
            if (status != E_Status::OK) OrvaneEmu::StopStream(session);
        }
        camera.m_bGrabbing = status == E_Status::OK;
        return MapStatus(status);
    });
}

int MV_CC_StopGrabbing(void* handle) {
    return WithOpenHandle("MV_CC_StopGrabbing", handle, "", [](CameraHandle& camera, SessionId) {
        return camera.m_bGrabbing ? StopLocked(camera) : Code(MV_E_CALLORDER);
    });
}

int MV_CC_GetImageBuffer(void* handle, MV_FRAME_OUT* frameOut, unsigned int msec) {
    std::shared_ptr<CameraHandle> cameraHandle = FindHandle(handle);
    const int64_t fault = OrvaneEmu::EnterWait("MV_CC_GetImageBuffer", handle, msec);
    if (fault != 0) return static_cast<int>(fault);
    if (!cameraHandle) return Code(MV_E_HANDLE);
    if (frameOut == nullptr) return Code(MV_E_PARAMETER);
    SessionId session = 0;
    {
        std::lock_guard<std::mutex> lock(cameraHandle->m_mutex);
        const int ret = OpenSession(*cameraHandle, &session);
        if (ret != MV_OK) return ret;
        ++cameraHandle->m_nWaiting;
    }
    // A handle not grabbing has no stream, which the bench answers at once with NOT_ACQUIRING.
    // The wait runs without the handle's lock, so another thread can stop grabbing meanwhile.
    OrvaneEmu::LentFrame frame;
    const E_Status status = OrvaneEmu::GetFrame(session, msec, &frame);
    OrvaneEmu::EndWait(status == E_Status::TIMEOUT);
    {
        std::lock_guard<std::mutex> lock(cameraHandle->m_mutex);
        --cameraHandle->m_nWaiting;
    }
    if (status != E_Status::OK) return MapStatus(status);
    {
        std::lock_guard<std::mutex> lock(cameraHandle->m_mutex);
        if (cameraHandle->m_bDestroyed) {
            OrvaneEmu::ReturnFrame(frame.m_nId);
            return Code(MV_E_HANDLE);
        }
        cameraHandle->m_mapLent[frame.m_pData] = frame.m_nId;
    }
    frameOut->pBufAddr = frame.m_pData;
    std::memset(&frameOut->stFrameInfo, 0, sizeof(frameOut->stFrameInfo));
    frameOut->stFrameInfo.nWidth = static_cast<unsigned short>(frame.m_nWidth);
    frameOut->stFrameInfo.nHeight = static_cast<unsigned short>(frame.m_nHeight);
    frameOut->stFrameInfo.enPixelType = static_cast<MvGvspPixelType>(frame.m_nPixelFormat);
    frameOut->stFrameInfo.nFrameNum = static_cast<unsigned int>(frame.m_nFrameNumber);
    frameOut->stFrameInfo.nDevTimeStampHigh = static_cast<unsigned int>(frame.m_nTimestamp >> 32);
    frameOut->stFrameInfo.nDevTimeStampLow = static_cast<unsigned int>(frame.m_nTimestamp & 0xFFFFFFFFu);
    frameOut->stFrameInfo.nHostTimeStamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count();
    frameOut->stFrameInfo.nFrameLen = static_cast<unsigned int>(frame.m_nBytes);
    return MV_OK;
}

int MV_CC_FreeImageBuffer(void* handle, MV_FRAME_OUT* frameOut) {
    std::shared_ptr<CameraHandle> cameraHandle = FindHandle(handle);
    const int64_t fault = OrvaneEmu::EnterCall("MV_CC_FreeImageBuffer", "");
    if (fault != 0) return static_cast<int>(fault);
    if (!cameraHandle) return Code(MV_E_HANDLE);
    if (frameOut == nullptr) return Code(MV_E_PARAMETER);
    std::lock_guard<std::mutex> lock(cameraHandle->m_mutex);
    auto it = cameraHandle->m_mapLent.find(frameOut->pBufAddr);
    if (it == cameraHandle->m_mapLent.end()) return Code(MV_E_PARAMETER);
    OrvaneEmu::ReturnFrame(it->second);
    cameraHandle->m_mapLent.erase(it);
    return MV_OK;
}
