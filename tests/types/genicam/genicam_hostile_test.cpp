// SPDX-License-Identifier: Apache-2.0
// Camera type 4 on a hostile network: a fake camera in a camera network of its own, reached only through
// the impairment proxy, which delays, reorders, duplicates, corrupts, drops and replays its packets by
// seeded rule; and a hostile peer beside the host that answers discoveries with malformed answers or a
// flood, and sends stream packets from a foreign source. Whatever arrives, no frame the adapter can tell is
// stale, foreign, out of order, incomplete or of the wrong size is delivered as success, the listing ends
// within its bound, and the process survives.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera_genicam_imp.h"
#include "genicam_bench.h"
#include "impairment_proxy.h"
#include "orvane_ctrl_frame_grabber.h"

namespace {

using genicam_bench::CameraAddress;
using genicam_bench::CameraNetwork;
using genicam_bench::E_ImpairedChannel;
using genicam_bench::ExpectedMat;
using genicam_bench::FakeGvCamera;
using genicam_bench::HostilePeer;
using genicam_bench::ImpairmentProxy;
using genicam_bench::ImpairmentRule;
using genicam_bench::Pattern;
using Clock = std::chrono::steady_clock;

constexpr int32_t GENICAM = CtrlFrameGrabber::CAMERA_TYPE_GENICAM;
constexpr int WIDTH = 64;
constexpr int HEIGHT = 16;
// The proxy's address, where the host sees the camera: on loopback, but on no interface's list.
constexpr const char* PROXY_ADDRESS = "127.0.0.40";
// The camera's address in its own network.
constexpr const char* CAMERA_NETWORK_ADDRESS = "127.0.0.1";
// A foreign source on the host's network.
constexpr const char* PEER_ADDRESS = "127.0.0.66";
constexpr uint64_t SEED = 20260101;

long long Ms(Clock::duration span) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// How a delivered Mono8 frame compares with the pattern: whole, of the wrong shape (which the adapter can
// tell), or of the right shape with some pixels off (bit flips in the pixels, which it cannot tell
// without checksums). Its seed is the one most of its first row shows, so a flipped pixel (0, 0) does not
// make the whole frame look wrong.
struct FrameCheck {
    bool m_bShape = false;
    uint32_t m_nSeed = 0;  // modulo 256
    int m_nWrongPixels = 0;
};

FrameCheck CheckFrame(const cv::Mat& image) {
    FrameCheck check;
    check.m_bShape = image.type() == CV_8UC1 && image.cols == WIDTH && image.rows == HEIGHT;
    if (!check.m_bShape) {
        return check;
    }
    std::map<uint32_t, int> votes;
    for (int x = 0; x < WIDTH; ++x) {
        ++votes[((static_cast<uint32_t>(image.at<uint8_t>(0, x)) - x) * 241u) & 0xFFu];
    }
    check.m_nSeed = std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
                        return a.second < b.second;
                    })->first;
    const cv::Mat expected = ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, check.m_nSeed, WIDTH, HEIGHT);
    check.m_nWrongPixels = cv::countNonZero(image != expected);
    return check;
}

// A fake camera in a camera network of its own and the proxy that lets the host reach it.
class HostileNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        GENICAM_REQUIRE_NAMESPACE();
        m_pNetwork = std::make_unique<CameraNetwork>();
        if (!m_pNetwork->ok()) {
            GTEST_SKIP() << "no second network namespace for the camera";
        }
        m_pGrabber = CtrlFrameGrabber::getInstance();
    }
    void TearDown() override {
        if (m_pGrabber != nullptr) {
            m_pGrabber->disconnectALL();
            CtrlFrameGrabber::releaseInstance();
        }
        m_pProxy.reset();
        m_pCamera.reset();
    }

    // The camera behind the proxy, neither listed nor connected.
    FakeGvCamera& startBehindProxy(const std::string& serial) {
        {
            CameraNetwork::Inside inside(*m_pNetwork);
            m_pCamera = std::make_unique<FakeGvCamera>(CAMERA_NETWORK_ADDRESS, serial);
        }
        EXPECT_TRUE(m_pCamera->running());
        m_pProxy =
            std::make_unique<ImpairmentProxy>(PROXY_ADDRESS, *m_pNetwork, CAMERA_NETWORK_ADDRESS, SEED);
        EXPECT_TRUE(m_pProxy->ok());
        return *m_pCamera;
    }

    // The camera behind the proxy, listed and connected in slot 0 with Mono8 frames of WIDTH x HEIGHT.
    FakeGvCamera& connectBehindProxy(const std::string& serial) {
        startBehindProxy(serial);
        std::vector<std::string> serials;
        EXPECT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_GENICAM),
                  OrvaneResult::OK);
        EXPECT_EQ(serials, std::vector<std::string>{serial});
        std::string sn = serial;
        EXPECT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
        m_pCamera->setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
        return *m_pCamera;
    }

    std::unique_ptr<CameraNetwork> m_pNetwork;
    std::unique_ptr<FakeGvCamera> m_pCamera;
    std::unique_ptr<ImpairmentProxy> m_pProxy;
    CtrlFrameGrabber* m_pGrabber = nullptr;
};

TEST_F(HostileNetwork, CameraBehindTheProxyDeliversEveryTrigger) {
    FakeGvCamera& camera = connectBehindProxy("GC-PROXIED");
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    EXPECT_NE(m_pProxy->hostStreamPort(), 0);
    for (int i = 0; i < 5; ++i) {
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(m_pGrabber->grabOne(0, image, info, 1000), OrvaneResult::OK);
        EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, camera.lastSeed(), WIDTH, HEIGHT),
                           cv::NORM_INF),
                  0.0);
    }
}

// ---------------------------------------------------------------------------------------------------
// Discovery

// Answers no camera would give, each beside a real camera: the listing shows the real camera alone, and
// the real camera is the one that opens.
struct ListingCase {
    const char* pWhat;
    std::vector<std::vector<uint8_t>> (*answers)();
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.pWhat; }

std::vector<uint8_t> Answer(const std::string& serial, const std::string& address) {
    return HostilePeer::DiscoveryAnswer(serial, address);
}

const ListingCase LISTING_CASES[] = {
    {"an answer shorter than its data",
     [] {
         std::vector<uint8_t> answer = Answer("GC-SHORT", PEER_ADDRESS);
         answer.resize(8 + 100);
         return std::vector<std::vector<uint8_t>>{answer};
     }},
    {"a length field shorter than the data",
     [] {
         std::vector<uint8_t> answer = Answer("GC-LENGTH", PEER_ADDRESS);
         answer[4] = 0x00;
         answer[5] = 0x10;
         return std::vector<std::vector<uint8_t>>{answer};
     }},
    {"an error status",
     [] {
         std::vector<uint8_t> answer = Answer("GC-ERROR", PEER_ADDRESS);
         answer[0] = 0x80;
         answer[1] = 0x01;
         return std::vector<std::vector<uint8_t>>{answer};
     }},
    {"a serial of control characters",
     [] { return std::vector<std::vector<uint8_t>>{Answer("\x01\x02GC\x7f\x1b", PEER_ADDRESS)}; }},
    {"a serial with a byte that is no character",
     [] { return std::vector<std::vector<uint8_t>>{Answer("GC-BYTE-\xff", PEER_ADDRESS)}; }},
    {"a whole answer from an address where no camera answers",
     [] { return std::vector<std::vector<uint8_t>>{Answer("GC-GHOST", PEER_ADDRESS)}; }},
    {"a camera address that is not the sender's",
     [] { return std::vector<std::vector<uint8_t>>{Answer("GC-ELSEWHERE", "127.0.0.77")}; }},
    {"the real camera's serial from another address, repeated",
     [] {
         const std::vector<uint8_t> answer = Answer("GC-REAL", PEER_ADDRESS);
         return std::vector<std::vector<uint8_t>>{answer, answer, answer};
     }},
};

class HostileListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(HostileListing, ShowsOnlyTheRealCamera) {
    GENICAM_REQUIRE_NAMESPACE();
    constexpr uint32_t PRIVILEGE = 0x0A00;  // GigE Vision bootstrap: control channel privilege
    FakeGvCamera real(CameraAddress(0), "GC-REAL");
    HostilePeer peer(PEER_ADDRESS);
    ASSERT_TRUE(peer.ok());
    peer.answerDiscovery(GetParam().answers());
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    std::vector<std::string> serials;
    EXPECT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_GENICAM),
              OrvaneResult::OK);
    EXPECT_GT(peer.commandsSeen(), 0);
    EXPECT_EQ(serials, std::vector<std::string>{"GC-REAL"});
    std::string sn = "GC-REAL";
    EXPECT_EQ(grabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    EXPECT_NE(real.readRegister(PRIVILEGE), 0u);
    grabber->disconnectALL();
    CtrlFrameGrabber::releaseInstance();
}

INSTANTIATE_TEST_SUITE_P(MalformedAnswers, HostileListing, ::testing::ValuesIn(LISTING_CASES));

// Answers from another address that name the camera's address with serials of their own, and come before
// the camera's own answer (the proxy holds its answers back): the camera at that address says which serial
// is its own, so it is listed, alone, and opens, in every round.
TEST_F(HostileNetwork, ForeignAnswersNamingTheCamerasAddressFirstDoNotHideIt) {
    constexpr uint32_t PRIVILEGE = 0x0A00;  // GigE Vision bootstrap: control channel privilege
    FakeGvCamera& camera = startBehindProxy("GC-CLAIMED");
    ImpairmentRule late;
    late.m_nDelayMs = 30;
    m_pProxy->setRule(E_ImpairedChannel::CONTROL_TO_HOST, late);
    HostilePeer peer(PEER_ADDRESS);
    ASSERT_TRUE(peer.ok());
    peer.answerDiscovery({HostilePeer::DiscoveryAnswer("GC-SPOOF-1", PROXY_ADDRESS),
                          HostilePeer::DiscoveryAnswer("GC-SPOOF-2", PROXY_ADDRESS)});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> serials;
        CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_GENICAM);
        EXPECT_EQ(serials, std::vector<std::string>{"GC-CLAIMED"});
    }
    EXPECT_GT(peer.commandsSeen(), 0);
    std::string sn = "GC-CLAIMED";
    ASSERT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    EXPECT_NE(camera.readRegister(PRIVILEGE), 0u);
}

// Answers no camera would give to this round, from another address, naming a camera that answers a read of
// its serial there but no broadcast (as one routed from another subnet): the read confirms the serial, and
// still none of them lists the camera. A whole answer to the round does, and the camera opens.
TEST_F(HostileNetwork, AnswersNoCameraWouldGiveListNothingEvenWhereTheSerialReadsBack) {
    startBehindProxy("GC-ROUTED");
    m_pProxy->relayDiscovery(false);
    HostilePeer peer(PEER_ADDRESS);
    ASSERT_TRUE(peer.ok());
    struct Case {
        const char* pWhat;
        void (*pChange)(std::vector<uint8_t>&);
        int nIdShift;
        bool bListed;
    };
    const Case cases[] = {
        {"another round's request id", [](std::vector<uint8_t>&) {}, 1, false},
        {"an error status", [](std::vector<uint8_t>& a) { a[0] = 0x80, a[1] = 0x01; }, 0, false},
        {"a register read's answer", [](std::vector<uint8_t>& a) { a[3] = 0x81; }, 0, false},
        {"a length field shorter than the data", [](std::vector<uint8_t>& a) { a[4] = 0x00, a[5] = 0xF7; }, 0,
         false},
        {"one byte shorter than its data", [](std::vector<uint8_t>& a) { a.pop_back(); }, 0, false},
        {"a whole answer to this round", [](std::vector<uint8_t>&) {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        std::vector<uint8_t> answer = HostilePeer::DiscoveryAnswer("GC-ROUTED", PROXY_ADDRESS);
        c.pChange(answer);
        peer.answerDiscovery({answer}, c.nIdShift);
        std::vector<std::string> serials;
        CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_GENICAM);
        EXPECT_EQ(serials, c.bListed ? std::vector<std::string>{"GC-ROUTED"} : std::vector<std::string>{});
    }
    std::string sn = "GC-ROUTED";
    EXPECT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
}

// A peer that answers every discovery with a stream of made-up cameras for 3 s (Aravis waits until the
// network has been quiet for a second: it listed them all and returned when the flood ended).
TEST(HostileDiscovery, AFloodNeitherHoldsTheListingNorFillsIt) {
    GENICAM_REQUIRE_NAMESPACE();
    constexpr int FLOOD = 150;
    constexpr int INTERVAL_MS = 20;
    FakeGvCamera real(CameraAddress(0), "GC-REAL");
    HostilePeer peer(PEER_ADDRESS);
    ASSERT_TRUE(peer.ok());
    peer.floodDiscovery(FLOOD, INTERVAL_MS);
    std::vector<std::string> serials;
    const auto start = Clock::now();
    EXPECT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_GENICAM),
              OrvaneResult::OK);
    const auto took = Clock::now() - start;
    std::printf("discovery flood of %d answers over %d ms: listing took %lld ms, listed %zu\n", FLOOD,
                FLOOD * INTERVAL_MS, Ms(took), serials.size());
    EXPECT_EQ(serials, std::vector<std::string>{"GC-REAL"});
    // The listing takes one second of answers and confirms them; it must end while the flood still runs.
    EXPECT_LT(took, std::chrono::milliseconds(FLOOD * INTERVAL_MS - 500));
    CtrlFrameGrabber::releaseInstance();
}

// ---------------------------------------------------------------------------------------------------
// The stream and the control channel through the proxy

struct ImpairedCase {
    const char* pWhat;
    E_ImpairedChannel eChannel;
    ImpairmentRule rule;
    // Also applied to the answers (control cases): delays both ways.
    bool bBothWays;
    // Free run (frames by getFrame, ids and order checked) or software triggers (grabOne, each frame
    // checked to be made after the call began).
    bool bFreeRun;
    // Bit flips in the pixels cannot be told without checksums: frames of the right shape may then be off.
    bool bPixelsMayBeOff;
    // A stream slower than the request's wait all along, on a camera that cannot latch its clock: the frames'
    // own time stamps show the camera's clock late by the delay, and the frame of the trigger before looks
    // like this call's. Counted, not judged.
    bool bStaleUnknowable = false;
};

void PrintTo(const ImpairedCase& c, std::ostream* os) { *os << c.pWhat; }

ImpairmentRule Rule(void (*set)(ImpairmentRule&)) {
    ImpairmentRule rule;
    set(rule);
    return rule;
}

const ImpairedCase IMPAIRED_CASES[] = {
    {"control delayed 300 ms each way", E_ImpairedChannel::CONTROL_TO_CAMERA,
     Rule([](ImpairmentRule& r) { r.m_nDelayMs = 300; }), true, false, false},
    {"control answers duplicated and reordered", E_ImpairedChannel::CONTROL_TO_HOST,
     Rule([](ImpairmentRule& r) {
         r.m_nDuplicatePerMille = 300;
         r.m_nReorderPerMille = 300;
     }),
     false, false, false},
    {"stream delayed 1.1 s", E_ImpairedChannel::STREAM, Rule([](ImpairmentRule& r) { r.m_nDelayMs = 1100; }),
     false, false, false, true},
    {"stream packets duplicated", E_ImpairedChannel::STREAM,
     Rule([](ImpairmentRule& r) { r.m_nDuplicatePerMille = 200; }), false, true, false},
    {"stream packets reordered", E_ImpairedChannel::STREAM,
     Rule([](ImpairmentRule& r) { r.m_nReorderPerMille = 100; }), false, true, false},
    {"stream packets dropped", E_ImpairedChannel::STREAM,
     Rule([](ImpairmentRule& r) { r.m_nDropPerMille = 30; }), false, true, false},
    {"older frames replayed", E_ImpairedChannel::STREAM, Rule([](ImpairmentRule& r) {
         r.m_nReplayPerMille = 1000;
         r.m_nReplayAge = 2;
     }),
     false, true, false},
    {"stream bits flipped (0.1 %)", E_ImpairedChannel::STREAM,
     Rule([](ImpairmentRule& r) { r.m_dBitFlipRate = 0.001; }), false, true, true},
};

class ImpairedNetwork : public HostileNetwork, public ::testing::WithParamInterface<ImpairedCase> {};

// How the requests of one case ended.
struct Outcome {
    int nDelivered = 0;
    int nFailed = 0;
    int nWrongShape = 0;   // delivered, but not a frame of the camera's shape: the adapter could tell
    int nOutOfOrder = 0;   // delivered, but not newer than the frame before: the adapter could tell
    int nStale = 0;        // delivered by grabOne, but made before the call: the adapter could tell
    int nPixelsOff = 0;    // right shape and order, some pixels flipped
    int nTriggersOwn = 0;  // grabOne: the frame of the call's own trigger
};

TEST_P(ImpairedNetwork, NoFrameItCanTellIsWrongPassesAsSuccess) {
    const ImpairedCase& c = GetParam();
    FakeGvCamera& camera = connectBehindProxy("GC-IMPAIRED");
    m_pProxy->setRule(c.eChannel, c.rule);
    if (c.bBothWays) {
        m_pProxy->setRule(E_ImpairedChannel::CONTROL_TO_HOST, c.rule);
    }
    Outcome outcome;
    uint64_t lastId = 0;
    uint32_t lastSeed = 0;
    bool any = false;
    const auto judge = [&](const cv::Mat& image, const OrvaneFrameInfo& info) {
        ++outcome.nDelivered;
        const FrameCheck check = CheckFrame(image);
        if (!check.m_bShape) {
            ++outcome.nWrongShape;
            return check;
        }
        // Newer: a higher id, and a pattern seed ahead of the last one (modulo 256).
        const uint32_t ahead = (check.m_nSeed - lastSeed) & 0xFFu;
        if (any && (info.m_nFrameId <= lastId || ahead == 0 || ahead > 128)) {
            ++outcome.nOutOfOrder;
        }
        outcome.nPixelsOff += check.m_nWrongPixels > 0 ? 1 : 0;
        any = true;
        lastId = info.m_nFrameId;
        lastSeed = check.m_nSeed;
        return check;
    };
    if (c.bFreeRun) {
        ASSERT_EQ(m_pGrabber->setFloatFeature(0, "AcquisitionFrameRate", 100.0), OrvaneResult::OK);
        m_pGrabber->setTriggerMode(0, CameraAdapter::TRIGGER_MODE_OFF);
        ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
        const auto end = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < end) {
            cv::Mat image;
            OrvaneFrameInfo info;
            if (m_pGrabber->getOneImage(0, image, info, 200) == OrvaneResult::OK) {
                judge(image, info);
            } else {
                ++outcome.nFailed;
            }
        }
    } else {
        m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
        // A few frames first, so that the adapter has seen the camera's clock run.
        const auto end = Clock::now() + std::chrono::seconds(12);
        for (int i = 0; i < 12 && Clock::now() < end; ++i) {
            const uint32_t before = camera.lastSeed();
            cv::Mat image;
            OrvaneFrameInfo info;
            const int32_t result = m_pGrabber->grabOne(0, image, info, 1000);
            if (result != OrvaneResult::OK) {
                ++outcome.nFailed;
                std::printf("%s: grabOne %d: %d\n", c.pWhat, i, result);
                continue;
            }
            const FrameCheck check = judge(image, info);
            const uint32_t sinceCall = (check.m_nSeed - before) & 0xFFu;
            if (check.m_bShape && (sinceCall == 0 || sinceCall > 128)) {
                ++outcome.nStale;
            }
            outcome.nTriggersOwn += check.m_bShape && sinceCall == 1 ? 1 : 0;
        }
    }
    const auto stream = m_pProxy->counts(E_ImpairedChannel::STREAM);
    std::printf(
        "%s: delivered %d (pixels off %d, wrong shape %d, out of order %d, stale %d, the trigger's own %d), "
        "failed %d; proxy stream: relayed %llu, dropped %llu, corrupted %llu (%llu bits), duplicated %llu, "
        "reordered %llu, replayed %llu; camera made %u frames\n",
        c.pWhat, outcome.nDelivered, outcome.nPixelsOff, outcome.nWrongShape, outcome.nOutOfOrder,
        outcome.nStale, outcome.nTriggersOwn, outcome.nFailed,
        static_cast<unsigned long long>(stream.m_nRelayed),
        static_cast<unsigned long long>(stream.m_nDropped),
        static_cast<unsigned long long>(stream.m_nCorrupted),
        static_cast<unsigned long long>(stream.m_nBitsFlipped),
        static_cast<unsigned long long>(stream.m_nDuplicated),
        static_cast<unsigned long long>(stream.m_nReordered),
        static_cast<unsigned long long>(stream.m_nReplayed), camera.lastSeed());
    EXPECT_EQ(outcome.nWrongShape, 0);
    EXPECT_EQ(outcome.nOutOfOrder, 0);
    if (!c.bStaleUnknowable) {
        EXPECT_EQ(outcome.nStale, 0);
    }
    if (!c.bPixelsMayBeOff) {
        EXPECT_EQ(outcome.nPixelsOff, 0);
    }
    // With 600 ms round trips every command costs Aravis a retry, and now and then the fake camera takes its
    // controller for gone and stops acquiring: there only what is delivered is judged.
    if (!c.bBothWays) {
        EXPECT_GT(outcome.nDelivered, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, ImpairedNetwork, ::testing::ValuesIn(IMPAIRED_CASES));

// Leaders that announce another pixel format, width or height than the camera is configured to, over the
// camera's own data (which each of them would fit): no such frame is delivered, and the image stays as it
// was; once the leaders are true again, so are the frames.
TEST_F(HostileNetwork, FramesWhoseLeaderIsNotTheCamerasShapeAreRefused) {
    FakeGvCamera& camera = connectBehindProxy("GC-SHAPE");
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    struct Case {
        const char* pWhat;
        uint32_t nFormat;
        uint32_t nWidth;
        uint32_t nHeight;
    };
    const Case cases[] = {
        {"another pixel format", ARV_PIXEL_FORMAT_BAYER_RG_8, 0, 0},
        {"a narrower width", 0, WIDTH / 2, 0},
        {"a lower height", 0, 0, HEIGHT / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        ImpairmentRule rule;
        rule.m_nLeaderFormat = c.nFormat;
        rule.m_nLeaderWidth = c.nWidth;
        rule.m_nLeaderHeight = c.nHeight;
        m_pProxy->setRule(E_ImpairedChannel::STREAM, rule);
        for (int i = 0; i < 2; ++i) {
            cv::Mat image(4, 4, CV_8UC1, cv::Scalar(9));
            const cv::Mat before = image;
            ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
            EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::GENICAM_INCOMPLETE_FRAME);
            EXPECT_EQ(image.data, before.data);
        }
    }
    m_pProxy->setRule(E_ImpairedChannel::STREAM, ImpairmentRule());
    const uint32_t seed = camera.lastSeed() + 1;
    ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
    cv::Mat image;
    ASSERT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::OK);
    EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, seed, WIDTH, HEIGHT), cv::NORM_INF), 0.0);
}

// A camera that starts its block ids at 1 again with each acquisition (the proxy renumbers the fake
// camera's): after each stop and start its frames are taken again, each the trigger's own, on one count that
// goes on increasing.
TEST_F(HostileNetwork, BlockIdsStartedAgainWithEachAcquisitionGoOnOnOneCount) {
    FakeGvCamera& camera = connectBehindProxy("GC-RESTARTS");
    ImpairmentRule restarting;
    restarting.m_bRestartBlockIds = true;
    m_pProxy->setRule(E_ImpairedChannel::STREAM, restarting);
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    uint64_t previous = 0;
    for (int acquisition = 0; acquisition < 3; ++acquisition) {
        SCOPED_TRACE(acquisition);
        ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
        for (int i = 0; i < 3; ++i) {
            const uint32_t seed = camera.lastSeed() + 1;
            ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
            cv::Mat image;
            OrvaneFrameInfo info;
            ASSERT_EQ(m_pGrabber->getOneImage(0, image, info, 1000), OrvaneResult::OK) << "frame " << i;
            EXPECT_EQ(
                cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, seed, WIDTH, HEIGHT), cv::NORM_INF),
                0.0);
            EXPECT_GT(info.m_nFrameId, previous);
            previous = info.m_nFrameId;
        }
        m_pGrabber->stopGrabbing(0);
    }
}

// ---------------------------------------------------------------------------------------------------
// Stream packets from a foreign source

// Whole frames of another content with ids ahead of the camera's, and the extended-id trailer whose packet
// id makes Aravis 0.8.26 ask for tens of gigabytes (and abort) when it takes it. Aravis's packet socket
// (root or CAP_NET_RAW) keeps every packet from another source out; only that path is run here.
TEST(HostileStream, ForeignPacketsNeverReachTheFramesThroughThePacketSocket) {
    GENICAM_REQUIRE_NAMESPACE();
    const int raw = socket(AF_PACKET, SOCK_RAW, 0);
    if (raw < 0) {
        GTEST_SKIP() << "without CAP_NET_RAW a foreign trailer aborts the process inside Aravis 0.8.26";
    }
    close(raw);
    constexpr uint32_t SCP = 0x0D00;
    constexpr uint32_t SCDA = 0x0D18;
    FakeGvCamera camera(CameraAddress(0), "GC-TARGET");
    HostilePeer peer(PEER_ADDRESS);
    ASSERT_TRUE(peer.ok());
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    std::string sn = "GC-TARGET";
    ASSERT_EQ(grabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    camera.setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    ASSERT_EQ(grabber->setFloatFeature(0, "AcquisitionFrameRate", 100.0), OrvaneResult::OK);
    grabber->setTriggerMode(0, CameraAdapter::TRIGGER_MODE_OFF);
    ASSERT_EQ(grabber->startGrabbing(0), OrvaneResult::OK);
    const uint32_t host = camera.readRegister(SCDA);
    const uint16_t port = static_cast<uint16_t>(camera.readRegister(SCP) & 0xFFFF);
    ASSERT_NE(port, 0);
    const std::vector<uint8_t> foreign(WIDTH * HEIGHT, 0xEE);
    int delivered = 0;
    int wrong = 0;
    const auto end = Clock::now() + std::chrono::seconds(2);
    for (int round = 0; Clock::now() < end; ++round) {
        const uint16_t ahead = static_cast<uint16_t>(camera.lastSeed() + 2 + round % 3);
        for (const auto& packet : HostilePeer::StreamFrame(ahead, WIDTH, HEIGHT, foreign, 512)) {
            peer.sendTo(host, port, packet);
        }
        peer.sendTo(host, port, HostilePeer::ExtendedTrailer(camera.lastSeed() + 5, 0xFFFFFFF0u));
        cv::Mat image;
        OrvaneFrameInfo info;
        if (grabber->getOneImage(0, image, info, 200) == OrvaneResult::OK) {
            ++delivered;
            const FrameCheck check = CheckFrame(image);
            wrong += !check.m_bShape || check.m_nWrongPixels > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(wrong, 0);
    grabber->disconnectALL();
    CtrlFrameGrabber::releaseInstance();
}

}  // namespace
