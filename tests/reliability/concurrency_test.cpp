// SPDX-License-Identifier: Apache-2.0
// Hosts run one grab thread per camera. These suites call the controller from many threads at once: nine
// slots cycling on their own threads beside discovery and instance look-ups, two threads racing on one slot,
// and the documented host, one thread per camera, run many times. Every frame is checked by its number
// (1, 2, 3 ... from each open) and by its camera's own size, so a frame lost, duplicated or handed to another
// slot shows. At the end no frame buffer is lent and no camera open.

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "frame_handover.h"
#include "halcon_image.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

namespace {

using OrvaneEmu::E_Sdk;
using OrvaneEmu::E_Transport;

constexpr int32_t SLOTS = 9;
constexpr int CYCLES_PER_SLOT = 120;  // connect, start, frames, stop, disconnect
constexpr int FRAMES_PER_CYCLE = 8;   // both image kinds, both requests
constexpr int MIN_LOOKUPS = 20;       // discovery and instance rounds, also should the slots finish first
constexpr int RACE_ROUNDS = 40;       // per race and camera
constexpr int INSTANCE_ROUNDS = 100;  // creations of the controller raced by many threads
constexpr int INSTANCE_THREADS = 8;
constexpr int HOST_RUNS = 200;                                      // the threaded host, start to release
constexpr int HOST_FRAMES = 3;                                      // per camera and run
constexpr size_t FAILURES_SHOWN = 5;                                // per thread; the count says the rest
constexpr int64_t MVS_NO_DATA = static_cast<int32_t>(MV_E_NODATA);  // no frame within the time-out
constexpr int64_t GALAXY_BUSY = GX_STATUS_INVALID_ACCESS;           // the same, as the Galaxy SDK raises it
constexpr auto GIVE_UP_AFTER = std::chrono::seconds(30);  // an SDK call that never shows in the journal

// A camera of the suites. Each has its own frame size, so a frame delivered to the wrong slot shows.
struct Camera {
    const char* name;
    int32_t type;
    OrvaneEmu::DeviceConfig config;  // for the simulated camera only the serial counts
    bool bayer;                      // a colour frame demosaiced from a BayerRG mosaic
};

Camera Emulated(const char* name, E_Sdk sdk, const char* serial, E_Transport transport, uint32_t format,
                uint32_t width, uint32_t height) {
    const cv::Size size(static_cast<int>(width), static_cast<int>(height));
    return {name, sdk == E_Sdk::MVS ? TYPE_MVS : TYPE_GALAXY,
            BenchCamera(sdk, serial, format, size, transport), IsBayer(format)};
}

Camera Simulated(const char* name, const char* serial) {
    OrvaneEmu::DeviceConfig config;
    config.m_strSerial = serial;
    return {name, TYPE_SIMULATED, config, false};
}

// One camera per slot: MVS GigE and USB, mono and colour; Galaxy mono 8 and 12 bits and colour; simulated.
std::vector<Camera> NineCameras() {
    return {
        Emulated("MVS GigE Mono8", E_Sdk::MVS, "CONC-MVS-1", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO8, 32,
                 24),
        Emulated("MVS USB RGB8", E_Sdk::MVS, "CONC-MVS-2", E_Transport::USB, OrvaneEmu::PIXEL_RGB8, 40, 26),
        Emulated("MVS USB Mono8", E_Sdk::MVS, "CONC-MVS-3", E_Transport::USB, OrvaneEmu::PIXEL_MONO8, 48, 28),
        Emulated("Galaxy GigE Mono8", E_Sdk::GALAXY, "CONC-GX-1", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO8,
                 56, 30),
        Emulated("Galaxy GigE Mono12", E_Sdk::GALAXY, "CONC-GX-2", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO12,
                 64, 32),
        Emulated("Galaxy USB BayerRG8", E_Sdk::GALAXY, "CONC-GX-3", E_Transport::USB,
                 OrvaneEmu::PIXEL_BAYER_RG8, 72, 34),
        Simulated("simulated 1", "CONC-SIM-1"),
        Simulated("simulated 2", "CONC-SIM-2"),
        Simulated("simulated 3", "CONC-SIM-3"),
    };
}

void AddToBench(const std::vector<Camera>& cameras) {
    for (const Camera& camera : cameras) {
        if (camera.type != TYPE_SIMULATED) {
            OrvaneEmu::AddDevice(camera.config);
        }
    }
}

bool IsHardware(const Camera& camera) { return camera.type != TYPE_SIMULATED; }

// Demosaicing fills the top row from the row below, which loses the stamp of a Bayer camera's frames. Such a
// camera is handed a frame of one value before each trigger instead, the frame's number: a uniform mosaic
// demosaics to the same value in every channel.
void QueueNumberedFrame(const Camera& camera, uint32_t number) {
    if (camera.bayer) {
        const uint32_t width = camera.config.m_nWidth;
        const uint32_t height = camera.config.m_nHeight;
        OrvaneEmu::QueueFrameBytes(
            camera.config.m_strSerial, camera.config.m_nPixelFormat, width, height,
            std::vector<uint8_t>(size_t{width} * height, static_cast<uint8_t>(number)));
    }
}

// The frame's number, from sample(pixel of the top row, channel): the bench's stamp, one byte of the number
// in each of the first four pixels, or for a Bayer camera the one value of its whole frame.
uint32_t NumberOf(const std::function<uint8_t(int pixel, int channel)>& sample, const Camera& camera) {
    constexpr int STAMP_PIXELS = 4;
    constexpr int CHANNELS = 3;
    if (camera.bayer) {
        const uint8_t value = sample(0, 0);
        for (int pixel = 0; pixel < STAMP_PIXELS; ++pixel) {
            for (int channel = 0; channel < CHANNELS; ++channel) {
                if (sample(pixel, channel) != value) {
                    return 0;  // not a frame that this suite queued
                }
            }
        }
        return value;
    }
    uint32_t number = 0;
    for (int pixel = 0; pixel < STAMP_PIXELS; ++pixel) {
        number |= static_cast<uint32_t>(sample(pixel, 0)) << (8 * pixel);
    }
    return number;
}

bool IsColour(const Camera& camera) {
    return camera.bayer || camera.config.m_nPixelFormat == OrvaneEmu::PIXEL_RGB8;
}

cv::Size FrameSize(const Camera& camera) {
    return {static_cast<int>(camera.config.m_nWidth), static_cast<int>(camera.config.m_nHeight)};
}

// What is wrong with a delivered frame, or an empty text: the camera's size and channels and the number.
std::string CheckFrame(const Camera& camera, const cv::Mat& image, uint32_t number) {
    if (image.size() != FrameSize(camera) || image.channels() != (IsColour(camera) ? 3 : 1) ||
        image.depth() != CV_8U) {
        return "a " + std::to_string(image.cols) + " x " + std::to_string(image.rows) + " matrix of " +
               std::to_string(image.channels()) + " channels";
    }
    const int channels = image.channels();
    const uint32_t delivered = NumberOf(
        [&](int pixel, int channel) { return image.ptr<uint8_t>(0)[pixel * channels + channel % channels]; },
        camera);
    return delivered == number ? std::string() : "frame " + std::to_string(delivered);
}

std::string CheckFrame(const Camera& camera, const HalconCpp::HObject& image, uint32_t number) {
    if (!image.IsInitialized()) {
        return "no HALCON image";
    }
    const std::vector<std::vector<uint8_t>> planes = Planes(image);
    if (SizeOf(image) != FrameSize(camera) || planes.size() != (IsColour(camera) ? 3u : 1u)) {
        return "a HALCON image of another size or " + std::to_string(planes.size()) + " channels";
    }
    const uint32_t delivered =
        NumberOf([&](int pixel, int channel) { return planes[channel % planes.size()][pixel]; }, camera);
    return delivered == number ? std::string() : "frame " + std::to_string(delivered);
}

// Releases a group of threads at once, so that their first calls meet.
class StartLine {
  public:
    explicit StartLine(int threads) : m_nWaiting(threads) {}
    void arriveAndWait() {
        m_nWaiting.fetch_sub(1);
        while (m_nWaiting.load() > 0) {
            std::this_thread::yield();
        }
    }

  private:
    std::atomic<int> m_nWaiting;
};

// What one thread saw: its counts and its first failures.
struct Tally {
    std::string m_strWho;
    long m_nCycles = 0;
    long m_nFrames = 0;    // frames checked by size and number
    long m_nRequests = 0;  // image requests, the simulated camera's included
    long m_nFailures = 0;
    std::vector<std::string> m_vecShown;

    void fail(const std::string& what) {
        ++m_nFailures;
        if (m_vecShown.size() < FAILURES_SHOWN) {
            m_vecShown.push_back(what);
        }
    }
    // Records a failure unless the call gave the expected outcome; answers whether it did.
    bool expect(const std::string& call, const Outcome& outcome, const Outcome& expected) {
        if (outcome == expected) {
            return true;
        }
        std::ostringstream text;
        text << call << " gave " << outcome << ", expected " << expected;
        fail(text.str());
        return false;
    }
};

void ExpectNoFailures(const std::vector<Tally>& tallies) {
    for (const Tally& tally : tallies) {
        EXPECT_EQ(tally.m_nFailures, 0) << tally.m_strWho;
        for (const std::string& failure : tally.m_vecShown) {
            ADD_FAILURE() << tally.m_strWho << ": " << failure;
        }
    }
}

// The request of the frame-th frame of a cycle: both image kinds, through both requests.
enum class E_Request { GET_MAT, GET_OBJECT, TAKE_MAT, TAKE_OBJECT };

E_Request RequestFor(int frame) { return static_cast<E_Request>(frame % 4); }

const char* RequestName(E_Request request) {
    switch (request) {
        case E_Request::GET_MAT:
            return "getOneImage(cv::Mat)";
        case E_Request::GET_OBJECT:
            return "getOneImage(HObject)";
        case E_Request::TAKE_MAT:
            return "takeSingleImage(cv::Mat)";
        case E_Request::TAKE_OBJECT:
            break;
    }
    return "takeSingleImage(HObject)";
}

class ConcurrencyTest : public GrabberTest {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        OrvaneEmu::ResetBench();
        OrvaneEmu::SetTimeScale(TIME_SCALE);
    }

    // One slot's cycle on its own thread: connect, start on the software trigger, FRAMES_PER_CYCLE frames
    // numbered 1, 2, 3 ..., stop (every other cycle; disconnecting stops the rest), disconnect.
    void cycle(int32_t slot, const Camera& camera, int round, Tally& tally) {
        std::string sn = camera.config.m_strSerial;
        const std::string where = "cycle " + std::to_string(round) + ": ";
        if (!tally.expect(where + "connectCam",
                          Attempt([&] { return m_pGrabber->connectCam(slot, sn, camera.type); }),
                          Outcome::result(0))) {
            m_pGrabber->disconnectCam(slot);
            return;
        }
        Attempt([&] {
            m_pGrabber->setTriggerMode(slot, CameraAdapter::TRIGGER_MODE_ON);
            m_pGrabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
            return 0;
        });
        tally.expect(where + "startGrabbing", Attempt([&] { return m_pGrabber->startGrabbing(slot); }),
                     Outcome::result(0));
        for (int frame = 1; frame <= FRAMES_PER_CYCLE; ++frame) {
            const E_Request request = RequestFor(frame);
            const bool take = request == E_Request::TAKE_MAT || request == E_Request::TAKE_OBJECT;
            const std::string call = where + RequestName(request) + " of frame " + std::to_string(frame);
            QueueNumberedFrame(camera, static_cast<uint32_t>(frame));
            // The Galaxy takeSingleImage fires the software trigger itself; the MVS one only takes.
            if (!take || camera.type != TYPE_GALAXY) {
                tally.expect(call + ", its trigger",
                             Attempt([&] { return m_pGrabber->softTriggerOnce(slot); }), Outcome::result(0));
            }
            cv::Mat mat = SentinelImage();
            HalconCpp::HObject object;
            const bool matrix = request == E_Request::GET_MAT || request == E_Request::TAKE_MAT;
            const Outcome outcome = Attempt([&] {
                if (matrix) {
                    return take ? m_pGrabber->takeSingleImage(slot, mat) : m_pGrabber->getOneImage(slot, mat);
                }
                return take ? m_pGrabber->takeSingleImage(slot, object)
                            : m_pGrabber->getOneImage(slot, object);
            });
            ++tally.m_nRequests;
            if (!tally.expect(call, outcome, Outcome::result(0))) {
                continue;
            }
            if (!IsHardware(camera)) {
                if (!IsSentinel(mat) || object.IsInitialized()) {
                    tally.fail(call + ": the simulated camera changed the image");
                }
                continue;
            }
            const std::string wrong = matrix ? CheckFrame(camera, mat, static_cast<uint32_t>(frame))
                                             : CheckFrame(camera, object, static_cast<uint32_t>(frame));
            if (!wrong.empty()) {
                tally.fail(call + " delivered " + wrong);
            }
            ++tally.m_nFrames;
        }
        if (round % 2 == 0) {
            tally.expect(where + "stopGrabbing", Attempt([&] { return m_pGrabber->stopGrabbing(slot); }),
                         Outcome::result(0));
        }
        tally.expect(where + "disconnectCam", Attempt([&] { return m_pGrabber->disconnectCam(slot); }),
                     Outcome::result(0));
        ++tally.m_nCycles;
    }
};

// Nine slots cycle on their own threads while one thread lists both SDKs' cameras and another asks for the
// controller again and again.
TEST_F(ConcurrencyTest, NineSlotsOnTheirOwnThreadsBesideDiscoveryAndInstanceLookUps) {
    const std::vector<Camera> cameras = NineCameras();
    ASSERT_EQ(cameras.size(), static_cast<size_t>(SLOTS));
    AddToBench(cameras);
    std::vector<std::string> expectedSerials[2];  // per SDK, in the order added
    for (const Camera& camera : cameras) {
        if (IsHardware(camera)) {
            expectedSerials[camera.type].push_back(camera.config.m_strSerial);
        }
    }

    std::vector<Tally> tallies(SLOTS + 2);
    std::atomic<int> slotsRunning(SLOTS);
    StartLine start(SLOTS + 2);
    std::vector<std::thread> threads;
    {
        StdoutCapture quiet;  // image requests and discovery log every call
        for (int32_t slot = 0; slot < SLOTS; ++slot) {
            tallies[slot].m_strWho = "slot " + std::to_string(slot) + " (" + cameras[slot].name + ")";
            threads.emplace_back([&, slot] {
                start.arriveAndWait();
                for (int round = 0; round < CYCLES_PER_SLOT; ++round) {
                    cycle(slot, cameras[slot], round, tallies[slot]);
                }
                slotsRunning.fetch_sub(1);
            });
        }
        Tally& discovery = tallies[SLOTS];
        discovery.m_strWho = "discovery";
        threads.emplace_back([&] {
            start.arriveAndWait();
            while (slotsRunning.load() > 0 || discovery.m_nCycles < MIN_LOOKUPS) {
                for (const int32_t type : {TYPE_MVS, TYPE_GALAXY}) {
                    std::vector<std::string> serials;
                    const Outcome outcome = Attempt([&] {
                        return CtrlFrameGrabber::enumDevicesSN(
                            serials, static_cast<CtrlFrameGrabber::E_CameraType>(type));
                    });
                    discovery.expect("enumDevicesSN", outcome, Outcome::result(0));
                    if (serials != expectedSerials[type]) {
                        std::string listed;
                        for (const std::string& serial : serials) {
                            listed += " \"" + serial + "\"";
                        }
                        discovery.fail("enumDevicesSN of type " + std::to_string(type) + " listed" + listed);
                    }
                }
                ++discovery.m_nCycles;
            }
        });
        Tally& instance = tallies[SLOTS + 1];
        instance.m_strWho = "getInstance";
        threads.emplace_back([&] {
            start.arriveAndWait();
            while (slotsRunning.load() > 0 || instance.m_nCycles < MIN_LOOKUPS) {
                if (CtrlFrameGrabber::getInstance() != m_pGrabber) {
                    instance.fail("getInstance answered another controller");
                }
                ++instance.m_nCycles;
                std::this_thread::yield();  // a host asks now and then, not in a tight loop
            }
        });
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    ExpectNoFailures(tallies);
    EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);

    long cycles = 0;
    long frames = 0;
    long requests = 0;
    for (int32_t slot = 0; slot < SLOTS; ++slot) {
        cycles += tallies[slot].m_nCycles;
        frames += tallies[slot].m_nFrames;
        requests += tallies[slot].m_nRequests;
    }
    EXPECT_EQ(cycles, long{SLOTS} * CYCLES_PER_SLOT);
    RecordProperty("cycles", static_cast<int>(cycles));
    RecordProperty("frames", static_cast<int>(frames));
    std::printf(
        "concurrency: %ld cycles, %ld image requests, %ld frames checked, %ld discovery rounds, "
        "%ld instance look-ups\n",
        cycles, requests, frames, tallies[SLOTS].m_nCycles, tallies[SLOTS + 1].m_nCycles);
}

// Many threads ask for the controller while none exists: all get the one that was created.
TEST_F(ConcurrencyTest, GetInstanceFromManyThreadsAtOnceCreatesOneController) {
    for (int round = 0; round < INSTANCE_ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CtrlFrameGrabber::releaseInstance();
        std::vector<CtrlFrameGrabber*> instances(INSTANCE_THREADS, nullptr);
        StartLine start(INSTANCE_THREADS);
        std::vector<std::thread> threads;
        for (int i = 0; i < INSTANCE_THREADS; ++i) {
            threads.emplace_back([&, i] {
                start.arriveAndWait();
                instances[i] = CtrlFrameGrabber::getInstance();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        m_pGrabber = CtrlFrameGrabber::getInstance();
        ASSERT_NE(m_pGrabber, nullptr);
        for (CtrlFrameGrabber* instance : instances) {
            ASSERT_EQ(instance, m_pGrabber);
        }
    }
}

// ---- Two threads on one slot ----

enum class E_Race {
    GRAB_VERSUS_DISCONNECT,  // a waiting image request, and disconnectCam or disconnectALL on another thread
    CONNECT_VERSUS_CONNECT,  // one camera into one slot, twice at once
    SAME_CAMERA_TWO_SLOTS,   // one camera into two slots at once: the device opens once
    START_STOP_VERSUS_DISCONNECT,  // acquisition and trigger control while the slot is disconnected
};

struct Race {
    const char* name;
    E_Race race;
    Camera camera;
};

void PrintTo(const Race& race, std::ostream* out) { *out << race.name << ", " << race.camera.name; }

std::vector<Race> Races() {
    const Camera cameras[] = {
        Emulated("MVS GigE Mono8", E_Sdk::MVS, "RACE-MVS", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO8, 32, 24),
        Emulated("Galaxy USB Mono8", E_Sdk::GALAXY, "RACE-GX", E_Transport::USB, OrvaneEmu::PIXEL_MONO8, 40,
                 26),
        Emulated("Galaxy GigE BayerRG8", E_Sdk::GALAXY, "RACE-GX-C", E_Transport::GIGE,
                 OrvaneEmu::PIXEL_BAYER_RG8, 48, 28),
        Simulated("simulated", "RACE-SIM"),
    };
    const struct {
        const char* name;
        E_Race race;
    } races[] = {
        {"grab versus disconnect", E_Race::GRAB_VERSUS_DISCONNECT},
        {"connect versus connect", E_Race::CONNECT_VERSUS_CONNECT},
        {"same camera into two slots", E_Race::SAME_CAMERA_TWO_SLOTS},
        {"start and stop versus disconnect", E_Race::START_STOP_VERSUS_DISCONNECT},
    };
    std::vector<Race> all;
    for (const auto& race : races) {
        for (const Camera& camera : cameras) {
            // A simulated camera is not exclusive: two slots may hold it.
            if (race.race != E_Race::SAME_CAMERA_TWO_SLOTS || IsHardware(camera)) {
                all.push_back({race.name, race.race, camera});
            }
        }
    }
    return all;
}

class SameSlotTest : public ConcurrencyTest, public ::testing::WithParamInterface<Race> {
  protected:
    static constexpr int32_t SLOT = 5;
    static constexpr int32_t OTHER_SLOT = 2;

    std::map<std::string, int> m_mapSeen;  // how the rounds' races ended, for the test's record

    void SetUp() override {
        ConcurrencyTest::SetUp();
        AddToBench({camera()});
    }

    const Camera& camera() const { return GetParam().camera; }

    Outcome connect(int32_t slot) {
        std::string sn = camera().config.m_strSerial;
        return Attempt([&] { return m_pGrabber->connectCam(slot, sn, camera().type); });
    }

    // Connects the camera and starts it on the software trigger.
    void connectAndStart() {
        ASSERT_EQ(connect(SLOT), Outcome::result(0));
        m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(Attempt([&] { return m_pGrabber->startGrabbing(SLOT); }), Outcome::result(0));
    }

    // Runs both calls at once, each on its own thread; swapped, they swap threads, as the thread that
    // arrives at the start line last tends to be first. With waitFor given, the second call starts only once
    // the first has entered that SDK function, so that it meets the first call in the middle of its wait.
    static void together(bool swapped, const std::function<void()>& first,
                         const std::function<void()>& second, const std::string& waitFor = "") {
        OrvaneEmu::ClearJournal();
        const std::function<void()> later = [&] {
            if (!waitFor.empty()) {
                WaitForCall(waitFor);
            }
            second();
        };
        StartLine start(2);
        std::thread other([&] {
            start.arriveAndWait();
            (swapped ? first : later)();
        });
        start.arriveAndWait();
        (swapped ? later : first)();
        other.join();
    }

    // Waits until the journal shows the SDK function called; gives up after a while, so that a call that
    // never comes fails the test instead of stalling it.
    static void WaitForCall(const std::string& function) {
        const auto giveUp = std::chrono::steady_clock::now() + GIVE_UP_AFTER;
        while (std::chrono::steady_clock::now() < giveUp) {
            for (const OrvaneEmu::JournalEntry& entry : OrvaneEmu::Journal()) {
                if (entry.m_strFunction == function) {
                    return;
                }
            }
            std::this_thread::yield();
        }
        ADD_FAILURE() << function << " was never called";
    }

    // Nothing is left behind: both slots are empty, no camera is open and no buffer is lent.
    void expectReleased() {
        EXPECT_FALSE(slotOccupied(SLOT));
        EXPECT_FALSE(slotOccupied(OTHER_SLOT));
        EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
        EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u);
    }

    // The SDK function in which an image request waits.
    std::string captureCall() const {
        return camera().type == TYPE_MVS ? "MV_CC_GetImageBuffer" : "IGXStream::GetImage";
    }

    // The time-out of an image request that found no frame, as the camera's SDK reports it.
    Outcome timedOut() const {
        return Outcome::result(camera().type == TYPE_MVS ? MVS_NO_DATA : CAPTURE_FAILED);
    }

    // A second open of a camera that is already open, as the camera's SDK reports it.
    Outcome openFailed() const {
        return camera().type == TYPE_MVS ? Outcome::result(MVS_OPEN_FAILED) : Outcome::thrown(GALAXY_BUSY);
    }

    void grabVersusDisconnect(int round) {
        connectAndStart();
        // With a frame waiting, the request takes it, finds the slot already empty, or meets the stop of the
        // disconnection before it reaches the SDK; without one it waits until the disconnection ends the
        // wait (NOT_GRABBING) or its time-out runs out first. In half the rounds the disconnection comes only
        // once the request waits inside the SDK.
        const bool triggered = round % 2 == 1;
        const bool matrix = round / 2 % 2 == 0;
        const bool headStart = round / 4 % 2 == 0 && IsHardware(camera());
        const bool swapped = round / 8 % 2 == 1;
        const bool all = round / 16 % 2 == 1;  // disconnectALL takes every slot's lock in turn
        if (triggered) {
            QueueNumberedFrame(camera(), 1);
            ASSERT_EQ(m_pGrabber->softTriggerOnce(SLOT), 0);
        }
        cv::Mat mat = SentinelImage();
        HalconCpp::HObject object;
        Outcome grabbed;
        Outcome disconnected;
        together(
            swapped,
            [&] {
                grabbed = Attempt([&] {
                    return matrix ? m_pGrabber->getOneImage(SLOT, mat)
                                  : m_pGrabber->getOneImage(SLOT, object);
                });
            },
            [&] {
                disconnected = Attempt(
                    [&] { return all ? m_pGrabber->disconnectALL() : m_pGrabber->disconnectCam(SLOT); });
            },
            headStart ? captureCall() : "");
        if (headStart) {
            EXPECT_NE(grabbed, Outcome::result(SLOT_UNAVAILABLE)) << "the waiting request lost its slot";
        }
        EXPECT_EQ(disconnected, Outcome::result(0));
        const Outcome empty = Outcome::result(SLOT_UNAVAILABLE);
        const Outcome stopped = Outcome::result(NOT_GRABBING);
        ++m_mapSeen[grabbed == Outcome::result(0) ? "grab_first"
                    : grabbed == empty            ? "disconnect_first"
                    : grabbed == stopped          ? "wait_ended"
                                                  : "grab_timed_out"];
        if (grabbed == Outcome::result(0)) {
            if (IsHardware(camera())) {
                EXPECT_TRUE(triggered) << "a frame that was never triggered";
                EXPECT_EQ(matrix ? CheckFrame(camera(), mat, 1) : CheckFrame(camera(), object, 1), "");
            }
            return;
        }
        EXPECT_TRUE(grabbed == empty || (IsHardware(camera()) && grabbed == stopped) ||
                    (IsHardware(camera()) && !triggered && grabbed == timedOut()))
            << grabbed << (triggered ? " with a frame waiting" : " with no frame waiting");
        EXPECT_TRUE(IsSentinel(mat));
        EXPECT_FALSE(object.IsInitialized());
    }

    void connectVersusConnect(int round, int32_t otherSlot) {
        Outcome first;
        Outcome second;
        together(
            round % 2 == 1, [&] { first = connect(SLOT); }, [&] { second = connect(otherSlot); });
        const bool firstWon = first == Outcome::result(0);
        ++m_mapSeen[firstWon ? "first_won" : "second_won"];
        const Outcome& loser = firstWon ? second : first;
        // In one slot the slot refuses a second camera; in two the camera refuses a second open.
        const Outcome refused = otherSlot == SLOT ? Outcome::result(SLOT_UNAVAILABLE) : openFailed();
        EXPECT_TRUE(firstWon || second == Outcome::result(0)) << first << " and " << second;
        EXPECT_EQ(loser, refused) << "beside " << (firstWon ? first : second);
        EXPECT_EQ(OrvaneEmu::OpenDevices(), IsHardware(camera()) ? 1u : 0u);
        // The winning slot holds a working camera.
        const int32_t winner = firstWon ? SLOT : otherSlot;
        m_pGrabber->setTriggerSource(winner, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        EXPECT_EQ(Attempt([&] { return m_pGrabber->startGrabbing(winner); }), Outcome::result(0));
        QueueNumberedFrame(camera(), 1);
        EXPECT_EQ(m_pGrabber->softTriggerOnce(winner), 0);
        cv::Mat image = SentinelImage();
        EXPECT_EQ(m_pGrabber->getOneImage(winner, image), 0);
        if (IsHardware(camera())) {
            EXPECT_EQ(CheckFrame(camera(), image, 1), "");
        }
        EXPECT_EQ(m_pGrabber->disconnectCam(SLOT), 0);
        EXPECT_EQ(m_pGrabber->disconnectCam(OTHER_SLOT), 0);  // the loser of two slots keeps its adapter
    }

    void startStopVersusDisconnect(int round) {
        connectAndStart();
        constexpr int REPEATS = 3;
        std::vector<Outcome> controlled;
        Outcome disconnected;
        together(
            round % 2 == 1,
            [&] {
                for (int i = 0; i < REPEATS; ++i) {
                    controlled.push_back(Attempt([&] { return m_pGrabber->stopGrabbing(SLOT); }));
                    m_pGrabber->setTriggerMode(SLOT, CameraAdapter::TRIGGER_MODE_ON);
                    m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
                    controlled.push_back(Attempt([&] { return m_pGrabber->startGrabbing(SLOT); }));
                    controlled.push_back(Attempt([&] { return m_pGrabber->softTriggerOnce(SLOT); }));
                }
            },
            [&] { disconnected = Attempt([&] { return m_pGrabber->disconnectCam(SLOT); }); });
        EXPECT_EQ(disconnected, Outcome::result(0));
        for (const Outcome& outcome : controlled) {
            EXPECT_EQ(outcome, Outcome::result(0));  // an empty slot answers 0 as well
        }
    }
};

TEST_P(SameSlotTest, TwoThreadsOnOneSlotGetADocumentedResultAndLeaveNothingBehind) {
    StdoutCapture quiet;  // refusals and image requests log
    for (int round = 0; round < RACE_ROUNDS && !HasFatalFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        switch (GetParam().race) {
            case E_Race::GRAB_VERSUS_DISCONNECT:
                grabVersusDisconnect(round);
                break;
            case E_Race::CONNECT_VERSUS_CONNECT:
                connectVersusConnect(round, SLOT);
                break;
            case E_Race::SAME_CAMERA_TWO_SLOTS:
                connectVersusConnect(round, OTHER_SLOT);
                break;
            case E_Race::START_STOP_VERSUS_DISCONNECT:
                startStopVersusDisconnect(round);
                break;
        }
        m_pGrabber->disconnectCam(SLOT);  // after a failed check, so that the next round starts empty
        expectReleased();
    }
    // Which side came first how often, for the test report (the scheduler decides; nothing is asserted).
    for (const auto& [what, count] : m_mapSeen) {
        RecordProperty(what, count);
    }
}

// Test names in upper camel case: "grab versus disconnect" with "MVS GigE Mono8" gives
// GrabVersusDisconnectMVSGigEMono8.
INSTANTIATE_TEST_SUITE_P(Races, SameSlotTest, ::testing::ValuesIn(Races()),
                         [](const ::testing::TestParamInfo<Race>& info) {
                             const std::string words =
                                 std::string(info.param.name) + " " + info.param.camera.name;
                             std::string name;
                             bool wordStart = true;
                             for (const char c : words) {
                                 const unsigned char u = static_cast<unsigned char>(c);
                                 if (std::isalnum(u) == 0) {
                                     wordStart = true;
                                     continue;
                                 }
                                 name += wordStart ? static_cast<char>(std::toupper(u)) : c;
                                 wordStart = false;
                             }
                             return name;
                         });

// ---- The documented host, one thread per camera ----

// Four cameras, one per thread, each thread as the documented host: get the controller, list its SDK's
// cameras, connect its own, start on the software trigger, trigger and take frames, disconnect. The main
// thread releases the controller once all are done; the next run creates it anew from the four threads.
TEST_F(ConcurrencyTest, AHostWithOneThreadPerCameraGetsEveryFrameInEveryRun) {
    const std::vector<Camera> cameras = {
        Emulated("MVS GigE Mono8", E_Sdk::MVS, "HOST-MVS-GIGE", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO8, 32,
                 24),
        Emulated("MVS USB RGB8", E_Sdk::MVS, "HOST-MVS-USB", E_Transport::USB, OrvaneEmu::PIXEL_RGB8, 40, 26),
        Emulated("Galaxy GigE Mono12", E_Sdk::GALAXY, "HOST-GX-MONO", E_Transport::GIGE,
                 OrvaneEmu::PIXEL_MONO12, 48, 28),
        Emulated("Galaxy USB BayerRG8", E_Sdk::GALAXY, "HOST-GX-COLOUR", E_Transport::USB,
                 OrvaneEmu::PIXEL_BAYER_RG8, 56, 30),
    };
    AddToBench(cameras);
    const int32_t count = static_cast<int32_t>(cameras.size());
    long failedRuns = 0;
    long frames = 0;
    std::vector<std::string> firstFailures;
    CtrlFrameGrabber::releaseInstance();
    {
        StdoutCapture quiet;  // discovery logs every call
        for (int run = 0; run < HOST_RUNS; ++run) {
            std::vector<Tally> tallies(count);
            StartLine start(count);
            std::vector<std::thread> threads;
            for (int32_t slot = 0; slot < count; ++slot) {
                threads.emplace_back([&, slot] {
                    const Camera& camera = cameras[slot];
                    Tally& tally = tallies[slot];
                    start.arriveAndWait();
                    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
                    std::vector<std::string> serials;
                    CtrlFrameGrabber::enumDevicesSN(serials,
                                                    static_cast<CtrlFrameGrabber::E_CameraType>(camera.type));
                    std::string* sn = nullptr;
                    for (std::string& serial : serials) {
                        if (serial == camera.config.m_strSerial) {
                            sn = &serial;
                        }
                    }
                    if (sn == nullptr) {
                        tally.fail(camera.config.m_strSerial + " not listed");
                        return;
                    }
                    if (!tally.expect("connectCam",
                                      Attempt([&] { return grabber->connectCam(slot, *sn, camera.type); }),
                                      Outcome::result(0))) {
                        grabber->disconnectCam(slot);
                        return;
                    }
                    grabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
                    tally.expect("startGrabbing", Attempt([&] { return grabber->startGrabbing(slot); }),
                                 Outcome::result(0));
                    for (int frame = 1; frame <= HOST_FRAMES; ++frame) {
                        QueueNumberedFrame(camera, static_cast<uint32_t>(frame));
                        tally.expect("softTriggerOnce",
                                     Attempt([&] { return grabber->softTriggerOnce(slot); }),
                                     Outcome::result(0));
                        cv::Mat image;
                        if (tally.expect("getOneImage",
                                         Attempt([&] { return grabber->getOneImage(slot, image); }),
                                         Outcome::result(0))) {
                            const std::string wrong = CheckFrame(camera, image, static_cast<uint32_t>(frame));
                            if (!wrong.empty()) {
                                tally.fail("frame " + std::to_string(frame) + " delivered " + wrong);
                            }
                            ++tally.m_nFrames;
                        }
                    }
                    grabber->disconnectCam(slot);
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            CtrlFrameGrabber::releaseInstance();
            bool failed = OrvaneEmu::OpenDevices() != 0 || OrvaneEmu::LentBuffers() != 0;
            for (int32_t slot = 0; slot < count; ++slot) {
                frames += tallies[slot].m_nFrames;
                failed = failed || tallies[slot].m_nFailures != 0;
                for (const std::string& failure : tallies[slot].m_vecShown) {
                    if (firstFailures.size() < FAILURES_SHOWN) {
                        firstFailures.push_back("run " + std::to_string(run) + ", " + cameras[slot].name +
                                                ": " + failure);
                    }
                }
            }
            failedRuns += failed ? 1 : 0;
        }
    }
    m_pGrabber = CtrlFrameGrabber::getInstance();
    EXPECT_EQ(failedRuns, 0) << "of " << HOST_RUNS << " runs";
    for (const std::string& failure : firstFailures) {
        ADD_FAILURE() << failure;
    }
    EXPECT_EQ(frames, long{HOST_RUNS} * count * HOST_FRAMES);
    std::printf("threaded host: %d runs of %d cameras, %ld frames, %ld failed runs\n", HOST_RUNS, count,
                frames, failedRuns);
}

// ---- Consumers that keep copies of frames ----

// One grab thread per camera hands each frame to a consumer thread of its own, which looks at every frame,
// keeps some of them (at most CONSUMER_KEEPS) and drops the oldest, as an inspection pipeline does. The grab
// thread reuses its one matrix: whenever the consumer still holds that buffer the capture must take another,
// and when the consumer has dropped it the capture may write into it again. Each kept frame is checked again
// when it is dropped, so a buffer written while a consumer holds it shows as a changed frame number.
TEST_F(ConcurrencyTest, ConsumersKeepingCopiesOfFramesNeverSeeThemOverwritten) {
    constexpr int FRAMES = 300;
    constexpr size_t CONSUMER_KEEPS = 3;
    const std::vector<Camera> cameras = {
        Emulated("MVS GigE Mono8", E_Sdk::MVS, "KEEP-MVS-MONO", E_Transport::GIGE, OrvaneEmu::PIXEL_MONO8, 32,
                 24),
        Emulated("MVS USB RGB8", E_Sdk::MVS, "KEEP-MVS-RGB", E_Transport::USB, OrvaneEmu::PIXEL_RGB8, 40, 26),
        Emulated("Galaxy GigE Mono8", E_Sdk::GALAXY, "KEEP-GX-MONO", E_Transport::GIGE,
                 OrvaneEmu::PIXEL_MONO8, 48, 28),
        Emulated("Galaxy USB Mono12", E_Sdk::GALAXY, "KEEP-GX-12", E_Transport::USB, OrvaneEmu::PIXEL_MONO12,
                 56, 30),
    };
    AddToBench(cameras);
    const int32_t count = static_cast<int32_t>(cameras.size());

    struct Handover {
        std::mutex m_mutex;
        std::condition_variable m_cv;
        std::deque<std::pair<uint32_t, cv::Mat>> m_dqFrames;
        bool m_bDone = false;
    };
    std::vector<Handover> handovers(count);
    std::vector<Tally> grabbed(count);
    std::vector<Tally> consumed(count);
    {
        StdoutCapture quiet;  // connecting a camera that refuses Mono8 warns
        for (int32_t slot = 0; slot < count; ++slot) {
            std::string sn = cameras[slot].config.m_strSerial;
            ASSERT_EQ(m_pGrabber->connectCam(slot, sn, cameras[slot].type), 0) << cameras[slot].name;
            m_pGrabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
            m_pGrabber->startGrabbing(slot);
        }
    }
    std::vector<std::thread> threads;
    for (int32_t slot = 0; slot < count; ++slot) {
        grabbed[slot].m_strWho = std::string(cameras[slot].name) + " grab thread";
        consumed[slot].m_strWho = std::string(cameras[slot].name) + " consumer";
        threads.emplace_back([&, slot] {
            const Camera& camera = cameras[slot];
            Handover& handover = handovers[slot];
            cv::Mat image;
            for (uint32_t number = 1; number <= FRAMES; ++number) {
                if (!grabbed[slot].expect("softTriggerOnce",
                                          Attempt([&] { return m_pGrabber->softTriggerOnce(slot); }),
                                          Outcome::result(0)) ||
                    !grabbed[slot].expect("getOneImage",
                                          Attempt([&] { return m_pGrabber->getOneImage(slot, image); }),
                                          Outcome::result(0))) {
                    break;
                }
                const std::string wrong = CheckFrame(camera, image, number);
                if (!wrong.empty()) {
                    grabbed[slot].fail("frame " + std::to_string(number) + " delivered " + wrong);
                }
                std::lock_guard<std::mutex> lock(handover.m_mutex);
                handover.m_dqFrames.emplace_back(number, image);  // the consumer's copy shares the buffer
                handover.m_cv.notify_one();
            }
            std::lock_guard<std::mutex> lock(handover.m_mutex);
            handover.m_bDone = true;
            handover.m_cv.notify_one();
        });
        threads.emplace_back([&, slot] {
            const Camera& camera = cameras[slot];
            Handover& handover = handovers[slot];
            std::deque<std::pair<uint32_t, cv::Mat>> kept;
            // Checks a kept frame once more and drops it.
            const auto drop = [&](bool newest) {
                const std::pair<uint32_t, cv::Mat>& frame = newest ? kept.back() : kept.front();
                const std::string wrong = CheckFrame(camera, frame.second, frame.first);
                if (!wrong.empty()) {
                    consumed[slot].fail("frame " + std::to_string(frame.first) + " became " + wrong +
                                        " while kept");
                }
                ++consumed[slot].m_nFrames;
                DropFrameCopy(newest ? kept.back().second : kept.front().second);
                newest ? kept.pop_back() : kept.pop_front();
            };
            for (;;) {
                std::unique_lock<std::mutex> lock(handover.m_mutex);
                handover.m_cv.wait(lock, [&] { return handover.m_bDone || !handover.m_dqFrames.empty(); });
                if (handover.m_dqFrames.empty()) {
                    break;
                }
                kept.push_back(std::move(handover.m_dqFrames.front()));
                handover.m_dqFrames.pop_front();
                lock.unlock();
                // Every other frame is looked at and dropped at once, so the grab thread's matrix is often
                // its buffer's only owner again by the next capture.
                if (kept.back().first % 2 == 0) {
                    drop(true);
                } else if (kept.size() > CONSUMER_KEEPS) {
                    drop(false);
                }
            }
            while (!kept.empty()) {
                drop(false);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ExpectNoFailures(grabbed);
    ExpectNoFailures(consumed);
    for (int32_t slot = 0; slot < count; ++slot) {
        EXPECT_EQ(consumed[slot].m_nFrames, FRAMES) << cameras[slot].name;
    }
}

}  // namespace
