// Tests of the emulated camera bench through its control header and its own device interface: exclusive
// access, when frames are made and kept, waiting and time-outs, lent buffers, the test pattern, queued
// bytes, fault injection and the journal (through the MVS stand-in, whose calls they record), cameras
// grabbing on threads of their own, and devices vanishing and coming back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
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
    // At 17 x 5 neither side is a multiple of 2, so mistakes in row or sample arithmetic show, and
    // a Mono8 frame is only 85 bytes.
    DeviceConfig config = BenchCamera(E_Sdk::MVS, serial, format, cv::Size(17, 5), E_Transport::GIGE);
    // A rate of 0 also removes the features AcquisitionFrameRateEnable and AcquisitionFrameRate,
    // so tests of those need a camera with a rate.
    config.m_dFrameRate = 0.0;
    return config;
}

// One open session, closed at the end of the scope.
class OpenSession {
  public:
    explicit OpenSession(const std::string& serial, E_Sdk sdk = E_Sdk::MVS) {
        // The status is kept and not asserted, so that a test can open a device it expects to be
        // refused and look at opened().
        m_eOpened = OpenDevice(sdk, serial, &m_nId);
    }
    ~OpenSession() {
        // A refused open has no session of its own to close.
        if (m_eOpened == E_Status::OK) CloseDevice(m_nId);
    }
    // A copy would close the same session a second time in its destructor.
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;

    SessionId id() const { return m_nId; }
    E_Status opened() const { return m_eOpened; }

  private:
    // Zero is used in these tests as the id of no session: calls with it answer BAD_SESSION.
    SessionId m_nId = 0;
    E_Status m_eOpened = E_Status::BAD_SESSION;
};

// A fetched frame, handed back at the end of the scope.
class Fetched {
  public:
    ~Fetched() { giveBack(); }
    E_Status fetch(SessionId session, uint32_t timeoutMs = kFetchMs) {
        // The previous buffer goes back before the next is asked for, so one Fetched holds at most
        // one buffer. With a pool of one, fetching in a loop would otherwise time out on the
        // second round.
        giveBack();
        const E_Status eStatus = GetFrame(session, timeoutMs, &m_frame);
        // After a failed fetch nothing is held, so neither giveBack nor the destructor returns a
        // frame id that was not lent by this call.
        m_bHeld = eStatus == E_Status::OK;
        return eStatus;
    }
    void giveBack() {
        if (m_bHeld) ReturnFrame(m_frame.m_nId);
        // Clearing the flag makes a second call harmless, so a test may give a frame back early
        // and leave the destructor to run. The bytes behind m_pData belong to the bench again from
        // here on.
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
        // This comes after the shared set-up, so whatever cameras that put on the bench are gone
        // before a test adds its own.
        UseEmptyBench();
    }

    // The camera as configured, in place of any camera of that serial.
    static void Replace(const DeviceConfig& config) {
        // The removal comes first because adding a serial twice gives two cameras, and opening
        // would then reach the older one. The result is ignored, as on first use there is nothing
        // to remove.
        RemoveDevice(config.m_strSerial);
        AddDevice(config);
    }
    static void StartAcquiring(SessionId session) {
        // The stream opens before the camera acquires, so that no early frame is made with nothing
        // to keep it. A failed assertion here only leaves this helper; the calling test is marked
        // as failed but continues.
        ASSERT_EQ(StartStream(session), E_Status::OK);
        ASSERT_EQ(ExecuteCommand(session, "AcquisitionStart"), E_Status::OK);
    }
    static void UseSoftwareTrigger(SessionId session) {
        ASSERT_EQ(SetEnumValue(session, "TriggerSource", TRIGGER_SOURCE_SOFTWARE), E_Status::OK);
    }
    static void Trigger(SessionId session, int count = 1) {
        // The command succeeds even when the trigger is lost, so this does not prove that a frame
        // was made; the following fetch does.
        for (int i = 0; i < count; ++i) ASSERT_EQ(ExecuteCommand(session, "TriggerSoftware"), E_Status::OK);
    }
    // The frame number of the next fetched frame, 0 when none comes.
    static uint64_t NextNumber(SessionId session) {
        Fetched fetched;
        // Numbering starts at 1, which leaves 0 free to mean that no frame came. The buffer goes
        // back on return, so repeated calls do not use up the pool.
        return fetched.fetch(session) == E_Status::OK ? fetched.frame().m_nFrameNumber : 0;
    }
};

// ---- Devices and features ----

// Both SDKs' default cameras, in the order the adapters' discovery tests rely on; a reset empties the bench.
TEST(DefaultBenchTest, ResetEmptiesTheBenchAndTheDefaultBenchListsTwoCamerasOfEachSdk) {
    // The test runs without the fixture, so it sets the bench state it needs by itself.
    ResetBench();
    EXPECT_TRUE(ListDevices(E_Sdk::MVS).empty());
    EXPECT_TRUE(ListDevices(E_Sdk::GALAXY).empty());
    UseDefaultBench();
    std::vector<std::string> serials;
    for (const E_Sdk sdk : {E_Sdk::MVS, E_Sdk::GALAXY}) {
        for (const ListedDevice& device : ListDevices(sdk)) {
            // The transport is appended to the serial so that a single comparison covers the
            // order, the names and the transports.
            serials.push_back(device.m_strSerial +
                              (device.m_eTransport == E_Transport::GIGE ? " GigE" : " USB"));
        }
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"MVS-EMU-GIGE-001 GigE", "MVS-EMU-USB-0002 USB",
                                                 "GX-EMU-MONO-0001 GigE", "GX-EMU-COLOR-0002 USB"}));
}

TEST_F(EmuBenchTest, FeaturesAcceptOnlyTheirValues) {
    DeviceConfig config = SmallCamera("CAM", PIXEL_MONO8);
    // Two formats are offered so that one case can switch to a valid format while others ask for
    // formats this camera does not have.
    config.m_vecPixelFormats = {PIXEL_MONO8, PIXEL_MONO10};
    // The value after the call is compared as FeatureValue's text. For a refused call it is the
    // power-up value, such as 5000 for the exposure, and for a feature the camera lacks it is
    // empty.
    struct Case {
        const char* pLabel;
        std::function<E_Status(SessionId)> op;
        E_Status eExpected;
        const char* pFeature;
        const char* pValueAfter;
    };
    // Refusals fall into kinds that must not be confused: BAD_VALUE for a feature that exists,
    // WRONG_KIND for a setter of another type, and NOT_IMPLEMENTED for a name the camera or the
    // chosen side does not have. The stream's handling mode is such a side, reached only with the
    // last argument true.
    const Case cases[] = {
        {"mode off", [](SessionId s) { return SetEnumValue(s, "TriggerMode", 0); }, E_Status::OK,
         "TriggerMode", "Off"},
        {"mode 2", [](SessionId s) { return SetEnumValue(s, "TriggerMode", 2); }, E_Status::BAD_VALUE,
         "TriggerMode", "On"},
        {"source software",
         [](SessionId s) { return SetEnumValue(s, "TriggerSource", TRIGGER_SOURCE_SOFTWARE); }, E_Status::OK,
         "TriggerSource", "Software"},
        {"source line3", [](SessionId s) { return SetEnumValue(s, "TriggerSource", 3); }, E_Status::OK,
         "TriggerSource", "Line3"},
        {"source 4", [](SessionId s) { return SetEnumValue(s, "TriggerSource", 4); }, E_Status::BAD_VALUE,
         "TriggerSource", "Line0"},
        {"source by symbol", [](SessionId s) { return SetEnumSymbol(s, "TriggerSource", "Line2"); },
         E_Status::OK, "TriggerSource", "Line2"},
        {"format of the device", [](SessionId s) { return SetEnumValue(s, "PixelFormat", PIXEL_MONO10); },
         E_Status::OK, "PixelFormat", "Mono10"},
        {"format of another device", [](SessionId s) { return SetEnumValue(s, "PixelFormat", PIXEL_RGB8); },
         E_Status::BAD_VALUE, "PixelFormat", "Mono8"},
        {"format symbol not offered", [](SessionId s) { return SetEnumSymbol(s, "PixelFormat", "BGR8"); },
         E_Status::BAD_VALUE, "PixelFormat", "Mono8"},
        {"acquisition mode", [](SessionId s) { return SetEnumValue(s, "AcquisitionMode", 1); }, E_Status::OK,
         "AcquisitionMode", "MultiFrame"},
        {"colour filter on mono", [](SessionId s) { return SetEnumSymbol(s, "PixelColorFilter", "BayerRG"); },
         E_Status::NOT_IMPLEMENTED, "PixelColorFilter", ""},
        {"enum setter on a float", [](SessionId s) { return SetEnumValue(s, "ExposureTime", 1); },
         E_Status::WRONG_KIND, "ExposureTime", "5000"},
        {"unknown feature", [](SessionId s) { return SetEnumValue(s, "NoSuchFeature", 1); },
         E_Status::NOT_IMPLEMENTED, "NoSuchFeature", ""},
        {"exposure", [](SessionId s) { return SetFloatValue(s, "ExposureTime", 12345.5); }, E_Status::OK,
         "ExposureTime", "12345.5"},
        {"negative exposure", [](SessionId s) { return SetFloatValue(s, "ExposureTime", -1.0); },
         E_Status::BAD_VALUE, "ExposureTime", "5000"},
        {"packet size", [](SessionId s) { return SetIntValue(s, "GevSCPSPacketSize", 8164); }, E_Status::OK,
         "GevSCPSPacketSize", "8164"},
        {"tiny packet size", [](SessionId s) { return SetIntValue(s, "GevSCPSPacketSize", 100); },
         E_Status::BAD_VALUE, "GevSCPSPacketSize", "1500"},
        {"stream handling",
         [](SessionId s) { return SetEnumSymbol(s, "StreamBufferHandlingMode", "NewestOnly", true); },
         E_Status::OK, "StreamBufferHandlingMode", "NewestOnly"},
        {"stream feature on the device",
         [](SessionId s) { return SetEnumSymbol(s, "StreamBufferHandlingMode", "NewestOnly"); },
         E_Status::NOT_IMPLEMENTED, "StreamBufferHandlingMode", "OldestFirst"},
        {"unknown command", [](SessionId s) { return ExecuteCommand(s, "Reboot"); },
         E_Status::NOT_IMPLEMENTED, "Reboot", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pLabel);
        Replace(config);  // back to power-up
        OpenSession session("CAM");
        // The status alone would not show a setter that refuses and still writes, so the value is
        // read back as well.
        EXPECT_EQ(c.op(session.id()), c.eExpected);
        EXPECT_EQ(FeatureValue("CAM", c.pFeature), c.pValueAfter);
    }
}

TEST_F(EmuBenchTest, OptionalFeaturesFollowTheConfiguration) {
    DeviceConfig colour = SmallCamera("COLOUR", PIXEL_BAYER_GB8);
    // USB takes away the packet size feature, which the GigE helper camera would otherwise have.
    colour.m_eTransport = E_Transport::USB;
    colour.m_bColorFilter = true;
    // The stream then refuses OldestFirst, although that is a valid mode on other cameras.
    colour.m_bAcceptsOldestFirst = false;
    AddDevice(colour);
    DeviceConfig gige = SmallCamera("NO-PACKET");
    gige.m_bPacketSizeFeature = false;
    AddDevice(gige);

    OpenSession session("COLOUR");
    std::string strSymbol;
    EXPECT_EQ(GetEnumSymbol(session.id(), "PixelColorFilter", &strSymbol), E_Status::OK);
    EXPECT_EQ(strSymbol, "BayerGB");
    // BayerGB is the value it already has, so the refusal comes from the feature being read-only
    // and not from the value.
    EXPECT_EQ(SetEnumSymbol(session.id(), "PixelColorFilter", "BayerGB"), E_Status::NOT_WRITABLE);
    EXPECT_FALSE(IsImplemented(session.id(), "GevSCPSPacketSize"));  // USB
    EXPECT_EQ(SetEnumSymbol(session.id(), "StreamBufferHandlingMode", "OldestFirst", true),
              E_Status::BAD_VALUE);
    EXPECT_EQ(SetEnumSymbol(session.id(), "StreamBufferHandlingMode", "NewestOnly", true), E_Status::OK);

    OpenSession noPacket("NO-PACKET");
    EXPECT_FALSE(IsImplemented(noPacket.id(), "GevSCPSPacketSize"));
    EXPECT_EQ(SetIntValue(noPacket.id(), "GevSCPSPacketSize", 1500), E_Status::NOT_IMPLEMENTED);
    // The same name is present on the stream side and absent on the device side, so the flag
    // selects which table is searched.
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
    // Stopping the acquisition is enough to release the lock; the stream is still open when the
    // format is set below.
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
    // The size is 17 x 5 = 85 bytes at one byte a sample. A frame built at fetch time would follow
    // the new Mono12 setting and take 170.
    EXPECT_EQ(fetched.frame().m_nBytes, size_t{config.m_nWidth} * config.m_nHeight);
}

TEST_F(EmuBenchTest, ADeviceOpensOnceAndOnlyForItsSdk) {
    AddDevice(SmallCamera("CAM"));
    SessionId nFirst = 0, nSecond = 0;
    ASSERT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nFirst), E_Status::OK);
    EXPECT_NE(nFirst, 0u);
    EXPECT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nSecond), E_Status::BUSY);
    // Asked through the other SDK, the open camera is not found rather than busy, as if it were
    // not on the bench at all.
    EXPECT_EQ(OpenDevice(E_Sdk::GALAXY, "CAM", &nSecond), E_Status::NOT_FOUND);
    EXPECT_EQ(OpenDevice(E_Sdk::MVS, "NOBODY", &nSecond), E_Status::NOT_FOUND);
    EXPECT_EQ(OpenDevices(), 1u);

    ASSERT_EQ(CloseDevice(nFirst), E_Status::OK);
    EXPECT_EQ(OpenDevices(), 0u);
    // A closed id is dead for closing as well as for every-day calls such as the setter below.
    EXPECT_EQ(CloseDevice(nFirst), E_Status::BAD_SESSION);
    EXPECT_EQ(SetEnumValue(nFirst, "TriggerMode", 0), E_Status::BAD_SESSION);
    ASSERT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nSecond), E_Status::OK);
    // The new session gets a new id, so a host that still holds the old one cannot act on the new
    // session by mistake.
    EXPECT_NE(nSecond, nFirst);
    EXPECT_EQ(CloseDevice(nSecond), E_Status::OK);
}

// The two cameras are told apart by their width, since the serial cannot do it.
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
        // The second camera of that serial is free, yet the answer is BUSY: a lookup stops at the
        // first match and does not go on to another.
        OpenSession second("TWIN");
        EXPECT_EQ(second.opened(), E_Status::BUSY);
    }
    // Removal takes the first match too, so the camera that is 6 pixels wide remains and can now
    // be reached.
    ASSERT_TRUE(RemoveDevice("TWIN"));
    OpenSession left("TWIN");
    DeviceConfig config;
    ASSERT_EQ(DescribeDevice(left.id(), &config), E_Status::OK);
    EXPECT_EQ(config.m_nWidth, 6u);
}

// ---- When frames are made and kept ----

TEST_F(EmuBenchTest, FramesComeOnlyWhileStreamingAndAcquiring) {
    AddDevice(SmallCamera("CAM"));
    OpenSession session("CAM");
    const SessionId s = session.id();
    UseSoftwareTrigger(s);
    Fetched fetched;
    // Without an open stream the fetch is refused outright and does not wait, which keeps this
    // case apart from a time-out.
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

    // The trigger source may change while the camera acquires; unlike the region, it is not
    // locked.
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
    // Three sources by three fired lines gives nine pairs, of which the three equal ones make a
    // frame. No trigger mode is set, since the camera starts with it on.
    for (const std::string& source : lines) {
        ASSERT_EQ(SetEnumSymbol(session.id(), "TriggerSource", source), E_Status::OK);
        for (const std::string& fired : lines) {
            SCOPED_TRACE(source + " fired by " + fired);
            EXPECT_TRUE(FireLine("CAM", fired));
            Fetched fetched;
            // The time-out also proves that a line that is not the source leaves nothing queued,
            // which would otherwise answer a later pair wrongly.
            EXPECT_EQ(fetched.fetch(session.id()), source == fired ? E_Status::OK : E_Status::TIMEOUT);
        }
    }
    EXPECT_FALSE(FireLine("CAM", "Line1"));  // the output line
    EXPECT_FALSE(FireLine("NOBODY", "Line0"));

    // With the mode off this camera makes no frames at all, because its free-run rate is 0.
    ASSERT_EQ(SetEnumValue(session.id(), "TriggerMode", TRIGGER_MODE_OFF), E_Status::OK);
    EXPECT_TRUE(FireLine("CAM", "Line3"));  // ignored outside trigger mode
    Fetched fetched;
    EXPECT_EQ(fetched.fetch(session.id()), E_Status::TIMEOUT);
}

TEST_F(EmuBenchTest, ALineFiredOnAnotherThreadWakesAWaitingFetch) {
    // In real time the fetch could last 5 seconds, so ending within 2.5 shows that the line woke
    // it.
    SetTimeScale(1.0);
    AddDevice(SmallCamera("CAM"));
    OpenSession session("CAM");
    StartAcquiring(session.id());
    std::thread firer([] {
        // The delay makes it likely that the fetch is already waiting. If the line fires earlier,
        // the frame is queued and the test still passes, so a busy host cannot break it.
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
    // Frame 4 may have fallen due before the scale changed; none after it comes within 20 ms.
    Fetched fetched;
    if (fetched.fetch(session.id(), 20) == E_Status::OK) {
        EXPECT_EQ(fetched.frame().m_nFrameNumber, 4u);
        Fetched next;
        EXPECT_EQ(next.fetch(session.id(), 20), E_Status::TIMEOUT);
    }
}

TEST_F(EmuBenchTest, TheQueueKeepsFramesAsItsHandlingModeSays) {
    struct Case {
        const char* pMode;
        std::vector<uint64_t> vecKept;
    };
    // Five triggers meet a queue of three. OldestFirst drops the newcomers 4 and 5,
    // OldestFirstOverwrite pushes out 1 and 2, and NewestOnly leaves just the last.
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
        // The mode is set before acquisition starts, so it governs the first frame as well.
        ASSERT_EQ(SetEnumSymbol(s, "StreamBufferHandlingMode", c.pMode, true), E_Status::OK);
        StartAcquiring(s);
        Trigger(s, 5);
        std::vector<uint64_t> kept;
        // The loop ends on the 0 that NextNumber gives after a time-out, so it drains the queue
        // without knowing how much was kept.
        for (uint64_t n = NextNumber(s); n != 0; n = NextNumber(s)) kept.push_back(n);
        EXPECT_EQ(kept, c.vecKept);
        Trigger(s);
        EXPECT_EQ(NextNumber(s), 6u);  // dropped frames still count

        Trigger(s, 2);
        ASSERT_EQ(StopStream(s), E_Status::OK);  // drops what is queued
        ASSERT_EQ(StartStream(s), E_Status::OK);
        // Frames 7 and 8 were waiting when the stream stopped; they must not turn up in the next
        // one.
        EXPECT_EQ(NextNumber(s), 0u);
    }
}

TEST_F(EmuBenchTest, AFetchTimesOutAfterTheScaledTimeOut) {
    SetTimeScale(0.05);
    AddDevice(SmallCamera("CAM"));
    OpenSession session("CAM");
    StartAcquiring(session.id());
    Fetched fetched;
    const Clock::time_point tpStart = Clock::now();
    // 1000 ms at a scale of 0.05 is a wait of 50 ms. The upper bound is the unscaled time-out,
    // wide enough for a slow host yet too short if the scale were ignored.
    EXPECT_EQ(fetched.fetch(session.id(), kFetchMs), E_Status::TIMEOUT);
    const auto elapsed = Clock::now() - tpStart;
    EXPECT_GE(elapsed, milliseconds(50));
    EXPECT_LT(elapsed, milliseconds(kFetchMs));
}

// ---- Lent buffers ----

TEST_F(EmuBenchTest, AnExhaustedPoolDropsNewFramesUntilABufferComesBack) {
    DeviceConfig config = SmallCamera("CAM");
    // Two buffers against three triggers separates the queue from the pool: a frame can be queued
    // without a buffer and only needs one when it is fetched.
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
    // Two frames lent at the same time must not share memory.
    EXPECT_NE(first.frame().m_pData, second.frame().m_pData);
    EXPECT_EQ(third.fetch(s), E_Status::TIMEOUT);  // frame 3 is queued but no buffer is free
    Trigger(s);                                    // frame 4: every buffer lent, dropped

    first.giveBack();
    EXPECT_EQ(LentBuffers(), 1u);
    // Frame 3 was kept while the pool was empty, so returning one buffer is enough to fetch it.
    ASSERT_EQ(third.fetch(s), E_Status::OK);
    EXPECT_EQ(third.frame().m_nFrameNumber, 3u);
    third.giveBack();
    Trigger(s);
    ASSERT_EQ(third.fetch(s), E_Status::OK);
    // Number 4 went to the dropped frame and is not used again, so the next one is 5.
    EXPECT_EQ(third.frame().m_nFrameNumber, 5u);
    third.giveBack();

    // Frames 6 and 7 are queued while one buffer is free; 6 takes it, and 7 waits for the buffer that
    // another thread hands back.
    Trigger(s, 2);
    ASSERT_EQ(third.fetch(s), E_Status::OK);
    EXPECT_EQ(third.frame().m_nFrameNumber, 6u);
    // The wait below has to last long enough in real time for the other thread to return its
    // buffer. third holds frame 6 and second still holds frame 2, so the pool of two is empty.
    SetTimeScale(1.0);
    // The thread touches second only, while this one uses first, and the join comes before either
    // goes out of scope.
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
    // These are the four ways a session can end while a buffer is still lent: by the host, by
    // losing the device, by removing it, and by clearing the whole bench.
    const Case cases[] = {
        {"close", [](SessionId s) { CloseDevice(s); }},
        {"unplug", [](SessionId) { Unplug("CAM"); }},
        {"remove", [](SessionId) { RemoveDevice("CAM"); }},
        {"reset", [](SessionId) { ResetBench(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pLabel);
        // Each case starts from nothing, as the previous one may have left its camera on the
        // bench.
        ResetBench();
        SetTimeScale(kFastScale);
        DeviceConfig config = SmallCamera("CAM");
        config.m_nBufferPool = 1;
        AddDevice(config);
        // The plain id is used instead of OpenSession because the case itself decides how the
        // session ends.
        SessionId s = 0;
        ASSERT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &s), E_Status::OK);
        UseSoftwareTrigger(s);
        StartAcquiring(s);
        Trigger(s);
        LentFrame frame;
        ASSERT_EQ(GetFrame(s, kFetchMs, &frame), E_Status::OK);
        // The bytes are copied while the session is alive, so later comparisons can tell whether
        // the lent memory was freed, reused or overwritten.
        const std::vector<uint8_t> copy(frame.m_pData, frame.m_pData + frame.m_nBytes);

        c.end(s);
        // For the close case this is a second close, which answers BAD_SESSION and is ignored; for
        // the others it lets go of a session that lost its device.
        CloseDevice(s);
        // The scale is set again because one of the cases resets the whole bench.
        SetTimeScale(kFastScale);
        EXPECT_EQ(LentBuffers(), 1u);
        EXPECT_EQ(std::memcmp(frame.m_pData, copy.data(), copy.size()), 0);

        // A new session of the same device gets a whole pool again.
        Plug("CAM");
        // Plugging in brings back only an unplugged camera. After a removal or a reset the list is
        // empty and the camera has to be added again.
        if (ListDevices(E_Sdk::MVS).empty()) AddDevice(config);
        {
            OpenSession again("CAM");
            UseSoftwareTrigger(again.id());
            StartAcquiring(again.id());
            Trigger(again.id());
            // The pool holds one buffer and the old frame is still out, so a frame arriving here
            // means that the old loan is not charged to the new session.
            EXPECT_EQ(NextNumber(again.id()), 1u);
        }
        EXPECT_EQ(std::memcmp(frame.m_pData, copy.data(), copy.size()), 0);
        ReturnFrame(frame.m_nId);
        // NextNumber has returned its own buffer, so the old frame was the last one lent.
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
    // The 10 and 12 bit formats use two bytes a sample with the upper bits zero, which the loop
    // below checks against the bit count.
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
        // The usual order is reversed on purpose: without a stream the 300 frames take their
        // numbers but are not kept.
        ASSERT_EQ(ExecuteCommand(s, "AcquisitionStart"), E_Status::OK);
        Trigger(s, 300);  // made with no stream to keep them: numbers 1..300 go by
        ASSERT_EQ(StartStream(s), E_Status::OK);
        Trigger(s);
        Fetched fetched;
        ASSERT_EQ(fetched.fetch(s), E_Status::OK);
        const LentFrame& frame = fetched.frame();
        // 301 is 0x012D, so its two lowest bytes are 45 and 1. A number below 256 would read the
        // same with its upper bytes in any order.
        ASSERT_EQ(frame.m_nFrameNumber, 301u);  // two bytes, so their order shows
        const size_t nSampleBytes = c.nBits > 8 ? 2 : 1;
        const size_t nSamples = size_t{17} * 5 * static_cast<size_t>(c.nChannels);
        ASSERT_EQ(frame.m_nBytes, nSamples * nSampleBytes);

        std::vector<uint8_t> reduced(nSamples);
        for (size_t i = 0; i < nSamples; ++i) {
            uint32_t nValue = frame.m_pData[i * nSampleBytes];
            // The second byte is the upper one. Swapped bytes would in general exceed the range
            // checked on the next line for 10 and 12 bits.
            if (nSampleBytes == 2) nValue |= static_cast<uint32_t>(frame.m_pData[i * 2 + 1]) << 8;
            ASSERT_LT(nValue, 1u << c.nBits) << "sample " << i;
            // The shift keeps the top eight bits: by 2 for 10 bits, by 4 for 12 and by 0 for 8.
            // For 16 bits the low byte is taken instead.
            reduced[i] = static_cast<uint8_t>(c.nBits == 16 ? nValue & 0xFF : nValue >> (c.nBits - 8));
        }
        EXPECT_EQ(ReadFrameNumber(reduced.data(), c.nChannels), 301u);
    }
}

TEST_F(EmuBenchTest, FrameNumbersAreStampedAfreshOnEveryLendOfABuffer) {
    DeviceConfig config = SmallCamera("CAM");
    // One buffer means that the second frame is written over the first, so a stamp made only when
    // the buffer was new would still read 1.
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
        // Rows follow each other without padding, so with a width of 3 the fourth stamped pixel is
        // the first of the second row.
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
    // The camera is replaced for each format and the scene is taken from its first frame, so the
    // pictures differ only in format. The bytes are copied because the session and the buffer end
    // with the lambda.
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
        // This is the byte offset of the middle of a bar in row 1, clear of the stamp in row 0.
        // Bars are 32 / 8 = 4 pixels wide, so bar 3 is sampled at pixel 32 + 12 + 2 = 46, byte
        // 138.
        const size_t nAt = (kWidth + nBar * kWidth / 8 + kWidth / 16) * 3;
        for (int c = 0; c < 3; ++c) {
            // Indexing the literal gives the channel's letter, and the channel is lit when the
            // bar's name contains it.
            const bool bLit = std::string(kBars[nBar]).find("RGB"[c]) != std::string::npos;
            EXPECT_EQ(rgb[nAt + c] > 200, bLit) << "bar " << nBar << " channel " << c;
            // Together with the line above this leaves no middle ground: a channel is either above
            // 200 or exactly 0.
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
                // The letter of the site becomes its channel index in the RGB picture. In RGGB,
                // site (1, 0) is G, so it is compared with channel 1 of the same pixel.
                const size_t nChannel = std::string("RGB").find(SiteColour(c.pCell, x, y));
                ASSERT_EQ(raw[y * kWidth + x], rgb[(y * kWidth + x) * 3 + nChannel]) << x << "," << y;
            }
        }
    }

    std::vector<uint8_t> bgr;
    FetchScene(PIXEL_BGR8, &bgr);
    // The start skips the four stamped pixels of three bytes each; from there red and blue change
    // places.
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
    // The byte counts follow width x height x bytes a sample, such as 7 x 2 x 2 = 28. The unknown
    // code and the empty frame show that what was queued is delivered without being judged against
    // the camera.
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
        // Steps of 37 run through 256 different values before they repeat, so a shifted or
        // truncated copy cannot pass for the original.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
        ASSERT_TRUE(QueueFrameBytes("CAM", c.nFormat, c.nWidth, c.nHeight, bytes));
        // The queued bytes serve one frame, so the second trigger has to bring the camera's own
        // picture again.
        Trigger(s, 2);
        Fetched fetched;
        ASSERT_EQ(fetched.fetch(s), E_Status::OK);
        EXPECT_EQ(fetched.frame().m_nPixelFormat, c.nFormat);
        EXPECT_EQ(fetched.frame().m_nWidth, c.nWidth);
        EXPECT_EQ(fetched.frame().m_nHeight, c.nHeight);
        ASSERT_EQ(fetched.frame().m_nBytes, c.nBytes);
        // Even the empty frame comes with a usable pointer, so forming the range on the next line
        // is well defined.
        EXPECT_NE(fetched.frame().m_pData, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(fetched.frame().m_pData, fetched.frame().m_pData + c.nBytes), bytes);
        // The number is saved now, since the next fetch overwrites the frame it is read from.
        const uint64_t nNumber = fetched.frame().m_nFrameNumber;

        ASSERT_EQ(fetched.fetch(s), E_Status::OK);
        EXPECT_EQ(fetched.frame().m_nPixelFormat, PIXEL_MONO8);
        EXPECT_EQ(fetched.frame().m_nWidth, 17u);
        EXPECT_EQ(fetched.frame().m_nBytes, 17u * 5);
        // The frame with queued bytes took a number like any other, and the pattern after it is
        // stamped with the following one.
        EXPECT_EQ(ReadFrameNumber(fetched.frame().m_pData, 1), nNumber + 1);
    }
    EXPECT_FALSE(QueueFrameBytes("NOBODY", PIXEL_MONO8, 1, 1, {0}));
}

// ---- Faults and journal ----

constexpr int kHandleError = static_cast<int>(MV_E_HANDLE);  // what a call through no handle answers

// The list is dropped, as the tests only want the return code and the journal entry. The two
// transport flags together make the 5 that the journal shows.
int EnumerateMvs() {
    MV_CC_DEVICE_INFO_LIST list;
    return MV_CC_EnumDevices(MV_GIGE_DEVICE | MV_USB_DEVICE, &list);
}

// Journals "MV_CC_SetEnumValue key=value", then fails for want of a handle unless a fault answers first.
int SetThroughNoHandle(const char* key, unsigned int value) {
    return MV_CC_SetEnumValue(nullptr, key, value);
}

TEST_F(EmuBenchTest, FaultsHitTheNthMatchingCall) {
    // The arguments are the function, the code to answer and which matching call to hit, so here
    // the second enumeration answers 7. A further text limits the fault to calls whose arguments
    // match it.
    FailCall("MV_CC_EnumDevices", 7, 2);
    FailCall("MV_CC_SetEnumValue", 9, 1, "TriggerSource");
    FailCall("MV_CC_SetEnumValue", 5, 2);
    EXPECT_EQ(EnumerateMvs(), MV_OK);
    EXPECT_EQ(SetThroughNoHandle("TriggerMode", 1),
              kHandleError);  // counts for the fault without a match only
    EXPECT_EQ(EnumerateMvs(), 7);
    // A fault is spent once it has answered, so the third enumeration works again.
    EXPECT_EQ(EnumerateMvs(), MV_OK);
    EXPECT_EQ(SetThroughNoHandle("TriggerSource", 7), 9);  // both come due: the first one set answers
    // The fault with code 5 came due on the call before and was spent there although another one
    // answered, so nothing is left for this call.
    EXPECT_EQ(SetThroughNoHandle("TriggerSource", 7), kHandleError);

    FailCall("MV_CC_EnumDevices", 3);
    ClearFaults();
    EXPECT_EQ(EnumerateMvs(), MV_OK);
}

TEST_F(EmuBenchTest, TheJournalKeepsEveryCallInOrder) {
    // The fault answers although the handle is null, so a failure can be staged without a camera.
    FailCall("MV_CC_OpenDevice", 1);
    EnumerateMvs();
    EXPECT_EQ(MV_CC_OpenDevice(nullptr, MV_ACCESS_Exclusive, 0), 1);  // failed calls are recorded too
    SetThroughNoHandle("TriggerMode", 1);
    MV_CC_StartGrabbing(nullptr);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[2].m_strFunction, "MV_CC_SetEnumValue");
    // The arguments are kept as key=value, the same text that a fault's match is tested against.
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
    // The fault is set for the second call, so both calls after the reset are needed: the first
    // alone would not show whether it survived.
    FailCall("MV_CC_StopGrabbing", 1, 2);
    ResetBench();
    MV_CC_StopGrabbing(nullptr);
    EXPECT_EQ(MV_CC_StopGrabbing(nullptr), kHandleError);  // the reset dropped the pending fault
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
        // Handles are made from the entries of the list, so each one belongs to its own camera.
        ASSERT_EQ(MV_CC_CreateHandle(&handles[i], list.pDeviceInfo[i]), MV_OK);
        ASSERT_EQ(MV_CC_OpenDevice(handles[i], MV_ACCESS_Exclusive, 0), MV_OK);
        ASSERT_EQ(MV_CC_SetEnumValue(handles[i], "TriggerSource", MV_TRIGGER_SOURCE_SOFTWARE), MV_OK);
        ASSERT_EQ(MV_CC_StartGrabbing(handles[i]), MV_OK);
    }
    // The set-up calls are cleared so that the counts at the end cover only what the threads did.
    ClearJournal();
    // Across all threads, exactly one trigger and one fetch fail: whichever call is the nth.
    FailCall("MV_CC_SetCommandValue", kFaultCode, kFrames);
    FailCall("MV_CC_GetImageBuffer", kFaultCode, kFrames / 2);

    std::atomic<int> nFailedTriggers{0}, nFailedFetches{0};
    // A thread writes only to its own element and the outer vector keeps its size, so the numbers
    // need no lock.
    std::vector<std::vector<unsigned int>> seen(kCameras);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCameras; ++i) {
        threads.emplace_back([&, i] {
            while (seen[i].size() < kFrames) {
                if (MV_CC_SetCommandValue(handles[i], "TriggerSoftware") != MV_OK) {
                    ++nFailedTriggers;
                    // The failed trigger made no frame, so the thread triggers again; fetching now
                    // would only wait for the time-out.
                    continue;
                }
                // The inner loop repeats the fetch without a new trigger, which would put a second
                // frame in the queue.
                for (;;) {
                    MV_FRAME_OUT frame{};
                    const int nRet = MV_CC_GetImageBuffer(handles[i], &frame, kFetchMs);
                    if (nRet == kFaultCode) {
                        ++nFailedFetches;  // the frame stays queued for the next fetch
                        continue;
                    }
                    // Any other failure ends this thread early, and the comparison of the seen
                    // numbers then reports the camera.
                    if (nRet != MV_OK) return;
                    seen[i].push_back(frame.stFrameInfo.nFrameNum);
                    EXPECT_EQ(ReadFrameNumber(frame.pBufAddr, 1), frame.stFrameInfo.nFrameNum);
                    // The buffer goes back before the next trigger, so the pool stays free however
                    // small it is.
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
    // Equality with 1 to 200 rules out lost, repeated and reordered frames as well as frames from
    // another camera's count.
    for (int i = 0; i < kCameras; ++i) EXPECT_EQ(seen[i], expected) << "camera " << i;
    size_t nTriggers = 0, nFetches = 0, nFrees = 0;
    for (const JournalEntry& entry : Journal()) {
        nTriggers += entry.m_strFunction == "MV_CC_SetCommandValue";
        nFetches += entry.m_strFunction == "MV_CC_GetImageBuffer";
        nFrees += entry.m_strFunction == "MV_CC_FreeImageBuffer";
    }
    // 1200 successful calls and the injected failure make 1201 triggers, and the same holds for
    // the fetches. A failed fetch lends nothing, so there are 1200 frees, 3602 calls in all, and a
    // journal that lost entries between threads would fall short.
    EXPECT_EQ(nTriggers, size_t{kCameras} * kFrames + 1);
    EXPECT_EQ(nFetches, size_t{kCameras} * kFrames + 1);
    EXPECT_EQ(nFrees, size_t{kCameras} * kFrames);
    EXPECT_EQ(Journal().size(), nTriggers + nFetches + nFrees);
    EXPECT_EQ(LentBuffers(), 0u);

    // Every camera's thread waits for a frame that never comes; a reset answers them all at once.
    std::vector<std::future<int>> waiters;
    for (int i = 0; i < kCameras; ++i) {
        // Each task fetches with no trigger given, so it can end only by its time-out or by the
        // reset.
        waiters.push_back(std::async(std::launch::async, [&handles, i] {
            MV_FRAME_OUT frame{};
            return MV_CC_GetImageBuffer(handles[i], &frame, kLongFetchMs);
        }));
    }
    std::this_thread::sleep_for(kLetWaiterSleep);
    const Clock::time_point tpReset = Clock::now();
    ResetBench();
    // The reset takes the cameras away under the waiting calls, which then answer as if the handle
    // were invalid and not with a time-out.
    for (auto& waiter : waiters) EXPECT_EQ(waiter.get(), kHandleError);
    EXPECT_LT(Clock::now() - tpReset, kPromptly);
    // The handles outlive the reset and still have to be destroyed, which succeeds without a
    // camera behind them.
    for (void* handle : handles) EXPECT_EQ(MV_CC_DestroyHandle(handle), MV_OK);
    EXPECT_EQ(OpenDevices(), 0u);
}

// ---- Devices vanishing ----

TEST_F(EmuBenchTest, UnplugEndsAWaitingFetchAndPlugBringsThePowerUpStateBack) {
    SetTimeScale(1.0);
    AddDevice(SmallCamera("CAM"));
    SessionId nOld = 0;
    ASSERT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nOld), E_Status::OK);
    // Line3 is not the power-up source, so the check after plugging in can tell restored settings
    // from kept ones.
    ASSERT_EQ(SetEnumSymbol(nOld, "TriggerSource", "Line3"), E_Status::OK);
    StartAcquiring(nOld);
    // The id is captured by value and the frame lives inside the task, so the two threads share
    // nothing but the bench.
    auto waiter = std::async(std::launch::async, [nOld] {
        LentFrame frame;
        return GetFrame(nOld, kLongFetchMs, &frame);
    });
    std::this_thread::sleep_for(kLetWaiterSleep);
    const Clock::time_point tpUnplugged = Clock::now();
    ASSERT_TRUE(Unplug("CAM"));
    // GONE keeps a vanished device apart from a time-out and from a session that was closed.
    EXPECT_EQ(waiter.get(), E_Status::GONE);
    EXPECT_LT(Clock::now() - tpUnplugged, kPromptly);

    EXPECT_FALSE(Unplug("CAM"));
    EXPECT_TRUE(ListDevices(E_Sdk::MVS).empty());
    EXPECT_FALSE(IsAcquiring("CAM"));
    // The session no longer counts as an open device, although the host has not closed it yet.
    EXPECT_EQ(OpenDevices(), 0u);
    EXPECT_EQ(SetEnumValue(nOld, "TriggerMode", 0), E_Status::GONE);
    EXPECT_FALSE(FireLine("CAM", "Line3"));
    SessionId nNew = 0;
    EXPECT_EQ(OpenDevice(E_Sdk::MVS, "CAM", &nNew), E_Status::NOT_FOUND);

    ASSERT_TRUE(Plug("CAM"));
    EXPECT_FALSE(Plug("CAM"));
    EXPECT_EQ(ListDevices(E_Sdk::MVS).size(), 1u);
    // The device comes back unopened: plugging in does not revive the old session, whose calls go
    // on answering GONE.
    EXPECT_EQ(OpenDevices(), 0u);
    EXPECT_EQ(FeatureValue("CAM", "TriggerSource"), "Line0");
    EXPECT_EQ(StartStream(nOld), E_Status::GONE);
    {
        OpenSession again("CAM");
        ASSERT_EQ(again.opened(), E_Status::OK);
        // No trigger set-up is needed, since the camera is back at its power-up mode and at Line0,
        // and its numbering starts again at 1.
        StartAcquiring(again.id());
        EXPECT_TRUE(FireLine("CAM", "Line0"));
        EXPECT_EQ(NextNumber(again.id()), 1u);
    }
    EXPECT_EQ(CloseDevice(nOld), E_Status::OK);  // a dead session can still be let go
    EXPECT_EQ(CloseDevice(nOld), E_Status::BAD_SESSION);
}

}  // namespace
