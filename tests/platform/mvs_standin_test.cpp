// SPDX-License-Identifier: Apache-2.0
// Tests of the MVS SDK stand-in through its own header and the bench's control header: enumeration, handle
// checks, exclusive open, feature values, the packet size, frame buffers lent and handed back, the journal
// and injected faults, and a camera vanishing while a fetch waits.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MvCameraControl.h"
#include "bench_fixture.h"
#include "emu_bench.h"

namespace {

constexpr const char* kGigeSerial = "MVS-EMU-GIGE-001";
constexpr const char* kUsbSerial = "MVS-EMU-USB-0002";
constexpr unsigned int kAllLayers = MV_GIGE_DEVICE | MV_USB_DEVICE;
constexpr unsigned int kFetchMs = 1000;      // what the adapter asks for
constexpr unsigned int kLongFetchMs = 5000;  // long enough that only a wake-up ends it

constexpr unsigned int kTriggerOff = 0;
// What of the GigE serial fits its field of the record.
const std::string kGigeSerialField =
    std::string(kGigeSerial).substr(0, sizeof(MV_GIGE_DEVICE_INFO::chSerialNumber));

// Results are compared as the SDK's unsigned codes.
unsigned int Ret(int result) { return static_cast<unsigned int>(result); }

std::string SerialOf(const MV_CC_DEVICE_INFO& info) {
    const bool bGigE = info.nTLayerType == MV_GIGE_DEVICE;
    const auto* pText = reinterpret_cast<const char*>(bGigE ? info.SpecialInfo.stGigEInfo.chSerialNumber
                                                            : info.SpecialInfo.stUsb3VInfo.chSerialNumber);
    const size_t nSize = bGigE ? sizeof(info.SpecialInfo.stGigEInfo.chSerialNumber)
                               : sizeof(info.SpecialInfo.stUsb3VInfo.chSerialNumber);
    return std::string(pText, strnlen(pText, nSize));
}

// A handle of the stand-in, destroyed at the end of the scope.
class Camera {
  public:
    explicit Camera(const MV_CC_DEVICE_INFO* info) { m_nCreated = MV_CC_CreateHandle(&m_pHandle, info); }
    ~Camera() {
        if (m_nCreated == MV_OK) MV_CC_DestroyHandle(m_pHandle);
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    void* handle() const { return m_pHandle; }
    unsigned int created() const { return Ret(m_nCreated); }
    unsigned int open() { return Ret(MV_CC_OpenDevice(m_pHandle, MV_ACCESS_Exclusive, 0)); }
    unsigned int setEnum(const char* key, unsigned int value) {
        return Ret(MV_CC_SetEnumValue(m_pHandle, key, value));
    }
    unsigned int command(const char* key) { return Ret(MV_CC_SetCommandValue(m_pHandle, key)); }
    unsigned int fetch(MV_FRAME_OUT* frame, unsigned int timeoutMs = kFetchMs) {
        if (frame != nullptr) std::memset(frame, 0, sizeof(*frame));
        return Ret(MV_CC_GetImageBuffer(m_pHandle, frame, timeoutMs));
    }
    unsigned int release(MV_FRAME_OUT* frame) { return Ret(MV_CC_FreeImageBuffer(m_pHandle, frame)); }

  private:
    void* m_pHandle = nullptr;
    int m_nCreated = -1;
};

class MvsTest : public BenchTest {
  protected:
    void SetUp() override {
        BenchTest::SetUp();
        enumerate();
        OrvaneEmu::ClearJournal();
    }

    void enumerate(unsigned int layers = kAllLayers) {
        std::memset(&m_stList, 0, sizeof(m_stList));
        ASSERT_EQ(Ret(MV_CC_EnumDevices(layers, &m_stList)), MV_OK);
    }
    // The listed record with this serial, or null.
    const MV_CC_DEVICE_INFO* record(const std::string& serial) const {
        for (unsigned int i = 0; i < m_stList.nDeviceNum; ++i) {
            const std::string strListed = SerialOf(*m_stList.pDeviceInfo[i]);
            if (serial.compare(0, strListed.size(), strListed) == 0) return m_stList.pDeviceInfo[i];
        }
        return nullptr;
    }
    // An open camera that makes one frame per software trigger.
    static void GrabOnSoftwareTrigger(Camera& camera) {
        ASSERT_EQ(camera.open(), MV_OK);
        ASSERT_EQ(camera.setEnum("TriggerSource", MV_TRIGGER_SOURCE_SOFTWARE), MV_OK);
        ASSERT_EQ(Ret(MV_CC_StartGrabbing(camera.handle())), MV_OK);
    }

    MV_CC_DEVICE_INFO_LIST m_stList;
};

// ---- Enumeration and handles ----

TEST_F(MvsTest, EnumeratesTheBenchsCamerasOfTheAskedTransports) {
    ASSERT_EQ(m_stList.nDeviceNum, 2u);
    EXPECT_EQ(m_stList.pDeviceInfo[0]->nTLayerType, MV_GIGE_DEVICE);
    EXPECT_EQ(SerialOf(*m_stList.pDeviceInfo[0]), kGigeSerialField);
    EXPECT_EQ(m_stList.pDeviceInfo[1]->nTLayerType, MV_USB_DEVICE);
    EXPECT_EQ(SerialOf(*m_stList.pDeviceInfo[1]), kUsbSerial);
    EXPECT_EQ(m_stList.pDeviceInfo[2], nullptr);

    struct Case {
        unsigned int nLayers;
        std::vector<std::string> vecSerials;
    };
    const Case cases[] = {
        {MV_GIGE_DEVICE, {kGigeSerialField}},
        {MV_USB_DEVICE, {kUsbSerial}},
        {0, {}},
        {kAllLayers | 0x8, {kGigeSerialField, kUsbSerial}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nLayers);
        enumerate(c.nLayers);
        std::vector<std::string> serials;
        for (unsigned int i = 0; i < m_stList.nDeviceNum; ++i)
            serials.push_back(SerialOf(*m_stList.pDeviceInfo[i]));
        EXPECT_EQ(serials, c.vecSerials);
    }

    ASSERT_TRUE(OrvaneEmu::Unplug(kGigeSerial));
    enumerate();
    ASSERT_EQ(m_stList.nDeviceNum, 1u);
    EXPECT_EQ(SerialOf(*m_stList.pDeviceInfo[0]), kUsbSerial);
    EXPECT_EQ(Ret(MV_CC_EnumDevices(kAllLayers, nullptr)), MV_E_PARAMETER);
}

TEST_F(MvsTest, EveryHandleCallRefusesANullUnknownOrDestroyedHandle) {
    MV_FRAME_OUT frame{};
    MVCC_FLOATVALUE value{};
    MVCC_INTVALUE_EX intValue{};
    MVCC_ENUMVALUE enumValue{};
    MVCC_ENUMENTRY entry{};
    bool flag = false;
    MV_XML_InterfaceType type = IFT_IValue;
    MV_XML_AccessMode access = AM_NA;
    const std::vector<std::pair<const char*, std::function<int(void*)>>> calls = {
        {"open", [](void* h) { return MV_CC_OpenDevice(h, MV_ACCESS_Exclusive, 0); }},
        {"close", [](void* h) { return MV_CC_CloseDevice(h); }},
        {"destroy", [](void* h) { return MV_CC_DestroyHandle(h); }},
        {"packet size", [](void* h) { return MV_CC_GetOptimalPacketSize(h); }},
        {"int", [](void* h) { return MV_CC_SetIntValueEx(h, "GevSCPSPacketSize", 1500); }},
        {"enum", [](void* h) { return MV_CC_SetEnumValue(h, "TriggerMode", 0); }},
        {"command", [](void* h) { return MV_CC_SetCommandValue(h, "TriggerSoftware"); }},
        {"float", [&](void* h) { return MV_CC_GetFloatValue(h, "ExposureTime", &value); }},
        {"float set", [](void* h) { return MV_CC_SetFloatValue(h, "ExposureTime", 1.0f); }},
        {"int get", [&](void* h) { return MV_CC_GetIntValueEx(h, "Width", &intValue); }},
        {"enum get", [&](void* h) { return MV_CC_GetEnumValue(h, "TriggerMode", &enumValue); }},
        {"enum by string", [](void* h) { return MV_CC_SetEnumValueByString(h, "TriggerMode", "On"); }},
        {"enum symbol", [&](void* h) { return MV_CC_GetEnumEntrySymbolic(h, "TriggerMode", &entry); }},
        {"bool get", [&](void* h) { return MV_CC_GetBoolValue(h, "AcquisitionFrameRateEnable", &flag); }},
        {"bool set", [](void* h) { return MV_CC_SetBoolValue(h, "AcquisitionFrameRateEnable", true); }},
        {"node type", [&](void* h) { return MV_XML_GetNodeInterfaceType(h, "Width", &type); }},
        {"node access", [&](void* h) { return MV_XML_GetNodeAccessMode(h, "Width", &access); }},
        {"start", [](void* h) { return MV_CC_StartGrabbing(h); }},
        {"stop", [](void* h) { return MV_CC_StopGrabbing(h); }},
        {"get", [&](void* h) { return MV_CC_GetImageBuffer(h, &frame, kFetchMs); }},
        {"free", [&](void* h) { return MV_CC_FreeImageBuffer(h, &frame); }},
    };
    void* pDestroyed = nullptr;
    ASSERT_EQ(Ret(MV_CC_CreateHandle(&pDestroyed, record(kGigeSerial))), MV_OK);
    ASSERT_EQ(Ret(MV_CC_DestroyHandle(pDestroyed)), MV_OK);
    int nNotAHandle = 0;
    for (void* pHandle : {static_cast<void*>(nullptr), static_cast<void*>(&nNotAHandle), pDestroyed}) {
        for (const auto& call : calls) {
            SCOPED_TRACE(call.first);
            EXPECT_EQ(Ret(call.second(pHandle)), MV_E_HANDLE);
        }
    }
    void* pHandle = nullptr;
    EXPECT_EQ(Ret(MV_CC_CreateHandle(nullptr, record(kGigeSerial))), MV_E_PARAMETER);
    EXPECT_EQ(Ret(MV_CC_CreateHandle(&pHandle, nullptr)), MV_E_PARAMETER);
}

TEST_F(MvsTest, ACameraOpensThroughOneHandleAtATime) {
    Camera first(record(kGigeSerial));
    Camera second(record(kGigeSerial));
    ASSERT_EQ(first.created(), MV_OK);
    EXPECT_EQ(Ret(MV_CC_OpenDevice(first.handle(), 3, 0)), MV_E_SUPPORT);  // only exclusive access
    ASSERT_EQ(first.open(), MV_OK);
    EXPECT_EQ(first.open(), MV_E_CALLORDER);
    EXPECT_EQ(second.open(), MV_E_ACCESS_DENIED);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 1u);

    ASSERT_EQ(Ret(MV_CC_CloseDevice(first.handle())), MV_OK);
    EXPECT_EQ(Ret(MV_CC_CloseDevice(first.handle())), MV_E_CALLORDER);
    EXPECT_EQ(second.open(), MV_OK);
    ASSERT_EQ(Ret(MV_CC_DestroyHandle(second.handle())), MV_OK);  // closes it too
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    EXPECT_EQ(first.open(), MV_OK);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(first.handle())), MV_OK);

    Camera usb(record(kUsbSerial));
    ASSERT_TRUE(OrvaneEmu::Unplug(kUsbSerial));
    EXPECT_EQ(usb.open(), MV_E_ACCESS_DENIED);
}

TEST_F(MvsTest, AHandleKeepsWhatItNeedsFromTheRecord) {
    MV_CC_DEVICE_INFO copy = *record(kGigeSerial);  // the serial in it is cut to 16 bytes
    Camera camera(&copy);
    std::memset(&copy, 0, sizeof(copy));
    enumerate();  // replaces the stand-in's records
    ASSERT_EQ(camera.open(), MV_OK);
    EXPECT_EQ(OrvaneEmu::JournalLines().back(), std::string("MV_CC_OpenDevice ") + kGigeSerial);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

TEST_F(MvsTest, AHandleOpensTheCameraOfItsRecordAlsoAmongCamerasOfOneSerial) {
    OrvaneEmu::ResetBench();
    OrvaneEmu::SetTimeScale(TIME_SCALE);
    for (uint32_t nWidth : {8u, 6u}) {
        OrvaneEmu::DeviceConfig twin;
        twin.m_strSerial = "TWIN";
        twin.m_nWidth = nWidth;
        twin.m_nHeight = 2;
        twin.m_dFrameRate = 0.0;
        OrvaneEmu::AddDevice(twin);
    }
    enumerate();
    ASSERT_EQ(m_stList.nDeviceNum, 2u);
    for (unsigned int i : {1u, 0u}) {  // the second first: no falling back on the first of the serial
        SCOPED_TRACE(i);
        Camera camera(m_stList.pDeviceInfo[i]);
        GrabOnSoftwareTrigger(camera);
        ASSERT_EQ(camera.command("TriggerSoftware"), MV_OK);
        MV_FRAME_OUT frame;
        ASSERT_EQ(camera.fetch(&frame), MV_OK);
        EXPECT_EQ(frame.stFrameInfo.nWidth, i == 0 ? 8u : 6u);
        EXPECT_EQ(camera.release(&frame), MV_OK);
    }
}

// ---- Features ----

TEST_F(MvsTest, EnumerationFeaturesTakeOnlyTheirValues) {
    struct Case {
        const char* pSerial;
        const char* pKey;
        unsigned int nValue;
        unsigned int nExpected;
        const char* pValueAfter;
    };
    const Case cases[] = {
        {kGigeSerial, "TriggerMode", 0, MV_OK, "Off"},
        {kGigeSerial, "TriggerMode", 1, MV_OK, "On"},
        {kGigeSerial, "TriggerMode", 2, MV_E_PARAMETER, "On"},
        {kGigeSerial, "TriggerSource", 2, MV_OK, "Line2"},
        {kGigeSerial, "TriggerSource", 7, MV_OK, "Software"},
        {kGigeSerial, "TriggerSource", 4, MV_E_PARAMETER, "Line0"},
        {kGigeSerial, "PixelFormat", PixelType_Gvsp_Mono8, MV_OK, "Mono8"},
        {kGigeSerial, "PixelFormat", PixelType_Gvsp_RGB8_Packed, MV_E_PARAMETER, "Mono8"},
        {kUsbSerial, "PixelFormat", PixelType_Gvsp_Mono8, MV_E_PARAMETER, "RGB8"},
        {kUsbSerial, "PixelFormat", PixelType_Gvsp_RGB8_Packed, MV_OK, "RGB8"},
        {kUsbSerial, "Gain", 1, MV_E_GC_DYNAMICCAST, "0"},
        {kUsbSerial, "ExposureTime", 1, MV_E_GC_DYNAMICCAST, "5000"},
        {kUsbSerial, "Gamma", 1, MV_E_SUPPORT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pSerial) + " " + c.pKey + "=" + std::to_string(c.nValue));
        OrvaneEmu::UseDefaultBench();
        enumerate();
        Camera camera(record(c.pSerial));
        EXPECT_EQ(camera.setEnum(c.pKey, c.nValue), MV_E_CALLORDER);  // not open yet
        ASSERT_EQ(camera.open(), MV_OK);
        EXPECT_EQ(camera.setEnum(c.pKey, c.nValue), c.nExpected);
        EXPECT_EQ(OrvaneEmu::FeatureValue(c.pSerial, c.pKey), c.pValueAfter);
    }
}

TEST_F(MvsTest, PacketSizeIsAskedOfGigECamerasOnly) {
    Camera gige(record(kGigeSerial));
    EXPECT_EQ(Ret(MV_CC_GetOptimalPacketSize(gige.handle())), MV_E_CALLORDER);
    ASSERT_EQ(gige.open(), MV_OK);
    EXPECT_EQ(MV_CC_GetOptimalPacketSize(gige.handle()), 8164);
    EXPECT_EQ(Ret(MV_CC_SetIntValueEx(gige.handle(), "GevSCPSPacketSize", 8164)), MV_OK);
    EXPECT_EQ(OrvaneEmu::FeatureValue(kGigeSerial, "GevSCPSPacketSize"), "8164");
    EXPECT_EQ(Ret(MV_CC_SetIntValueEx(gige.handle(), "GevSCPSPacketSize", 100)), MV_E_PARAMETER);

    Camera usb(record(kUsbSerial));
    ASSERT_EQ(usb.open(), MV_OK);
    EXPECT_EQ(Ret(MV_CC_GetOptimalPacketSize(usb.handle())), MV_E_SUPPORT);
    EXPECT_EQ(Ret(MV_CC_SetIntValueEx(usb.handle(), "GevSCPSPacketSize", 1500)), MV_E_SUPPORT);

    // A query that fails answers what the camera answered.
    for (const int nAnswer : {0, static_cast<int>(MV_E_PARAMETER)}) {
        SCOPED_TRACE(nAnswer);
        OrvaneEmu::DeviceConfig config;
        config.m_strSerial = "ODD-PATH";
        config.m_nOptimalPacketSize = nAnswer;
        OrvaneEmu::RemoveDevice(config.m_strSerial);
        OrvaneEmu::AddDevice(config);
        enumerate();
        Camera odd(record("ODD-PATH"));
        ASSERT_EQ(odd.open(), MV_OK);
        EXPECT_EQ(MV_CC_GetOptimalPacketSize(odd.handle()), nAnswer);
    }
}

TEST_F(MvsTest, ExposureTimeReadsAsAFloat) {
    Camera camera(record(kGigeSerial));
    ASSERT_EQ(camera.open(), MV_OK);
    MVCC_FLOATVALUE value{};
    ASSERT_EQ(Ret(MV_CC_GetFloatValue(camera.handle(), "ExposureTime", &value)), MV_OK);
    EXPECT_FLOAT_EQ(value.fCurValue, 5000.0f);
    EXPECT_EQ(Ret(MV_CC_GetFloatValue(camera.handle(), "Gamma", &value)), MV_E_SUPPORT);
    EXPECT_EQ(Ret(MV_CC_GetFloatValue(camera.handle(), "Width", &value)), MV_E_GC_DYNAMICCAST);
    EXPECT_EQ(Ret(MV_CC_GetFloatValue(camera.handle(), "ExposureTime", nullptr)), MV_E_PARAMETER);
    EXPECT_EQ(Ret(MV_CC_GetFloatValue(camera.handle(), nullptr, &value)), MV_E_PARAMETER);
}

// ---- Feature calls and the node map ----

// One feature call of the stand-in on an open handle, answering its code.
struct FeatureCall {
    const char* pName;
    std::function<int(void*)> call;
    unsigned int nExpected;
};

TEST_F(MvsTest, FeatureCallsAnswerWhatTheNodeMapSaysOfTheNode) {
    MVCC_INTVALUE_EX intValue{};
    MVCC_FLOATVALUE floatValue{};
    MVCC_ENUMVALUE enumValue{};
    MVCC_ENUMENTRY entry{};
    bool bValue = false;
    const FeatureCall calls[] = {
        {"int", [&](void* h) { return MV_CC_GetIntValueEx(h, "Width", &intValue); }, MV_OK},
        {"int of a float", [&](void* h) { return MV_CC_GetIntValueEx(h, "ExposureTime", &intValue); },
         MV_E_GC_DYNAMICCAST},
        {"int unknown", [&](void* h) { return MV_CC_GetIntValueEx(h, "Nope", &intValue); }, MV_E_SUPPORT},
        {"int null", [&](void* h) { return MV_CC_GetIntValueEx(h, "Width", nullptr); }, MV_E_PARAMETER},
        {"int read-only", [](void* h) { return MV_CC_SetIntValueEx(h, "WidthMax", 16); }, MV_E_GC_ACCESS},
        {"int off its increment", [](void* h) { return MV_CC_SetIntValueEx(h, "Width", 2447); },
         MV_E_PARAMETER},
        {"float of an int", [&](void* h) { return MV_CC_GetFloatValue(h, "Width", &floatValue); },
         MV_E_GC_DYNAMICCAST},
        {"float set", [](void* h) { return MV_CC_SetFloatValue(h, "Gain", 6.0f); }, MV_OK},
        {"float out of range", [](void* h) { return MV_CC_SetFloatValue(h, "ExposureTime", -1.0f); },
         MV_E_PARAMETER},
        {"float read-only", [](void* h) { return MV_CC_SetFloatValue(h, "DeviceTemperature", 20.0f); },
         MV_E_GC_ACCESS},
        {"float set on an enumeration", [](void* h) { return MV_CC_SetFloatValue(h, "TriggerMode", 1.0f); },
         MV_E_GC_DYNAMICCAST},
        {"enumeration", [&](void* h) { return MV_CC_GetEnumValue(h, "TriggerSource", &enumValue); }, MV_OK},
        {"enumeration of a float", [&](void* h) { return MV_CC_GetEnumValue(h, "Gain", &enumValue); },
         MV_E_GC_DYNAMICCAST},
        {"enumeration null", [](void* h) { return MV_CC_GetEnumValue(h, "TriggerSource", nullptr); },
         MV_E_PARAMETER},
        {"entry by string", [](void* h) { return MV_CC_SetEnumValueByString(h, "TriggerMode", "Off"); },
         MV_OK},
        {"unknown entry", [](void* h) { return MV_CC_SetEnumValueByString(h, "TriggerMode", "Maybe"); },
         MV_E_PARAMETER},
        {"entry null", [](void* h) { return MV_CC_SetEnumValueByString(h, "TriggerMode", nullptr); },
         MV_E_PARAMETER},
        {"symbol of a value not offered",
         [&](void* h) {
             entry.nValue = 4;
             return MV_CC_GetEnumEntrySymbolic(h, "TriggerSource", &entry);
         },
         MV_E_PARAMETER},
        {"symbol of a boolean",
         [&](void* h) { return MV_CC_GetEnumEntrySymbolic(h, "AcquisitionFrameRateEnable", &entry); },
         MV_E_GC_DYNAMICCAST},
        {"boolean", [&](void* h) { return MV_CC_GetBoolValue(h, "AcquisitionFrameRateEnable", &bValue); },
         MV_OK},
        {"boolean of an int", [&](void* h) { return MV_CC_GetBoolValue(h, "Width", &bValue); },
         MV_E_GC_DYNAMICCAST},
        {"boolean set unknown", [](void* h) { return MV_CC_SetBoolValue(h, "Nope", true); }, MV_E_SUPPORT},
        {"command of an int", [](void* h) { return MV_CC_SetCommandValue(h, "Width"); }, MV_E_GC_DYNAMICCAST},
    };
    Camera camera(record(kGigeSerial));
    for (const FeatureCall& c : calls) {
        SCOPED_TRACE(c.pName);
        EXPECT_EQ(Ret(c.call(camera.handle())), MV_E_CALLORDER);  // not open yet
    }
    ASSERT_EQ(camera.open(), MV_OK);
    for (const FeatureCall& c : calls) {
        SCOPED_TRACE(c.pName);
        EXPECT_EQ(Ret(c.call(camera.handle())), c.nExpected);
    }
    EXPECT_EQ(OrvaneEmu::FeatureValue(kGigeSerial, "TriggerMode"), "Off");

    // Locked while the camera acquires, as the size of the frames depends on it.
    ASSERT_EQ(Ret(MV_CC_StartGrabbing(camera.handle())), MV_OK);
    EXPECT_EQ(Ret(MV_CC_SetIntValueEx(camera.handle(), "Width", 1024)), MV_E_GC_ACCESS);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

TEST_F(MvsTest, ValuesComeWithTheRangeTheCameraAcceptsNow) {
    Camera camera(record(kGigeSerial));
    ASSERT_EQ(camera.open(), MV_OK);
    MVCC_INTVALUE_EX width{};
    ASSERT_EQ(Ret(MV_CC_GetIntValueEx(camera.handle(), "Width", &width)), MV_OK);
    EXPECT_EQ(width.nCurValue, 2448);
    EXPECT_EQ(width.nMax, 2448);
    EXPECT_GT(width.nMin, 0);
    ASSERT_GE(width.nInc, 1);
    // Moved to the right, the region can only be as wide as what is left of the sensor.
    ASSERT_EQ(Ret(MV_CC_SetIntValueEx(camera.handle(), "Width", width.nMax - width.nInc)), MV_OK);
    ASSERT_EQ(Ret(MV_CC_SetIntValueEx(camera.handle(), "OffsetX", width.nInc)), MV_OK);
    MVCC_INTVALUE_EX narrowed{};
    ASSERT_EQ(Ret(MV_CC_GetIntValueEx(camera.handle(), "Width", &narrowed)), MV_OK);
    EXPECT_EQ(narrowed.nCurValue, width.nMax - width.nInc);
    EXPECT_EQ(narrowed.nMax, width.nMax - width.nInc);
    EXPECT_EQ(Ret(MV_CC_SetIntValueEx(camera.handle(), "Width", width.nMax)), MV_E_PARAMETER);

    MVCC_FLOATVALUE exposure{};
    ASSERT_EQ(Ret(MV_CC_GetFloatValue(camera.handle(), "ExposureTime", &exposure)), MV_OK);
    EXPECT_FLOAT_EQ(exposure.fCurValue, 5000.0f);
    EXPECT_LT(exposure.fMin, 5000.0f);
    EXPECT_GT(exposure.fMax, 5000.0f);
    EXPECT_EQ(Ret(MV_CC_SetFloatValue(camera.handle(), "ExposureTime", exposure.fMax * 2)), MV_E_PARAMETER);
    ASSERT_EQ(Ret(MV_CC_SetFloatValue(camera.handle(), "ExposureTime", exposure.fMax)), MV_OK);
    ASSERT_EQ(Ret(MV_CC_GetFloatValue(camera.handle(), "ExposureTime", &exposure)), MV_OK);
    EXPECT_FLOAT_EQ(exposure.fCurValue, exposure.fMax);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

// An integer the bench leaves unbounded above (the latched clock) reads with the bench's largest integer as
// its maximum, not with one that wrapped below its minimum on the way through the bench's double.
TEST_F(MvsTest, AnUnboundedIntegerReadsWithARangeThatHoldsItsValue) {
    Camera camera(record(kGigeSerial));
    ASSERT_EQ(camera.open(), MV_OK);
    ASSERT_EQ(camera.command("TimestampLatch"), MV_OK);
    MVCC_INTVALUE_EX latched{};
    ASSERT_EQ(Ret(MV_CC_GetIntValueEx(camera.handle(), "TimestampLatchValue", &latched)), MV_OK);
    EXPECT_EQ(latched.nMin, 0);
    EXPECT_GT(latched.nMax, std::numeric_limits<int64_t>::max() / 2);
    EXPECT_LE(latched.nMin, latched.nCurValue);
    EXPECT_LE(latched.nCurValue, latched.nMax);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

TEST_F(MvsTest, EnumerationsReadInTheSdksValuesAndNameTheirEntries) {
    Camera camera(record(kGigeSerial));
    ASSERT_EQ(camera.open(), MV_OK);
    MVCC_ENUMVALUE source{};
    ASSERT_EQ(Ret(MV_CC_GetEnumValue(camera.handle(), "TriggerSource", &source)), MV_OK);
    EXPECT_EQ(source.nCurValue, static_cast<unsigned int>(MV_TRIGGER_SOURCE_LINE0));
    const std::vector<unsigned int> offered(source.nSupportValue,
                                            source.nSupportValue + source.nSupportedNum);
    EXPECT_NE(std::find(offered.begin(), offered.end(), MV_TRIGGER_SOURCE_SOFTWARE), offered.end());
    std::vector<std::string> symbols;
    for (unsigned int value : offered) {
        MVCC_ENUMENTRY entry{};
        entry.nValue = value;
        ASSERT_EQ(Ret(MV_CC_GetEnumEntrySymbolic(camera.handle(), "TriggerSource", &entry)), MV_OK);
        symbols.emplace_back(entry.chSymbolic);
    }
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), "Software"), symbols.end());
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), "Line0"), symbols.end());

    ASSERT_EQ(Ret(MV_CC_SetEnumValueByString(camera.handle(), "TriggerSource", "Software")), MV_OK);
    ASSERT_EQ(Ret(MV_CC_GetEnumValue(camera.handle(), "TriggerSource", &source)), MV_OK);
    EXPECT_EQ(source.nCurValue, static_cast<unsigned int>(MV_TRIGGER_SOURCE_SOFTWARE));

    // Pixel formats are their GenICam codes, the camera's only format among them.
    MVCC_ENUMVALUE format{};
    ASSERT_EQ(Ret(MV_CC_GetEnumValue(camera.handle(), "PixelFormat", &format)), MV_OK);
    EXPECT_EQ(format.nCurValue, static_cast<unsigned int>(PixelType_Gvsp_Mono8));
    ASSERT_EQ(format.nSupportedNum, 1u);
    MVCC_ENUMENTRY mono8{};
    mono8.nValue = format.nCurValue;
    ASSERT_EQ(Ret(MV_CC_GetEnumEntrySymbolic(camera.handle(), "PixelFormat", &mono8)), MV_OK);
    EXPECT_STREQ(mono8.chSymbolic, "Mono8");
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

TEST_F(MvsTest, TheNodeMapTellsEachFeaturesKindAndAccessNow) {
    struct Case {
        const char* pName;
        MV_XML_InterfaceType eType;
        MV_XML_AccessMode eIdle;      // not acquiring
        MV_XML_AccessMode eGrabbing;  // while the camera acquires
    };
    const Case cases[] = {
        {"Width", IFT_IInteger, AM_RW, AM_RO},
        {"OffsetY", IFT_IInteger, AM_RW, AM_RO},
        {"WidthMax", IFT_IInteger, AM_RO, AM_RO},
        {"ExposureTime", IFT_IFloat, AM_RW, AM_RW},
        {"DeviceTemperature", IFT_IFloat, AM_RO, AM_RO},
        {"TriggerSource", IFT_IEnumeration, AM_RW, AM_RW},
        {"AcquisitionFrameRateEnable", IFT_IBoolean, AM_RW, AM_RW},
        {"TriggerSoftware", IFT_ICommand, AM_WO, AM_WO},
    };
    Camera camera(record(kGigeSerial));
    ASSERT_EQ(camera.open(), MV_OK);
    for (bool bGrabbing : {false, true}) {
        if (bGrabbing) {
            ASSERT_EQ(Ret(MV_CC_StartGrabbing(camera.handle())), MV_OK);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.pName) + (bGrabbing ? " grabbing" : ""));
            MV_XML_InterfaceType eType = IFT_IValue;
            MV_XML_AccessMode eAccess = AM_Undefined;
            EXPECT_EQ(Ret(MV_XML_GetNodeInterfaceType(camera.handle(), c.pName, &eType)), MV_OK);
            EXPECT_EQ(eType, c.eType);
            EXPECT_EQ(Ret(MV_XML_GetNodeAccessMode(camera.handle(), c.pName, &eAccess)), MV_OK);
            EXPECT_EQ(eAccess, bGrabbing ? c.eGrabbing : c.eIdle);
        }
    }
    MV_XML_InterfaceType eType = IFT_IValue;
    MV_XML_AccessMode eAccess = AM_Undefined;
    EXPECT_EQ(Ret(MV_XML_GetNodeInterfaceType(camera.handle(), "Nope", &eType)), MV_E_SUPPORT);
    EXPECT_EQ(Ret(MV_XML_GetNodeAccessMode(camera.handle(), "Nope", &eAccess)), MV_E_SUPPORT);
    EXPECT_EQ(Ret(MV_XML_GetNodeInterfaceType(camera.handle(), "Width", nullptr)), MV_E_PARAMETER);
    EXPECT_EQ(Ret(MV_XML_GetNodeAccessMode(camera.handle(), nullptr, &eAccess)), MV_E_PARAMETER);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

TEST_F(MvsTest, FeatureCallsAreJournaledAndAnInjectedFaultChangesNothing) {
    MVCC_INTVALUE_EX intValue{};
    MVCC_FLOATVALUE floatValue{};
    MVCC_ENUMVALUE enumValue{};
    MVCC_ENUMENTRY entry{};
    entry.nValue = MV_TRIGGER_SOURCE_SOFTWARE;
    bool bValue = false;
    struct Case {
        const char* pFunction;
        std::function<int(void*)> call;
        const char* pJournal;  // the call's journal line
        const char* pFeature;  // what the call sets, with its value before
        const char* pBefore;
    };
    const Case cases[] = {
        {"MV_CC_GetIntValueEx", [&](void* h) { return MV_CC_GetIntValueEx(h, "OffsetX", &intValue); },
         "MV_CC_GetIntValueEx OffsetX", nullptr, nullptr},
        {"MV_CC_SetIntValueEx", [](void* h) { return MV_CC_SetIntValueEx(h, "Height", 1024); },
         "MV_CC_SetIntValueEx Height=1024", "Height", "2048"},
        {"MV_CC_SetFloatValue", [](void* h) { return MV_CC_SetFloatValue(h, "ExposureTime", 2500.5f); },
         "MV_CC_SetFloatValue ExposureTime=2500.5", "ExposureTime", "5000"},
        {"MV_CC_GetEnumValue", [&](void* h) { return MV_CC_GetEnumValue(h, "TriggerMode", &enumValue); },
         "MV_CC_GetEnumValue TriggerMode", nullptr, nullptr},
        {"MV_CC_SetEnumValueByString",
         [](void* h) { return MV_CC_SetEnumValueByString(h, "TriggerSource", "Line2"); },
         "MV_CC_SetEnumValueByString TriggerSource=Line2", "TriggerSource", "Line0"},
        {"MV_CC_GetEnumEntrySymbolic",
         [&](void* h) { return MV_CC_GetEnumEntrySymbolic(h, "TriggerSource", &entry); },
         "MV_CC_GetEnumEntrySymbolic TriggerSource 7", nullptr, nullptr},
        {"MV_CC_GetBoolValue",
         [&](void* h) { return MV_CC_GetBoolValue(h, "AcquisitionFrameRateEnable", &bValue); },
         "MV_CC_GetBoolValue AcquisitionFrameRateEnable", nullptr, nullptr},
        {"MV_CC_SetBoolValue",
         [](void* h) { return MV_CC_SetBoolValue(h, "AcquisitionFrameRateEnable", false); },
         "MV_CC_SetBoolValue AcquisitionFrameRateEnable=0", "AcquisitionFrameRateEnable", "true"},
        {"MV_CC_GetFloatValue", [&](void* h) { return MV_CC_GetFloatValue(h, "Gain", &floatValue); },
         "MV_CC_GetFloatValue Gain", nullptr, nullptr},
        {"MV_XML_GetNodeInterfaceType",
         [](void* h) {
             MV_XML_InterfaceType eType;
             return MV_XML_GetNodeInterfaceType(h, "Gain", &eType);
         },
         "MV_XML_GetNodeInterfaceType Gain", nullptr, nullptr},
        {"MV_XML_GetNodeAccessMode",
         [](void* h) {
             MV_XML_AccessMode eAccess;
             return MV_XML_GetNodeAccessMode(h, "Gain", &eAccess);
         },
         "MV_XML_GetNodeAccessMode Gain", nullptr, nullptr},
    };
    Camera camera(record(kGigeSerial));
    ASSERT_EQ(camera.open(), MV_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pFunction);
        OrvaneEmu::FailCall(c.pFunction, MV_E_GC_GENERIC);
        OrvaneEmu::ClearJournal();
        EXPECT_EQ(Ret(c.call(camera.handle())), MV_E_GC_GENERIC);
        if (c.pFeature != nullptr) {
            EXPECT_EQ(OrvaneEmu::FeatureValue(kGigeSerial, c.pFeature), c.pBefore);
        }
        EXPECT_EQ(Ret(c.call(camera.handle())), MV_OK);
        EXPECT_EQ(OrvaneEmu::JournalLines(), (std::vector<std::string>{c.pJournal, c.pJournal}));
    }
    EXPECT_EQ(OrvaneEmu::FeatureValue(kGigeSerial, "Height"), "1024");
    EXPECT_EQ(OrvaneEmu::FeatureValue(kGigeSerial, "TriggerSource"), "Line2");
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

// ---- Frames ----

TEST_F(MvsTest, FramesAreLentWhileGrabbingAndHandedBackOnce) {
    Camera camera(record(kGigeSerial));
    ASSERT_EQ(camera.open(), MV_OK);
    MV_FRAME_OUT frame;
    EXPECT_EQ(camera.fetch(&frame), MV_E_CALLORDER);
    ASSERT_EQ(Ret(MV_CC_StartGrabbing(camera.handle())), MV_OK);
    EXPECT_TRUE(OrvaneEmu::IsAcquiring(kGigeSerial));
    EXPECT_EQ(Ret(MV_CC_StartGrabbing(camera.handle())), MV_E_CALLORDER);
    EXPECT_EQ(camera.fetch(&frame), MV_E_NODATA);  // waits for a trigger on Line0
    EXPECT_EQ(camera.fetch(nullptr), MV_E_PARAMETER);

    ASSERT_EQ(camera.setEnum("TriggerSource", MV_TRIGGER_SOURCE_SOFTWARE), MV_OK);
    ASSERT_EQ(camera.command("TriggerSoftware"), MV_OK);
    ASSERT_EQ(camera.fetch(&frame), MV_OK);
    ASSERT_NE(frame.pBufAddr, nullptr);
    EXPECT_EQ(frame.stFrameInfo.nWidth, 2448);
    EXPECT_EQ(frame.stFrameInfo.nHeight, 2048);
    EXPECT_EQ(frame.stFrameInfo.enPixelType, PixelType_Gvsp_Mono8);
    EXPECT_EQ(frame.stFrameInfo.nFrameNum, 1u);
    EXPECT_EQ(frame.stFrameInfo.nFrameLen, 2448u * 2048u);
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(frame.pBufAddr, 1), 1u);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u);

    MV_FRAME_OUT foreign = frame;
    unsigned char notLent = 0;
    foreign.pBufAddr = &notLent;
    EXPECT_EQ(camera.release(&foreign), MV_E_PARAMETER);
    EXPECT_EQ(camera.release(nullptr), MV_E_PARAMETER);
    ASSERT_EQ(camera.release(&frame), MV_OK);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    EXPECT_EQ(camera.release(&frame), MV_E_PARAMETER);

    ASSERT_EQ(Ret(MV_CC_StopGrabbing(camera.handle())), MV_OK);
    EXPECT_FALSE(OrvaneEmu::IsAcquiring(kGigeSerial));
    EXPECT_EQ(Ret(MV_CC_StopGrabbing(camera.handle())), MV_E_CALLORDER);
    EXPECT_EQ(camera.fetch(&frame), MV_E_CALLORDER);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

TEST_F(MvsTest, AColourCameraInFreeRunDeliversNumberedRgbFrames) {
    Camera camera(record(kUsbSerial));
    ASSERT_EQ(camera.open(), MV_OK);
    ASSERT_EQ(camera.setEnum("TriggerMode", kTriggerOff), MV_OK);
    ASSERT_EQ(Ret(MV_CC_StartGrabbing(camera.handle())), MV_OK);
    unsigned int nLast = 0;
    for (int i = 0; i < 3; ++i) {
        MV_FRAME_OUT frame;
        ASSERT_EQ(camera.fetch(&frame, kLongFetchMs), MV_OK);
        EXPECT_EQ(frame.stFrameInfo.enPixelType, PixelType_Gvsp_RGB8_Packed);
        EXPECT_EQ(frame.stFrameInfo.nFrameLen, 1920u * 1200u * 3u);
        EXPECT_GT(frame.stFrameInfo.nFrameNum, nLast);
        EXPECT_EQ(OrvaneEmu::ReadFrameNumber(frame.pBufAddr, 3), frame.stFrameInfo.nFrameNum);
        nLast = frame.stFrameInfo.nFrameNum;
        ASSERT_EQ(camera.release(&frame), MV_OK);
    }
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

TEST_F(MvsTest, AFrameCarriesTheCamerasClockAndTheHostsWallClock) {
    Camera camera(record(kGigeSerial));
    GrabOnSoftwareTrigger(camera);
    const auto DeviceTime = [](const MV_FRAME_OUT& frame) {
        return (static_cast<uint64_t>(frame.stFrameInfo.nDevTimeStampHigh) << 32) |
               frame.stFrameInfo.nDevTimeStampLow;
    };
    const int64_t nWallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    MV_FRAME_OUT first;
    ASSERT_EQ(camera.command("TriggerSoftware"), MV_OK);
    ASSERT_EQ(camera.fetch(&first), MV_OK);
    EXPECT_NEAR(static_cast<double>(first.stFrameInfo.nHostTimeStamp), static_cast<double>(nWallMs), 60000.0);
    EXPECT_EQ(first.stFrameInfo.nLostPacket, 0u);
    // The latched clock lies between the frames made before and after it.
    ASSERT_EQ(camera.command("TimestampLatch"), MV_OK);
    MVCC_INTVALUE_EX latched{};
    ASSERT_EQ(Ret(MV_CC_GetIntValueEx(camera.handle(), "TimestampLatchValue", &latched)), MV_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    MV_FRAME_OUT second;
    ASSERT_EQ(camera.command("TriggerSoftware"), MV_OK);
    ASSERT_EQ(camera.fetch(&second), MV_OK);
    EXPECT_GT(DeviceTime(first), 0u);
    EXPECT_GE(static_cast<uint64_t>(latched.nCurValue), DeviceTime(first));
    EXPECT_GT(DeviceTime(second), static_cast<uint64_t>(latched.nCurValue));
    EXPECT_EQ(second.stFrameInfo.nFrameNum, first.stFrameInfo.nFrameNum + 1);
    ASSERT_EQ(camera.release(&first), MV_OK);
    ASSERT_EQ(camera.release(&second), MV_OK);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

TEST_F(MvsTest, ClosingStopsGrabbingAndLeavesLentFramesValidUntilFreed) {
    Camera camera(record(kGigeSerial));
    GrabOnSoftwareTrigger(camera);
    ASSERT_EQ(camera.command("TriggerSoftware"), MV_OK);
    MV_FRAME_OUT frame;
    ASSERT_EQ(camera.fetch(&frame), MV_OK);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
    EXPECT_FALSE(OrvaneEmu::IsAcquiring(kGigeSerial));
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(frame.pBufAddr, 1), 1u);
    EXPECT_EQ(camera.release(&frame), MV_OK);

    Camera other(record(kUsbSerial));
    GrabOnSoftwareTrigger(other);
    ASSERT_EQ(Ret(MV_CC_DestroyHandle(other.handle())), MV_OK);  // stops and closes what is open
    EXPECT_FALSE(OrvaneEmu::IsAcquiring(kUsbSerial));
}

// ---- Journal, faults, vanishing cameras ----

TEST_F(MvsTest, TheJournalNamesEachCallWithItsKeyArguments) {
    {
        Camera camera(record(kGigeSerial));
        GrabOnSoftwareTrigger(camera);
        ASSERT_EQ(camera.command("TriggerSoftware"), MV_OK);
        MV_FRAME_OUT frame;
        ASSERT_EQ(camera.fetch(&frame), MV_OK);
        ASSERT_EQ(camera.release(&frame), MV_OK);
        ASSERT_EQ(Ret(MV_CC_SetIntValueEx(camera.handle(), "GevSCPSPacketSize", 8164)), MV_OK);
        ASSERT_EQ(Ret(MV_CC_StopGrabbing(camera.handle())), MV_OK);
        ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
    }
    const std::string strSerial = kGigeSerial;
    const std::vector<std::string> expected = {
        "MV_CC_CreateHandle " + strSerial,
        "MV_CC_OpenDevice " + strSerial,
        "MV_CC_SetEnumValue TriggerSource=7",
        "MV_CC_StartGrabbing",
        "MV_CC_SetCommandValue TriggerSoftware",
        "MV_CC_GetImageBuffer 1000",
        "MV_CC_FreeImageBuffer",
        "MV_CC_SetIntValueEx GevSCPSPacketSize=8164",
        "MV_CC_StopGrabbing",
        "MV_CC_CloseDevice",
        "MV_CC_DestroyHandle",
    };
    EXPECT_EQ(OrvaneEmu::JournalLines(), expected);
}

TEST_F(MvsTest, AnInjectedFaultFailsTheCallAndDoesNothingElse) {
    Camera gige(record(kGigeSerial));
    Camera usb(record(kUsbSerial));
    OrvaneEmu::FailCall("MV_CC_OpenDevice", MV_E_ACCESS_DENIED, 1, kUsbSerial);
    ASSERT_EQ(gige.open(), MV_OK);
    EXPECT_EQ(usb.open(), MV_E_ACCESS_DENIED);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 1u);
    ASSERT_EQ(usb.open(), MV_OK);

    ASSERT_EQ(gige.setEnum("TriggerSource", MV_TRIGGER_SOURCE_SOFTWARE), MV_OK);
    OrvaneEmu::FailCall("MV_CC_StartGrabbing", MV_E_CALLORDER);
    EXPECT_EQ(Ret(MV_CC_StartGrabbing(gige.handle())), MV_E_CALLORDER);
    EXPECT_FALSE(OrvaneEmu::IsAcquiring(kGigeSerial));
    ASSERT_EQ(Ret(MV_CC_StartGrabbing(gige.handle())), MV_OK);

    ASSERT_EQ(gige.command("TriggerSoftware"), MV_OK);
    OrvaneEmu::FailCall("MV_CC_GetImageBuffer", MV_E_NODATA);
    MV_FRAME_OUT frame;
    EXPECT_EQ(gige.fetch(&frame), MV_E_NODATA);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    ASSERT_EQ(gige.fetch(&frame), MV_OK);  // the frame waited in the queue
    OrvaneEmu::FailCall("MV_CC_FreeImageBuffer", MV_E_PARAMETER);
    EXPECT_EQ(gige.release(&frame), MV_E_PARAMETER);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u);
    ASSERT_EQ(gige.release(&frame), MV_OK);

    OrvaneEmu::FailCall("MV_CC_CloseDevice", MV_E_HANDLE);
    EXPECT_EQ(Ret(MV_CC_CloseDevice(gige.handle())), MV_E_HANDLE);
    EXPECT_TRUE(OrvaneEmu::IsAcquiring(kGigeSerial));
    ASSERT_EQ(Ret(MV_CC_CloseDevice(gige.handle())), MV_OK);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(usb.handle())), MV_OK);
}

TEST_F(MvsTest, ACameraUnpluggedDuringAFetchEndsItAndCanBeOpenedAgainAfterPlugging) {
    OrvaneEmu::SetTimeScale(1.0);
    Camera camera(record(kGigeSerial));
    ASSERT_EQ(camera.open(), MV_OK);
    ASSERT_EQ(Ret(MV_CC_StartGrabbing(camera.handle())), MV_OK);
    auto waiter = std::async(std::launch::async, [&camera] {
        MV_FRAME_OUT frame;
        return camera.fetch(&frame, kLongFetchMs);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto tpUnplugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(OrvaneEmu::Unplug(kGigeSerial));
    EXPECT_EQ(waiter.get(), MV_E_HANDLE);
    EXPECT_LT(std::chrono::steady_clock::now() - tpUnplugged, std::chrono::milliseconds(kLongFetchMs / 2));

    EXPECT_EQ(camera.setEnum("TriggerMode", kTriggerOff), MV_E_HANDLE);
    EXPECT_EQ(Ret(MV_CC_StopGrabbing(camera.handle())), MV_E_HANDLE);
    EXPECT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
    enumerate();
    EXPECT_EQ(record(kGigeSerial), nullptr);

    ASSERT_TRUE(OrvaneEmu::Plug(kGigeSerial));
    OrvaneEmu::SetTimeScale(TIME_SCALE);
    enumerate();
    ASSERT_NE(record(kGigeSerial), nullptr);
    GrabOnSoftwareTrigger(camera);
    ASSERT_EQ(camera.command("TriggerSoftware"), MV_OK);
    MV_FRAME_OUT frame;
    ASSERT_EQ(camera.fetch(&frame), MV_OK);
    EXPECT_EQ(frame.stFrameInfo.nFrameNum, 1u);
    ASSERT_EQ(camera.release(&frame), MV_OK);
    ASSERT_EQ(Ret(MV_CC_CloseDevice(camera.handle())), MV_OK);
}

}  // namespace
