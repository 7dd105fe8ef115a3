// SPDX-License-Identifier: Apache-2.0
// Camera type 4 when the network misbehaves: a camera that vanishes mid-stream and comes back, and stream
// packets dropped by nftables in the test's namespace. No corrupted frame may pass as success, and no
// buffer may be lost from the stream's pool.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera_genicam_imp.h"
#include "genicam_bench.h"
#include "orvane_ctrl_frame_grabber.h"

namespace {

using genicam_bench::CameraAddress;
using genicam_bench::ExpectedMat;
using genicam_bench::FakeGvCamera;
using genicam_bench::Pattern;
using Clock = std::chrono::steady_clock;

constexpr int32_t GENICAM = CtrlFrameGrabber::CAMERA_TYPE_GENICAM;

// A delivered Mono8 frame must be a whole frame of the pattern, whichever frame it was.
bool IsPatternFrame(const cv::Mat& image, int width, int height) {
    if (image.type() != CV_8UC1 || image.cols != width || image.rows != height) {
        return false;
    }
    const cv::Mat expected = ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, Pattern::SeedOfMono8(image), width, height);
    return cv::norm(image, expected, cv::NORM_INF) == 0.0;
}

// The processor time this process has used, all its threads together.
double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Asks the slot for frames, 100 ms each, until it answers lost or the time is up; its last answer.
// Starts the slot's camera on software triggers and takes one frame, so that it is known to be streaming.
void StartAndGrabOne(CtrlFrameGrabber& grabber, int32_t slot) {
    grabber.setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    ASSERT_EQ(grabber.startGrabbing(slot), OrvaneResult::OK);
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(grabber.grabOne(slot, image, info, 1000), OrvaneResult::OK);
}

int32_t RequestUntilLost(CtrlFrameGrabber& grabber, int32_t slot, std::chrono::seconds within) {
    const auto deadline = Clock::now() + within;
    cv::Mat image;
    OrvaneFrameInfo info;
    int32_t result = OrvaneResult::OK;
    while (result != OrvaneResult::GENICAM_CAMERA_LOST && Clock::now() < deadline) {
        result = grabber.getOneImage(slot, image, info, 100);
    }
    return result;
}

TEST(GenICamNetwork, VanishedCameraIsReportedLostAndReconnects) {
    GENICAM_REQUIRE_NAMESPACE();
    constexpr int WIDTH = 64;
    constexpr int HEIGHT = 16;
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    auto camera = std::make_unique<FakeGvCamera>(CameraAddress(0), "GC-GONE");
    std::string sn = "GC-GONE";
    ASSERT_EQ(grabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    camera->setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    grabber->setTriggerMode(0, CameraAdapter::TRIGGER_MODE_OFF);
    ASSERT_EQ(grabber->startGrabbing(0), OrvaneResult::OK);
    cv::Mat image;
    ASSERT_EQ(grabber->getOneImage(0, image), OrvaneResult::OK);

    camera.reset();
    // Frames already received may still be handed out; then time-outs, until Aravis's heartbeat gives up
    // on the camera (a few seconds) and every request answers lost at once.
    int32_t result = OrvaneResult::OK;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (result != OrvaneResult::GENICAM_CAMERA_LOST && Clock::now() < deadline) {
        const cv::Mat before = image;
        result = grabber->getOneImage(0, image);
        if (result == OrvaneResult::OK) {
            EXPECT_TRUE(IsPatternFrame(image, WIDTH, HEIGHT));
        } else {
            EXPECT_TRUE(result == OrvaneResult::GENICAM_TIMEOUT ||
                        result == OrvaneResult::GENICAM_CAMERA_LOST)
                << result;
            EXPECT_EQ(image.data, before.data);
        }
    }
    ASSERT_EQ(result, OrvaneResult::GENICAM_CAMERA_LOST);
    EXPECT_EQ(grabber->softTriggerOnce(0), OrvaneResult::GENICAM_CAMERA_LOST);
    EXPECT_EQ(grabber->disconnectCam(0), OrvaneResult::OK);

    // The camera comes back at its address: the host connects it again.
    camera = std::make_unique<FakeGvCamera>(CameraAddress(0), "GC-GONE");
    ASSERT_EQ(grabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    camera->setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    grabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    ASSERT_EQ(grabber->startGrabbing(0), OrvaneResult::OK);
    ASSERT_EQ(grabber->softTriggerOnce(0), OrvaneResult::OK);
    ASSERT_EQ(grabber->getOneImage(0, image), OrvaneResult::OK);
    EXPECT_TRUE(IsPatternFrame(image, WIDTH, HEIGHT));
    grabber->disconnectALL();
    CtrlFrameGrabber::releaseInstance();
}

// A camera that vanishes is reported lost within 3 s (Aravis alone took 6 to 12.5 s), requests then answer
// at once, reConnectCam takes it back as the host had set it up, and closing lost cameras does not wait on
// them (Aravis waits out its retries for each: 27 s for four).
TEST(GenICamNetwork, ALostCameraIsReportedSoonAnswersAtOnceAndIsTakenBackAsItWas) {
    GENICAM_REQUIRE_NAMESPACE();
    constexpr int WIDTH = 64;
    constexpr int HEIGHT = 16;
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    auto camera = std::make_unique<FakeGvCamera>(CameraAddress(0), "GC-BACK");
    std::string sn = "GC-BACK";
    ASSERT_EQ(grabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    camera->setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    ASSERT_EQ(grabber->setFloatFeature(0, "ExposureTimeAbs", 20000.0), OrvaneResult::OK);
    ASSERT_NO_FATAL_FAILURE(StartAndGrabOne(*grabber, 0));
    cv::Mat image;

    camera.reset();
    const double processorBefore = ProcessorSeconds();
    const auto gone = Clock::now();
    ASSERT_EQ(RequestUntilLost(*grabber, 0, std::chrono::seconds(4)), OrvaneResult::GENICAM_CAMERA_LOST)
        << "not reported within 4 s";
    // Its host answers the watch's reads with ICMP port unreachable meanwhile: nothing spins on that.
    EXPECT_LT(ProcessorSeconds() - processorBefore,
              0.5 * std::chrono::duration<double>(Clock::now() - gone).count());
    const auto asked = Clock::now();
    EXPECT_EQ(grabber->softTriggerOnce(0), OrvaneResult::GENICAM_CAMERA_LOST);
    EXPECT_EQ(grabber->getOneImage(0, image), OrvaneResult::GENICAM_CAMERA_LOST);
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));

    // Not back yet: reconnecting fails and the slot goes on answering lost. A listing made meanwhile does
    // not show the camera.
    grabber->reConnectCam(0);
    EXPECT_EQ(grabber->softTriggerOnce(0), OrvaneResult::GENICAM_CAMERA_LOST);
    std::vector<std::string> serials;
    CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_GENICAM);
    EXPECT_TRUE(serials.empty());

    // Back at its address, in its power-up state: reConnectCam finds it there without a discovery, restores
    // what the host had set and grabs.
    camera = std::make_unique<FakeGvCamera>(CameraAddress(0), "GC-BACK");
    camera->setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    {
        genicam_bench::GvcpBlock blind(genicam_bench::GvcpBlock::DISCOVERY);
        ASSERT_TRUE(blind.ok()) << "nftables could not block discovery";
        EXPECT_EQ(grabber->reConnectCam(0), OrvaneResult::OK);
    }
    EXPECT_EQ(camera->readRegister(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US), 20000u);
    EXPECT_EQ(camera->readRegister(ARV_FAKE_CAMERA_REGISTER_TRIGGER_MODE), 1u);
    EXPECT_EQ(camera->readRegister(ARV_FAKE_CAMERA_REGISTER_TRIGGER_SOURCE), 1u);  // Software
    const uint32_t seed = camera->lastSeed() + 1;
    ASSERT_EQ(grabber->softTriggerOnce(0), OrvaneResult::OK);
    ASSERT_EQ(grabber->getOneImage(0, image), OrvaneResult::OK);
    EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, seed, WIDTH, HEIGHT), cv::NORM_INF), 0.0);
    grabber->disconnectALL();
    camera.reset();

    // Four cameras lost while grabbing: closing them all does not wait on any.
    std::vector<std::unique_ptr<FakeGvCamera>> line;
    for (int slot = 0; slot < 4; ++slot) {
        std::string serial = "GC-LINE-" + std::to_string(slot);
        line.push_back(std::make_unique<FakeGvCamera>(CameraAddress(slot), serial));
        ASSERT_EQ(grabber->connectCam(slot, serial, GENICAM), OrvaneResult::OK);
        ASSERT_EQ(grabber->startGrabbing(slot), OrvaneResult::OK);
    }
    line.clear();
    for (int slot = 0; slot < 4; ++slot) {
        RequestUntilLost(*grabber, slot, std::chrono::seconds(4));
    }
    const auto closing = Clock::now();
    EXPECT_EQ(grabber->disconnectALL(), OrvaneResult::OK);
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(2));
    CtrlFrameGrabber::releaseInstance();
}

// Sends every datagram that reaches the address's GVCP port back to its sender, as something other than the
// camera may once it has gone (the commands come back as they were: no register read's answer).
class GvcpEcho {
  public:
    explicit GvcpEcho(const std::string& address) : m_nSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_port = htons(3956);
        const int one = 1;
        setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        m_bOk = inet_pton(AF_INET, address.c_str(), &own.sin_addr) == 1 &&
                bind(m_nSocket, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0;
        if (m_bOk) {
            m_thread = std::thread([this] { echo(); });
        }
    }
    ~GvcpEcho() {
        m_bRunning = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_nSocket);
    }
    GvcpEcho(const GvcpEcho&) = delete;
    GvcpEcho& operator=(const GvcpEcho&) = delete;
    bool ok() const { return m_bOk; }
    int echoed() const { return m_nEchoed; }

  private:
    void echo() {
        while (m_bRunning) {
            pollfd waiting{m_nSocket, POLLIN, 0};
            if (poll(&waiting, 1, 50) != 1) {
                continue;
            }
            uint8_t datagram[1500];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t size = recvfrom(m_nSocket, datagram, sizeof datagram, MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (size > 0 && sendto(m_nSocket, datagram, static_cast<size_t>(size), 0,
                                   reinterpret_cast<const sockaddr*>(&from), fromSize) == size) {
                ++m_nEchoed;
            }
        }
    }

    const int m_nSocket;
    bool m_bOk = false;
    std::atomic<bool> m_bRunning{true};
    std::atomic<int> m_nEchoed{0};
    std::thread m_thread;
};

// A camera that vanishes while its address goes on answering, with echoes only: no answer of the camera's,
// so it is reported lost as soon as one that left no answer at all.
TEST(GenICamNetwork, ACameraWhoseAddressOnlyEchoesIsReportedLostAsSoon) {
    GENICAM_REQUIRE_NAMESPACE();
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    auto camera = std::make_unique<FakeGvCamera>(CameraAddress(0), "GC-ECHOED");
    std::string sn = "GC-ECHOED";
    ASSERT_EQ(grabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    ASSERT_NO_FATAL_FAILURE(StartAndGrabOne(*grabber, 0));

    camera.reset();
    GvcpEcho echo(CameraAddress(0));
    ASSERT_TRUE(echo.ok()) << "could not take the camera's GVCP port";
    EXPECT_EQ(RequestUntilLost(*grabber, 0, std::chrono::seconds(4)), OrvaneResult::GENICAM_CAMERA_LOST)
        << "not reported within 4 s";
    EXPECT_GT(echo.echoed(), 0);
    grabber->disconnectALL();
    CtrlFrameGrabber::releaseInstance();
}

TEST(GenICamSharedLink, PacketDelaysKeepTheCamerasUnderTheLink) {
    struct Case {
        const char* pWhat;
        uint64_t nLink;
        int nCameras;
        uint32_t nPacket;
        uint64_t nTicks;
        uint32_t nDelay;
    };
    // 1500-byte packets take 1538 bytes on the wire: 12.3 us at 1 Gb/s. Four cameras get 28.1 MB/s each:
    // a packet every 54.7 us, so 42.4 us between packets.
    const Case cases[] = {
        {"one camera has the link to itself", 1000000000, 1, 1500, 1000000000, 0},
        {"a link of unknown speed", 0, 4, 1500, 1000000000, 0},
        {"four cameras on 1 Gb/s, 1 GHz ticks", 1000000000, 4, 1500, 1000000000, 42381},
        {"four cameras on 1 Gb/s, 125 MHz ticks", 1000000000, 4, 1500, 125000000, 5298},
        {"two cameras on 10 Gb/s, jumbo packets", 10000000000, 2, 8192, 1000000000, 8048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        EXPECT_EQ(SharedLinkPacketDelay(c.nLink, c.nCameras, c.nPacket, c.nTicks), c.nDelay);
    }
}

// Cameras on one host interface get packet delays that share its speed between them, recomputed as cameras
// come and go. The interface here is one end of a virtual Ethernet pair (10 Gb/s as the kernel reports it)
// holding the cameras' addresses.
TEST(GenICamSharedLink, CamerasOnOneInterfaceShareItAsTheyComeAndGo) {
    GENICAM_REQUIRE_NAMESPACE();
    if (genicam_bench::Run("ip link add orvane0 type veth peer name orvane1") != 0 ||
        genicam_bench::Run("ip link set orvane0 up") != 0 ||
        genicam_bench::Run("ip link set orvane1 up") != 0 ||
        genicam_bench::Run("ip addr add 10.77.0.2/24 dev orvane1") != 0 ||
        genicam_bench::Run("ip addr add 10.77.0.3/24 dev orvane1") != 0) {
        GTEST_SKIP() << "no virtual Ethernet pair in this kernel";
    }
    constexpr uint32_t SCPD = 0x0D08;
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    FakeGvCamera first("10.77.0.2", "GC-LINK-A");
    FakeGvCamera second("10.77.0.3", "GC-LINK-B");
    std::string a = "GC-LINK-A";
    std::string b = "GC-LINK-B";
    ASSERT_EQ(grabber->connectCam(0, a, GENICAM), OrvaneResult::OK);
    EXPECT_EQ(first.readRegister(SCPD), 0u);  // alone on the link
    ASSERT_EQ(grabber->connectCam(1, b, GENICAM), OrvaneResult::OK);
    int64_t packet = 0;
    ASSERT_EQ(grabber->getIntFeature(0, "GevSCPSPacketSize", packet), OrvaneResult::OK);
    const uint32_t shared =
        SharedLinkPacketDelay(10000000000ull, 2, static_cast<uint32_t>(packet), 1000000000);
    EXPECT_GT(shared, 0u);
    EXPECT_EQ(first.readRegister(SCPD), shared);
    EXPECT_EQ(second.readRegister(SCPD), shared);
    grabber->disconnectCam(1);
    EXPECT_EQ(first.readRegister(SCPD), 0u);  // alone again
    grabber->disconnectALL();
    CtrlFrameGrabber::releaseInstance();
    genicam_bench::Run("ip link del orvane0");
}

// Aravis 0.8 binds a new stream's packet socket to the interface before it attaches the filter that keeps
// other cameras' packets out. A camera streaming beside it on the same interface leaks packets into that
// gap, which set the new stream's frame count ahead of its own camera's, so that its first frames were
// dropped as late (and a foreign frame of the same size could pass as its own).
TEST(GenICamNetwork, AStreamStartedBesideAStreamingCameraGetsOnlyItsOwnFrames) {
    GENICAM_REQUIRE_NAMESPACE();
    constexpr int WIDTH = 64;
    constexpr int HEIGHT = 16;
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    FakeGvCamera busy(CameraAddress(0), "GC-BUSY");
    FakeGvCamera quiet(CameraAddress(1), "GC-QUIET");
    std::string busySn = "GC-BUSY";
    std::string quietSn = "GC-QUIET";
    ASSERT_EQ(grabber->connectCam(0, busySn, GENICAM), OrvaneResult::OK);
    ASSERT_EQ(grabber->connectCam(1, quietSn, GENICAM), OrvaneResult::OK);
    busy.setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    quiet.setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    ASSERT_EQ(grabber->setFloatFeature(0, "AcquisitionFrameRate", 1000.0), OrvaneResult::OK);
    grabber->setTriggerMode(0, CameraAdapter::TRIGGER_MODE_OFF);
    ASSERT_EQ(grabber->startGrabbing(0), OrvaneResult::OK);
    grabber->setTriggerSource(1, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    constexpr int STARTS = 20;
    int own = 0;
    for (int i = 0; i < STARTS; ++i) {
        ASSERT_EQ(grabber->startGrabbing(1), OrvaneResult::OK);
        const uint32_t seed = quiet.lastSeed() + 1;
        ASSERT_EQ(grabber->softTriggerOnce(1), OrvaneResult::OK);
        cv::Mat image;
        const int32_t result = grabber->getOneImage(1, image);
        if (result == OrvaneResult::OK &&
            cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, seed, WIDTH, HEIGHT), cv::NORM_INF) == 0.0) {
            ++own;
        } else {
            ADD_FAILURE() << "start " << i << ": result " << result;
        }
        grabber->stopGrabbing(1);
    }
    EXPECT_EQ(own, STARTS);
    grabber->disconnectALL();
    CtrlFrameGrabber::releaseInstance();
}

// Frames a free run must at least take for its share of whole frames to say something; the run takes a
// few more, for at most FREE_RUN_SECONDS. Under ThreadSanitizer everything runs several times slower.
#if defined(__SANITIZE_THREAD__)
#define ORVANE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_UNDER_TSAN 1
#endif
#endif
#if defined(ORVANE_UNDER_TSAN)
constexpr int MIN_FREE_RUN_FRAMES = 20;
#else
constexpr int MIN_FREE_RUN_FRAMES = 80;
#endif
constexpr int FREE_RUN_FRAMES = MIN_FREE_RUN_FRAMES + 20;
constexpr int FREE_RUN_SECONDS = 30;

struct FreeRun {
    bool bPacketSocket = true;
    int nComplete = 0;
    int nIncomplete = 0;
    int nTimeOuts = 0;
    int nLost = 0;
};

// Lets a second process in this namespace take the camera's free run, with the capabilities setpriv leaves.
FreeRun FreeRunInAnotherProcess(const std::string& serial, const std::string& setpriv) {
    char self[4096] = {};
    FreeRun run;
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return run;
    }
    const std::string command = setpriv + " " + self + " --genicam-free-run-probe=" + serial + " " +
                                std::to_string(FREE_RUN_FRAMES) + " " + std::to_string(FREE_RUN_SECONDS) +
                                " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        int packetSocket = 1;
        if (std::sscanf(line, "free-run-probe packet-socket %d complete %d incomplete %d timeouts %d",
                        &packetSocket, &run.nComplete, &run.nIncomplete, &run.nTimeOuts) == 4) {
            run.bPacketSocket = packetSocket != 0;
        }
    }
    pclose(pipe);
    return run;
}

// A host without CAP_NET_RAW receives through an ordinary UDP socket, whose buffer is the kernel's default
// unless the stream asks for more: a 4 MB frame then overflows it. With the socket buffer sized to the frame
// (Aravis's "socket-buffer" auto), a free run of 2048 x 2048 frames arrives whole, as it does as root.
TEST(GenICamNetwork, FreeRunArrivesWholeWithAndWithoutRawSockets) {
    GENICAM_REQUIRE_NAMESPACE();
    if (genicam_bench::Run("setpriv --version") != 0) {
        GTEST_SKIP() << "setpriv (util-linux) is needed to drop CAP_NET_RAW";
    }
    FakeGvCamera camera(CameraAddress(0), "GC-BIG");
    camera.setFormat(ARV_PIXEL_FORMAT_MONO_8, 2048, 2048);
    for (const bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "with CAP_NET_RAW" : "without CAP_NET_RAW");
        const FreeRun run = FreeRunInAnotherProcess("GC-BIG", raw ? "" : "setpriv --bounding-set -net_raw");
        EXPECT_EQ(run.bPacketSocket, raw);
        const int taken = run.nComplete + run.nIncomplete + run.nTimeOuts + run.nLost;
        std::printf(
            "free run of 2048 x 2048 frames, %s: %d complete, %d incomplete, %d never came, %d time-outs\n",
            raw ? "as root" : "without CAP_NET_RAW", run.nComplete, run.nIncomplete, run.nLost,
            run.nTimeOuts);
        ASSERT_GT(taken, MIN_FREE_RUN_FRAMES);
        EXPECT_GE(run.nComplete * 100, taken * 99);
    }
}

struct LossCounts {
    int nComplete = 0;
    int nIncomplete = 0;
    int nTimeOut = 0;
    int nCorrupted = 0;
};

// Takes frames for the given time and counts how each request ended.
LossCounts Capture(CameraGenICamImp& adapter, std::chrono::milliseconds span, int width, int height) {
    LossCounts counts;
    const auto end = Clock::now() + span;
    cv::Mat image;
    while (Clock::now() < end) {
        const cv::Mat before = image;
        const int64_t result = adapter.getOneImage(image);
        if (result == OrvaneResult::OK) {
            ++counts.nComplete;
            counts.nCorrupted += IsPatternFrame(image, width, height) ? 0 : 1;
        } else {
            counts.nIncomplete += result == OrvaneResult::GENICAM_INCOMPLETE_FRAME ? 1 : 0;
            counts.nTimeOut += result == OrvaneResult::GENICAM_TIMEOUT ? 1 : 0;
            EXPECT_TRUE(result == OrvaneResult::GENICAM_INCOMPLETE_FRAME ||
                        result == OrvaneResult::GENICAM_TIMEOUT)
                << result;
            EXPECT_EQ(image.data, before.data);
        }
    }
    return counts;
}

TEST(GenICamNetwork, LostStreamPacketsNeverPassAsFrames) {
    GENICAM_REQUIRE_NAMESPACE();
    // Twelve data packets a frame: a few percent loss leaves some frames whole and breaks others.
    constexpr int WIDTH = 256;
    constexpr int HEIGHT = 64;
    FakeGvCamera camera(CameraAddress(0), "GC-LOSS");
    CameraGenICamImp adapter;
    ASSERT_EQ(adapter.openCamera("GC-LOSS"), OrvaneResult::OK);
    ASSERT_EQ(adapter.setInitParameters(), OrvaneResult::OK);
    camera.setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    adapter.setTriggerMode(CameraAdapter::TRIGGER_MODE_OFF);
    ASSERT_EQ(adapter.startGrabbing(), OrvaneResult::OK);

    genicam_bench::StreamLoss loss(3);
    ASSERT_TRUE(loss.ok()) << "nftables could not install the loss rule";
    const LossCounts some = Capture(adapter, std::chrono::seconds(4), WIDTH, HEIGHT);
    loss.set(100);
    const LossCounts all = Capture(adapter, std::chrono::milliseconds(2500), WIDTH, HEIGHT);
    loss.set(0);
    const LossCounts none = Capture(adapter, std::chrono::seconds(2), WIDTH, HEIGHT);

    EXPECT_EQ(some.nCorrupted + all.nCorrupted + none.nCorrupted, 0);
    EXPECT_GT(some.nComplete, 0);
    EXPECT_GT(some.nIncomplete, 0);
    EXPECT_GT(all.nIncomplete + all.nTimeOut, 0);
    EXPECT_GT(none.nComplete, 0);

    // Idle camera: whatever was in flight settles, and every buffer is back in the stream's queues.
    adapter.setTriggerMode(CameraAdapter::TRIGGER_MODE_ON);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    cv::Mat image;
    for (int i = 0; i <= CameraGenICamImp::STREAM_BUFFER_COUNT; ++i) {
        if (adapter.getOneImage(image) == OrvaneResult::GENICAM_TIMEOUT) {
            break;
        }
    }
    int input = 0;
    int output = 0;
    arv_stream_get_n_buffers(adapter.stream(), &input, &output);
    EXPECT_EQ(input + output, CameraGenICamImp::STREAM_BUFFER_COUNT);

    ArvStream* stream = adapter.stream();
    const auto info = [stream](const char* name) {
        return static_cast<unsigned long long>(arv_stream_get_info_uint64_by_name(stream, name));
    };
    std::printf(
        "packet loss, 3%% then 100%% then none: delivered %d/%d/%d, incomplete %d/%d/%d, time-outs "
        "%d/%d/%d; stream: completed %llu, failures %llu, missing packets %llu, resend requests %llu, "
        "resent packets %llu\n",
        some.nComplete, all.nComplete, none.nComplete, some.nIncomplete, all.nIncomplete, none.nIncomplete,
        some.nTimeOut, all.nTimeOut, none.nTimeOut, info("n_completed_buffers"), info("n_failures"),
        info("n_missing_packets"), info("n_resend_requests"), info("n_resent_packets"));
    EXPECT_EQ(adapter.closeCamera(), OrvaneResult::OK);
}

}  // namespace
