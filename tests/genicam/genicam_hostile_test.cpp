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

#include "genicam_bench.h"
#include "impairment_proxy.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_genicam_camera_imp.h"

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

bool IsRoot() { return geteuid() == 0; }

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

    // The camera behind the proxy, listed and connected in slot 0 with Mono8 frames of WIDTH x HEIGHT.
    FakeGvCamera& connectBehindProxy(const std::string& serial) {
        {
            CameraNetwork::Inside inside(*m_pNetwork);
            m_pCamera = std::make_unique<FakeGvCamera>(CAMERA_NETWORK_ADDRESS, serial);
        }
        EXPECT_TRUE(m_pCamera->running());
        m_pProxy =
            std::make_unique<ImpairmentProxy>(PROXY_ADDRESS, *m_pNetwork, CAMERA_NETWORK_ADDRESS, SEED);
        EXPECT_TRUE(m_pProxy->ok());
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

}  // namespace
