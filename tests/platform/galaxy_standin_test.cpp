// SPDX-License-Identifier: Apache-2.0
// Tests of the Galaxy SDK stand-in over the emulated bench: discovery and exclusive opening, features, their
// descriptions and their refusals, the acquisition path, frame ids, time stamps and completeness, time-outs,
// the 8-bit and RGB conversions, frame lending, closed and unplugged devices, and injected faults.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GalaxyIncludes.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "thread_count.h"

namespace {

constexpr const char* MONO_SN = "GX-EMU-MONO-0001";
constexpr const char* COLOR_SN = "GX-EMU-COLOR-0002";
constexpr const char* EXTRA_SN = "GX-TEST-0100";
constexpr uint32_t GRAB_TIMEOUT_MS = 1000;  // scaled by the bench, so short in real time
constexpr uint32_t MISS_TIMEOUT_MS = 200;   // for waits that must stay empty
constexpr uint64_t MONO_WIDTH = 2448;       // the default mono camera's frame
constexpr uint64_t MONO_HEIGHT = 2048;
constexpr auto NON_EXCLUSIVE_ACCESS = static_cast<GX_ACCESS_MODE>(3);            // not modelled
constexpr auto BEYOND_LAST_SELECTOR = static_cast<GX_VALID_BIT_LIST>(9);         // past bits 8 to 15
constexpr auto UNKNOWN_CONVERSION = static_cast<GX_BAYER_CONVERT_TYPE_LIST>(1);  // not modelled

// The status a call raised, or GX_STATUS_SUCCESS when it returned.
int StatusOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CGalaxyException& error) {
        return error.GetErrorCode();
    }
    return GX_STATUS_SUCCESS;
}

OrvaneEmu::DeviceConfig GalaxyDevice(const char* serial) {
    OrvaneEmu::DeviceConfig config;
    config.m_eSdk = OrvaneEmu::E_Sdk::GALAXY;
    config.m_strSerial = serial;
    return config;
}

class GalaxyStandInTest : public BenchTest {
  protected:
    GalaxyStandInTest() { m_bDestroysOpenObjects = true; }

    void SetUp() override {
        BenchTest::SetUp();
        factory().Init();
    }

    static IGXFactory& factory() { return IGXFactory::GetInstance(); }

    static CGXDevicePointer open(const char* serial) {
        return factory().OpenDeviceBySN(serial, GX_ACCESS_EXCLUSIVE);
    }

    static void setEnum(const CGXFeatureControlPointer& control, const char* name, const char* value) {
        control->GetEnumFeature(name)->SetValue(value);
    }

    static void execute(const CGXFeatureControlPointer& control, const char* name) {
        control->GetCommandFeature(name)->Execute();
    }
};

// A device opened for software-triggered acquisition, the whole path started.
class TriggeredCamera {
  public:
    explicit TriggeredCamera(const char* serial)
        : m_pDevice(IGXFactory::GetInstance().OpenDeviceBySN(serial, GX_ACCESS_EXCLUSIVE)),
          m_pControl(m_pDevice->GetRemoteFeatureControl()),
          m_pStream(m_pDevice->OpenStream(0)) {
        m_pControl->GetEnumFeature("TriggerMode")->SetValue("On");
        m_pControl->GetEnumFeature("TriggerSource")->SetValue("Software");
        m_pStream->StartGrab();
        m_pControl->GetCommandFeature("AcquisitionStart")->Execute();
    }

    CImageDataPointer grab() {
        m_pControl->GetCommandFeature("TriggerSoftware")->Execute();
        return m_pStream->GetImage(GRAB_TIMEOUT_MS);
    }

    // The given bytes as the next frame.
    CImageDataPointer grab(uint32_t nFormat, uint32_t nWidth, uint32_t nHeight,
                           const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(OrvaneEmu::QueueFrameBytes(m_pDevice->GetDeviceInfo().GetSN().c_str(), nFormat, nWidth,
                                               nHeight, bytes));
        return grab();
    }

    const CGXDevicePointer& device() const { return m_pDevice; }
    const CGXStreamPointer& stream() const { return m_pStream; }

  private:
    CGXDevicePointer m_pDevice;
    CGXFeatureControlPointer m_pControl;
    CGXStreamPointer m_pStream;
};

// --- Discovery and opening ---

TEST_F(GalaxyStandInTest, ListsTheDefaultBenchInOrderWithTheirClasses) {
    GxIAPICPP::gxdeviceinfo_vector devices;
    factory().UpdateDeviceList(GRAB_TIMEOUT_MS, devices);
    factory().UpdateDeviceList(GRAB_TIMEOUT_MS, devices);  // replaces, never appends
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_STREQ(devices[0].GetSN().c_str(), MONO_SN);
    EXPECT_EQ(devices[0].GetDeviceClass(), GX_DEVICE_CLASS_GEV);
    EXPECT_STREQ(devices[1].GetSN().c_str(), COLOR_SN);
    EXPECT_EQ(devices[1].GetDeviceClass(), GX_DEVICE_CLASS_U3V);

    ASSERT_TRUE(OrvaneEmu::Unplug(MONO_SN));
    factory().UpdateDeviceList(GRAB_TIMEOUT_MS, devices);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_STREQ(devices[0].GetSN().c_str(), COLOR_SN);
}

TEST_F(GalaxyStandInTest, OpensEachDeviceExclusively) {
    CGXDevicePointer pDevice = open(COLOR_SN);
    EXPECT_STREQ(pDevice->GetDeviceInfo().GetSN().c_str(), COLOR_SN);
    EXPECT_EQ(pDevice->GetDeviceInfo().GetDeviceClass(), GX_DEVICE_CLASS_U3V);
    EXPECT_EQ(StatusOf([] { open(COLOR_SN); }), GX_STATUS_INVALID_ACCESS);
    EXPECT_EQ(StatusOf([] { open("GX-NO-SUCH-DEVICE"); }), GX_STATUS_NOT_FOUND_DEVICE);
    EXPECT_EQ(StatusOf([] { factory().OpenDeviceBySN(MONO_SN, NON_EXCLUSIVE_ACCESS); }),
              GX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 1u);

    pDevice->Close();
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    EXPECT_FALSE(open(COLOR_SN).IsNull());
}

TEST_F(GalaxyStandInTest, UnpluggedDeviceCannotBeOpened) {
    ASSERT_TRUE(OrvaneEmu::Unplug(MONO_SN));
    EXPECT_EQ(StatusOf([] { open(MONO_SN); }), GX_STATUS_NOT_FOUND_DEVICE);
    ASSERT_TRUE(OrvaneEmu::Plug(MONO_SN));
    EXPECT_FALSE(open(MONO_SN).IsNull());
}

TEST_F(GalaxyStandInTest, SmartPointerSharesAndReleasesTheDevice) {
    EXPECT_TRUE(CGXDevicePointer().IsNull());
    CGXDevicePointer pDevice = open(MONO_SN);
    CGXDevicePointer pCopy = pDevice;
    pDevice = CGXDevicePointer();
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 1u) << "a copy still holds the device";
    pCopy = open(COLOR_SN);  // assignment releases, and so closes, the first device
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 1u);
    EXPECT_FALSE(open(MONO_SN).IsNull());
}

// A call through an empty pointer ends the process, as it would with the SDK: no handler can carry on.
TEST(GalaxyStandInDeathTest, ACallThroughAnEmptyPointerAbortsNamingThePointer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            try {
                CGXStreamPointer()->Close();
            } catch (...) {
            }
        },
        "GXSmartPtr: .*IGXStream.* called on an empty pointer");
    EXPECT_DEATH(CImageDataPointer()->GetWidth(), "IImageData");
    EXPECT_DEATH(*CGXDevicePointer(), "IGXDevice");
}

// Only the demosaicing stands for a vendor conversion that may run on a pool; the others run on the
// caller's thread. Run in a fresh process, where no conversion has started OpenCV's pool yet.
TEST(GalaxyStandInThreadTest, MonoAndColourOrderConversionsStartNoThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            OrvaneEmu::UseDefaultBench();
            OrvaneEmu::SetTimeScale(0.01);
            for (uint32_t nFormat : {OrvaneEmu::PIXEL_RGB8, OrvaneEmu::PIXEL_BGR8}) {
                OrvaneEmu::DeviceConfig config =
                    GalaxyDevice(nFormat == OrvaneEmu::PIXEL_RGB8 ? "RGB" : "BGR");
                config.m_nWidth = 1920;
                config.m_nHeight = 1200;
                config.m_vecPixelFormats = {nFormat};
                config.m_nPixelFormat = nFormat;
                OrvaneEmu::AddDevice(config);
            }
            const size_t nBefore = ThreadCount();
            for (const char* pSerial : {MONO_SN, "RGB", "BGR"}) {
                CGXDevicePointer pDevice =
                    IGXFactory::GetInstance().OpenDeviceBySN(pSerial, GX_ACCESS_EXCLUSIVE);
                CGXFeatureControlPointer pControl = pDevice->GetRemoteFeatureControl();
                pControl->GetEnumFeature("TriggerSource")->SetValue("Software");
                CGXStreamPointer pStream = pDevice->OpenStream(0);
                pStream->StartGrab();
                pControl->GetCommandFeature("AcquisitionStart")->Execute();
                pControl->GetCommandFeature("TriggerSoftware")->Execute();
                CImageDataPointer pImage = pStream->GetImage(GRAB_TIMEOUT_MS);
                if (pSerial == MONO_SN) pImage->ConvertToRaw8(GX_BIT_4_11);
                pImage->ConvertToRGB24(GX_BIT_4_11, GX_RAW2RGB_NEIGHBOUR, true);
                pImage->ConvertToRGB24(GX_BIT_4_11, GX_RAW2RGB_NEIGHBOUR, false);
            }
            std::exit(ThreadCount() == nBefore ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GalaxyStandInTest, ObjectsDestroyedWhileOpenAreJournalled) {
    {
        CGXDevicePointer pDevice = open(MONO_SN);
        CGXStreamPointer pStream = pDevice->OpenStream(0);
    }
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u) << "the destructors close quietly";
    {
        CGXDevicePointer pDevice = open(MONO_SN);
        CGXStreamPointer pStream = pDevice->OpenStream(0);
        pStream->Close();
        CGXStreamPointer pOrphan = pDevice->OpenStream(0);
        pDevice->Close();  // takes its stream along
    }
    EXPECT_EQ(
        Calls({"IGXDevice::Close", "IGXStream::Close", "IGXDevice::~IGXDevice", "IGXStream::~IGXStream"}),
        (std::vector<std::string>{"IGXStream::~IGXStream still open", "IGXDevice::~IGXDevice still open",
                                  "IGXStream::Close", "IGXDevice::Close"}));
}

TEST_F(GalaxyStandInTest, ClosedDeviceRaisesInvalidHandleEverywhere) {
    CGXDevicePointer pDevice = open(MONO_SN);
    CGXFeatureControlPointer pControl = pDevice->GetRemoteFeatureControl();
    CEnumFeaturePointer pTriggerMode = pControl->GetEnumFeature("TriggerMode");
    CGXStreamPointer pStream = pDevice->OpenStream(0);
    CGXFeatureControlPointer pStreamControl = pStream->GetFeatureControl();
    pStream->StartGrab();
    pDevice->Close();
    EXPECT_FALSE(OrvaneEmu::IsAcquiring(MONO_SN));

    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"Close", [&] { pDevice->Close(); }},
        {"GetDeviceInfo", [&] { pDevice->GetDeviceInfo(); }},
        {"OpenStream", [&] { pDevice->OpenStream(0); }},
        {"GetRemoteFeatureControl", [&] { pDevice->GetRemoteFeatureControl(); }},
        {"IsImplemented", [&] { pControl->IsImplemented("TriggerMode"); }},
        {"feature", [&] { pTriggerMode->SetValue("On"); }},
        {"GetImage", [&] { pStream->GetImage(MISS_TIMEOUT_MS); }},
        {"StopGrab", [&] { pStream->StopGrab(); }},
        {"stream feature", [&] { pStreamControl->GetEnumFeature("StreamBufferHandlingMode")->GetValue(); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(StatusOf(call), GX_STATUS_INVALID_HANDLE) << name;
    }
}

TEST_F(GalaxyStandInTest, StreamsAreCountedAndOpenedOnceEach) {
    OrvaneEmu::DeviceConfig config = GalaxyDevice(EXTRA_SN);
    config.m_nStreamCount = 0;
    OrvaneEmu::AddDevice(config);
    CGXDevicePointer pStreamless = open(EXTRA_SN);
    EXPECT_EQ(pStreamless->GetStreamCount(), 0u);
    EXPECT_EQ(StatusOf([&] { pStreamless->OpenStream(0); }), GX_STATUS_INVALID_PARAMETER);

    CGXDevicePointer pDevice = open(MONO_SN);
    EXPECT_EQ(pDevice->GetStreamCount(), 1u);
    EXPECT_EQ(StatusOf([&] { pDevice->OpenStream(1); }), GX_STATUS_INVALID_PARAMETER);
    CGXStreamPointer pStream = pDevice->OpenStream(0);
    EXPECT_EQ(StatusOf([&] { pDevice->OpenStream(0); }), GX_STATUS_INVALID_ACCESS);
    pStream->Close();
    EXPECT_EQ(StatusOf([&] { pStream->StartGrab(); }), GX_STATUS_INVALID_HANDLE);
    EXPECT_FALSE(pDevice->OpenStream(0).IsNull());
}

// --- Features ---

TEST_F(GalaxyStandInTest, ImplementedFeaturesFollowTheDevice) {
    CGXDevicePointer pMonoDevice = open(MONO_SN);
    CGXDevicePointer pColorDevice = open(COLOR_SN);
    CGXFeatureControlPointer pMono = pMonoDevice->GetRemoteFeatureControl();
    CGXFeatureControlPointer pColor = pColorDevice->GetRemoteFeatureControl();
    EXPECT_TRUE(pMono->IsImplemented("GevSCPSPacketSize"));
    EXPECT_FALSE(pMono->IsImplemented("PixelColorFilter"));
    EXPECT_TRUE(pColor->IsImplemented("PixelColorFilter"));
    EXPECT_FALSE(pColor->IsImplemented("GevSCPSPacketSize"));

    // Fetching a missing feature is fine; using it raises.
    CEnumFeaturePointer pFilter = pMono->GetEnumFeature("PixelColorFilter");
    EXPECT_EQ(StatusOf([&] { pFilter->GetValue(); }), GX_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(StatusOf([&] { pColor->GetIntFeature("GevSCPSPacketSize")->SetValue(1500); }),
              GX_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(StatusOf([&] { pMono->GetCommandFeature("SelfDestruct")->Execute(); }),
              GX_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(StatusOf([&] { pMono->GetFloatFeature("TriggerMode")->GetValue(); }), GX_STATUS_ERROR_TYPE);
}

// What the node map says of each feature: its type, whether it can be read and written now, its range,
// increment and entries.
TEST_F(GalaxyStandInTest, FeatureControlDescribesEachFeature) {
    CGXDevicePointer pDevice = open(MONO_SN);
    CGXFeatureControlPointer pControl = pDevice->GetRemoteFeatureControl();
    struct Case {
        const char* name;
        GX_FEATURE_TYPE type;
        bool readable;
        bool writable;
    } const cases[] = {
        {"ExposureTime", GX_FEATURE_FLOAT, true, true},
        {"DeviceTemperature", GX_FEATURE_FLOAT, true, false},
        {"Width", GX_FEATURE_INT, true, true},
        {"WidthMax", GX_FEATURE_INT, true, false},
        {"PixelFormat", GX_FEATURE_ENUM, true, true},
        {"AcquisitionFrameRateEnable", GX_FEATURE_BOOL, true, true},
        {"TriggerSoftware", GX_FEATURE_COMMAND, false, true},
    };
    GxIAPICPP::gxstring_vector names;
    names.push_back("stale");
    pControl->GetFeatureNameList(names);
    std::vector<std::string> listed;
    for (const GxIAPICPP::gxstring& name : names) {
        listed.emplace_back(name.c_str());
        EXPECT_TRUE(pControl->IsImplemented(name)) << name.c_str();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), c.name), 1);
        EXPECT_EQ(pControl->GetFeatureType(c.name), c.type);
        EXPECT_EQ(pControl->IsReadable(c.name), c.readable);
        EXPECT_EQ(pControl->IsWritable(c.name), c.writable);
    }
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "stale"), 0) << "the list is replaced";
    EXPECT_FALSE(pControl->IsReadable("Brightness"));
    EXPECT_FALSE(pControl->IsWritable("Brightness"));
    EXPECT_EQ(StatusOf([&] { pControl->GetFeatureType("Brightness"); }), GX_STATUS_NOT_IMPLEMENTED);

    CIntFeaturePointer pWidth = pControl->GetIntFeature("Width");
    EXPECT_GE(pWidth->GetMin(), 1);
    EXPECT_EQ(pWidth->GetMax(), static_cast<int64_t>(MONO_WIDTH));
    EXPECT_GE(pWidth->GetInc(), 1);
    // A range up to the largest integer stays a range: its bound is not rounded past int64_t.
    CIntFeaturePointer pLatched = pControl->GetIntFeature("TimestampLatchValue");
    EXPECT_GT(pLatched->GetMax(), pLatched->GetMin());
    CFloatFeaturePointer pExposure = pControl->GetFloatFeature("ExposureTime");
    EXPECT_LT(pExposure->GetMin(), 5000.0);
    EXPECT_GT(pExposure->GetMax(), 5000.0);
    EXPECT_FALSE(pExposure->HasInc());
    EXPECT_EQ(StatusOf([&] { pExposure->GetInc(); }), GX_STATUS_NOT_IMPLEMENTED);
    std::vector<std::string> entries;
    for (const GxIAPICPP::gxstring& entry : pControl->GetEnumFeature("PixelFormat")->GetEnumEntryList()) {
        entries.emplace_back(entry.c_str());
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"Mono8", "Mono10", "Mono12"}));
    CBoolFeaturePointer pRateEnable = pControl->GetBoolFeature("AcquisitionFrameRateEnable");
    EXPECT_TRUE(pRateEnable->GetValue());
    pRateEnable->SetValue(false);
    EXPECT_FALSE(pRateEnable->GetValue());

    // The region is locked while the camera acquires.
    CGXStreamPointer pStream = pDevice->OpenStream(0);
    pStream->StartGrab();
    execute(pControl, "AcquisitionStart");
    EXPECT_FALSE(pControl->IsWritable("Width"));
    EXPECT_EQ(StatusOf([&] { pWidth->SetValue(pWidth->GetMin()); }), GX_STATUS_INVALID_ACCESS);
    execute(pControl, "AcquisitionStop");
    EXPECT_TRUE(pControl->IsWritable("Width"));

    // A stream lists its own features.
    CGXFeatureControlPointer pStreamControl = pStream->GetFeatureControl();
    GxIAPICPP::gxstring_vector streamNames;
    pStreamControl->GetFeatureNameList(streamNames);
    ASSERT_EQ(streamNames.size(), 1u);
    EXPECT_STREQ(streamNames[0].c_str(), "StreamBufferHandlingMode");
    EXPECT_EQ(pStreamControl->GetFeatureType("StreamBufferHandlingMode"), GX_FEATURE_ENUM);
    EXPECT_EQ(StatusOf([&] { pStreamControl->GetBoolFeature("AcquisitionFrameRateEnable")->GetValue(); }),
              GX_STATUS_NOT_IMPLEMENTED);
}

// Each refusal with the vendor's own status: another type, a number out of range or off its increment, a
// feature that cannot be written, a name the device does not have.
TEST_F(GalaxyStandInTest, RefusedFeatureCallsRaiseTheVendorsStatus) {
    CGXDevicePointer pDevice = open(MONO_SN);
    CGXFeatureControlPointer pControl = pDevice->GetRemoteFeatureControl();
    CIntFeaturePointer pWidth = pControl->GetIntFeature("Width");
    const int64_t nStep = pWidth->GetInc();
    struct Case {
        const char* what;
        std::function<void()> call;
        int status;
    } const cases[] = {
        {"integer above its range", [&] { pWidth->SetValue(pWidth->GetMax() + nStep); },
         GX_STATUS_OUT_OF_RANGE},
        {"integer below its range", [&] { pWidth->SetValue(pWidth->GetMin() - nStep); },
         GX_STATUS_OUT_OF_RANGE},
        {"float below its range", [&] { pControl->GetFloatFeature("ExposureTime")->SetValue(-1.0); },
         GX_STATUS_OUT_OF_RANGE},
        {"read-only float", [&] { pControl->GetFloatFeature("DeviceTemperature")->SetValue(20.0); },
         GX_STATUS_INVALID_ACCESS},
        {"read-only integer", [&] { pControl->GetIntFeature("WidthMax")->SetValue(16); },
         GX_STATUS_INVALID_ACCESS},
        {"integer read of a float", [&] { pControl->GetIntFeature("ExposureTime")->GetValue(); },
         GX_STATUS_ERROR_TYPE},
        {"integer range of a float", [&] { pControl->GetIntFeature("ExposureTime")->GetMin(); },
         GX_STATUS_ERROR_TYPE},
        {"float range of an integer", [&] { pControl->GetFloatFeature("Width")->GetMax(); },
         GX_STATUS_ERROR_TYPE},
        {"boolean read of an enumeration", [&] { pControl->GetBoolFeature("TriggerMode")->GetValue(); },
         GX_STATUS_ERROR_TYPE},
        {"entries of an integer", [&] { pControl->GetEnumFeature("Width")->GetEnumEntryList(); },
         GX_STATUS_ERROR_TYPE},
        {"command on an integer", [&] { pControl->GetCommandFeature("Width")->Execute(); },
         GX_STATUS_ERROR_TYPE},
        {"unknown boolean", [&] { pControl->GetBoolFeature("Binning")->SetValue(true); },
         GX_STATUS_NOT_IMPLEMENTED},
        {"unknown range", [&] { pControl->GetIntFeature("Binning")->GetMax(); }, GX_STATUS_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusOf(c.call), c.status) << c.what;
    }
    if (nStep > 1) {
        EXPECT_EQ(StatusOf([&] { pWidth->SetValue(pWidth->GetMin() + 1); }), GX_STATUS_OUT_OF_RANGE);
    }
    EXPECT_EQ(OrvaneEmu::FeatureValue(MONO_SN, "Width"), std::to_string(MONO_WIDTH)) << "nothing was set";
}

TEST_F(GalaxyStandInTest, FeatureValuesReachTheDeviceAndRefusedOnesDoNot) {
    CGXDevicePointer pDevice = open(MONO_SN);
    CGXFeatureControlPointer pControl = pDevice->GetRemoteFeatureControl();
    setEnum(pControl, "TriggerMode", "On");
    setEnum(pControl, "TriggerSource", "Line2");
    EXPECT_EQ(OrvaneEmu::FeatureValue(MONO_SN, "TriggerMode"), "On");
    EXPECT_STREQ(pControl->GetEnumFeature("TriggerSource")->GetValue().c_str(), "Line2");

    EXPECT_EQ(StatusOf([&] { setEnum(pControl, "TriggerMode", "Sometimes"); }), GX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StatusOf([&] { setEnum(pControl, "PixelFormat", "BayerRG8"); }), GX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(OrvaneEmu::FeatureValue(MONO_SN, "TriggerMode"), "On");

    CIntFeaturePointer pPacketSize = pControl->GetIntFeature("GevSCPSPacketSize");
    pPacketSize->SetValue(8164);
    EXPECT_EQ(pPacketSize->GetValue(), 8164);
    EXPECT_DOUBLE_EQ(pControl->GetFloatFeature("ExposureTime")->GetValue(), 5000.0);  // the bench's default
}

TEST_F(GalaxyStandInTest, StreamBufferHandlingModeTakesOldestFirstUnlessTheDeviceRefuses) {
    OrvaneEmu::DeviceConfig config = GalaxyDevice(EXTRA_SN);
    config.m_bAcceptsOldestFirst = false;
    OrvaneEmu::AddDevice(config);

    struct Case {
        const char* serial;
        int status;
    };
    for (const Case& c : {Case{MONO_SN, GX_STATUS_SUCCESS}, Case{EXTRA_SN, GX_STATUS_INVALID_PARAMETER}}) {
        CGXDevicePointer pDevice = open(c.serial);
        CGXStreamPointer pStream = pDevice->OpenStream(0);
        CGXFeatureControlPointer pControl = pStream->GetFeatureControl();
        EXPECT_TRUE(pControl->IsImplemented("StreamBufferHandlingMode")) << c.serial;
        EXPECT_EQ(StatusOf([&] { setEnum(pControl, "StreamBufferHandlingMode", "OldestFirst"); }), c.status)
            << c.serial;
    }
    // The stream's features are not the device's.
    CGXDevicePointer pDevice = open(COLOR_SN);
    CGXStreamPointer pStream = pDevice->OpenStream(0);
    CGXFeatureControlPointer pStreamControl = pStream->GetFeatureControl();
    EXPECT_EQ(StatusOf([&] { execute(pStreamControl, "AcquisitionStart"); }), GX_STATUS_NOT_IMPLEMENTED);
    EXPECT_FALSE(pStreamControl->IsImplemented("TriggerMode"));
}

// --- Acquisition ---

TEST_F(GalaxyStandInTest, FramesComeOnlyAfterStartGrabAcquisitionStartAndATrigger) {
    CGXDevicePointer pDevice = open(MONO_SN);
    CGXFeatureControlPointer pControl = pDevice->GetRemoteFeatureControl();
    CGXStreamPointer pStream = pDevice->OpenStream(0);
    setEnum(pControl, "TriggerMode", "On");
    setEnum(pControl, "TriggerSource", "Software");
    EXPECT_EQ(StatusOf([&] { pStream->GetImage(MISS_TIMEOUT_MS); }), GX_STATUS_INVALID_CALL);
    EXPECT_EQ(StatusOf([&] { pStream->StopGrab(); }), GX_STATUS_SUCCESS);  // not grabbing: nothing to stop

    pStream->StartGrab();
    EXPECT_EQ(StatusOf([&] { pStream->StartGrab(); }), GX_STATUS_SUCCESS);  // already grabbing: unchanged
    execute(pControl, "TriggerSoftware");  // the camera does not acquire yet: lost
    EXPECT_EQ(StatusOf([&] { pStream->GetImage(MISS_TIMEOUT_MS); }), GX_STATUS_TIMEOUT);

    execute(pControl, "AcquisitionStart");
    EXPECT_TRUE(OrvaneEmu::IsAcquiring(MONO_SN));
    EXPECT_EQ(StatusOf([&] { pStream->GetImage(MISS_TIMEOUT_MS); }), GX_STATUS_TIMEOUT) << "no trigger yet";

    execute(pControl, "TriggerSoftware");
    CImageDataPointer pImage = pStream->GetImage(GRAB_TIMEOUT_MS);
    EXPECT_EQ(pImage->GetStatus(), GX_FRAME_STATUS_SUCCESS);
    EXPECT_EQ(pImage->GetWidth(), MONO_WIDTH);
    EXPECT_EQ(pImage->GetHeight(), MONO_HEIGHT);
    EXPECT_EQ(pImage->GetPixelFormat(), GX_PIXEL_FORMAT_MONO12);
    EXPECT_EQ(pImage->GetPayloadSize(), MONO_WIDTH * MONO_HEIGHT * 2) << "two bytes a sample";
    EXPECT_NE(pImage->GetBuffer(), nullptr);
    EXPECT_EQ(OrvaneEmu::ReadFrameNumber(static_cast<const uint8_t*>(pImage->ConvertToRaw8(GX_BIT_4_11)), 1),
              pImage->GetFrameID());

    execute(pControl, "AcquisitionStop");
    pStream->StopGrab();
    EXPECT_FALSE(OrvaneEmu::IsAcquiring(MONO_SN));
    EXPECT_EQ(StatusOf([&] { pStream->GetImage(MISS_TIMEOUT_MS); }), GX_STATUS_INVALID_CALL);
}

// Every frame made takes the next id and a later time stamp; a frame without all its bytes says so.
TEST_F(GalaxyStandInTest, ImagesCarryTheirFrameIdTimeStampAndCompleteness) {
    TriggeredCamera camera(MONO_SN);
    CImageDataPointer pFirst = camera.grab();
    CImageDataPointer pSecond = camera.grab();
    EXPECT_EQ(pSecond->GetFrameID(), pFirst->GetFrameID() + 1);
    EXPECT_GT(pFirst->GetTimeStamp(), 0u);
    EXPECT_GT(pSecond->GetTimeStamp(), pFirst->GetTimeStamp());

    const std::vector<uint8_t> half(MONO_WIDTH * MONO_HEIGHT, 1);  // a Mono12 frame needs twice the bytes
    CImageDataPointer pShort = camera.grab(GX_PIXEL_FORMAT_MONO12, MONO_WIDTH, MONO_HEIGHT, half);
    EXPECT_EQ(pShort->GetStatus(), GX_FRAME_STATUS_INCOMPLETE);
    EXPECT_EQ(StatusOf([&] { pShort->GetBuffer(); }), GX_STATUS_ERROR);
    EXPECT_EQ(pShort->GetFrameID(), pSecond->GetFrameID() + 1);
}

TEST_F(GalaxyStandInTest, GetImageRaisesTimeoutAfterTheScaledTimeout) {
    TriggeredCamera camera(MONO_SN);
    constexpr uint32_t TIMEOUT_MS = 2000;  // 20 ms at the test's time scale
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StatusOf([&] { camera.stream()->GetImage(TIMEOUT_MS); }), GX_STATUS_TIMEOUT);
    const double dElapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(dElapsedMs, TIMEOUT_MS * TIME_SCALE * 0.5);
    EXPECT_LT(dElapsedMs, TIMEOUT_MS * 0.5) << "the wait must follow the bench's time scale";
}

TEST_F(GalaxyStandInTest, PacketSizeIsAskedOfGigeDevicesOnly) {
    OrvaneEmu::DeviceConfig jumbo = GalaxyDevice("GX-TEST-JUMBO");
    jumbo.m_nOptimalPacketSize = 8164;
    OrvaneEmu::AddDevice(jumbo);
    OrvaneEmu::DeviceConfig failing = GalaxyDevice("GX-TEST-FAILING");
    failing.m_nOptimalPacketSize = 0;
    OrvaneEmu::AddDevice(failing);

    EXPECT_EQ(open("GX-TEST-JUMBO")->OpenStream(0)->GetOptimalPacketSize(), 8164u);
    EXPECT_EQ(StatusOf([] { open("GX-TEST-FAILING")->OpenStream(0)->GetOptimalPacketSize(); }),
              GX_STATUS_ERROR);
    EXPECT_EQ(StatusOf([] { open(COLOR_SN)->OpenStream(0)->GetOptimalPacketSize(); }),
              GX_STATUS_NOT_IMPLEMENTED);
}

TEST_F(GalaxyStandInTest, ImagesLendTheFrameUntilTheLastPointerGoes) {
    TriggeredCamera camera(COLOR_SN);
    CImageDataPointer pFirst = camera.grab();
    CImageDataPointer pSecond = camera.grab();
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 2u);
    CImageDataPointer pCopy = pFirst;
    pFirst = CImageDataPointer();
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 2u);
    pCopy = CImageDataPointer();
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 1u);

    // The image outlives its device, with its pixels and conversions.
    const auto* pRaw = static_cast<const uint8_t*>(pSecond->GetBuffer());
    const std::vector<uint8_t> before(pRaw, pRaw + 64);
    camera.device()->Close();
    const auto* pKept = static_cast<const uint8_t*>(pSecond->GetBuffer());
    EXPECT_EQ(std::vector<uint8_t>(pKept, pKept + 64), before);
    EXPECT_NE(pSecond->ConvertToRGB24(GX_BIT_0_7, GX_RAW2RGB_NEIGHBOUR, true), nullptr);
    pSecond = CImageDataPointer();
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
}

TEST_F(GalaxyStandInTest, UnpluggedDeviceRaisesOffline) {
    TriggeredCamera camera(MONO_SN);
    CGXFeatureControlPointer pControl = camera.device()->GetRemoteFeatureControl();
    ASSERT_TRUE(OrvaneEmu::Unplug(MONO_SN));
    EXPECT_EQ(StatusOf([&] { camera.stream()->GetImage(MISS_TIMEOUT_MS); }), GX_STATUS_OFFLINE);
    EXPECT_EQ(StatusOf([&] { setEnum(pControl, "TriggerMode", "Off"); }), GX_STATUS_OFFLINE);
    camera.device()->Close();
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
}

// --- Faults and the journal ---

TEST_F(GalaxyStandInTest, InjectedFaultRaisesItsCodeAndDoesNothingElse) {
    constexpr int64_t INJECTED = -77;  // a code no call raises by itself
    OrvaneEmu::FailCall("IGXFactory::OpenDeviceBySN", INJECTED);
    EXPECT_EQ(StatusOf([] { open(MONO_SN); }), INJECTED);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);

    CGXDevicePointer pDevice = open(MONO_SN);
    CGXFeatureControlPointer pControl = pDevice->GetRemoteFeatureControl();
    CGXStreamPointer pStream = pDevice->OpenStream(0);
    setEnum(pControl, "TriggerSource", "Software");
    pStream->StartGrab();
    OrvaneEmu::FailCall("ICommandFeature::Execute", GX_STATUS_TIMEOUT, 1, "AcquisitionStart");
    EXPECT_EQ(StatusOf([&] { execute(pControl, "AcquisitionStart"); }), GX_STATUS_TIMEOUT);
    EXPECT_FALSE(OrvaneEmu::IsAcquiring(MONO_SN));

    OrvaneEmu::FailCall("IEnumFeature::SetValue", GX_STATUS_ERROR, 2);
    setEnum(pControl, "TriggerMode", "On");
    EXPECT_EQ(StatusOf([&] { setEnum(pControl, "TriggerMode", "Off"); }), GX_STATUS_ERROR);
    EXPECT_EQ(OrvaneEmu::FeatureValue(MONO_SN, "TriggerMode"), "On");

    execute(pControl, "AcquisitionStart");
    execute(pControl, "TriggerSoftware");
    OrvaneEmu::FailCall("IImageData::ConvertToRaw8", INJECTED);
    CImageDataPointer pImage = pStream->GetImage(GRAB_TIMEOUT_MS);
    // The conversions answer a failure as the SDK's do: a null buffer, no exception.
    void* pConverted = &pImage;
    EXPECT_EQ(StatusOf([&] { pConverted = pImage->ConvertToRaw8(GX_BIT_4_11); }), GX_STATUS_SUCCESS);
    EXPECT_EQ(pConverted, nullptr);
}

TEST_F(GalaxyStandInTest, CallsAreJournalledWithTheirArguments) {
    TriggeredCamera camera(COLOR_SN);
    CImageDataPointer pImage = camera.grab();
    pImage->ConvertToRaw8(GX_BIT_2_9);
    pImage->ConvertToRGB24(GX_BIT_4_11, GX_RAW2RGB_NEIGHBOUR, false);
    camera.device()->GetRemoteFeatureControl()->IsImplemented("PixelColorFilter");

    std::vector<std::string> calls;
    for (const OrvaneEmu::JournalEntry& entry : OrvaneEmu::Journal()) {
        if (entry.m_strFunction.rfind("IGXFeatureControl::Get", 0) != 0 &&
            entry.m_strFunction != "IGXDevice::GetRemoteFeatureControl") {
            calls.push_back(entry.m_strFunction + "(" + entry.m_strArgs + ")");
        }
    }
    const std::vector<std::string> expected = {
        "IGXFactory::Init()",
        std::string("IGXFactory::OpenDeviceBySN(") + COLOR_SN + ")",
        "IGXDevice::OpenStream(0)",
        "IEnumFeature::SetValue(TriggerMode=On)",
        "IEnumFeature::SetValue(TriggerSource=Software)",
        "IGXStream::StartGrab()",
        "ICommandFeature::Execute(AcquisitionStart)",
        "ICommandFeature::Execute(TriggerSoftware)",
        "IGXStream::GetImage(1000)",
        "IImageData::ConvertToRaw8(2)",
        "IImageData::ConvertToRGB24(4 0 false)",
        "IGXFeatureControl::IsImplemented(PixelColorFilter)",
    };
    EXPECT_EQ(calls, expected);
}

// Every call of the feature descriptions and of the image's time stamp is journalled with its feature and
// can be made to fail like any other.
TEST_F(GalaxyStandInTest, DescriptionCallsAreJournalledAndFaultInjectable) {
    constexpr int64_t INJECTED = -77;  // a code no call raises by itself
    TriggeredCamera camera(MONO_SN);
    CGXFeatureControlPointer pControl = camera.device()->GetRemoteFeatureControl();
    CImageDataPointer pImage = camera.grab();
    GxIAPICPP::gxstring_vector names;
    struct Case {
        const char* line;  // the journal's "function args"
        std::function<void()> call;
    } const cases[] = {
        {"IGXFeatureControl::IsReadable Gain", [&] { pControl->IsReadable("Gain"); }},
        {"IGXFeatureControl::IsWritable Gain", [&] { pControl->IsWritable("Gain"); }},
        {"IGXFeatureControl::GetFeatureType Gain", [&] { pControl->GetFeatureType("Gain"); }},
        {"IGXFeatureControl::GetFeatureNameList", [&] { pControl->GetFeatureNameList(names); }},
        {"IGXFeatureControl::GetBoolFeature AcquisitionFrameRateEnable",
         [&] { pControl->GetBoolFeature("AcquisitionFrameRateEnable"); }},
        {"IBoolFeature::GetValue AcquisitionFrameRateEnable",
         [&] { pControl->GetBoolFeature("AcquisitionFrameRateEnable")->GetValue(); }},
        {"IBoolFeature::SetValue AcquisitionFrameRateEnable=false",
         [&] { pControl->GetBoolFeature("AcquisitionFrameRateEnable")->SetValue(false); }},
        {"IIntFeature::GetMin Width", [&] { pControl->GetIntFeature("Width")->GetMin(); }},
        {"IIntFeature::GetMax Width", [&] { pControl->GetIntFeature("Width")->GetMax(); }},
        {"IIntFeature::GetInc Width", [&] { pControl->GetIntFeature("Width")->GetInc(); }},
        {"IFloatFeature::GetMin Gain", [&] { pControl->GetFloatFeature("Gain")->GetMin(); }},
        {"IFloatFeature::GetMax Gain", [&] { pControl->GetFloatFeature("Gain")->GetMax(); }},
        {"IFloatFeature::HasInc Gain", [&] { pControl->GetFloatFeature("Gain")->HasInc(); }},
        {"IFloatFeature::GetInc Gain", [&] { pControl->GetFloatFeature("Gain")->GetInc(); }},
        {"IEnumFeature::GetEnumEntryList PixelFormat",
         [&] { pControl->GetEnumFeature("PixelFormat")->GetEnumEntryList(); }},
        {"IImageData::GetTimeStamp", [&] { pImage->GetTimeStamp(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = c.line;
        const std::string function = line.substr(0, line.find(' '));
        OrvaneEmu::FailCall(function, INJECTED);
        EXPECT_EQ(StatusOf(c.call), INJECTED);
        const std::vector<std::string> lines = OrvaneEmu::JournalLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), line);
        OrvaneEmu::ClearFaults();
    }
    EXPECT_TRUE(pControl->GetBoolFeature("AcquisitionFrameRateEnable")->GetValue())
        << "the failed set did nothing";
}

// --- Conversions ---

struct ReductionCase {
    const char* name;
    uint32_t format;
    GX_VALID_BIT_LIST selector;
    std::vector<uint16_t> samples;  // 2 × 2, one byte each for 8-bit formats
    std::vector<uint8_t> expected;
};

TEST_F(GalaxyStandInTest, ConvertToRaw8KeepsTheSelectedBits) {
    const ReductionCase cases[] = {
        {"8-bit copied, selector ignored",
         GX_PIXEL_FORMAT_MONO8,
         GX_BIT_4_11,
         {0x00, 0x7F, 0x80, 0xFF},
         {0x00, 0x7F, 0x80, 0xFF}},
        {"Mono10 bits 0-7",
         GX_PIXEL_FORMAT_MONO10,
         GX_BIT_0_7,
         {0x3FF, 0x2A5, 0x100, 0x0FF},
         {0xFF, 0xA5, 0x00, 0xFF}},
        {"Mono10 bits 2-9",
         GX_PIXEL_FORMAT_MONO10,
         GX_BIT_2_9,
         {0x3FF, 0x2A5, 0x100, 0x0FF},
         {0xFF, 0xA9, 0x40, 0x3F}},
        {"Mono12 bits 4-11",
         GX_PIXEL_FORMAT_MONO12,
         GX_BIT_4_11,
         {0xABC, 0xFFF, 0x010, 0x80F},
         {0xAB, 0xFF, 0x01, 0x80}},
        {"Mono12 bits 0-7",
         GX_PIXEL_FORMAT_MONO12,
         GX_BIT_0_7,
         {0xABC, 0xFFF, 0x010, 0x80F},
         {0xBC, 0xFF, 0x10, 0x0F}},
        {"Mono16 bits 8-15",
         GX_PIXEL_FORMAT_MONO16,
         GX_BIT_8_15,
         {0xBEEF, 0x1234, 0xFF00, 0x00FF},
         {0xBE, 0x12, 0xFF, 0x00}},
        {"Mono16 bits 4-11",
         GX_PIXEL_FORMAT_MONO16,
         GX_BIT_4_11,
         {0xBEEF, 0x1234, 0xFF00, 0x00FF},
         {0xEE, 0x23, 0xF0, 0x0F}},
        {"BayerGB10 bits 2-9",
         GX_PIXEL_FORMAT_BAYER_GB10,
         GX_BIT_2_9,
         {0x3FC, 0x004, 0x155, 0x2AA},
         {0xFF, 0x01, 0x55, 0xAA}},
        {"BayerRG12 bits 4-11",
         GX_PIXEL_FORMAT_BAYER_RG12,
         GX_BIT_4_11,
         {0xABC, 0xFFF, 0x010, 0x80F},
         {0xAB, 0xFF, 0x01, 0x80}},
    };
    TriggeredCamera camera(MONO_SN);
    for (const ReductionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool bEightBit = BitsPerPixel(c.format) == 8;
        const std::vector<uint8_t> bytes =
            bEightBit ? std::vector<uint8_t>(c.samples.begin(), c.samples.end()) : LittleEndian(c.samples);
        CImageDataPointer pImage = camera.grab(c.format, 2, 2, bytes);
        ASSERT_EQ(pImage->GetPixelFormat(), c.format);
        const auto* pRaw = static_cast<const uint8_t*>(pImage->ConvertToRaw8(c.selector));
        EXPECT_EQ(std::vector<uint8_t>(pRaw, pRaw + 4), c.expected);
        EXPECT_EQ(pImage->ConvertToRaw8(GX_BIT_0_7), pRaw) << "the buffer is allocated once per image";
    }
}

// Frames wide enough for the vectorised reduction, with a tail that is not a whole step: every sample
// must come out as its selected bits, as the narrow frames above show one at a time.
TEST_F(GalaxyStandInTest, ConvertToRaw8KeepsTheSelectedBitsOfWideFrames) {
    struct Case {
        GX_PIXEL_FORMAT_ENTRY format;
        GX_VALID_BIT_LIST selector;
        uint32_t mask;
    } const cases[] = {{GX_PIXEL_FORMAT_MONO10, GX_BIT_2_9, 0x3FF},
                       {GX_PIXEL_FORMAT_MONO12, GX_BIT_4_11, 0xFFF},
                       {GX_PIXEL_FORMAT_MONO12, GX_BIT_0_7, 0xFFF},
                       {GX_PIXEL_FORMAT_MONO16, GX_BIT_8_15, 0xFFFF}};
    constexpr uint32_t WIDTH = 37;  // two 16-sample steps and a tail of 5
    constexpr uint32_t HEIGHT = 3;
    TriggeredCamera camera(MONO_SN);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " selector " << c.selector);
        std::vector<uint16_t> samples(WIDTH * HEIGHT);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<uint16_t>((i * 2654435761u) & c.mask);
        }
        CImageDataPointer pImage = camera.grab(c.format, WIDTH, HEIGHT, LittleEndian(samples));
        const auto* pRaw = static_cast<const uint8_t*>(pImage->ConvertToRaw8(c.selector));
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(pRaw[i], static_cast<uint8_t>(samples[i] >> c.selector)) << "sample " << i;
        }
    }
}

TEST_F(GalaxyStandInTest, ConversionsRefuseWhatTheyCannotDo) {
    TriggeredCamera camera(MONO_SN);
    CImageDataPointer pRgb = camera.grab(GX_PIXEL_FORMAT_RGB8, 2, 1, std::vector<uint8_t>(6, 0));
    EXPECT_EQ(StatusOf([&] { pRgb->ConvertToRaw8(GX_BIT_0_7); }), GX_STATUS_NOT_IMPLEMENTED);
    CImageDataPointer pMono = camera.grab(GX_PIXEL_FORMAT_MONO12, 2, 1, LittleEndian({1, 2}));
    EXPECT_EQ(StatusOf([&] { pMono->ConvertToRaw8(BEYOND_LAST_SELECTOR); }), GX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StatusOf([&] { pMono->ConvertToRGB24(GX_BIT_4_11, UNKNOWN_CONVERSION, true); }),
              GX_STATUS_INVALID_PARAMETER);
}

struct BayerCase {
    uint32_t format;
    const char* cells;  // colours of the top-left 2 × 2 cell, row by row
    GX_VALID_BIT_LIST selector;
    uint16_t full;  // a sample that the selector reduces to 255
};

// A scene of one pure colour as the sensor sees it: full where the cell's filter matches, 0 elsewhere.
std::vector<uint8_t> Mosaic(const BayerCase& c, char colour, uint32_t nWidth, uint32_t nHeight) {
    std::vector<uint16_t> samples;
    for (uint32_t y = 0; y < nHeight; ++y) {
        for (uint32_t x = 0; x < nWidth; ++x) {
            samples.push_back(c.cells[(y % 2) * 2 + x % 2] == colour ? c.full : 0);
        }
    }
    if (c.full <= 0xFF) {
        return std::vector<uint8_t>(samples.begin(), samples.end());
    }
    return LittleEndian(samples);
}

TEST_F(GalaxyStandInTest, ConvertToRGB24DemosaicsEveryPatternOfPureScenes) {
    const BayerCase cases[] = {
        {GX_PIXEL_FORMAT_BAYER_RG8, "RGGB", GX_BIT_0_7, 0xFF},
        {GX_PIXEL_FORMAT_BAYER_GR8, "GRBG", GX_BIT_0_7, 0xFF},
        {GX_PIXEL_FORMAT_BAYER_GB8, "GBRG", GX_BIT_0_7, 0xFF},
        {GX_PIXEL_FORMAT_BAYER_BG8, "BGGR", GX_BIT_0_7, 0xFF},
        {GX_PIXEL_FORMAT_BAYER_RG10, "RGGB", GX_BIT_2_9, 0x3FC},
        {GX_PIXEL_FORMAT_BAYER_GR10, "GRBG", GX_BIT_2_9, 0x3FC},
        {GX_PIXEL_FORMAT_BAYER_GB10, "GBRG", GX_BIT_2_9, 0x3FC},
        {GX_PIXEL_FORMAT_BAYER_BG10, "BGGR", GX_BIT_2_9, 0x3FC},
        {GX_PIXEL_FORMAT_BAYER_RG12, "RGGB", GX_BIT_4_11, 0xFF0},
        {GX_PIXEL_FORMAT_BAYER_GR12, "GRBG", GX_BIT_4_11, 0xFF0},
        {GX_PIXEL_FORMAT_BAYER_GB12, "GBRG", GX_BIT_4_11, 0xFF0},
        {GX_PIXEL_FORMAT_BAYER_BG12, "BGGR", GX_BIT_4_11, 0xFF0},
    };
    constexpr uint32_t WIDTH = 8;
    constexpr uint32_t HEIGHT = 6;
    TriggeredCamera camera(COLOR_SN);
    for (const BayerCase& c : cases) {
        for (const char colour : {'R', 'G', 'B'}) {
            SCOPED_TRACE(std::string(c.cells) + " " + std::to_string(BitsPerPixel(c.format)) +
                         "-bit, scene " + colour);
            CImageDataPointer pImage = camera.grab(c.format, WIDTH, HEIGHT, Mosaic(c, colour, WIDTH, HEIGHT));
            const auto* pRgb =
                static_cast<const uint8_t*>(pImage->ConvertToRGB24(c.selector, GX_RAW2RGB_NEIGHBOUR, true));
            const std::vector<uint8_t> pure = {uint8_t(colour == 'R' ? 255 : 0),
                                               uint8_t(colour == 'G' ? 255 : 0),
                                               uint8_t(colour == 'B' ? 255 : 0)};
            int nWrong = 0;
            for (uint32_t i = 0; i < WIDTH * HEIGHT; ++i) {
                nWrong += std::vector<uint8_t>(pRgb + 3 * i, pRgb + 3 * i + 3) != pure;
            }
            EXPECT_EQ(nWrong, 0) << "first pixel " << int(pRgb[0]) << " " << int(pRgb[1]) << " "
                                 << int(pRgb[2]);
        }
    }
}

TEST_F(GalaxyStandInTest, ConvertToRGB24ReplicatesGreyAndFlipsRows) {
    TriggeredCamera camera(MONO_SN);
    // 2 × 2 Mono12 whose bits 4 to 11 read 0x10, 0x20 / 0x30, 0x40.
    CImageDataPointer pImage =
        camera.grab(GX_PIXEL_FORMAT_MONO12, 2, 2, LittleEndian({0x105, 0x20A, 0x30F, 0x400}));
    const auto* pTopDown =
        static_cast<const uint8_t*>(pImage->ConvertToRGB24(GX_BIT_4_11, GX_RAW2RGB_NEIGHBOUR, true));
    EXPECT_EQ(std::vector<uint8_t>(pTopDown, pTopDown + 12),
              std::vector<uint8_t>({0x10, 0x10, 0x10, 0x20, 0x20, 0x20, 0x30, 0x30, 0x30, 0x40, 0x40, 0x40}));
    const auto* pBottomUp =
        static_cast<const uint8_t*>(pImage->ConvertToRGB24(GX_BIT_4_11, GX_RAW2RGB_NEIGHBOUR, false));
    EXPECT_EQ(std::vector<uint8_t>(pBottomUp, pBottomUp + 12),
              std::vector<uint8_t>({0x30, 0x30, 0x30, 0x40, 0x40, 0x40, 0x10, 0x10, 0x10, 0x20, 0x20, 0x20}));

    // The Raw8 result is the conversion's own and survives an RGB conversion.
    const auto* pRaw = static_cast<const uint8_t*>(pImage->ConvertToRaw8(GX_BIT_0_7));
    pImage->ConvertToRGB24(GX_BIT_4_11, GX_RAW2RGB_NEIGHBOUR, true);
    EXPECT_EQ(std::vector<uint8_t>(pRaw, pRaw + 4), std::vector<uint8_t>({0x05, 0x0A, 0x0F, 0x00}));
}

TEST_F(GalaxyStandInTest, ConvertToRGB24PutsColourFramesInRedGreenBlueOrder) {
    TriggeredCamera camera(MONO_SN);
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};  // two pixels, one row
    CImageDataPointer pRgb = camera.grab(GX_PIXEL_FORMAT_RGB8, 2, 1, pixels);
    const auto* pFromRgb =
        static_cast<const uint8_t*>(pRgb->ConvertToRGB24(GX_BIT_0_7, GX_RAW2RGB_NEIGHBOUR, true));
    EXPECT_EQ(std::vector<uint8_t>(pFromRgb, pFromRgb + 6), pixels);
    CImageDataPointer pBgr = camera.grab(GX_PIXEL_FORMAT_BGR8, 2, 1, pixels);
    const auto* pFromBgr =
        static_cast<const uint8_t*>(pBgr->ConvertToRGB24(GX_BIT_0_7, GX_RAW2RGB_NEIGHBOUR, true));
    EXPECT_EQ(std::vector<uint8_t>(pFromBgr, pFromBgr + 6), std::vector<uint8_t>({3, 2, 1, 6, 5, 4}));

    const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6};  // one pixel a row, two rows
    CImageDataPointer pTall = camera.grab(GX_PIXEL_FORMAT_RGB8, 1, 2, rows);
    const auto* pFlipped =
        static_cast<const uint8_t*>(pTall->ConvertToRGB24(GX_BIT_0_7, GX_RAW2RGB_NEIGHBOUR, false));
    EXPECT_EQ(std::vector<uint8_t>(pFlipped, pFlipped + 6), std::vector<uint8_t>({4, 5, 6, 1, 2, 3}));
}

// Into the caller's buffer: the same bytes as into the image's own, for every layout and both row orders;
// a null or short buffer is refused before a byte is written.
TEST_F(GalaxyStandInTest, ConvertToRGB24IntoABufferWritesWhatItsOwnBufferGets) {
    struct Case {
        const char* name;
        uint32_t format;
        std::vector<uint8_t> bytes;  // 4 x 2 pixels
        GX_VALID_BIT_LIST selector;
    };
    std::vector<uint8_t> eight(8);
    std::vector<uint8_t> wide(16);
    std::vector<uint8_t> colour(24);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(37 * i + 3);
    for (size_t i = 0; i < colour.size(); ++i) colour[i] = static_cast<uint8_t>(11 * i + 1);
    for (size_t i = 0; i < eight.size(); ++i) eight[i] = static_cast<uint8_t>(29 * i + 7);
    const Case cases[] = {
        {"BayerRG8", GX_PIXEL_FORMAT_BAYER_RG8, eight, GX_BIT_0_7},
        {"BayerGB12", GX_PIXEL_FORMAT_BAYER_GB12, wide, GX_BIT_4_11},
        {"Mono10", GX_PIXEL_FORMAT_MONO10, wide, GX_BIT_2_9},
        {"RGB8", GX_PIXEL_FORMAT_RGB8, colour, GX_BIT_0_7},
        {"BGR8", GX_PIXEL_FORMAT_BGR8, colour, GX_BIT_0_7},
    };
    TriggeredCamera camera(COLOR_SN);
    for (const Case& c : cases) {
        for (const bool bFlip : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (bFlip ? " top down" : " bottom up"));
            CImageDataPointer pImage = camera.grab(c.format, 4, 2, c.bytes);
            const auto* pOwn =
                static_cast<const uint8_t*>(pImage->ConvertToRGB24(c.selector, GX_RAW2RGB_NEIGHBOUR, bFlip));
            const std::vector<uint8_t> expected(pOwn, pOwn + 24);
            std::vector<uint8_t> buffer(24, 0xEE);
            EXPECT_EQ(pImage->ConvertToRGB24(c.selector, GX_RAW2RGB_NEIGHBOUR, bFlip, buffer.data(), 24),
                      buffer.data());
            EXPECT_EQ(buffer, expected);
            std::vector<uint8_t> tooShort(23, 0xEE);
            EXPECT_EQ(StatusOf([&] {
                          pImage->ConvertToRGB24(c.selector, GX_RAW2RGB_NEIGHBOUR, bFlip, tooShort.data(),
                                                 23);
                      }),
                      GX_STATUS_INVALID_PARAMETER);
            EXPECT_EQ(tooShort, std::vector<uint8_t>(23, 0xEE));
            EXPECT_EQ(StatusOf([&] {
                          pImage->ConvertToRGB24(c.selector, GX_RAW2RGB_NEIGHBOUR, bFlip, nullptr, 24);
                      }),
                      GX_STATUS_INVALID_PARAMETER);
        }
    }
}

}  // namespace
