// SPDX-License-Identifier: Apache-2.0
#include "orvane_mvs_camera_imp.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "orvane_frame_delivery.h"
#include "orvane_log.h"

using namespace OrvaneCore;

namespace {

constexpr unsigned int TRANSPORT_GIGE_AND_USB = MV_GIGE_DEVICE | MV_USB_DEVICE;  // enumeration mask 5
constexpr unsigned int ACCESS_EXCLUSIVE = MV_ACCESS_Exclusive;                   // open mode 1
constexpr unsigned short SWITCHOVER_KEY = 0;                                     // no switch-over
constexpr size_t ENUM_SERIAL_BUFFER = 256;                                       // serial buffer of discovery
constexpr size_t OPEN_SERIAL_BUFFER = 128;                                       // serial buffer of opening

// The adapter's own codes, in the SDK's numbering.
constexpr int CODE_NO_HANDLE = static_cast<int>(MV_E_HANDLE);         // no handle held
constexpr int CODE_HANDLE_HELD = static_cast<int>(MV_E_CALLORDER);    // a handle is already held
constexpr int CODE_NULL_ARGUMENT = static_cast<int>(MV_E_PARAMETER);  // null pointer argument
constexpr int CODE_NOT_SUPPORTED = static_cast<int>(MV_E_SUPPORT);    // frame of a pixel type not converted
constexpr int CODE_NO_DATA = static_cast<int>(MV_E_NODATA);           // frame without all its pixels
constexpr unsigned int NO_WAIT_MS = 0;  // a fetch that takes only a frame already waiting
constexpr size_t DISCARD_LIMIT = 4096;  // frames one discard drains at most, from a camera that keeps up
constexpr E_FrameCounter MVS_FRAME_COUNTER = E_FrameCounter::BITS_32;  // nFrameNum is an unsigned int
constexpr unsigned int TIMESTAMP_SHIFT = 32;  // nDevTimeStampHigh holds the upper 32 bits
constexpr bool FEATURE_READ = false;          // the feature call that failed read the feature
constexpr bool FEATURE_WRITE = true;          // or wrote it

constexpr unsigned int TRIGGER_MODE_VALUE_OFF = 0;         // "TriggerMode" Off
constexpr unsigned int TRIGGER_MODE_VALUE_ON = 1;          // "TriggerMode" On
constexpr unsigned int TRIGGER_SOURCE_VALUE_LINE0 = 0;     // "TriggerSource" Line0
constexpr unsigned int TRIGGER_SOURCE_VALUE_LINE2 = 2;     // "TriggerSource" Line2
constexpr unsigned int TRIGGER_SOURCE_VALUE_LINE3 = 3;     // "TriggerSource" Line3
constexpr unsigned int TRIGGER_SOURCE_VALUE_SOFTWARE = 7;  // "TriggerSource" Software
// The pixel format the first configuration sets ("PixelFormat").
constexpr unsigned int PIXEL_TYPE_MONO8 = PixelType_Gvsp_Mono8;  // Mono8

// The SDK's device list is process-wide: each enumeration replaces the records that the last one handed
// out. Enumerating, and opening from those records, therefore take turns across all MVS adapters.
std::mutex g_mtxMvsDeviceList;

// Copies the device's serial number into buffer, zero-filled first; the SDK's field need not be
// NUL-terminated, so the copy never reads past it. Unknown transports leave the buffer empty.
void CopySerial(const MV_CC_DEVICE_INFO& info, char* buffer, size_t size) {
    std::memset(buffer, 0, size);
    const unsigned char* field = nullptr;
    size_t fieldSize = 0;
    if (info.nTLayerType == MV_GIGE_DEVICE) {
        field = info.SpecialInfo.stGigEInfo.chSerialNumber;
        fieldSize = sizeof(info.SpecialInfo.stGigEInfo.chSerialNumber);
    } else if (info.nTLayerType == MV_USB_DEVICE) {
        field = info.SpecialInfo.stUsb3VInfo.chSerialNumber;
        fieldSize = sizeof(info.SpecialInfo.stUsb3VInfo.chSerialNumber);
    } else {
        return;
    }
    const char* text = reinterpret_cast<const char*>(field);
    std::snprintf(buffer, size, "%.*s", static_cast<int>(strnlen(text, fieldSize)), text);
}

// A frame without pixels is not delivered, whatever its pixel type; one shorter than its size and pixel
// type say is refused by the conversion.
bool IsIncompleteFrame(const MV_FRAME_OUT& frame) {
    const MV_FRAME_OUT_INFO_EX& info = frame.stFrameInfo;
    return frame.pBufAddr == nullptr || info.nWidth == 0 || info.nHeight == 0;
}

// The lent frame as the shared conversion reads it: the SDK's pixel types are PFNC codes, its rows
// unpadded.
FrameImage DescribedFrame(const MV_FRAME_OUT& frame) {
    const MV_FRAME_OUT_INFO_EX& info = frame.stFrameInfo;
    return {static_cast<uint32_t>(info.enPixelType),
            info.nWidth,
            info.nHeight,
            0,
            frame.pBufAddr,
            info.nFrameLen};
}

// The commands that latch the camera's clock into an integer feature, in the ticks of the frames' time
// stamps: the standard one, then the name older GigE Vision cameras use.
struct ClockLatch {
    const char* m_pCommand;
    const char* m_pValue;
};
constexpr ClockLatch CLOCK_LATCHES[] = {
    {"TimestampLatch", "TimestampLatchValue"},
    {"GevTimestampControlLatch", "GevTimestampValue"},
};

// GenICam standard feature names that listFeatures asks the camera for, in this order.
constexpr const char* LISTED_FEATURES[] = {
    "DeviceTemperature",
    "SensorWidth",
    "SensorHeight",
    "WidthMax",
    "HeightMax",
    "Width",
    "Height",
    "OffsetX",
    "OffsetY",
    "BinningHorizontal",
    "BinningVertical",
    "ReverseX",
    "ReverseY",
    "PixelFormat",
    "PixelColorFilter",
    "AcquisitionMode",
    "AcquisitionStart",
    "AcquisitionStop",
    "AcquisitionFrameCount",
    "AcquisitionFrameRate",
    "AcquisitionFrameRateEnable",
    "TriggerSelector",
    "TriggerMode",
    "TriggerSource",
    "TriggerActivation",
    "TriggerDelay",
    "TriggerSoftware",
    "ExposureMode",
    "ExposureTime",
    "ExposureAuto",
    "GainSelector",
    "Gain",
    "GainAuto",
    "BlackLevel",
    "Gamma",
    "GammaEnable",
    "BalanceRatioSelector",
    "BalanceRatio",
    "BalanceWhiteAuto",
    "UserSetSelector",
    "UserSetLoad",
    "UserSetSave",
    "UserSetDefault",
    "TimestampLatch",
    "TimestampLatchValue",
    "TimestampReset",
    "GevTimestampControlLatch",
    "GevTimestampValue",
    "GevTimestampTickFrequency",
    "GevSCPSPacketSize",
    "GevSCPD",
    "PayloadSize",
};

// Failures a feature call answers for the node it names (no such node, another kind, a refused value, an
// access the node does not grant), as opposed to failures of the handle, the device or the call order.
bool IsNodeFailure(int code) {
    const unsigned int failure = static_cast<unsigned int>(code);
    return failure == MV_E_SUPPORT || failure == MV_E_PARAMETER ||
           (failure >= MV_E_GC_GENERIC && failure <= MV_E_GC_UNKNOW);
}

bool IsReadable(MV_XML_AccessMode access) { return access == AM_RO || access == AM_RW; }
bool IsWritable(MV_XML_AccessMode access) { return access == AM_WO || access == AM_RW; }

// A name or entry with a NUL inside would reach the SDK cut short, and name another feature or entry.
bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string SymbolOf(const MVCC_ENUMENTRY& entry) {
    return std::string(entry.chSymbolic, strnlen(entry.chSymbolic, sizeof entry.chSymbolic));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// MvsDevice

// The SDK handle, destroyed when neither the device nor a frame lent from it needs it any more.
struct MvsDevice::Handle {
    void* m_hDevice;
    explicit Handle(void* handle) : m_hDevice(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (m_hDevice != nullptr) {
            MV_CC_DestroyHandle(m_hDevice);
        }
    }
};

// A frame lent to the host; the handle stays until the frame is back.
struct MvsDevice::Lent final : LentBuffer {
    std::shared_ptr<Handle> m_pHandle;
    MV_FRAME_OUT m_stFrame;
    Lent(std::shared_ptr<Handle> handle, const MV_FRAME_OUT& frame)
        : m_pHandle(std::move(handle)), m_stFrame(frame) {}
    ~Lent() override { MV_CC_FreeImageBuffer(m_pHandle->m_hDevice, &m_stFrame); }
};

MvsDevice::MvsDevice() : m_hDevice(nullptr) {}

MvsDevice::~MvsDevice() { dropHandle(); }

int MvsDevice::dropHandle() {
    if (m_hDevice == nullptr) {
        return CODE_NO_HANDLE;
    }
    int destroyed = MV_OK;
    // Only frames this adapter lent share the handle, and it lends none meanwhile: a sole owner stays so.
    if (m_pHandle.use_count() == 1) {
        destroyed = MV_CC_DestroyHandle(m_hDevice);
        m_pHandle->m_hDevice = nullptr;
    }
    m_pHandle.reset();
    m_hDevice = nullptr;
    return destroyed;
}

int MvsDevice::enumDevices(unsigned int transportLayers, MV_CC_DEVICE_INFO_LIST* list) {
    return MV_CC_EnumDevices(transportLayers, list);
}

int MvsDevice::open(const MV_CC_DEVICE_INFO* info) {
    if (info == nullptr) {
        return CODE_NULL_ARGUMENT;
    }
    if (m_hDevice != nullptr) {
        return CODE_HANDLE_HELD;
    }
    void* handle = nullptr;
    const int created = MV_CC_CreateHandle(&handle, info);
    if (created != MV_OK) {
        return created;
    }
    m_pHandle = std::make_shared<Handle>(handle);
    m_hDevice = handle;
    const int opened = MV_CC_OpenDevice(m_hDevice, ACCESS_EXCLUSIVE, SWITCHOVER_KEY);
    if (opened != MV_OK) {
        dropHandle();
    }
    return opened;
}

int MvsDevice::close() {
    if (m_hDevice == nullptr) {
        return CODE_NO_HANDLE;
    }
    MV_CC_CloseDevice(m_hDevice);
    return dropHandle();
}

std::unique_ptr<LentBuffer> MvsDevice::lend(const MV_FRAME_OUT& frame) {
    return std::make_unique<Lent>(m_pHandle, frame);
}

int MvsDevice::startGrabbing() { return MV_CC_StartGrabbing(m_hDevice); }
int MvsDevice::stopGrabbing() { return MV_CC_StopGrabbing(m_hDevice); }

int MvsDevice::getImageBuffer(MV_FRAME_OUT* frame, unsigned int timeoutMs) {
    return MV_CC_GetImageBuffer(m_hDevice, frame, timeoutMs);
}

int MvsDevice::freeImageBuffer(MV_FRAME_OUT* frame) { return MV_CC_FreeImageBuffer(m_hDevice, frame); }

int MvsDevice::getIntValue(const char* feature, MVCC_INTVALUE_EX* value) {
    return MV_CC_GetIntValueEx(m_hDevice, feature, value);
}

int MvsDevice::setIntValue(const char* feature, int64_t value) {
    return MV_CC_SetIntValueEx(m_hDevice, feature, value);
}

int MvsDevice::getFloatValue(const char* feature, MVCC_FLOATVALUE* value) {
    return MV_CC_GetFloatValue(m_hDevice, feature, value);
}

int MvsDevice::setFloatValue(const char* feature, float value) {
    return MV_CC_SetFloatValue(m_hDevice, feature, value);
}

int MvsDevice::getEnumValue(const char* feature, MVCC_ENUMVALUE* value) {
    return MV_CC_GetEnumValue(m_hDevice, feature, value);
}

int MvsDevice::setEnumValue(const char* feature, unsigned int value) {
    return MV_CC_SetEnumValue(m_hDevice, feature, value);
}

int MvsDevice::setEnumValueByString(const char* feature, const char* entry) {
    return MV_CC_SetEnumValueByString(m_hDevice, feature, entry);
}

int MvsDevice::getEnumEntrySymbolic(const char* feature, MVCC_ENUMENTRY* entry) {
    return MV_CC_GetEnumEntrySymbolic(m_hDevice, feature, entry);
}

int MvsDevice::getBoolValue(const char* feature, bool* value) {
    return MV_CC_GetBoolValue(m_hDevice, feature, value);
}

int MvsDevice::setBoolValue(const char* feature, bool value) {
    return MV_CC_SetBoolValue(m_hDevice, feature, value);
}

int MvsDevice::executeCommand(const char* feature) { return MV_CC_SetCommandValue(m_hDevice, feature); }

int MvsDevice::getNodeInterfaceType(const char* feature, MV_XML_InterfaceType* type) {
    return MV_XML_GetNodeInterfaceType(m_hDevice, feature, type);
}

int MvsDevice::getNodeAccessMode(const char* feature, MV_XML_AccessMode* access) {
    return MV_XML_GetNodeAccessMode(m_hDevice, feature, access);
}

int MvsDevice::getOptimalPacketSize(unsigned int* size) {
    if (size == nullptr) {
        return CODE_NULL_ARGUMENT;
    }
    const int answer = MV_CC_GetOptimalPacketSize(m_hDevice);
    if (answer < 0) {
        return answer;
    }
    *size = static_cast<unsigned int>(answer);
    return MV_OK;
}

// ---------------------------------------------------------------------------------------------------
// CameraHaiKangImp: discovery, opening, first configuration, closing

CameraHaiKangImp::~CameraHaiKangImp() { CameraHaiKangImp::closeCamera(); }

int64_t CameraHaiKangImp::enumDevicesSN(std::vector<std::string>& serials) {
    std::lock_guard<std::mutex> deviceList(g_mtxMvsDeviceList);
    MV_CC_DEVICE_INFO_LIST list;
    std::memset(&list, 0, sizeof list);
    const int code = MvsDevice::enumDevices(TRANSPORT_GIGE_AND_USB, &list);
    if (code != MV_OK || list.nDeviceNum == 0) {
        ORVANE_LOG(DEBUG, "CameraHaiKangImp::enumDevicesSN", "Find no device!\r\n");
        return OrvaneResult::NO_DEVICE;
    }
    ORVANE_LOG(DEBUG, "CameraHaiKangImp::enumDevicesSN", "Find %d devices!\r\n",
               static_cast<int>(list.nDeviceNum));
    char serial[ENUM_SERIAL_BUFFER];
    for (unsigned int i = 0; i < list.nDeviceNum && i < MV_MAX_DEVICE_NUM; ++i) {
        const MV_CC_DEVICE_INFO* info = list.pDeviceInfo[i];
        if (info != nullptr) {
            CopySerial(*info, serial, sizeof serial);
        } else {
            std::memset(serial, 0, sizeof serial);
        }
        serials.emplace_back(serial);
        ORVANE_LOG(DEBUG, "CameraHaiKangImp::enumDevicesSN", "<device %d> : %s\n", static_cast<int>(i),
                   serial);
    }
    return OrvaneResult::OK;
}

int64_t CameraHaiKangImp::openCamera(const char* sn) {
    std::unique_lock<std::mutex> deviceList(g_mtxMvsDeviceList);
    auto list = std::make_shared<_MV_CC_DEVICE_INFO_LIST_>();
    const int code = MvsDevice::enumDevices(TRANSPORT_GIGE_AND_USB, list.get());
    if (code != MV_OK || list->nDeviceNum == 0) {
        return OrvaneResult::NO_DEVICE;
    }

    // A serial that does not fit the buffer cannot equal any buffer's contents.
    const bool fits = sn != nullptr && strnlen(sn, OPEN_SERIAL_BUFFER) < OPEN_SERIAL_BUFFER;
    const MV_CC_DEVICE_INFO* match = nullptr;
    char serial[OPEN_SERIAL_BUFFER];
    for (unsigned int i = 0; fits && i < list->nDeviceNum && i < MV_MAX_DEVICE_NUM; ++i) {
        const MV_CC_DEVICE_INFO* info = list->pDeviceInfo[i];
        if (info == nullptr) {
            continue;
        }
        CopySerial(*info, serial, sizeof serial);
        if (std::strcmp(sn, serial) == 0) {
            match = info;
            break;
        }
    }
    if (match == nullptr) {
        return OrvaneResult::FAILED;
    }

    const bool opened = m_mvsDevice.open(match) == MV_OK;
    // The packet-size check below reads the transport from the record; the handle holds its own copy.
    const bool gige = match->nTLayerType == MV_GIGE_DEVICE;
    deviceList.unlock();
    if (!opened) {
        ORVANE_LOG(DEBUG, "CameraHaiKangImp::openCamera", "Cam open failed\r\n");
        return OrvaneResult::OPEN_FAILED;
    }

    if (gige) {
        unsigned int size = 0;
        int packet = m_mvsDevice.getOptimalPacketSize(&size);
        if (size == 0) {
            ORVANE_LOG(WARN, "CameraHaiKangImp::openCamera", "Set Packet Size fail! nRet[%#x]\r\n",
                       static_cast<unsigned int>(packet));
        } else {
            packet = m_mvsDevice.setIntValue("GevSCPSPacketSize", static_cast<int64_t>(size));
            if (packet != MV_OK) {
                ORVANE_LOG(WARN, "CameraHaiKangImp::openCamera", "Set Packet Size fail! nRet[%#x]\r\n",
                           static_cast<unsigned int>(packet));
            }
        }
    }
    m_bDeviceOpened = true;
    {
        std::lock_guard<std::mutex> frames(m_mtxFrames);
        m_objFrameAccounting.open(MVS_FRAME_COUNTER);
    }
    return OrvaneResult::OK;
}

int64_t CameraHaiKangImp::setInitParameters() {
    int code = m_mvsDevice.setEnumValue("TriggerMode", TRIGGER_MODE_VALUE_ON);
    if (code != MV_OK) {
        ORVANE_LOG(WARN, "CameraHaiKangImp::setInitParameters", "Set Trigger mode fail! nRet[%#x]\r\n",
                   static_cast<unsigned int>(code));
    }
    code = m_mvsDevice.setEnumValue("TriggerSource", TRIGGER_SOURCE_VALUE_LINE0);
    if (code != MV_OK) {
        ORVANE_LOG(WARN, "CameraHaiKangImp::setInitParameters", "Set Trigger source fail! nRet[%#x]\r\n",
                   static_cast<unsigned int>(code));
    }
    code = m_mvsDevice.setEnumValue("PixelFormat", PIXEL_TYPE_MONO8);
    if (code != MV_OK) {
        ORVANE_LOG(WARN, "CameraHaiKangImp::setInitParameters", "error: Set PixelFormat fail [%x]\n",
                   static_cast<unsigned int>(code));
    }
    return OrvaneResult::OK;
}

int64_t CameraHaiKangImp::closeCamera() {
    int64_t result = stopGrabbing();
    if (m_bDeviceOpened) {
        result = m_mvsDevice.close();
        m_bDeviceOpened = false;
        std::lock_guard<std::mutex> frames(m_mtxFrames);
        m_objFrameAccounting.open(MVS_FRAME_COUNTER);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// CameraHaiKangImp: acquisition and trigger control

int64_t CameraHaiKangImp::startGrabbing() {
    const int code = m_mvsDevice.startGrabbing();
    if (code == MV_OK) {
        std::lock_guard<std::mutex> frames(m_mtxFrames);
        m_bGrabbing = true;
        m_objFrameAccounting.startAcquisition();
    }
    return code;
}

int64_t CameraHaiKangImp::stopGrabbing() {
    if (!m_bGrabbing) {
        return OrvaneResult::OK;
    }
    const int code = m_mvsDevice.stopGrabbing();
    if (code == MV_OK) {
        m_bGrabbing = false;
    }
    return code;
}

int64_t CameraHaiKangImp::softTriggerOnce() { return m_mvsDevice.executeCommand("TriggerSoftware"); }

double CameraHaiKangImp::getExposureTime() {
    MVCC_FLOATVALUE value;
    std::memset(&value, 0, sizeof value);
    if (m_mvsDevice.getFloatValue("ExposureTime", &value) != MV_OK) {
        return 0.0;
    }
    return static_cast<double>(value.fCurValue);
}

void CameraHaiKangImp::setTriggerMode(E_TRIGGER_MODE mode) {
    switch (mode) {
        case TRIGGER_MODE_ON:
            m_mvsDevice.setEnumValue("TriggerMode", TRIGGER_MODE_VALUE_ON);
            break;
        case TRIGGER_MODE_OFF:
            m_mvsDevice.setEnumValue("TriggerMode", TRIGGER_MODE_VALUE_OFF);
            break;
    }
}

void CameraHaiKangImp::setTriggerSource(E_TRIGGER_SOURCE source) {
    switch (source) {
        case TRIGGER_SOURCE_SOFTWARE:
            m_mvsDevice.setEnumValue("TriggerSource", TRIGGER_SOURCE_VALUE_SOFTWARE);
            break;
        case TRIGGER_SOURCE_LINE0:
            m_mvsDevice.setEnumValue("TriggerSource", TRIGGER_SOURCE_VALUE_LINE0);
            break;
        case TRIGGER_SOURCE_LINE2:
            m_mvsDevice.setEnumValue("TriggerSource", TRIGGER_SOURCE_VALUE_LINE2);
            break;
        case TRIGGER_SOURCE_LINE3:
            m_mvsDevice.setEnumValue("TriggerSource", TRIGGER_SOURCE_VALUE_LINE3);
            break;
    }
}

// ---------------------------------------------------------------------------------------------------
// CameraHaiKangImp: frame capture

bool CameraHaiKangImp::lendFrame(const MV_FRAME_OUT& frame, cv::Mat& image, uint32_t delivery) {
    if ((delivery & OrvaneDelivery::LENT) == 0 || frame.pBufAddr == nullptr) {
        return false;
    }
    const MV_FRAME_OUT_INFO_EX& frameInfo = frame.stFrameInfo;
    const E_SampleDepth depth =
        (delivery & OrvaneDelivery::NATIVE_DEPTH) != 0 ? E_SampleDepth::NATIVE : E_SampleDepth::EIGHT_BIT;
    const int type =
        LentMatType(static_cast<uint32_t>(frameInfo.enPixelType), depth, E_ColourOrder::BLUE_FIRST);
    const size_t step = static_cast<size_t>(frameInfo.nWidth) * (type < 0 ? 0 : CV_ELEM_SIZE(type));
    // A frame shorter than its size says is the conversion's to refuse.
    if (type < 0 || step == 0 || frameInfo.nHeight == 0 || frameInfo.nFrameLen < step * frameInfo.nHeight ||
        !m_pLendingLimit->take()) {
        return false;
    }
    try {
        image = LendMat(frameInfo.nHeight, frameInfo.nWidth, type, frame.pBufAddr, step,
                        m_mvsDevice.lend(frame), m_pLendingLimit);
    } catch (...) {
        m_pLendingLimit->giveBack();
        throw;
    }
    return true;
}

bool CameraHaiKangImp::lendFrame(const MV_FRAME_OUT& frame, HalconCpp::HObject& image, uint32_t delivery) {
    // HALCON takes one-byte planes over external memory; every other format is converted into its planes.
    cv::Mat lent;
    if (frame.stFrameInfo.enPixelType != PixelType_Gvsp_Mono8 || !lendFrame(frame, lent, delivery)) {
        return false;
    }
    LendHObject(image, "byte", lent);
    return true;
}

template <typename Image, typename Convert>
int64_t CameraHaiKangImp::captureInto(Image& image, Convert convert, unsigned int timeoutMs,
                                      OrvaneFrameInfo* info, uint32_t delivery) {
    // The turn and the wait's slices keep other threads free to trigger, set, stop or close the camera.
    WaitGate::Turn turn(m_objWaitGate, timeoutMs);
    if (!turn.held()) {
        return turn.missed() == E_WaitEnd::CANCELLED ? OrvaneResult::CANCELLED
               : info != nullptr                     ? OrvaneResult::TIMEOUT
                                                     : CODE_NO_DATA;
    }
    MV_FRAME_OUT frame;
    std::memset(&frame, 0, sizeof frame);
    int code = MV_OK;
    const E_WaitEnd end = turn.wait(timeoutMs, [&](uint32_t sliceMs, bool) {
        code = m_mvsDevice.getImageBuffer(&frame, sliceMs);
        return code != CODE_NO_DATA;
    });
    if (end == E_WaitEnd::CANCELLED) {
        return OrvaneResult::CANCELLED;
    }
    if (code != MV_OK) {
        return info != nullptr && code == CODE_NO_DATA ? OrvaneResult::TIMEOUT : code;
    }
    const uint64_t hostTimestampNs = FrameAccounting::hostClockNs();
    // The buffer goes back to the SDK on every way out, a throwing conversion included; one the SDK refuses
    // to take back is the SDK's to keep.
    struct HandBack {
        MvsDevice& m_device;
        MV_FRAME_OUT& m_frame;
        bool m_bLentOn;  // the host's matrix hands it back instead
        ~HandBack() {
            if (!m_bLentOn) {
                m_device.freeImageBuffer(&m_frame);
            }
        }
    } handBack{m_mvsDevice, frame, false};

    const MV_FRAME_OUT_INFO_EX& frameInfo = frame.stFrameInfo;
    std::unique_lock<std::mutex> frames(m_mtxFrames);
    const uint64_t frameId = m_objFrameAccounting.take(frameInfo.nFrameNum);
    // A frame taken and not delivered is lost to the host as much as one the camera dropped.
    if (IsIncompleteFrame(frame)) {
        m_objFrameAccounting.lose();
        return CODE_NO_DATA;
    }
    const E_SampleDepth depth = SampleDepthOf(delivery);
    frames.unlock();
    handBack.m_bLentOn = lendFrame(frame, image, delivery);
    const E_FrameConversion converted =
        handBack.m_bLentOn ? E_FrameConversion::OK : convert(frame, image, depth);
    frames.lock();
    if (converted != E_FrameConversion::OK) {
        m_objFrameAccounting.lose();
        return converted == E_FrameConversion::INCOMPLETE ? CODE_NO_DATA : CODE_NOT_SUPPORTED;
    }
    if (info != nullptr) {
        info->m_nFrameId = frameId;
        info->m_nDeviceTimestamp = (static_cast<uint64_t>(frameInfo.nDevTimeStampHigh) << TIMESTAMP_SHIFT) |
                                   frameInfo.nDevTimeStampLow;
        info->m_nHostTimestampNs = hostTimestampNs;
        info->m_nLostFrames = m_objFrameAccounting.lost();
        info->m_nWidth = frameInfo.nWidth;
        info->m_nHeight = frameInfo.nHeight;
        info->m_nPixelFormat = static_cast<uint32_t>(frameInfo.enPixelType);
        if constexpr (std::is_same_v<Image, cv::Mat>) {
            DescribeDelivered(image, E_ColourOrder::BLUE_FIRST, DescribedFrame(frame), depth, *info);
        } else {
            DescribeDelivered(image, DescribedFrame(frame), depth, *info);
        }
        info->m_bLent = handBack.m_bLentOn;
    }
    return OrvaneResult::OK;
}

auto CameraHaiKangImp::halconConversion() {
    return [this](const MV_FRAME_OUT& frame, HalconCpp::HObject& image, E_SampleDepth depth) {
        return Convert2HObject(frame, image, m_halconScratch, depth);
    };
}

int64_t CameraHaiKangImp::getOneImage(HalconCpp::HObject& image) {
    return captureInto(image, halconConversion(), FRAME_WAIT_MS, nullptr, 0);
}
int64_t CameraHaiKangImp::getOneImage(cv::Mat& image) {
    return captureInto(image, Convert2Mat, FRAME_WAIT_MS, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------------
// CameraHaiKangImp: camera control, frames

int64_t CameraHaiKangImp::getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                   uint32_t delivery) {
    OrvaneFrameInfo taken;
    const int64_t result =
        captureInto(image, Convert2Mat, static_cast<unsigned int>(timeoutMs), &taken, delivery);
    if (result == OrvaneResult::OK) {
        info = taken;
    }
    return result;
}

int64_t CameraHaiKangImp::getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                   uint32_t delivery) {
    OrvaneFrameInfo taken;
    const int64_t result =
        captureInto(image, halconConversion(), static_cast<unsigned int>(timeoutMs), &taken, delivery);
    if (result == OrvaneResult::OK) {
        info = taken;
    }
    return result;
}

int64_t CameraHaiKangImp::discardFrames(uint64_t& newestFrameId) {
    // Waits that other threads have begun first take what they came for.
    WaitGate::Turn turn(m_objWaitGate, TURN_UNBOUNDED_MS);
    if (!turn.held()) {
        return OrvaneResult::CANCELLED;
    }
    std::lock_guard<std::mutex> frames(m_mtxFrames);
    for (size_t i = 0; i < DISCARD_LIMIT; ++i) {
        MV_FRAME_OUT frame;
        std::memset(&frame, 0, sizeof frame);
        const int code = m_mvsDevice.getImageBuffer(&frame, NO_WAIT_MS);
        if (code == CODE_NO_DATA) {
            break;
        }
        if (code != MV_OK) {
            return code;
        }
        m_objFrameAccounting.take(frame.stFrameInfo.nFrameNum);
        m_mvsDevice.freeImageBuffer(&frame);
    }
    newestFrameId = m_objFrameAccounting.newest();
    return OrvaneResult::OK;
}

bool CameraHaiKangImp::triggeredBySoftware() {
    MVCC_ENUMVALUE mode;
    MVCC_ENUMVALUE source;
    std::memset(&mode, 0, sizeof mode);
    std::memset(&source, 0, sizeof source);
    return m_mvsDevice.getEnumValue("TriggerMode", &mode) == MV_OK &&
           mode.nCurValue == TRIGGER_MODE_VALUE_ON &&
           m_mvsDevice.getEnumValue("TriggerSource", &source) == MV_OK &&
           source.nCurValue == TRIGGER_SOURCE_VALUE_SOFTWARE;
}

uint64_t CameraHaiKangImp::latchDeviceClock() {
    for (const ClockLatch& latch : CLOCK_LATCHES) {
        if (m_mvsDevice.executeCommand(latch.m_pCommand) != MV_OK) {
            continue;
        }
        MVCC_INTVALUE_EX clock;
        std::memset(&clock, 0, sizeof clock);
        if (m_mvsDevice.getIntValue(latch.m_pValue, &clock) != MV_OK || clock.nCurValue < 0) {
            return 0;
        }
        return static_cast<uint64_t>(clock.nCurValue);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// CameraHaiKangImp: camera control, features

int64_t CameraHaiKangImp::featureFailure(const std::string& name, MV_XML_InterfaceType kind, bool writing,
                                         int code) {
    if (!IsNodeFailure(code)) {
        return code;
    }
    MV_XML_InterfaceType type = IFT_IValue;
    const int typed = m_mvsDevice.getNodeInterfaceType(name.c_str(), &type);
    if (typed != MV_OK) {
        return IsNodeFailure(typed) ? OrvaneResult::FEATURE_UNKNOWN : code;
    }
    if (type != kind) {
        return OrvaneResult::FEATURE_KIND_MISMATCH;
    }
    if (!writing) {
        return code;
    }
    MV_XML_AccessMode access = AM_Undefined;
    const bool locked = m_mvsDevice.getNodeAccessMode(name.c_str(), &access) == MV_OK && !IsWritable(access);
    const unsigned int failure = static_cast<unsigned int>(code);
    if (locked || failure == MV_E_GC_ACCESS) {
        return OrvaneResult::FEATURE_NOT_WRITABLE;
    }
    if (failure == MV_E_PARAMETER || failure == MV_E_GC_RANGE || failure == MV_E_GC_ARGUMENT) {
        return OrvaneResult::FEATURE_OUT_OF_RANGE;
    }
    return code;
}

int64_t CameraHaiKangImp::getIntFeature(const std::string& name, int64_t& value) {
    if (HasNul(name)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    MVCC_INTVALUE_EX read;
    std::memset(&read, 0, sizeof read);
    const int code = m_mvsDevice.getIntValue(name.c_str(), &read);
    if (code != MV_OK) {
        return featureFailure(name, IFT_IInteger, FEATURE_READ, code);
    }
    value = read.nCurValue;
    return OrvaneResult::OK;
}

int64_t CameraHaiKangImp::setIntFeature(const std::string& name, int64_t value) {
    if (HasNul(name)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    const int code = m_mvsDevice.setIntValue(name.c_str(), value);
    return code == MV_OK ? OrvaneResult::OK : featureFailure(name, IFT_IInteger, FEATURE_WRITE, code);
}

int64_t CameraHaiKangImp::getFloatFeature(const std::string& name, double& value) {
    if (HasNul(name)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    MVCC_FLOATVALUE read;
    std::memset(&read, 0, sizeof read);
    const int code = m_mvsDevice.getFloatValue(name.c_str(), &read);
    if (code != MV_OK) {
        return featureFailure(name, IFT_IFloat, FEATURE_READ, code);
    }
    value = static_cast<double>(read.fCurValue);
    return OrvaneResult::OK;
}

int64_t CameraHaiKangImp::setFloatFeature(const std::string& name, double value) {
    if (HasNul(name)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    // The SDK takes a float: a value no float holds is refused as the camera would refuse it, without
    // converting it (which would be undefined).
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
        return featureFailure(name, IFT_IFloat, FEATURE_WRITE, static_cast<int>(MV_E_PARAMETER));
    }
    const int code = m_mvsDevice.setFloatValue(name.c_str(), static_cast<float>(value));
    return code == MV_OK ? OrvaneResult::OK : featureFailure(name, IFT_IFloat, FEATURE_WRITE, code);
}

int64_t CameraHaiKangImp::getEnumFeature(const std::string& name, std::string& entry) {
    if (HasNul(name)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    MVCC_ENUMVALUE read;
    std::memset(&read, 0, sizeof read);
    const int code = m_mvsDevice.getEnumValue(name.c_str(), &read);
    if (code != MV_OK) {
        return featureFailure(name, IFT_IEnumeration, FEATURE_READ, code);
    }
    MVCC_ENUMENTRY current;
    std::memset(&current, 0, sizeof current);
    current.nValue = read.nCurValue;
    const int named = m_mvsDevice.getEnumEntrySymbolic(name.c_str(), &current);
    if (named != MV_OK) {
        return named;
    }
    entry = SymbolOf(current);
    return OrvaneResult::OK;
}

int64_t CameraHaiKangImp::setEnumFeature(const std::string& name, const std::string& entry) {
    if (HasNul(name)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    if (HasNul(entry)) {
        return featureFailure(name, IFT_IEnumeration, FEATURE_WRITE, static_cast<int>(MV_E_PARAMETER));
    }
    const int code = m_mvsDevice.setEnumValueByString(name.c_str(), entry.c_str());
    return code == MV_OK ? OrvaneResult::OK : featureFailure(name, IFT_IEnumeration, FEATURE_WRITE, code);
}

int64_t CameraHaiKangImp::getBoolFeature(const std::string& name, bool& value) {
    if (HasNul(name)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    bool read = false;
    const int code = m_mvsDevice.getBoolValue(name.c_str(), &read);
    if (code != MV_OK) {
        return featureFailure(name, IFT_IBoolean, FEATURE_READ, code);
    }
    value = read;
    return OrvaneResult::OK;
}

int64_t CameraHaiKangImp::setBoolFeature(const std::string& name, bool value) {
    if (HasNul(name)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    const int code = m_mvsDevice.setBoolValue(name.c_str(), value);
    return code == MV_OK ? OrvaneResult::OK : featureFailure(name, IFT_IBoolean, FEATURE_WRITE, code);
}

int64_t CameraHaiKangImp::executeCommand(const std::string& name) {
    if (HasNul(name)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    const int code = m_mvsDevice.executeCommand(name.c_str());
    return code == MV_OK ? OrvaneResult::OK : featureFailure(name, IFT_ICommand, FEATURE_WRITE, code);
}

bool CameraHaiKangImp::describeFeature(const char* name, OrvaneFeatureInfo& feature, int& code) {
    MV_XML_InterfaceType type = IFT_IValue;
    code = m_mvsDevice.getNodeInterfaceType(name, &type);
    if (code != MV_OK) {
        return false;
    }
    switch (type) {
        case IFT_IInteger:
            feature.m_eKind = E_OrvaneFeatureKind::INTEGER;
            break;
        case IFT_IFloat:
            feature.m_eKind = E_OrvaneFeatureKind::FLOAT;
            break;
        case IFT_IEnumeration:
            feature.m_eKind = E_OrvaneFeatureKind::ENUMERATION;
            break;
        case IFT_IBoolean:
            feature.m_eKind = E_OrvaneFeatureKind::BOOLEAN;
            break;
        case IFT_ICommand:
            feature.m_eKind = E_OrvaneFeatureKind::COMMAND;
            break;
        default:
            return false;
    }
    feature.m_strName = name;
    // From here on a node that fails a query is still listed, without what that query would have told.
    MV_XML_AccessMode access = AM_NA;
    code = m_mvsDevice.getNodeAccessMode(name, &access);
    if (code != MV_OK) {
        return IsNodeFailure(code);
    }
    feature.m_bReadable = IsReadable(access);
    feature.m_bWritable = IsWritable(access);
    if (!feature.m_bReadable) {
        return true;
    }
    if (feature.m_eKind == E_OrvaneFeatureKind::INTEGER) {
        MVCC_INTVALUE_EX range;
        std::memset(&range, 0, sizeof range);
        code = m_mvsDevice.getIntValue(name, &range);
        feature.m_dMinimum = static_cast<double>(range.nMin);
        feature.m_dMaximum = static_cast<double>(range.nMax);
        feature.m_dIncrement = static_cast<double>(range.nInc);
    } else if (feature.m_eKind == E_OrvaneFeatureKind::FLOAT) {
        MVCC_FLOATVALUE range;
        std::memset(&range, 0, sizeof range);
        code = m_mvsDevice.getFloatValue(name, &range);
        feature.m_dMinimum = static_cast<double>(range.fMin);
        feature.m_dMaximum = static_cast<double>(range.fMax);
    } else if (feature.m_eKind == E_OrvaneFeatureKind::ENUMERATION) {
        MVCC_ENUMVALUE entries;
        std::memset(&entries, 0, sizeof entries);
        code = m_mvsDevice.getEnumValue(name, &entries);
        for (unsigned int i = 0; code == MV_OK && i < entries.nSupportedNum && i < MV_MAX_XML_SYMBOLIC_NUM;
             ++i) {
            MVCC_ENUMENTRY entry;
            std::memset(&entry, 0, sizeof entry);
            entry.nValue = entries.nSupportValue[i];
            code = m_mvsDevice.getEnumEntrySymbolic(name, &entry);
            if (code == MV_OK) {
                feature.m_vecEntries.push_back(SymbolOf(entry));
            }
        }
    }
    return code == MV_OK || IsNodeFailure(code);
}

int64_t CameraHaiKangImp::listFeatures(std::vector<OrvaneFeatureInfo>& features) {
    std::vector<OrvaneFeatureInfo> listed;
    for (const char* name : LISTED_FEATURES) {
        OrvaneFeatureInfo feature;
        int code = MV_OK;
        if (describeFeature(name, feature, code)) {
            listed.push_back(std::move(feature));
        } else if (!IsNodeFailure(code) && code != MV_OK) {
            // The camera itself failed (unplugged, closed): no list rather than a short one.
            return code;
        }
    }
    features = std::move(listed);
    return OrvaneResult::OK;
}

// ---------------------------------------------------------------------------------------------------
// Conversions

E_FrameConversion Convert2Mat(const MV_FRAME_OUT& frame, cv::Mat& image, E_SampleDepth depth) {
    // One pass from the lent buffer into the caller's own buffer or a recycled one, on this thread; the
    // caller's matrix takes the frame only once it is written, colours blue first.
    const E_FrameConversion converted =
        ConvertFrame(DescribedFrame(frame), image, E_ColourOrder::BLUE_FIRST, depth);
    if (converted == E_FrameConversion::UNSUPPORTED_FORMAT) {
        ORVANE_LOG(WARN, "Convert2Mat", "unsupported pixel format\n");
    }
    return converted;
}

E_FrameConversion Convert2HObject(const MV_FRAME_OUT& frame, HalconCpp::HObject& image,
                                  std::vector<uint8_t>& scratch, E_SampleDepth depth) {
    const E_FrameConversion converted = ConvertFrame(DescribedFrame(frame), image, scratch, depth);
    if (converted == E_FrameConversion::UNSUPPORTED_FORMAT) {
        ORVANE_LOG(WARN, "Convert2HObject", "unsupported pixel format\n");
    }
    return converted;
}

int SwapRedBlue(unsigned char* buffer, uint32_t width, uint32_t height) {
    if (buffer == nullptr) {
        return CODE_NULL_ARGUMENT;
    }
    const size_t pixels = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < pixels * 3; i += 3) {
        const unsigned char red = buffer[i];
        buffer[i] = buffer[i + 2];
        buffer[i + 2] = red;
    }
    return MV_OK;
}
