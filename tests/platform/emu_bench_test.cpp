// SPDX-License-Identifier: Apache-2.0
// Tests of the emulated camera bench through its control header and its own device interface: exclusive
// access, the feature table (every feature by its kind, one table of the values each takes and the calls
// it refuses, ranges, increments, locks, the user set), when frames are made and kept, frame numbers and
// time stamps, waiting and time-outs, lent buffers, the test pattern with its brightness and region, queued
// bytes, fault injection and the journal (through the MVS stand-in, whose calls they record), cameras
// grabbing on threads of their own, and devices vanishing and coming back.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MvCameraControl.h"
#include "bench_camera.h"
#include "bench_fixture.h"
#include "emu_bench.h"

namespace {

using namespace OrvaneEmu;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFetchMs = 1000;                         // what the adapters ask for
constexpr uint32_t kLongFetchMs = 5000;                     // long enough that only a wake-up ends it
constexpr double kFastScale = 0.01;                         // a wait of 1000 ms lasts 10 ms
constexpr auto kLetWaiterSleep = milliseconds(20);          // the other thread is then likely inside GetFrame
constexpr auto kPromptly = milliseconds(kLongFetchMs / 2);  // a woken fetch ends long before its time-out

// A small GigE MVS camera with no free run, so frames come only from triggers and stay cheap.
DeviceConfig SmallCamera(const std::string& serial, uint32_t format = PIXEL_MONO8) {
    DeviceConfig config = BenchCamera(E_Sdk::MVS, serial, format, cv::Size(17, 5), E_Transport::GIGE);
    config.m_dFrameRate = 0.0;
    return config;
}

// One open session, closed at the end of the scope.
class OpenSession {
  public:
    explicit OpenSession(const std::string& serial, E_Sdk sdk = E_Sdk::MVS) {
        m_eOpened = OpenDevice(sdk, serial, &m_nId);
    }
    ~OpenSession() {
        if (m_eOpened == E_Status::OK) CloseDevice(m_nId);
    }
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;

    SessionId id() const { return m_nId; }
    E_Status opened() const { return m_eOpened; }

  private:
    SessionId m_nId = 0;
    E_Status m_eOpened = E_Status::BAD_SESSION;
};

// A fetched frame, handed back at the end of the scope.
class Fetched {
  public:
    ~Fetched() { giveBack(); }
    E_Status fetch(SessionId session, uint32_t timeoutMs = kFetchMs) {
        giveBack();
        const E_Status eStatus = GetFrame(session, timeoutMs, &m_frame);
        m_bHeld = eStatus == E_Status::OK;
        return eStatus;
    }
    void giveBack() {
        if (m_bHeld) ReturnFrame(m_frame.m_nId);
        m_bHeld = false;
    }
    const LentFrame& frame() const { return m_frame; }

  private:
    LentFrame m_frame;
    bool m_bHeld = false;
};

// The shared fixture's checks, on a bench that starts empty.
class EmuBenchTest : public BenchTest {
  protected:
    void SetUp() override {
        BenchTest::SetUp();
        UseEmptyBench();
    }

    // The camera as configured, in place of any camera of that serial.
    static void Replace(const DeviceConfig& config) {
        RemoveDevice(config.m_strSerial);
        AddDevice(config);
    }
    static void StartAcquiring(SessionId session) {
        ASSERT_EQ(StartStream(session), E_Status::OK);
        ASSERT_EQ(ExecuteCommand(session, "AcquisitionStart"), E_Status::OK);
    }
    static void UseSoftwareTrigger(SessionId session) {
        ASSERT_EQ(SetEnumValue(session, "TriggerSource", TRIGGER_SOURCE_SOFTWARE), E_Status::OK);
    }
    static void Trigger(SessionId session, int count = 1) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(ExecuteCommand(session, "TriggerSoftware"), E_Status::OK);
    }
    // The frame number of the next fetched frame, 0 when none comes.
    static uint64_t NextNumber(SessionId session) {
        Fetched fetched;
        return fetched.fetch(session) == E_Status::OK ? fetched.frame().m_nFrameNumber : 0;
    }
};

// ---- Devices and features ----

// Both SDKs' default cameras, in the order the adapters' discovery tests rely on; a reset empties the bench.
TEST(DefaultBenchTest, ResetEmptiesTheBenchAndTheDefaultBenchListsTwoCamerasOfEachSdk) {
    ResetBench();
    EXPECT_TRUE(ListDevices(E_Sdk::MVS).empty());
    EXPECT_TRUE(ListDevices(E_Sdk::GALAXY).empty());
    UseDefaultBench();
    std::vector<std::string> serials;
    for (const E_Sdk sdk : {E_Sdk::MVS, E_Sdk::GALAXY}) {
        for (const ListedDevice& device : ListDevices(sdk)) {
            serials.push_back(device.m_strSerial +
                              (device.m_eTransport == E_Transport::GIGE ? " GigE" : " USB"));
        }
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"MVS-EMU-GIGE-001 GigE", "MVS-EMU-USB-0002 USB",
                                                 "GX-EMU-MONO-0001 GigE", "GX-EMU-COLOR-0002 USB"}));
}

TEST_F(EmuBenchTest, OptionalFeaturesFollowTheConfiguration) {
    DeviceConfig colour = SmallCamera("COLOUR", PIXEL_BAYER_GB8);
    colour.m_eTransport = E_Transport::USB;
    colour.m_bColorFilter = true;
    colour.m_bAcceptsOldestFirst = false;
    AddDevice(colour);
    DeviceConfig gige = SmallCamera("NO-PACKET");
    gige.m_bPacketSizeFeature = false;
    AddDevice(gige);

    OpenSession session("COLOUR");
    std::string strSymbol;
    EXPECT_EQ(GetEnumSymbol(session.id(), "PixelColorFilter", &strSymbol), E_Status::OK);
    EXPECT_EQ(strSymbol, "BayerGB");
    EXPECT_EQ(SetEnumSymbol(session.id(), "PixelColorFilter", "BayerGB"), E_Status::NOT_WRITABLE);
    EXPECT_FALSE(IsImplemented(session.id(), "GevSCPSPacketSize"));  // USB
    EXPECT_EQ(SetEnumSymbol(session.id(), "StreamBufferHandlingMode", "OldestFirst", true),
              E_Status::BAD_VALUE);
    EXPECT_EQ(SetEnumSymbol(session.id(), "StreamBufferHandlingMode", "NewestOnly", true), E_Status::OK);

    OpenSession noPacket("NO-PACKET");
    EXPECT_FALSE(IsImplemented(noPacket.id(), "GevSCPSPacketSize"));
    EXPECT_EQ(SetIntValue(noPacket.id(), "GevSCPSPacketSize", 1500), E_Status::NOT_IMPLEMENTED);
    EXPECT_TRUE(IsImplemented(noPacket.id(), "StreamBufferHandlingMode", true));
    EXPECT_FALSE(IsImplemented(noPacket.id(), "StreamBufferHandlingMode"));
}

TEST_F(EmuBenchTest, PixelFormatIsLockedWhileAcquiring) {
    DeviceConfig config = SmallCamera("CAM");
    config.m_vecPixelFormats = {PIXEL_MONO8, PIXEL_MONO12};
    AddDevice(config);
    OpenSession session("CAM");
    StartAcquiring(session.id());
    EXPECT_EQ(SetEnumValue(session.id(), "PixelFormat", PIXEL_MONO12), E_Status::NOT_WRITABLE);
    ASSERT_EQ(ExecuteCommand(session.id(), "AcquisitionStop"), E_Status::OK);
    EXPECT_EQ(SetEnumValue(session.id(), "PixelFormat", PIXEL_MONO12), E_Status::OK);
}

TEST_F(EmuBenchTest, AQueuedFrameKeepsTheFormatItWasMadeIn) {
    DeviceConfig config = SmallCamera("CAM");
    config.m_vecPixelFormats = {PIXEL_MONO8, PIXEL_MONO12};
    AddDevice(config);
    OpenSession session("CAM");
    const SessionId s = session.id();
    UseSoftwareTrigger(s);
    StartAcquiring(s);
    Trigger(s);
    // Acquisition stops but the stream stays open, so the frame stays queued while the format changes.
    ASSERT_EQ(ExecuteCommand(s, "AcquisitionStop"), E_Status::OK);
    ASSERT_EQ(SetEnumValue(s, "PixelFormat", PIXEL_MONO12), E_Status::OK);
    Fetched fetched;
    ASSERT_EQ(fetched.fetch(s), E_Status::OK);
    EXPECT_EQ(fetched.frame().m_nPixelFormat, PIXEL_MONO8);
    EXPECT_EQ(fetched.frame().m_nBytes, size_t{config.m_nWidth} * config.m_nHeight);
}

TEST_F(EmuBenchTest, ADeviceOpensOnceAndOnlyForItsSdk) {
    AddDevice(SmallCamera("CAM"));
    SessionId nFirst = 0, nSecond = 0;
    ASSERT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nFirst), E_Status::OK);
    EXPECT_NE(nFirst, 0u);
    EXPECT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nSecond), E_Status::BUSY);
    EXPECT_EQ(OpenDevice(E_Sdk::GALAXY, "CAM", &nSecond), E_Status::NOT_FOUND);
    EXPECT_EQ(OpenDevice(E_Sdk::MVS, "NOBODY", &nSecond), E_Status::NOT_FOUND);
    EXPECT_EQ(OpenDevices(), 1u);

    ASSERT_EQ(CloseDevice(nFirst), E_Status::OK);
    EXPECT_EQ(OpenDevices(), 0u);
    EXPECT_EQ(CloseDevice(nFirst), E_Status::BAD_SESSION);
    EXPECT_EQ(SetEnumValue(nFirst, "TriggerMode", 0), E_Status::BAD_SESSION);
    ASSERT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nSecond), E_Status::OK);
    EXPECT_NE(nSecond, nFirst);
    EXPECT_EQ(CloseDevice(nSecond), E_Status::OK);
}

TEST_F(EmuBenchTest, ASerialAddedTwiceNamesTwoCamerasAndReachesTheFirst) {
    DeviceConfig wide = SmallCamera("TWIN");
    wide.m_nWidth = 8;
    DeviceConfig narrow = SmallCamera("TWIN");
    narrow.m_nWidth = 6;
    AddDevice(wide);
    AddDevice(narrow);
    EXPECT_EQ(ListDevices(E_Sdk::MVS).size(), 2u);
    {
        OpenSession first("TWIN");
        DeviceConfig config;
        ASSERT_EQ(DescribeDevice(first.id(), &config), E_Status::OK);
        EXPECT_EQ(config.m_nWidth, 8u);
        OpenSession second("TWIN");
        EXPECT_EQ(second.opened(), E_Status::BUSY);
    }
    ASSERT_TRUE(RemoveDevice("TWIN"));
    OpenSession left("TWIN");
    DeviceConfig config;
    ASSERT_EQ(DescribeDevice(left.id(), &config), E_Status::OK);
    EXPECT_EQ(config.m_nWidth, 6u);
}

// ---- The feature table ----

// A GigE camera with a colour filter and free run, so that every optional feature is there.
DeviceConfig FeatureCamera(const std::string& serial) {
    DeviceConfig config = BenchCamera(E_Sdk::MVS, serial, PIXEL_MONO8, cv::Size(64, 32), E_Transport::GIGE);
    config.m_vecPixelFormats = {PIXEL_MONO8, PIXEL_BAYER_RG8};
    config.m_bColorFilter = true;
    return config;
}

// Every accessor of the device interface on one feature, by the kind it reaches.
struct Accessor {
    const char* pLabel;
    E_FeatureType eKind;
    std::function<E_Status(SessionId, const std::string&)> op;
};

const std::vector<Accessor>& Accessors() {
    static const std::vector<Accessor> accessors = {
        {"GetIntValue", E_FeatureType::INTEGER,
         [](SessionId s, const std::string& f) {
             int64_t n = 0;
             return GetIntValue(s, f, &n);
         }},
        {"SetIntValue", E_FeatureType::INTEGER,
         [](SessionId s, const std::string& f) { return SetIntValue(s, f, 0); }},
        {"GetFloatValue", E_FeatureType::FLOAT,
         [](SessionId s, const std::string& f) {
             double d = 0.0;
             return GetFloatValue(s, f, &d);
         }},
        {"SetFloatValue", E_FeatureType::FLOAT,
         [](SessionId s, const std::string& f) { return SetFloatValue(s, f, 0.0); }},
        {"GetEnumValue", E_FeatureType::ENUMERATION,
         [](SessionId s, const std::string& f) {
             int64_t n = 0;
             return GetEnumValue(s, f, &n);
         }},
        {"GetEnumSymbol", E_FeatureType::ENUMERATION,
         [](SessionId s, const std::string& f) {
             std::string symbol;
             return GetEnumSymbol(s, f, &symbol);
         }},
        {"SetEnumValue", E_FeatureType::ENUMERATION,
         [](SessionId s, const std::string& f) { return SetEnumValue(s, f, INT32_MAX); }},
        {"SetEnumSymbol", E_FeatureType::ENUMERATION,
         [](SessionId s, const std::string& f) { return SetEnumSymbol(s, f, "NoSuchEntry"); }},
        {"GetBoolValue", E_FeatureType::BOOLEAN,
         [](SessionId s, const std::string& f) {
             bool b = false;
             return GetBoolValue(s, f, &b);
         }},
        {"SetBoolValue", E_FeatureType::BOOLEAN,
         [](SessionId s, const std::string& f) { return SetBoolValue(s, f, true); }},
        {"ExecuteCommand", E_FeatureType::COMMAND,
         [](SessionId s, const std::string& f) { return ExecuteCommand(s, f); }},
    };
    return accessors;
}

// What FeatureValue shows, read through the getter of the feature's kind.
std::string ReadAsText(SessionId s, const FeatureDescription& feature) {
    const std::string& name = feature.m_strName;
    switch (feature.m_eType) {
        case E_FeatureType::INTEGER: {
            int64_t n = 0;
            return GetIntValue(s, name, &n) == E_Status::OK ? std::to_string(n) : "failed";
        }
        case E_FeatureType::FLOAT: {
            double d = 0.0;
            if (GetFloatValue(s, name, &d) != E_Status::OK) return "failed";
            std::ostringstream text;
            text << d;
            return text.str();
        }
        case E_FeatureType::ENUMERATION: {
            int64_t n = 0;
            if (GetEnumValue(s, name, &n) != E_Status::OK) return "failed";
            for (const FeatureEntry& entry : feature.m_vecEntries) {
                if (entry.m_nValue == n) return entry.m_strSymbol;
            }
            return "no entry " + std::to_string(n);
        }
        case E_FeatureType::BOOLEAN: {
            bool b = false;
            if (GetBoolValue(s, name, &b) != E_Status::OK) return "failed";
            return b ? "true" : "false";
        }
        case E_FeatureType::COMMAND:
            break;
    }
    return "";
}

TEST_F(EmuBenchTest, EveryFeatureIsReachedByItsOwnKindOnly) {
    AddDevice(FeatureCamera("CAM"));
    OpenSession session("CAM");
    const SessionId s = session.id();
    std::vector<FeatureDescription> features;
    ASSERT_EQ(ListFeatures(s, &features), E_Status::OK);
    std::vector<std::string> names;
    for (const FeatureDescription& feature : features) names.push_back(feature.m_strName);
    EXPECT_EQ(names, (std::vector<std::string>{"WidthMax",
                                               "HeightMax",
                                               "Width",
                                               "Height",
                                               "OffsetX",
                                               "OffsetY",
                                               "PixelFormat",
                                               "PixelColorFilter",
                                               "AcquisitionMode",
                                               "AcquisitionStart",
                                               "AcquisitionStop",
                                               "AcquisitionFrameRateEnable",
                                               "AcquisitionFrameRate",
                                               "TriggerMode",
                                               "TriggerSource",
                                               "TriggerSoftware",
                                               "ExposureTime",
                                               "Gain",
                                               "DeviceTemperature",
                                               "UserSetLoad",
                                               "TimestampLatch",
                                               "TimestampLatchValue",
                                               "GevSCPSPacketSize"}));

    for (const FeatureDescription& feature : features) {
        SCOPED_TRACE(feature.m_strName);
        EXPECT_EQ(feature.m_bReadable, feature.m_eType != E_FeatureType::COMMAND);
        if (feature.m_bReadable) {
            std::ostringstream shown;  // FeatureValue writes floats in their shortest exact form
            if (feature.m_eType == E_FeatureType::FLOAT) {
                shown << std::stod(FeatureValue("CAM", feature.m_strName));
            } else {
                shown << FeatureValue("CAM", feature.m_strName);
            }
            EXPECT_EQ(ReadAsText(s, feature), shown.str());
        }
        FeatureDescription described;
        ASSERT_EQ(DescribeFeature(s, feature.m_strName, &described), E_Status::OK);
        EXPECT_EQ(described.m_eType, feature.m_eType);
        for (const Accessor& accessor : Accessors()) {
            SCOPED_TRACE(accessor.pLabel);
            if (accessor.eKind != feature.m_eType) {
                EXPECT_EQ(accessor.op(s, feature.m_strName), E_Status::WRONG_KIND);
            }
        }
    }
    std::string strBefore = FeatureValue("CAM", "Width");
    for (const Accessor& accessor : Accessors()) {
        SCOPED_TRACE(accessor.pLabel);
        EXPECT_EQ(accessor.op(s, "NoSuchFeature"), E_Status::NOT_IMPLEMENTED);
        EXPECT_EQ(accessor.op(s, "StreamBufferHandlingMode"), E_Status::NOT_IMPLEMENTED);  // the stream's
        EXPECT_EQ(accessor.op(SessionId{0}, "Width"), E_Status::BAD_SESSION);
    }
    EXPECT_EQ(FeatureValue("CAM", "Width"), strBefore);

    // The stream's own feature is described and read only on the stream.
    FeatureDescription described;
    ASSERT_EQ(DescribeFeature(s, "StreamBufferHandlingMode", &described, true), E_Status::OK);
    EXPECT_EQ(described.m_vecEntries.size(), 3u);
    int64_t nHandling = -1;
    EXPECT_EQ(GetEnumValue(s, "StreamBufferHandlingMode", &nHandling, true), E_Status::OK);
    EXPECT_EQ(nHandling, BUFFER_HANDLING_OLDEST_FIRST);

    // A USB mono camera without free run lacks what only GigE, colour and free run bring.
    DeviceConfig usb = SmallCamera("USB");
    usb.m_eTransport = E_Transport::USB;
    AddDevice(usb);
    OpenSession plain("USB");
    ASSERT_EQ(ListFeatures(plain.id(), &features), E_Status::OK);
    for (const FeatureDescription& feature : features) {
        for (const char* pAbsent : {"PixelColorFilter", "AcquisitionFrameRateEnable", "AcquisitionFrameRate",
                                    "GevSCPSPacketSize"}) {
            EXPECT_NE(feature.m_strName, pAbsent);
        }
    }
    EXPECT_EQ(features.size(), names.size() - 4);
    EXPECT_EQ(SetFloatValue(plain.id(), "AcquisitionFrameRate", 10.0), E_Status::NOT_IMPLEMENTED);
}

// A camera whose pixel formats are Mono8 and Mono10, without colour filter.
DeviceConfig TwoFormatCamera(const std::string& serial) {
    DeviceConfig config = SmallCamera(serial, PIXEL_MONO8);
    config.m_vecPixelFormats = {PIXEL_MONO8, PIXEL_MONO10};
    return config;
}

using SessionCall = std::function<E_Status(SessionId)>;

SessionCall Int(const char* feature, int64_t value) {
    return [feature, value](SessionId s) { return SetIntValue(s, feature, value); };
}

SessionCall Float(const char* feature, double value) {
    return [feature, value](SessionId s) { return SetFloatValue(s, feature, value); };
}

// Width 48, then OffsetX up to 16.
E_Status Narrow(SessionId s) {
    const E_Status eStatus = SetIntValue(s, "Width", 48);
    return eStatus == E_Status::OK ? SetIntValue(s, "OffsetX", 16) : eStatus;
}

// One call on a camera at power-up: what it answers, and what the feature holds after it.
struct SettingCase {
    const char* pLabel;
    DeviceConfig (*camera)(const std::string& serial);
    SessionCall op;
    E_Status eExpected;
    const char* pFeature;
    const char* pValueAfter;
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.pLabel; }

// Each feature takes only the values of its kind, its entries, its range and its increment; every other
// call is refused with its status and leaves the value as it was.
const SettingCase SETTING_CASES[] = {
    {"mode off", TwoFormatCamera, [](SessionId s) { return SetEnumValue(s, "TriggerMode", 0); }, E_Status::OK,
     "TriggerMode", "Off"},
    {"mode 2", TwoFormatCamera, [](SessionId s) { return SetEnumValue(s, "TriggerMode", 2); },
     E_Status::BAD_VALUE, "TriggerMode", "On"},
    {"source software", TwoFormatCamera,
     [](SessionId s) { return SetEnumValue(s, "TriggerSource", TRIGGER_SOURCE_SOFTWARE); }, E_Status::OK,
     "TriggerSource", "Software"},
    {"source line3", TwoFormatCamera, [](SessionId s) { return SetEnumValue(s, "TriggerSource", 3); },
     E_Status::OK, "TriggerSource", "Line3"},
    {"source 4", TwoFormatCamera, [](SessionId s) { return SetEnumValue(s, "TriggerSource", 4); },
     E_Status::BAD_VALUE, "TriggerSource", "Line0"},
    {"source by symbol", TwoFormatCamera,
     [](SessionId s) { return SetEnumSymbol(s, "TriggerSource", "Line2"); }, E_Status::OK, "TriggerSource",
     "Line2"},
    {"format of the device", TwoFormatCamera,
     [](SessionId s) { return SetEnumValue(s, "PixelFormat", PIXEL_MONO10); }, E_Status::OK, "PixelFormat",
     "Mono10"},
    {"format of another device", TwoFormatCamera,
     [](SessionId s) { return SetEnumValue(s, "PixelFormat", PIXEL_RGB8); }, E_Status::BAD_VALUE,
     "PixelFormat", "Mono8"},
    {"format symbol not offered", TwoFormatCamera,
     [](SessionId s) { return SetEnumSymbol(s, "PixelFormat", "BGR8"); }, E_Status::BAD_VALUE, "PixelFormat",
     "Mono8"},
    {"acquisition mode", TwoFormatCamera, [](SessionId s) { return SetEnumValue(s, "AcquisitionMode", 1); },
     E_Status::OK, "AcquisitionMode", "MultiFrame"},
    {"colour filter on mono", TwoFormatCamera,
     [](SessionId s) { return SetEnumSymbol(s, "PixelColorFilter", "BayerRG"); }, E_Status::NOT_IMPLEMENTED,
     "PixelColorFilter", ""},
    {"enum setter on a float", TwoFormatCamera,
     [](SessionId s) { return SetEnumValue(s, "ExposureTime", 1); }, E_Status::WRONG_KIND, "ExposureTime",
     "5000"},
    {"unknown feature", TwoFormatCamera, [](SessionId s) { return SetEnumValue(s, "NoSuchFeature", 1); },
     E_Status::NOT_IMPLEMENTED, "NoSuchFeature", ""},
    {"long exposure", TwoFormatCamera, [](SessionId s) { return SetFloatValue(s, "ExposureTime", 12345.5); },
     E_Status::OK, "ExposureTime", "12345.5"},
    {"negative exposure", TwoFormatCamera, [](SessionId s) { return SetFloatValue(s, "ExposureTime", -1.0); },
     E_Status::BAD_VALUE, "ExposureTime", "5000"},
    {"packet size of 8164", TwoFormatCamera,
     [](SessionId s) { return SetIntValue(s, "GevSCPSPacketSize", 8164); }, E_Status::OK, "GevSCPSPacketSize",
     "8164"},
    {"tiny packet size", TwoFormatCamera,
     [](SessionId s) { return SetIntValue(s, "GevSCPSPacketSize", 100); }, E_Status::BAD_VALUE,
     "GevSCPSPacketSize", "1500"},
    {"stream handling", TwoFormatCamera,
     [](SessionId s) { return SetEnumSymbol(s, "StreamBufferHandlingMode", "NewestOnly", true); },
     E_Status::OK, "StreamBufferHandlingMode", "NewestOnly"},
    {"stream feature on the device", TwoFormatCamera,
     [](SessionId s) { return SetEnumSymbol(s, "StreamBufferHandlingMode", "NewestOnly"); },
     E_Status::NOT_IMPLEMENTED, "StreamBufferHandlingMode", "OldestFirst"},
    {"unknown command", TwoFormatCamera, [](SessionId s) { return ExecuteCommand(s, "Reboot"); },
     E_Status::NOT_IMPLEMENTED, "Reboot", ""},
    {"width on its step", FeatureCamera, Int("Width", 32), E_Status::OK, "Width", "32"},
    {"width off its step", FeatureCamera, Int("Width", 33), E_Status::BAD_VALUE, "Width", "64"},
    {"width below its step", FeatureCamera, Int("Width", 0), E_Status::BAD_VALUE, "Width", "64"},
    {"width beyond the sensor", FeatureCamera, Int("Width", 72), E_Status::BAD_VALUE, "Width", "64"},
    {"height on its step", FeatureCamera, Int("Height", 8), E_Status::OK, "Height", "8"},
    {"height off its step", FeatureCamera, Int("Height", 12), E_Status::BAD_VALUE, "Height", "32"},
    {"offset with the full width", FeatureCamera, Int("OffsetX", 8), E_Status::BAD_VALUE, "OffsetX", "0"},
    {"offset beside a narrower width", FeatureCamera, Narrow, E_Status::OK, "OffsetX", "16"},
    {"offset off its step", FeatureCamera, Int("OffsetY", 3), E_Status::BAD_VALUE, "OffsetY", "0"},
    {"negative offset", FeatureCamera, Int("OffsetY", -8), E_Status::BAD_VALUE, "OffsetY", "0"},
    {"the maximum is read-only", FeatureCamera, Int("WidthMax", 64), E_Status::NOT_WRITABLE, "WidthMax",
     "64"},
    {"short exposure", FeatureCamera, Float("ExposureTime", 800.5), E_Status::OK, "ExposureTime", "800.5"},
    {"exposure below 1 us", FeatureCamera, Float("ExposureTime", 0.5), E_Status::BAD_VALUE, "ExposureTime",
     "5000"},
    {"exposure not a number", FeatureCamera, Float("ExposureTime", std::nan("")), E_Status::BAD_VALUE,
     "ExposureTime", "5000"},
    {"gain", FeatureCamera, Float("Gain", 6.5), E_Status::OK, "Gain", "6.5"},
    {"negative gain", FeatureCamera, Float("Gain", -1.0), E_Status::BAD_VALUE, "Gain", "0"},
    {"gain beyond 24 dB", FeatureCamera, Float("Gain", 24.5), E_Status::BAD_VALUE, "Gain", "0"},
    {"frame rate", FeatureCamera, Float("AcquisitionFrameRate", 12.5), E_Status::OK, "AcquisitionFrameRate",
     "12.5"},
    {"frame rate 0", FeatureCamera, Float("AcquisitionFrameRate", 0.0), E_Status::BAD_VALUE,
     "AcquisitionFrameRate", "30"},
    {"frame rate enable", FeatureCamera,
     [](SessionId s) { return SetBoolValue(s, "AcquisitionFrameRateEnable", false); }, E_Status::OK,
     "AcquisitionFrameRateEnable", "false"},
    {"temperature is read-only", FeatureCamera, Float("DeviceTemperature", 20.0), E_Status::NOT_WRITABLE,
     "DeviceTemperature", "41.5"},
    {"latched clock is read-only", FeatureCamera, Int("TimestampLatchValue", 5), E_Status::NOT_WRITABLE,
     "TimestampLatchValue", "0"},
    {"colour filter is read-only", FeatureCamera,
     [](SessionId s) { return SetEnumSymbol(s, "PixelColorFilter", "None"); }, E_Status::NOT_WRITABLE,
     "PixelColorFilter", "BayerRG"},
    {"packet size of a jumbo frame", FeatureCamera, Int("GevSCPSPacketSize", 9000), E_Status::OK,
     "GevSCPSPacketSize", "9000"},
    {"packet size beyond a jumbo frame", FeatureCamera, Int("GevSCPSPacketSize", INT32_MAX),
     E_Status::BAD_VALUE, "GevSCPSPacketSize", "1500"},
    {"a description into nothing", FeatureCamera,
     [](SessionId s) { return DescribeFeature(s, "Width", nullptr); }, E_Status::BAD_VALUE, "Width", "64"},
    {"a list into nothing", FeatureCamera, [](SessionId s) { return ListFeatures(s, nullptr); },
     E_Status::BAD_VALUE, "Width", "64"},
    {"a boolean into nothing", FeatureCamera,
     [](SessionId s) { return GetBoolValue(s, "AcquisitionFrameRateEnable", nullptr); }, E_Status::BAD_VALUE,
     "AcquisitionFrameRateEnable", "true"},
    {"an entry into nothing", FeatureCamera,
     [](SessionId s) { return GetEnumValue(s, "TriggerMode", nullptr); }, E_Status::BAD_VALUE, "TriggerMode",
     "On"},
    {"a list without a session", FeatureCamera,
     [](SessionId) {
         std::vector<FeatureDescription> features;
         return ListFeatures(SessionId{0}, &features);
     },
     E_Status::BAD_SESSION, "Width", "64"},
    {"an unknown feature described", FeatureCamera,
     [](SessionId s) {
         FeatureDescription described;
         return DescribeFeature(s, "NoSuchFeature", &described);
     },
     E_Status::NOT_IMPLEMENTED, "NoSuchFeature", ""},
    {"the stream feature described on the device", FeatureCamera,
     [](SessionId s) {
         FeatureDescription described;
         return DescribeFeature(s, "StreamBufferHandlingMode", &described);
     },
     E_Status::NOT_IMPLEMENTED, "StreamBufferHandlingMode", "OldestFirst"},
};

// The label in upper camel case, as a test's name.
std::string CaseName(const ::testing::TestParamInfo<SettingCase>& info) {
    std::string name;
    bool bUpper = true;
    for (const char* p = info.param.pLabel; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)) == 0) {
            bUpper = true;
        } else {
            name += bUpper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            bUpper = false;
        }
    }
    return name;
}

class FeatureSettingTest : public EmuBenchTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(FeatureSettingTest, AnswersItsStatusAndLeavesTheFeatureAsItShould) {
    const SettingCase& c = GetParam();
    AddDevice(c.camera("CAM"));
    OpenSession session("CAM");
    EXPECT_EQ(c.op(session.id()), c.eExpected);
    EXPECT_EQ(FeatureValue("CAM", c.pFeature), c.pValueAfter);
}

INSTANTIATE_TEST_SUITE_P(PowerUp, FeatureSettingTest, ::testing::ValuesIn(SETTING_CASES), CaseName);

TEST_F(EmuBenchTest, TheRegionsRangesFollowEachOtherAndTheSensor) {
    AddDevice(FeatureCamera("CAM"));
    OpenSession session("CAM");
    const SessionId s = session.id();
    auto Describe = [s](const char* feature) {
        FeatureDescription description;
        EXPECT_EQ(DescribeFeature(s, feature, &description), E_Status::OK);
        return std::vector<double>{description.m_dMin, description.m_dMax, description.m_dInc};
    };
    EXPECT_EQ(Describe("Width"), (std::vector<double>{8, 64, 8}));
    EXPECT_EQ(Describe("OffsetX"), (std::vector<double>{0, 0, 8}));
    EXPECT_EQ(Describe("WidthMax"), (std::vector<double>{64, 64, 1}));
    EXPECT_EQ(Describe("ExposureTime"), (std::vector<double>{1, 1e7, 0}));
    ASSERT_EQ(SetIntValue(s, "Width", 40), E_Status::OK);
    EXPECT_EQ(Describe("OffsetX"), (std::vector<double>{0, 24, 8}));
    ASSERT_EQ(SetIntValue(s, "OffsetX", 16), E_Status::OK);
    EXPECT_EQ(Describe("Width"), (std::vector<double>{8, 48, 8}));
    EXPECT_EQ(SetIntValue(s, "Width", 56), E_Status::BAD_VALUE);
    EXPECT_EQ(FeatureValue("CAM", "Width"), "40");

    // Sizes step by the coarsest of 8, 4, 2 that divides the sensor, so the full sensor stays on the grid;
    // a colour sensor's offsets step by whole mosaic cells.
    struct Case {
        uint32_t nSensorWidth;
        uint32_t nFormat;
        std::vector<double> vecWidth;    // min, max, increment at offset 0
        std::vector<double> vecOffsetX;  // at the smallest width
    };
    const Case cases[] = {
        {2448, PIXEL_MONO8, {8, 2448, 8}, {0, 2440, 8}}, {36, PIXEL_MONO8, {4, 36, 4}, {0, 32, 4}},
        {18, PIXEL_BAYER_GB8, {2, 18, 2}, {0, 16, 2}},   {17, PIXEL_MONO8, {1, 17, 1}, {0, 16, 1}},
        {17, PIXEL_BAYER_GB8, {1, 17, 1}, {0, 16, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nSensorWidth) + " " + std::to_string(c.nFormat));
        DeviceConfig config = SmallCamera("SENSOR", c.nFormat);
        config.m_nWidth = c.nSensorWidth;
        Replace(config);
        OpenSession sensor("SENSOR");
        FeatureDescription width, offset;
        ASSERT_EQ(DescribeFeature(sensor.id(), "Width", &width), E_Status::OK);
        EXPECT_EQ((std::vector<double>{width.m_dMin, width.m_dMax, width.m_dInc}), c.vecWidth);
        ASSERT_EQ(SetIntValue(sensor.id(), "Width", static_cast<int64_t>(width.m_dMin)), E_Status::OK);
        ASSERT_EQ(DescribeFeature(sensor.id(), "OffsetX", &offset), E_Status::OK);
        EXPECT_EQ((std::vector<double>{offset.m_dMin, offset.m_dMax, offset.m_dInc}), c.vecOffsetX);
    }
}

TEST_F(EmuBenchTest, TheRegionAndFormatAreLockedWhileAcquiringAndSaySo) {
    struct Case {
        const char* pFeature;
        std::function<E_Status(SessionId)> set;
    };
    const Case cases[] = {
        {"Width", [](SessionId s) { return SetIntValue(s, "Width", 32); }},
        {"Height", [](SessionId s) { return SetIntValue(s, "Height", 16); }},
        {"OffsetX", [](SessionId s) { return SetIntValue(s, "OffsetX", 0); }},
        {"OffsetY", [](SessionId s) { return SetIntValue(s, "OffsetY", 0); }},
        {"PixelFormat", [](SessionId s) { return SetEnumSymbol(s, "PixelFormat", "BayerRG8"); }},
        {"ExposureTime", [](SessionId s) { return SetFloatValue(s, "ExposureTime", 800.0); }},
        {"Gain", [](SessionId s) { return SetFloatValue(s, "Gain", 3.0); }},
        {"AcquisitionFrameRate", [](SessionId s) { return SetFloatValue(s, "AcquisitionFrameRate", 5.0); }},
    };
    AddDevice(FeatureCamera("CAM"));
    OpenSession session("CAM");
    const SessionId s = session.id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pFeature);
        const bool bLocked = std::string(c.pFeature).find("Offset") == 0 ||
                             c.pFeature == std::string("Width") || c.pFeature == std::string("Height") ||
                             c.pFeature == std::string("PixelFormat");
        FeatureDescription description;
        StartAcquiring(s);
        ASSERT_EQ(DescribeFeature(s, c.pFeature, &description), E_Status::OK);
        EXPECT_EQ(description.m_bWritable, !bLocked);
        EXPECT_EQ(c.set(s), bLocked ? E_Status::NOT_WRITABLE : E_Status::OK);
        ASSERT_EQ(ExecuteCommand(s, "AcquisitionStop"), E_Status::OK);
        ASSERT_EQ(StopStream(s), E_Status::OK);
        ASSERT_EQ(DescribeFeature(s, c.pFeature, &description), E_Status::OK);
        EXPECT_TRUE(description.m_bWritable);
        EXPECT_EQ(c.set(s), E_Status::OK);
    }
}

// ---- When frames are made and kept ----

TEST_F(EmuBenchTest, FramesComeOnlyWhileStreamingAndAcquiring) {
    AddDevice(SmallCamera("CAM"));
    OpenSession session("CAM");
    const SessionId s = session.id();
    UseSoftwareTrigger(s);
    Fetched fetched;
    EXPECT_EQ(fetched.fetch(s), E_Status::NOT_ACQUIRING);

    ASSERT_EQ(StartStream(s), E_Status::OK);
    Trigger(s);  // the camera does not acquire: lost, yet the command succeeds
    EXPECT_EQ(fetched.fetch(s), E_Status::TIMEOUT);

    ASSERT_EQ(ExecuteCommand(s, "AcquisitionStart"), E_Status::OK);
    EXPECT_TRUE(IsAcquiring("CAM"));
    Trigger(s);
    ASSERT_EQ(fetched.fetch(s), E_Status::OK);
    EXPECT_EQ(fetched.frame().m_nFrameNumber, 1u);  // the lost trigger made no frame
    fetched.giveBack();

    ASSERT_EQ(SetEnumSymbol(s, "TriggerSource", "Line0"), E_Status::OK);
    Trigger(s);  // a line is the source: the software trigger is lost
    EXPECT_EQ(fetched.fetch(s), E_Status::TIMEOUT);

    UseSoftwareTrigger(s);
    ASSERT_EQ(ExecuteCommand(s, "AcquisitionStop"), E_Status::OK);
    EXPECT_FALSE(IsAcquiring("CAM"));
    Trigger(s);
    EXPECT_EQ(fetched.fetch(s), E_Status::TIMEOUT);  // the stream still runs, so the fetch waits it out
}

TEST_F(EmuBenchTest, LinesTriggerOnlyTheirSource) {
    AddDevice(SmallCamera("CAM"));
    OpenSession session("CAM");
    StartAcquiring(session.id());
    const std::vector<std::string> lines = {"Line0", "Line2", "Line3"};
    for (const std::string& source : lines) {
        ASSERT_EQ(SetEnumSymbol(session.id(), "TriggerSource", source), E_Status::OK);
        for (const std::string& fired : lines) {
            SCOPED_TRACE(source + " fired by " + fired);
            EXPECT_TRUE(FireLine("CAM", fired));
            Fetched fetched;
            EXPECT_EQ(fetched.fetch(session.id()), source == fired ? E_Status::OK : E_Status::TIMEOUT);
        }
    }
    EXPECT_FALSE(FireLine("CAM", "Line1"));  // the output line
    EXPECT_FALSE(FireLine("NOBODY", "Line0"));

    ASSERT_EQ(SetEnumValue(session.id(), "TriggerMode", TRIGGER_MODE_OFF), E_Status::OK);
    EXPECT_TRUE(FireLine("CAM", "Line3"));  // ignored outside trigger mode
    Fetched fetched;
    EXPECT_EQ(fetched.fetch(session.id()), E_Status::TIMEOUT);
}

TEST_F(EmuBenchTest, ALineFiredOnAnotherThreadWakesAWaitingFetch) {
    SetTimeScale(1.0);
    AddDevice(SmallCamera("CAM"));
    OpenSession session("CAM");
    StartAcquiring(session.id());
    std::thread firer([] {
        std::this_thread::sleep_for(kLetWaiterSleep);
        FireLine("CAM", "Line0");
    });
    Fetched fetched;
    const Clock::time_point tpStart = Clock::now();
    EXPECT_EQ(fetched.fetch(session.id(), kLongFetchMs), E_Status::OK);
    EXPECT_LT(Clock::now() - tpStart, kPromptly);
    firer.join();
}

TEST_F(EmuBenchTest, FreeRunMakesFramesAtTheScaledRate) {
    DeviceConfig config = SmallCamera("CAM");
    config.m_dFrameRate = 1.0;  // one frame a second, 10 ms at the test's time scale
    AddDevice(config);
    OpenSession session("CAM");
    ASSERT_EQ(SetEnumValue(session.id(), "TriggerMode", TRIGGER_MODE_OFF), E_Status::OK);
    StartAcquiring(session.id());
    for (uint64_t n = 1; n <= 3; ++n) {
        Fetched fetched;
        ASSERT_EQ(fetched.fetch(session.id(), kLongFetchMs), E_Status::OK);
        EXPECT_EQ(fetched.frame().m_nFrameNumber, n);
    }
    SetTimeScale(1.0);  // the next frame is now a second away
    // Frames that fell due before the scale changed (a busy host may let several) come in order; after them
    // none comes within 20 ms.
    Fetched fetched;
    uint64_t nLast = 3;
    while (fetched.fetch(session.id(), 0) == E_Status::OK) {
        EXPECT_EQ(fetched.frame().m_nFrameNumber, ++nLast);
    }
    EXPECT_EQ(fetched.fetch(session.id(), 20), E_Status::TIMEOUT);
}

TEST_F(EmuBenchTest, TheQueueKeepsFramesAsItsHandlingModeSays) {
    struct Case {
        const char* pMode;
        std::vector<uint64_t> vecKept;
    };
    const Case cases[] = {
        {"OldestFirst", {1, 2, 3}},
        {"OldestFirstOverwrite", {3, 4, 5}},
        {"NewestOnly", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pMode);
        DeviceConfig config = SmallCamera("CAM");
        config.m_nQueueCapacity = 3;
        Replace(config);
        OpenSession session("CAM");
        const SessionId s = session.id();
        UseSoftwareTrigger(s);
        ASSERT_EQ(SetEnumSymbol(s, "StreamBufferHandlingMode", c.pMode, true), E_Status::OK);
        StartAcquiring(s);
        Trigger(s, 5);
        std::vector<uint64_t> kept;
        for (uint64_t n = NextNumber(s); n != 0; n = NextNumber(s)) kept.push_back(n);
        EXPECT_EQ(kept, c.vecKept);
        Trigger(s);
        EXPECT_EQ(NextNumber(s), 6u);  // dropped frames still count

        Trigger(s, 2);
        ASSERT_EQ(StopStream(s), E_Status::OK);  // drops what is queued
        ASSERT_EQ(StartStream(s), E_Status::OK);
        EXPECT_EQ(NextNumber(s), 0u);
    }
}

TEST_F(EmuBenchTest, EveryFrameMadeTakesTheNextNumberAndALaterTimeStamp) {
    DeviceConfig config = SmallCamera("CAM");
    config.m_nQueueCapacity = 3;
    AddDevice(config);
    OpenSession session("CAM");
    const SessionId s = session.id();
    UseSoftwareTrigger(s);
    StartAcquiring(s);
    std::vector<uint64_t> numbers, stamps;
    auto FetchAll = [&] {
        for (;;) {
            Fetched fetched;
            if (fetched.fetch(s) != E_Status::OK) return;
            numbers.push_back(fetched.frame().m_nFrameNumber);
            stamps.push_back(fetched.frame().m_nTimestamp);
        }
    };
    Trigger(s, 5);  // two more than the queue holds: 4 and 5 are dropped
    FetchAll();
    Trigger(s, 2);
    FetchAll();
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 3, 6, 7}));
    ASSERT_EQ(stamps.size(), numbers.size());
    EXPECT_GT(stamps[0], 0u);
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]) << "frame " << numbers[i];
}

TEST_F(EmuBenchTest, TheLatchedClockLiesBetweenTheStampsOfFramesMadeBeforeAndAfterIt) {
    AddDevice(SmallCamera("CAM"));
    OpenSession session("CAM");
    const SessionId s = session.id();
    UseSoftwareTrigger(s);
    StartAcquiring(s);
    auto Latch = [s] {
        int64_t nLatched = -1;
        EXPECT_EQ(ExecuteCommand(s, "TimestampLatch"), E_Status::OK);
        EXPECT_EQ(GetIntValue(s, "TimestampLatchValue", &nLatched), E_Status::OK);
        return static_cast<uint64_t>(nLatched);
    };
    auto Stamp = [s] {
        Trigger(s);
        Fetched fetched;
        EXPECT_EQ(fetched.fetch(s), E_Status::OK);
        return fetched.frame().m_nTimestamp;
    };
    const uint64_t nFirstLatch = Latch();
    const uint64_t nBefore = Stamp();
    const uint64_t nLatched = Latch();
    const uint64_t nAfter = Stamp();
    EXPECT_LT(nFirstLatch, nBefore);
    EXPECT_LT(nBefore, nLatched);
    EXPECT_LT(nLatched, nAfter);
    EXPECT_LT(nAfter, Latch());

    // In free run, frames that fell due before the latch carry stamps before it, also when made later.
    DeviceConfig running = SmallCamera("RUN");
    running.m_dFrameRate = 10.0;  // a frame every 1 ms at the test's time scale
    AddDevice(running);
    OpenSession run("RUN");
    ASSERT_EQ(SetEnumValue(run.id(), "TriggerMode", TRIGGER_MODE_OFF), E_Status::OK);
    StartAcquiring(run.id());
    std::this_thread::sleep_for(milliseconds(5));  // at least 4 frames fall due
    ASSERT_EQ(ExecuteCommand(run.id(), "TimestampLatch"), E_Status::OK);
    int64_t nRunLatch = 0;
    ASSERT_EQ(GetIntValue(run.id(), "TimestampLatchValue", &nRunLatch), E_Status::OK);
    size_t nEarlier = 0;
    for (int i = 0; i < 4; ++i) {
        Fetched fetched;
        ASSERT_EQ(fetched.fetch(run.id()), E_Status::OK);
        nEarlier += fetched.frame().m_nTimestamp < static_cast<uint64_t>(nRunLatch);
    }
    EXPECT_EQ(nEarlier, 4u);
}

TEST_F(EmuBenchTest, AcquisitionFrameRatePacesFreeRunWithinWhatTheExposureAllows) {
    struct Case {
        const char* pLabel;
        bool bEnable;
        double dRate;
        double dExposure;
        double dPaced;  // frames per second
    };
    const Case cases[] = {
        {"the set rate", true, 2.0, 5000.0, 2.0},
        {"another rate", true, 1.0, 5000.0, 1.0},
        {"bounded by the exposure", true, 10.0, 500000.0, 2.0},
        {"disabled: as fast as the exposure allows", false, 1.0, 100000.0, 10.0},
    };
    DeviceConfig config = SmallCamera("CAM");
    config.m_dFrameRate = 1.0;
    AddDevice(config);
    OpenSession session("CAM");
    const SessionId s = session.id();
    ASSERT_EQ(SetEnumValue(s, "TriggerMode", TRIGGER_MODE_OFF), E_Status::OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pLabel);
        ASSERT_EQ(SetBoolValue(s, "AcquisitionFrameRateEnable", c.bEnable), E_Status::OK);
        ASSERT_EQ(SetFloatValue(s, "AcquisitionFrameRate", c.dRate), E_Status::OK);
        ASSERT_EQ(SetFloatValue(s, "ExposureTime", c.dExposure), E_Status::OK);
        DeviceConfig described;
        ASSERT_EQ(DescribeDevice(s, &described), E_Status::OK);
        EXPECT_EQ(described.m_dFrameRate, c.dRate);
        StartAcquiring(s);
        // Free-run frames are stamped at their ticks, one interval (scaled by the time scale) apart; a frame
        // dropped while this thread was held up leaves a gap in both numbers and stamps.
        const auto nInterval = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(TIME_SCALE / c.dPaced)))
                                   .count();
        LentFrame previous;
        for (int i = 0; i < 3; ++i) {
            Fetched fetched;
            ASSERT_EQ(fetched.fetch(s, kLongFetchMs), E_Status::OK);
            const LentFrame& frame = fetched.frame();
            if (i > 0) {
                EXPECT_EQ(
                    frame.m_nTimestamp - previous.m_nTimestamp,
                    static_cast<uint64_t>(nInterval) * (frame.m_nFrameNumber - previous.m_nFrameNumber));
            }
            previous = frame;
        }
        ASSERT_EQ(ExecuteCommand(s, "AcquisitionStop"), E_Status::OK);
        ASSERT_EQ(StopStream(s), E_Status::OK);
    }
}

TEST_F(EmuBenchTest, UserSetLoadRestoresThePowerUpSettings) {
    AddDevice(FeatureCamera("CAM"));
    OpenSession session("CAM");
    const SessionId s = session.id();
    std::vector<FeatureDescription> features;
    ASSERT_EQ(ListFeatures(s, &features), E_Status::OK);
    auto Values = [&features] {
        std::vector<std::string> values;
        for (const FeatureDescription& feature : features) {
            values.push_back(feature.m_strName + "=" + FeatureValue("CAM", feature.m_strName));
        }
        return values;
    };
    const std::vector<std::string> powerUp = Values();
    auto Change = [s] {
        ASSERT_EQ(SetIntValue(s, "Width", 32), E_Status::OK);
        ASSERT_EQ(SetIntValue(s, "OffsetX", 8), E_Status::OK);
        ASSERT_EQ(SetIntValue(s, "Height", 16), E_Status::OK);
        ASSERT_EQ(SetIntValue(s, "OffsetY", 16), E_Status::OK);
        ASSERT_EQ(SetEnumSymbol(s, "PixelFormat", "BayerRG8"), E_Status::OK);
        ASSERT_EQ(SetEnumSymbol(s, "AcquisitionMode", "SingleFrame"), E_Status::OK);
        ASSERT_EQ(SetBoolValue(s, "AcquisitionFrameRateEnable", false), E_Status::OK);
        ASSERT_EQ(SetFloatValue(s, "AcquisitionFrameRate", 12.0), E_Status::OK);
        ASSERT_EQ(SetEnumSymbol(s, "TriggerMode", "Off"), E_Status::OK);
        ASSERT_EQ(SetEnumSymbol(s, "TriggerSource", "Line2"), E_Status::OK);
        ASSERT_EQ(SetFloatValue(s, "ExposureTime", 800.0), E_Status::OK);
        ASSERT_EQ(SetFloatValue(s, "Gain", 3.0), E_Status::OK);
        ASSERT_EQ(SetIntValue(s, "GevSCPSPacketSize", 8164), E_Status::OK);
    };
    Change();
    ASSERT_EQ(SetEnumSymbol(s, "StreamBufferHandlingMode", "NewestOnly", true), E_Status::OK);
    EXPECT_EQ(Values()[2], "Width=32");

    ASSERT_EQ(ExecuteCommand(s, "UserSetLoad"), E_Status::OK);
    EXPECT_EQ(Values(), powerUp);
    EXPECT_EQ(FeatureValue("CAM", "StreamBufferHandlingMode"), "NewestOnly");  // the host's, not the device's

    // While acquiring it loads only when no locked feature would change.
    Change();
    const std::vector<std::string> changed = Values();
    StartAcquiring(s);
    FeatureDescription load;
    ASSERT_EQ(DescribeFeature(s, "UserSetLoad", &load), E_Status::OK);
    EXPECT_FALSE(load.m_bWritable);
    EXPECT_EQ(ExecuteCommand(s, "UserSetLoad"), E_Status::NOT_WRITABLE);
    EXPECT_EQ(Values(), changed);
    ASSERT_EQ(ExecuteCommand(s, "AcquisitionStop"), E_Status::OK);
    ASSERT_EQ(ExecuteCommand(s, "UserSetLoad"), E_Status::OK);
    ASSERT_EQ(SetFloatValue(s, "ExposureTime", 800.0), E_Status::OK);
    ASSERT_EQ(ExecuteCommand(s, "AcquisitionStart"), E_Status::OK);
    ASSERT_EQ(DescribeFeature(s, "UserSetLoad", &load), E_Status::OK);
    EXPECT_TRUE(load.m_bWritable);
    EXPECT_EQ(ExecuteCommand(s, "UserSetLoad"), E_Status::OK);
    EXPECT_EQ(FeatureValue("CAM", "ExposureTime"), "5000");
    EXPECT_TRUE(IsAcquiring("CAM"));
}

TEST_F(EmuBenchTest, AFetchTimesOutAfterTheScaledTimeOut) {
    SetTimeScale(0.05);
    AddDevice(SmallCamera("CAM"));
    OpenSession session("CAM");
    StartAcquiring(session.id());
    Fetched fetched;
    const Clock::time_point tpStart = Clock::now();
    EXPECT_EQ(fetched.fetch(session.id(), kFetchMs), E_Status::TIMEOUT);
    const auto elapsed = Clock::now() - tpStart;
    EXPECT_GE(elapsed, milliseconds(50));
    EXPECT_LT(elapsed, milliseconds(kFetchMs));
}

// ---- Lent buffers ----

TEST_F(EmuBenchTest, AnExhaustedPoolDropsNewFramesUntilABufferComesBack) {
    DeviceConfig config = SmallCamera("CAM");
    config.m_nBufferPool = 2;
    AddDevice(config);
    OpenSession session("CAM");
    const SessionId s = session.id();
    UseSoftwareTrigger(s);
    StartAcquiring(s);
    Trigger(s, 3);
    Fetched first, second, third;
    ASSERT_EQ(first.fetch(s), E_Status::OK);
    ASSERT_EQ(second.fetch(s), E_Status::OK);
    EXPECT_EQ(LentBuffers(), 2u);
    EXPECT_NE(first.frame().m_pData, second.frame().m_pData);
    EXPECT_EQ(third.fetch(s), E_Status::TIMEOUT);  // frame 3 is queued but no buffer is free
    Trigger(s);                                    // frame 4: every buffer lent, dropped

    first.giveBack();
    EXPECT_EQ(LentBuffers(), 1u);
    ASSERT_EQ(third.fetch(s), E_Status::OK);
    EXPECT_EQ(third.frame().m_nFrameNumber, 3u);
    third.giveBack();
    Trigger(s);
    ASSERT_EQ(third.fetch(s), E_Status::OK);
    EXPECT_EQ(third.frame().m_nFrameNumber, 5u);
    third.giveBack();

    // Frames 6 and 7 are queued while one buffer is free; 6 takes it, and 7 waits for the buffer that
    // another thread hands back.
    Trigger(s, 2);
    ASSERT_EQ(third.fetch(s), E_Status::OK);
    EXPECT_EQ(third.frame().m_nFrameNumber, 6u);
    SetTimeScale(1.0);
    std::thread returner([&] {
        std::this_thread::sleep_for(kLetWaiterSleep);
        second.giveBack();
    });
    const Clock::time_point tpStart = Clock::now();
    EXPECT_EQ(first.fetch(s, kLongFetchMs), E_Status::OK);
    EXPECT_LT(Clock::now() - tpStart, kPromptly);
    EXPECT_EQ(first.frame().m_nFrameNumber, 7u);
    returner.join();
}

TEST_F(EmuBenchTest, LentMemoryOutlivesItsDevice) {
    struct Case {
        const char* pLabel;
        std::function<void(SessionId)> end;
    };
    const Case cases[] = {
        {"close", [](SessionId s) { CloseDevice(s); }},
        {"unplug", [](SessionId) { Unplug("CAM"); }},
        {"remove", [](SessionId) { RemoveDevice("CAM"); }},
        {"reset", [](SessionId) { ResetBench(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pLabel);
        ResetBench();
        SetTimeScale(kFastScale);
        DeviceConfig config = SmallCamera("CAM");
        config.m_nBufferPool = 1;
        AddDevice(config);
        SessionId s = 0;
        ASSERT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &s), E_Status::OK);
        UseSoftwareTrigger(s);
        StartAcquiring(s);
        Trigger(s);
        LentFrame frame;
        ASSERT_EQ(GetFrame(s, kFetchMs, &frame), E_Status::OK);
        const std::vector<uint8_t> copy(frame.m_pData, frame.m_pData + frame.m_nBytes);

        c.end(s);
        CloseDevice(s);
        SetTimeScale(kFastScale);
        EXPECT_EQ(LentBuffers(), 1u);
        EXPECT_EQ(std::memcmp(frame.m_pData, copy.data(), copy.size()), 0);

        // A new session of the same device gets a whole pool again.
        Plug("CAM");
        if (ListDevices(E_Sdk::MVS).empty()) AddDevice(config);
        {
            OpenSession again("CAM");
            UseSoftwareTrigger(again.id());
            StartAcquiring(again.id());
            Trigger(again.id());
            EXPECT_EQ(NextNumber(again.id()), 1u);
        }
        EXPECT_EQ(std::memcmp(frame.m_pData, copy.data(), copy.size()), 0);
        ReturnFrame(frame.m_nId);
        EXPECT_EQ(LentBuffers(), 0u);

        // The late return leaves the new pool's accounting alone.
        OpenSession after("CAM");
        UseSoftwareTrigger(after.id());
        StartAcquiring(after.id());
        Trigger(after.id());
        EXPECT_EQ(NextNumber(after.id()), 1u);
    }
}

// ---- The test pattern and queued bytes ----

TEST_F(EmuBenchTest, EveryFormatCarriesItsFrameNumberThroughTheReductionTo8Bits) {
    struct Case {
        uint32_t nFormat;
        int nChannels;
        int nBits;
    };
    const Case cases[] = {
        {PIXEL_MONO8, 1, 8},       {PIXEL_MONO10, 1, 10},   {PIXEL_MONO12, 1, 12},
        {PIXEL_MONO16, 1, 16},     {PIXEL_BAYER_RG8, 1, 8}, {PIXEL_BAYER_GB10, 1, 10},
        {PIXEL_BAYER_BG12, 1, 12}, {PIXEL_RGB8, 3, 8},      {PIXEL_BGR8, 3, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nFormat);
        Replace(SmallCamera("CAM", c.nFormat));
        OpenSession session("CAM");
        const SessionId s = session.id();
        UseSoftwareTrigger(s);
        ASSERT_EQ(ExecuteCommand(s, "AcquisitionStart"), E_Status::OK);
        Trigger(s, 300);  // made with no stream to keep them: numbers 1..300 go by
        ASSERT_EQ(StartStream(s), E_Status::OK);
        Trigger(s);
        Fetched fetched;
        ASSERT_EQ(fetched.fetch(s), E_Status::OK);
        const LentFrame& frame = fetched.frame();
        ASSERT_EQ(frame.m_nFrameNumber, 301u);  // two bytes, so their order shows
        const size_t nSampleBytes = c.nBits > 8 ? 2 : 1;
        const size_t nSamples = size_t{17} * 5 * static_cast<size_t>(c.nChannels);
        ASSERT_EQ(frame.m_nBytes, nSamples * nSampleBytes);

        std::vector<uint8_t> reduced(nSamples);
        for (size_t i = 0; i < nSamples; ++i) {
            uint32_t nValue = frame.m_pData[i * nSampleBytes];
            if (nSampleBytes == 2) nValue |= static_cast<uint32_t>(frame.m_pData[i * 2 + 1]) << 8;
            ASSERT_LT(nValue, 1u << c.nBits) << "sample " << i;
            reduced[i] = static_cast<uint8_t>(c.nBits == 16 ? nValue & 0xFF : nValue >> (c.nBits - 8));
        }
        EXPECT_EQ(ReadFrameNumber(reduced.data(), c.nChannels), 301u);
    }
}

TEST_F(EmuBenchTest, FrameNumbersAreStampedAfreshOnEveryLendOfABuffer) {
    DeviceConfig config = SmallCamera("CAM");
    config.m_nBufferPool = 1;
    config.m_nWidth = 3;  // narrower than the 4 stamped pixels
    config.m_nHeight = 3;
    AddDevice(config);
    OpenSession session("CAM");
    UseSoftwareTrigger(session.id());
    StartAcquiring(session.id());
    const uint8_t* pFirstData = nullptr;
    for (uint32_t n = 1; n <= 3; ++n) {
        Trigger(session.id());
        Fetched fetched;
        ASSERT_EQ(fetched.fetch(session.id()), E_Status::OK);
        EXPECT_EQ(ReadFrameNumber(fetched.frame().m_pData, 1), n);
        if (n == 1) pFirstData = fetched.frame().m_pData;
        EXPECT_EQ(fetched.frame().m_pData, pFirstData);  // the one pool buffer, reused
    }
}

// Which colour each site of a Bayer format samples: its top-left 2 x 2 cell, row by row.
char SiteColour(const std::string& cell, uint32_t x, uint32_t y) { return cell[(y % 2) * 2 + x % 2]; }

TEST_F(EmuBenchTest, BayerFramesAreTheColourSceneMosaicked) {
    constexpr uint32_t kWidth = 32;
    constexpr uint32_t kHeight = 16;
    auto FetchScene = [](uint32_t format, std::vector<uint8_t>* pixels) {
        DeviceConfig config = SmallCamera("CAM", format);
        config.m_nWidth = kWidth;
        config.m_nHeight = kHeight;
        Replace(config);
        OpenSession session("CAM");
        UseSoftwareTrigger(session.id());
        StartAcquiring(session.id());
        Trigger(session.id());
        Fetched fetched;
        ASSERT_EQ(fetched.fetch(session.id()), E_Status::OK);
        pixels->assign(fetched.frame().m_pData, fetched.frame().m_pData + fetched.frame().m_nBytes);
    };
    std::vector<uint8_t> rgb;
    FetchScene(PIXEL_RGB8, &rgb);
    ASSERT_EQ(rgb.size(), size_t{kWidth} * kHeight * 3);

    // Colour bars: red, green, blue, cyan, magenta, yellow, white, black, sampled in row 1.
    const char* kBars[] = {"R", "G", "B", "GB", "RB", "RG", "RGB", ""};
    for (uint32_t nBar = 0; nBar < 8; ++nBar) {
        const size_t nAt = (kWidth + nBar * kWidth / 8 + kWidth / 16) * 3;
        for (int c = 0; c < 3; ++c) {
            const bool bLit = std::string(kBars[nBar]).find("RGB"[c]) != std::string::npos;
            EXPECT_EQ(rgb[nAt + c] > 200, bLit) << "bar " << nBar << " channel " << c;
            EXPECT_EQ(rgb[nAt + c] == 0, !bLit) << "bar " << nBar << " channel " << c;
        }
    }

    struct Case {
        uint32_t nFormat;
        const char* pCell;
    };
    const Case cases[] = {{PIXEL_BAYER_RG8, "RGGB"},
                          {PIXEL_BAYER_GR8, "GRBG"},
                          {PIXEL_BAYER_GB8, "GBRG"},
                          {PIXEL_BAYER_BG8, "BGGR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pCell);
        std::vector<uint8_t> raw;
        FetchScene(c.nFormat, &raw);
        ASSERT_EQ(raw.size(), size_t{kWidth} * kHeight);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = (y == 0 ? 4 : 0); x < kWidth; ++x) {  // past the stamped pixels
                const size_t nChannel = std::string("RGB").find(SiteColour(c.pCell, x, y));
                ASSERT_EQ(raw[y * kWidth + x], rgb[(y * kWidth + x) * 3 + nChannel]) << x << "," << y;
            }
        }
    }

    std::vector<uint8_t> bgr;
    FetchScene(PIXEL_BGR8, &bgr);
    for (size_t i = 4 * 3; i < rgb.size(); i += 3) {
        ASSERT_EQ(bgr[i], rgb[i + 2]);
        ASSERT_EQ(bgr[i + 2], rgb[i]);
    }
}

TEST_F(EmuBenchTest, QueuedBytesAreTheNextFrameExactlyThenThePatternReturns) {
    struct Case {
        const char* pLabel;
        uint32_t nFormat, nWidth, nHeight;
        size_t nBytes;
    };
    const Case cases[] = {
        {"odd width", PIXEL_MONO8, 5, 3, 15},
        {"two-byte samples", PIXEL_MONO10, 7, 2, 28},
        {"a code the camera does not offer", 0x0108ABCD, 3, 1, 3},
        {"empty", PIXEL_RGB8, 0, 0, 0},
    };
    AddDevice(SmallCamera("CAM"));
    OpenSession session("CAM");
    const SessionId s = session.id();
    UseSoftwareTrigger(s);
    StartAcquiring(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pLabel);
        std::vector<uint8_t> bytes(c.nBytes);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
        ASSERT_TRUE(QueueFrameBytes("CAM", c.nFormat, c.nWidth, c.nHeight, bytes));
        Trigger(s, 2);
        Fetched fetched;
        ASSERT_EQ(fetched.fetch(s), E_Status::OK);
        EXPECT_EQ(fetched.frame().m_nPixelFormat, c.nFormat);
        EXPECT_EQ(fetched.frame().m_nWidth, c.nWidth);
        EXPECT_EQ(fetched.frame().m_nHeight, c.nHeight);
        ASSERT_EQ(fetched.frame().m_nBytes, c.nBytes);
        EXPECT_NE(fetched.frame().m_pData, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(fetched.frame().m_pData, fetched.frame().m_pData + c.nBytes), bytes);
        const uint64_t nNumber = fetched.frame().m_nFrameNumber;

        ASSERT_EQ(fetched.fetch(s), E_Status::OK);
        EXPECT_EQ(fetched.frame().m_nPixelFormat, PIXEL_MONO8);
        EXPECT_EQ(fetched.frame().m_nWidth, 17u);
        EXPECT_EQ(fetched.frame().m_nBytes, 17u * 5);
        EXPECT_EQ(ReadFrameNumber(fetched.frame().m_pData, 1), nNumber + 1);
    }
    EXPECT_FALSE(QueueFrameBytes("NOBODY", PIXEL_MONO8, 1, 1, {0}));
}

// ---- What the features do to frames ----

// One frame on the software trigger, acquired for it alone, so that the features can change between
// frames; bytes are copied out and info keeps what was lent.
std::vector<uint8_t> GrabOne(SessionId s, LentFrame* info = nullptr) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(SetEnumValue(s, "TriggerSource", TRIGGER_SOURCE_SOFTWARE), E_Status::OK);
    EXPECT_EQ(StartStream(s), E_Status::OK);
    EXPECT_EQ(ExecuteCommand(s, "AcquisitionStart"), E_Status::OK);
    EXPECT_EQ(ExecuteCommand(s, "TriggerSoftware"), E_Status::OK);
    Fetched fetched;
    if (fetched.fetch(s) == E_Status::OK) {
        bytes.assign(fetched.frame().m_pData, fetched.frame().m_pData + fetched.frame().m_nBytes);
        if (info != nullptr) *info = fetched.frame();
    }
    fetched.giveBack();
    EXPECT_EQ(ExecuteCommand(s, "AcquisitionStop"), E_Status::OK);
    EXPECT_EQ(StopStream(s), E_Status::OK);
    return bytes;
}

// A frame's samples, two bytes little-endian for more than 8 bits.
std::vector<uint32_t> Samples(const std::vector<uint8_t>& bytes, int bits) {
    std::vector<uint32_t> samples;
    const size_t nStep = bits > 8 ? 2 : 1;
    for (size_t i = 0; i + nStep <= bytes.size(); i += nStep) {
        samples.push_back(nStep == 2 ? bytes[i] | (uint32_t{bytes[i + 1]} << 8) : bytes[i]);
    }
    return samples;
}

// The frame number a host reads after reducing the samples to 8 bits as the adapters do.
uint32_t StampOf(const std::vector<uint32_t>& samples, int bits, int channels) {
    std::vector<uint8_t> reduced;
    for (uint32_t nSample : samples) {
        reduced.push_back(static_cast<uint8_t>(bits == 16 ? nSample & 0xFF : nSample >> (bits - 8)));
    }
    return ReadFrameNumber(reduced.data(), channels);
}

TEST_F(EmuBenchTest, ExposureAndGainScaleEverySampleAndTheStampSurvives) {
    struct Format {
        uint32_t nCode;
        int nBits;
        int nChannels;
    };
    const Format formats[] = {
        {PIXEL_MONO8, 8, 1}, {PIXEL_MONO12, 12, 1}, {PIXEL_RGB8, 8, 3}, {PIXEL_BAYER_RG8, 8, 1}};
    struct Case {
        double dExposure;
        double dGain;
    };
    const Case cases[] = {{10000.0, 0.0}, {2500.0, 0.0}, {5000.0, 20.0}, {1250.0, 6.0}, {5000.0, 0.0}};
    for (const Format& format : formats) {
        SCOPED_TRACE(format.nCode);
        DeviceConfig config = SmallCamera("CAM", format.nCode);
        config.m_nWidth = 32;
        config.m_nHeight = 16;
        Replace(config);
        OpenSession session("CAM");
        const SessionId s = session.id();
        const std::vector<uint32_t> reference = Samples(GrabOne(s), format.nBits);
        ASSERT_EQ(reference.size(), size_t{32} * 16 * format.nChannels);
        const uint32_t nLargest = (1U << format.nBits) - 1;
        const size_t nStamped = 4 * static_cast<size_t>(format.nChannels);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.dExposure) + " us, " + std::to_string(c.dGain) + " dB");
            ASSERT_EQ(SetFloatValue(s, "ExposureTime", c.dExposure), E_Status::OK);
            ASSERT_EQ(SetFloatValue(s, "Gain", c.dGain), E_Status::OK);
            LentFrame info;
            const std::vector<uint32_t> samples = Samples(GrabOne(s, &info), format.nBits);
            ASSERT_EQ(samples.size(), reference.size());
            const double dFactor = c.dExposure / 5000.0 * std::pow(10.0, c.dGain / 20.0);
            size_t nSaturated = 0;
            for (size_t i = nStamped; i < samples.size(); ++i) {
                const double dExpected = std::min<double>(nLargest, std::floor(reference[i] * dFactor + 0.5));
                ASSERT_EQ(samples[i], static_cast<uint32_t>(dExpected)) << "sample " << i;
                nSaturated += samples[i] == nLargest && reference[i] != nLargest;
            }
            EXPECT_EQ(nSaturated > 0, dFactor > 1.0);  // the brighter pictures clip
            EXPECT_EQ(StampOf(samples, format.nBits, format.nChannels), info.m_nFrameNumber);
        }
    }
}

TEST_F(EmuBenchTest, TheRegionCutsTheSensorsPictureAndTheStampSurvives) {
    struct Format {
        uint32_t nCode;
        int nChannels;
    };
    const Format formats[] = {{PIXEL_MONO8, 1}, {PIXEL_RGB8, 3}, {PIXEL_BAYER_RG8, 1}};
    struct Region {
        int64_t nWidth, nHeight, nOffsetX, nOffsetY;
        double dExposure;
    };
    const Region regions[] = {
        // A region of the same size at other offsets, then brightened: the pool's buffer must not keep the
        // picture it held.
        {16, 8, 8, 8, 5000.0},  {16, 8, 24, 16, 5000.0}, {16, 8, 24, 16, 10000.0},
        {56, 24, 8, 0, 5000.0}, {8, 8, 56, 24, 5000.0},  {64, 32, 0, 0, 5000.0},
    };
    constexpr uint32_t kSensorWidth = 64;
    for (const Format& format : formats) {
        SCOPED_TRACE(format.nCode);
        DeviceConfig config = SmallCamera("CAM", format.nCode);
        config.m_nWidth = kSensorWidth;
        config.m_nHeight = 32;
        Replace(config);
        OpenSession session("CAM");
        const SessionId s = session.id();
        const std::vector<uint8_t> sensor = GrabOne(s);
        const size_t nPixel = static_cast<size_t>(format.nChannels);
        ASSERT_EQ(sensor.size(), size_t{kSensorWidth} * 32 * nPixel);
        for (const Region& r : regions) {
            SCOPED_TRACE(std::to_string(r.nWidth) + "x" + std::to_string(r.nHeight) + "+" +
                         std::to_string(r.nOffsetX) + "+" + std::to_string(r.nOffsetY));
            ASSERT_EQ(SetIntValue(s, "OffsetX", 0), E_Status::OK);
            ASSERT_EQ(SetIntValue(s, "OffsetY", 0), E_Status::OK);
            ASSERT_EQ(SetIntValue(s, "Width", r.nWidth), E_Status::OK);
            ASSERT_EQ(SetIntValue(s, "Height", r.nHeight), E_Status::OK);
            ASSERT_EQ(SetIntValue(s, "OffsetX", r.nOffsetX), E_Status::OK);
            ASSERT_EQ(SetIntValue(s, "OffsetY", r.nOffsetY), E_Status::OK);
            ASSERT_EQ(SetFloatValue(s, "ExposureTime", r.dExposure), E_Status::OK);
            LentFrame info;
            const std::vector<uint8_t> frame = GrabOne(s, &info);
            EXPECT_EQ(info.m_nWidth, static_cast<uint32_t>(r.nWidth));
            EXPECT_EQ(info.m_nHeight, static_cast<uint32_t>(r.nHeight));
            ASSERT_EQ(frame.size(), static_cast<size_t>(r.nWidth * r.nHeight) * nPixel);
            EXPECT_EQ(ReadFrameNumber(frame.data(), format.nChannels), info.m_nFrameNumber);
            const double dFactor = r.dExposure / 5000.0;
            for (int64_t y = 0; y < r.nHeight; ++y) {
                for (int64_t x = (y == 0 ? 4 : 0); x < r.nWidth; ++x) {  // past the region's stamp
                    const int64_t nX = x + r.nOffsetX, nY = y + r.nOffsetY;
                    if (nY == 0 && nX < 4) continue;  // the full frame's stamp
                    for (size_t c = 0; c < nPixel; ++c) {
                        const uint8_t nSensor =
                            sensor[(static_cast<size_t>(nY) * kSensorWidth + nX) * nPixel + c];
                        const double dExpected = std::min(255.0, std::floor(nSensor * dFactor + 0.5));
                        ASSERT_EQ(frame[(static_cast<size_t>(y * r.nWidth + x)) * nPixel + c], dExpected)
                            << x << "," << y << " channel " << c;
                    }
                }
            }
        }
    }
}

// ---- Faults and journal ----

constexpr int kHandleError = static_cast<int>(MV_E_HANDLE);  // what a call through no handle answers

int EnumerateMvs() {
    MV_CC_DEVICE_INFO_LIST list;
    return MV_CC_EnumDevices(MV_GIGE_DEVICE | MV_USB_DEVICE, &list);
}

// Journals "MV_CC_SetEnumValue key=value", then fails for want of a handle unless a fault answers first.
int SetThroughNoHandle(const char* key, unsigned int value) {
    return MV_CC_SetEnumValue(nullptr, key, value);
}

TEST_F(EmuBenchTest, FaultsHitTheNthMatchingCall) {
    FailCall("MV_CC_EnumDevices", 7, 2);
    FailCall("MV_CC_SetEnumValue", 9, 1, "TriggerSource");
    FailCall("MV_CC_SetEnumValue", 5, 2);
    EXPECT_EQ(EnumerateMvs(), MV_OK);
    EXPECT_EQ(SetThroughNoHandle("TriggerMode", 1),
              kHandleError);  // counts for the fault without a match only
    EXPECT_EQ(EnumerateMvs(), 7);
    EXPECT_EQ(EnumerateMvs(), MV_OK);
    EXPECT_EQ(SetThroughNoHandle("TriggerSource", 7), 9);  // both come due: the first one set answers
    EXPECT_EQ(SetThroughNoHandle("TriggerSource", 7), kHandleError);

    FailCall("MV_CC_EnumDevices", 3);
    ClearFaults();
    EXPECT_EQ(EnumerateMvs(), MV_OK);
}

TEST_F(EmuBenchTest, TheJournalKeepsEveryCallInOrder) {
    FailCall("MV_CC_OpenDevice", 1);
    EnumerateMvs();
    EXPECT_EQ(MV_CC_OpenDevice(nullptr, MV_ACCESS_Exclusive, 0), 1);  // failed calls are recorded too
    SetThroughNoHandle("TriggerMode", 1);
    MV_CC_StartGrabbing(nullptr);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[2].m_strFunction, "MV_CC_SetEnumValue");
    EXPECT_EQ(journal[2].m_strArgs, "TriggerMode=1");
    EXPECT_EQ(JournalLines(),
              (std::vector<std::string>{"MV_CC_EnumDevices 5", "MV_CC_OpenDevice",
                                        "MV_CC_SetEnumValue TriggerMode=1", "MV_CC_StartGrabbing"}));
    ClearJournal();
    EXPECT_TRUE(Journal().empty());

    FailCall("MV_CC_StopGrabbing", 1);
    MV_CC_StopGrabbing(nullptr);
    ResetBench();
    EXPECT_TRUE(Journal().empty());
    FailCall("MV_CC_StopGrabbing", 1, 2);
    ResetBench();
    MV_CC_StopGrabbing(nullptr);
    EXPECT_EQ(MV_CC_StopGrabbing(nullptr), kHandleError);  // the reset dropped the pending fault
}

TEST_F(EmuBenchTest, APausedJournalRecordsNothingAndHoldsItsFaultsUntilResumed) {
    FailCall("MV_CC_EnumDevices", 7);
    PauseJournal(true);
    EXPECT_EQ(EnumerateMvs(), MV_OK);  // the fault waits for the journal
    EXPECT_TRUE(Journal().empty());
    PauseJournal(false);
    EXPECT_EQ(EnumerateMvs(), 7);
    EXPECT_EQ(JournalLines(), (std::vector<std::string>{"MV_CC_EnumDevices 5"}));

    PauseJournal(true);
    ResetBench();  // resumes it
    EnumerateMvs();
    EXPECT_EQ(JournalLines(), (std::vector<std::string>{"MV_CC_EnumDevices 5"}));
}

// ---- Cameras on threads of their own ----

// One MVS camera per thread, each on the software trigger and grabbing, as a host with one grab thread per
// camera drives them. Each camera waits under its own lock, so the journal and the injected faults are
// what all threads share.
TEST_F(EmuBenchTest, CamerasGrabbedOnThreadsOfTheirOwnEachSeeEveryFrameOnce) {
    constexpr int kCameras = 6;
    constexpr unsigned int kFrames = 200;
    constexpr int kFaultCode = 0x80000006;  // any code the stand-in never answers of itself
    SetTimeScale(1.0);                      // a fetch waits for its trigger in real time
    for (int i = 0; i < kCameras; ++i) AddDevice(SmallCamera("CAM-" + std::to_string(i)));
    MV_CC_DEVICE_INFO_LIST list;
    ASSERT_EQ(MV_CC_EnumDevices(MV_GIGE_DEVICE, &list), MV_OK);
    ASSERT_EQ(list.nDeviceNum, static_cast<unsigned int>(kCameras));
    std::vector<void*> handles(kCameras, nullptr);
    for (int i = 0; i < kCameras; ++i) {
        ASSERT_EQ(MV_CC_CreateHandle(&handles[i], list.pDeviceInfo[i]), MV_OK);
        ASSERT_EQ(MV_CC_OpenDevice(handles[i], MV_ACCESS_Exclusive, 0), MV_OK);
        ASSERT_EQ(MV_CC_SetEnumValue(handles[i], "TriggerSource", MV_TRIGGER_SOURCE_SOFTWARE), MV_OK);
        ASSERT_EQ(MV_CC_StartGrabbing(handles[i]), MV_OK);
    }
    ClearJournal();
    // Across all threads, exactly one trigger and one fetch fail: whichever call is the nth.
    FailCall("MV_CC_SetCommandValue", kFaultCode, kFrames);
    FailCall("MV_CC_GetImageBuffer", kFaultCode, kFrames / 2);

    std::atomic<int> nFailedTriggers{0}, nFailedFetches{0};
    std::vector<std::vector<unsigned int>> seen(kCameras);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCameras; ++i) {
        threads.emplace_back([&, i] {
            while (seen[i].size() < kFrames) {
                if (MV_CC_SetCommandValue(handles[i], "TriggerSoftware") != MV_OK) {
                    ++nFailedTriggers;
                    continue;
                }
                for (;;) {
                    MV_FRAME_OUT frame{};
                    const int nRet = MV_CC_GetImageBuffer(handles[i], &frame, kFetchMs);
                    if (nRet == kFaultCode) {
                        ++nFailedFetches;  // the frame stays queued for the next fetch
                        continue;
                    }
                    if (nRet != MV_OK) return;
                    seen[i].push_back(frame.stFrameInfo.nFrameNum);
                    EXPECT_EQ(ReadFrameNumber(frame.pBufAddr, 1), frame.stFrameInfo.nFrameNum);
                    MV_CC_FreeImageBuffer(handles[i], &frame);
                    break;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(nFailedTriggers.load(), 1);
    EXPECT_EQ(nFailedFetches.load(), 1);
    std::vector<unsigned int> expected(kFrames);
    for (unsigned int n = 0; n < kFrames; ++n) expected[n] = n + 1;
    for (int i = 0; i < kCameras; ++i) EXPECT_EQ(seen[i], expected) << "camera " << i;
    size_t nTriggers = 0, nFetches = 0, nFrees = 0;
    for (const JournalEntry& entry : Journal()) {
        nTriggers += entry.m_strFunction == "MV_CC_SetCommandValue";
        nFetches += entry.m_strFunction == "MV_CC_GetImageBuffer";
        nFrees += entry.m_strFunction == "MV_CC_FreeImageBuffer";
    }
    EXPECT_EQ(nTriggers, size_t{kCameras} * kFrames + 1);
    EXPECT_EQ(nFetches, size_t{kCameras} * kFrames + 1);
    EXPECT_EQ(nFrees, size_t{kCameras} * kFrames);
    EXPECT_EQ(Journal().size(), nTriggers + nFetches + nFrees);
    EXPECT_EQ(LentBuffers(), 0u);

    // Every camera's thread waits for a frame that never comes; a reset answers them all at once.
    std::vector<std::future<int>> waiters;
    for (int i = 0; i < kCameras; ++i) {
        waiters.push_back(std::async(std::launch::async, [&handles, i] {
            MV_FRAME_OUT frame{};
            return MV_CC_GetImageBuffer(handles[i], &frame, kLongFetchMs);
        }));
    }
    std::this_thread::sleep_for(kLetWaiterSleep);
    const Clock::time_point tpReset = Clock::now();
    ResetBench();
    for (auto& waiter : waiters) EXPECT_EQ(waiter.get(), kHandleError);
    EXPECT_LT(Clock::now() - tpReset, kPromptly);
    for (void* handle : handles) EXPECT_EQ(MV_CC_DestroyHandle(handle), MV_OK);
    EXPECT_EQ(OpenDevices(), 0u);
}

// ---- Devices vanishing ----

TEST_F(EmuBenchTest, UnplugEndsAWaitingFetchAndPlugBringsThePowerUpStateBack) {
    SetTimeScale(1.0);
    AddDevice(SmallCamera("CAM"));
    SessionId nOld = 0;
    ASSERT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nOld), E_Status::OK);
    ASSERT_EQ(SetEnumSymbol(nOld, "TriggerSource", "Line3"), E_Status::OK);
    StartAcquiring(nOld);
    auto waiter = std::async(std::launch::async, [nOld] {
        LentFrame frame;
        return GetFrame(nOld, kLongFetchMs, &frame);
    });
    std::this_thread::sleep_for(kLetWaiterSleep);
    const Clock::time_point tpUnplugged = Clock::now();
    ASSERT_TRUE(Unplug("CAM"));
    EXPECT_EQ(waiter.get(), E_Status::GONE);
    EXPECT_LT(Clock::now() - tpUnplugged, kPromptly);

    EXPECT_FALSE(Unplug("CAM"));
    EXPECT_TRUE(ListDevices(E_Sdk::MVS).empty());
    EXPECT_FALSE(IsAcquiring("CAM"));
    EXPECT_EQ(OpenDevices(), 0u);
    EXPECT_EQ(SetEnumValue(nOld, "TriggerMode", 0), E_Status::GONE);
    EXPECT_FALSE(FireLine("CAM", "Line3"));
    SessionId nNew = 0;
    EXPECT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nNew), E_Status::NOT_FOUND);

    ASSERT_TRUE(Plug("CAM"));
    EXPECT_FALSE(Plug("CAM"));
    EXPECT_EQ(ListDevices(E_Sdk::MVS).size(), 1u);
    EXPECT_EQ(OpenDevices(), 0u);
    EXPECT_EQ(FeatureValue("CAM", "TriggerSource"), "Line0");
    EXPECT_EQ(StartStream(nOld), E_Status::GONE);
    {
        OpenSession again("CAM");
        ASSERT_EQ(again.opened(), E_Status::OK);
        StartAcquiring(again.id());
        EXPECT_TRUE(FireLine("CAM", "Line0"));
        EXPECT_EQ(NextNumber(again.id()), 1u);
    }
    EXPECT_EQ(CloseDevice(nOld), E_Status::OK);  // a dead session can still be let go
    EXPECT_EQ(CloseDevice(nOld), E_Status::BAD_SESSION);
}

}  // namespace
