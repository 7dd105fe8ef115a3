// SPDX-License-Identifier: Apache-2.0
// Camera type 4 through the controller, against Aravis's fake GigE Vision cameras: discovery, exclusive
// control, every pixel format the fake camera offers, triggers and time-outs, cameras on threads of their
// own.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera_genicam_imp.h"
#include "genicam_bench.h"
#include "genicam_discovery.h"
#include "halcon_image.h"
#include "orvane_ctrl_frame_grabber.h"

namespace {

using genicam_bench::CameraAddress;
using genicam_bench::ExpectedMat;
using genicam_bench::FakeGvCamera;

constexpr int32_t GENICAM = CtrlFrameGrabber::CAMERA_TYPE_GENICAM;

// Small frames keep every case quick; Bayer patterns stay linear within them.
constexpr int WIDTH = 64;
constexpr int HEIGHT = 16;

class GenICamController : public ::testing::Test {
  protected:
    void SetUp() override {
        GENICAM_REQUIRE_NAMESPACE();
        m_pGrabber = CtrlFrameGrabber::getInstance();
    }
    void TearDown() override {
        if (m_pGrabber != nullptr) {
            m_pGrabber->disconnectALL();
            CtrlFrameGrabber::releaseInstance();
        }
        m_cameras.clear();
    }

    FakeGvCamera& addCamera(const std::string& serial, const std::string& genicam = "") {
        m_cameras.push_back(std::make_unique<FakeGvCamera>(CameraAddress(static_cast<int>(m_cameras.size())),
                                                           serial, genicam));
        EXPECT_TRUE(m_cameras.back()->running()) << serial;
        return *m_cameras.back();
    }

    // Connects slot 0 to a fresh camera in the given format, software-triggered and grabbing.
    FakeGvCamera& grabbingCamera(ArvPixelFormat format) {
        FakeGvCamera& camera = addCamera("GC-FMT");
        std::string sn = "GC-FMT";
        EXPECT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
        camera.setFormat(format, WIDTH, HEIGHT);
        m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        EXPECT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
        return camera;
    }

    CtrlFrameGrabber* m_pGrabber = nullptr;
    std::vector<std::unique_ptr<FakeGvCamera>> m_cameras;
};

TEST_F(GenICamController, DiscoveryAppendsEveryCameraAndOpensBySerial) {
    std::vector<std::string> serials{"kept"};
    CameraGenICamImp adapter;
    EXPECT_EQ(adapter.enumDevicesSN(serials), OrvaneResult::NO_DEVICE);
    EXPECT_EQ(serials, std::vector<std::string>{"kept"});
    std::string none = "GC-A";
    EXPECT_EQ(m_pGrabber->connectCam(0, none, GENICAM), OrvaneResult::NO_DEVICE);
    m_pGrabber->disconnectCam(0);

    for (const char* serial : {"GC-A", "GC-B", "GC-C"}) {
        addCamera(serial);
    }
    ASSERT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_GENICAM),
              OrvaneResult::OK);
    ASSERT_EQ(serials.size(), 4u);
    EXPECT_EQ(serials[0], "kept");
    EXPECT_EQ(std::set<std::string>(serials.begin() + 1, serials.end()),
              (std::set<std::string>{"GC-A", "GC-B", "GC-C"}));

    std::string missing = "GC-Z";
    EXPECT_EQ(m_pGrabber->connectCam(0, missing, GENICAM), OrvaneResult::GENICAM_NO_SUCH_SERIAL);
    m_pGrabber->disconnectCam(0);
    for (int32_t slot = 0; slot < 3; ++slot) {
        std::string sn = serials[static_cast<size_t>(slot) + 1];
        EXPECT_EQ(m_pGrabber->connectCam(slot, sn, GENICAM), OrvaneResult::OK) << sn;
    }
}

// A listed camera opens by the address the listing showed, without another discovery; one that moved is
// looked for again, and an address now held by another camera never opens that one in its place.
TEST_F(GenICamController, ListedCamerasOpenByAddressAndAreLookedForAgainWhenMoved) {
    constexpr uint32_t PRIVILEGE = 0x0A00;  // GigE Vision bootstrap: control channel privilege
    auto first = std::make_unique<FakeGvCamera>(CameraAddress(0), "GC-MOVE");
    std::vector<std::string> serials;
    ASSERT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_GENICAM),
              OrvaneResult::OK);
    {
        genicam_bench::GvcpBlock blind(genicam_bench::GvcpBlock::DISCOVERY);
        ASSERT_TRUE(blind.ok()) << "nftables could not block discovery";
        std::string sn = "GC-MOVE";
        EXPECT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK) << "opened by a discovery";
        EXPECT_NE(first->readRegister(PRIVILEGE), 0u);
        m_pGrabber->disconnectCam(0);
        // A serial the listing did not show still needs a discovery, which finds nothing now.
        std::string unknown = "GC-NEVER";
        EXPECT_EQ(m_pGrabber->connectCam(0, unknown, GENICAM), OrvaneResult::NO_DEVICE);
        m_pGrabber->disconnectCam(0);
    }
    // Another camera took the address; the listed one answers at a new one.
    first.reset();
    FakeGvCamera other(CameraAddress(0), "GC-OTHER");
    FakeGvCamera moved(CameraAddress(1), "GC-MOVE");
    std::string sn = "GC-MOVE";
    ASSERT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    EXPECT_NE(moved.readRegister(PRIVILEGE), 0u);
    EXPECT_EQ(other.readRegister(PRIVILEGE), 0u);
    m_pGrabber->disconnectCam(0);
}

// Eight listed cameras opened from eight threads at the same moment, round after round: Aravis parses
// each camera's description with one parser state for the process, so the opens must take turns there
// (and only there) or they corrupt each other's node maps.
TEST_F(GenICamController, EightCamerasOpenedAtOnceEachGetTheirOwnNodeMap) {
    constexpr int CAMERAS = genicam_bench::EXTRA_ADDRESS_COUNT;
    constexpr int ROUNDS = 4;
    std::vector<std::string> serials;
    for (int i = 0; i < CAMERAS; ++i) {
        serials.push_back("GC-AT-ONCE-" + std::to_string(i));
        addCamera(serials.back()).setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH + 2 * i, HEIGHT);
    }
    std::vector<std::string> listed;
    ASSERT_EQ(CtrlFrameGrabber::enumDevicesSN(listed, CtrlFrameGrabber::CAMERA_TYPE_GENICAM),
              OrvaneResult::OK);
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<int> ready{0};
        std::vector<std::thread> openers;
        std::vector<int32_t> results(CAMERAS, -1);
        std::vector<int64_t> widths(CAMERAS, 0);
        for (int slot = 0; slot < CAMERAS; ++slot) {
            openers.emplace_back([&, slot] {
                ++ready;
                while (ready < CAMERAS) {
                }
                std::string sn = serials[slot];
                results[slot] = m_pGrabber->connectCam(slot, sn, GENICAM);
                m_pGrabber->getIntFeature(slot, "Width", widths[slot]);
            });
        }
        for (std::thread& opener : openers) {
            opener.join();
        }
        for (int slot = 0; slot < CAMERAS; ++slot) {
            EXPECT_EQ(results[slot], OrvaneResult::OK) << serials[slot];
            EXPECT_EQ(widths[slot], WIDTH + 2 * slot) << serials[slot];
        }
        m_pGrabber->disconnectALL();
    }
}

// Repeated serials (a camera seen twice, or an answer that is not the camera's) are dropped from the listing.
// (Aravis itself names a camera without a serial by its MAC address.)
TEST_F(GenICamController, ListingDropsRepeatedEntries) {
    FakeGvCamera a(CameraAddress(0), "GC-TWICE");
    FakeGvCamera b(CameraAddress(1), "GC-TWICE");
    FakeGvCamera single(CameraAddress(3), "GC-ONCE");
    std::vector<std::string> serials;
    ASSERT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_GENICAM),
              OrvaneResult::OK);
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"GC-ONCE", "GC-TWICE"}));
}

// A serial number is any printable text: the first and last printable characters (space and tilde) are
// listed and open.
TEST_F(GenICamController, SerialsWithThePrintableEdgesAreListedAndOpen) {
    const std::vector<std::string> serials{" GC-SPACE", "GC-TILDE~"};
    for (const std::string& serial : serials) {
        addCamera(serial);
    }
    std::vector<std::string> listed;
    ASSERT_EQ(CtrlFrameGrabber::enumDevicesSN(listed, CtrlFrameGrabber::CAMERA_TYPE_GENICAM),
              OrvaneResult::OK);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              std::set<std::string>(serials.begin(), serials.end()));
    for (int32_t slot = 0; slot < static_cast<int32_t>(serials.size()); ++slot) {
        std::string sn = serials[static_cast<size_t>(slot)];
        EXPECT_EQ(m_pGrabber->connectCam(slot, sn, GENICAM), OrvaneResult::OK) << sn;
    }
}

// Aravis lists only the USB3 Vision devices it could open; the adapter finds the others in sysfs and tells
// a camera the user has no permission for from one that is absent. A tree laid out as the kernel lays it out,
// read by a process of an unprivileged user (root may open any node).
TEST(GenICamUsb, DevicesTheUserMayNotOpenAreFoundWithTheirNode) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to look as another user";
    }
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("orvane-usb-" + std::to_string(getpid()));
    const auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    };
    struct Device {
        const char* pName;
        const char* pClass;
        const char* pSerial;
        int nBus;
        int nNumber;
        std::filesystem::perms ePerms;
    };
    const Device devices[] = {
        {"1-2", "ef", "U3V-CLOSED", 1, 5,
         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write},
        {"1-3", "08", "DISK", 1, 6, std::filesystem::perms::all},  // a mass storage device, not a camera
        {"2-1", "ef", "U3V-OPEN", 2, 3, std::filesystem::perms::all},
    };
    for (const Device& device : devices) {
        const std::filesystem::path sys = root / "sys" / device.pName;
        write(sys / "serial", device.pSerial);
        write(sys / "busnum", std::to_string(device.nBus));
        write(sys / "devnum", std::to_string(device.nNumber));
        const std::filesystem::path interface = root / "sys" / (std::string(device.pName) + ":1.0");
        write(interface / "bInterfaceClass", device.pClass);
        write(interface / "bInterfaceSubClass", "05");
        char node[32];
        std::snprintf(node, sizeof node, "%03d/%03d", device.nBus, device.nNumber);
        write(root / "dev" / node, "");
        std::filesystem::permissions(root / "dev" / node, device.ePerms);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_directory()) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
        }
    }
    std::filesystem::permissions(root, std::filesystem::perms::all);

    // The listing runs in a child that has become the unprivileged user; it writes what it found to a pipe.
    // The child only calls the listing: no test binary has to be reachable by that user.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        constexpr uid_t NOBODY = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
            setresuid(NOBODY, NOBODY, NOBODY) != 0) {
            _exit(2);
        }
        std::string listed;
        for (const GenICamUsbDevice& device :
             ListUsb3VisionDevices((root / "sys").string(), (root / "dev").string())) {
            listed += "usb " + device.m_strSerial + " " + device.m_strNode + " " +
                      (device.m_bAccessible ? "1" : "0") + "\n";
        }
        const bool written =
            ::write(channel[1], listed.data(), listed.size()) == static_cast<ssize_t>(listed.size());
        _exit(written ? 0 : 3);
    }
    close(channel[1]);
    std::string output;
    char chunk[512];
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) {
        output.append(chunk, static_cast<size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::set<std::string> found;
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        found.insert(output.substr(start, end + 1 - start));
    }
    std::filesystem::remove_all(root);
    EXPECT_EQ(found, (std::set<std::string>{"usb U3V-CLOSED " + (root / "dev" / "001/005").string() + " 0\n",
                                            "usb U3V-OPEN " + (root / "dev" / "002/003").string() + " 1\n"}));
}

// Reads what a second process in the same namespace answers when it opens the camera.
int64_t OpenFromAnotherProcess(const std::string& serial) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return 1;
    }
    const std::string command = std::string(self) + " --genicam-open-probe=" + serial + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return 1;
    }
    long long result = 1;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::sscanf(line, "open-probe %lld", &result);
    }
    pclose(pipe);
    return result;
}

TEST_F(GenICamController, ControlIsExclusiveAcrossSlotsAndProcesses) {
    addCamera("GC-X");
    std::string sn = "GC-X";
    ASSERT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    EXPECT_EQ(m_pGrabber->connectCam(1, sn, GENICAM), OrvaneResult::GENICAM_CONTROL_HELD);
    EXPECT_EQ(OpenFromAnotherProcess(sn), OrvaneResult::GENICAM_CONTROL_HELD);
    // The refused slot holds nothing open: the camera still streams to slot 0.
    m_pGrabber->disconnectCam(1);
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);
    ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
    cv::Mat image;
    EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::OK);

    m_pGrabber->disconnectCam(0);
    EXPECT_EQ(OpenFromAnotherProcess(sn), OrvaneResult::OK);
    EXPECT_EQ(m_pGrabber->connectCam(1, sn, GENICAM), OrvaneResult::OK);
}

struct FormatCase {
    const char* pName;
    ArvPixelFormat nFormat;
    int nChannels;
};

void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.pName; }

// A HALCON image as a matrix in the adapter's matrix order: one channel, or planes red, green, blue read
// back as blue, green, red.
cv::Mat HalconImageAsMat(const HalconCpp::HObject& image) {
    const cv::Size size = SizeOf(image);
    const std::vector<std::vector<uint8_t>> planes = Planes(image);
    std::vector<cv::Mat> channels;
    for (auto plane = planes.rbegin(); plane != planes.rend(); ++plane) {
        channels.push_back(cv::Mat(size, CV_8UC1, const_cast<uint8_t*>(plane->data())).clone());
    }
    cv::Mat merged;
    cv::merge(channels, merged);
    return merged;
}

class GenICamPixelFormat : public GenICamController, public ::testing::WithParamInterface<FormatCase> {};

// Bayer frames are checked inside their one-pixel border, where bilinear interpolation of linear planes is
// exact; every other format on every pixel.
cv::Rect Checked(ArvPixelFormat format) {
    const bool bayer = format != ARV_PIXEL_FORMAT_MONO_8 && format != ARV_PIXEL_FORMAT_MONO_16 &&
                       format != ARV_PIXEL_FORMAT_RGB_8_PACKED;
    return bayer ? cv::Rect(1, 1, WIDTH - 2, HEIGHT - 2) : cv::Rect(0, 0, WIDTH, HEIGHT);
}

TEST_P(GenICamPixelFormat, FrameArrivesAsTheCameraSentIt) {
    const FormatCase& format = GetParam();
    FakeGvCamera& camera = grabbingCamera(format.nFormat);
    const cv::Rect checked = Checked(format.nFormat);

    // A matrix the host shares keeps its pixels: the frame goes into a buffer of its own.
    cv::Mat image(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(7));
    const cv::Mat shared = image;
    ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
    ASSERT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::OK);
    ASSERT_EQ(image.rows, HEIGHT);
    ASSERT_EQ(image.cols, WIDTH);
    ASSERT_EQ(image.channels(), format.nChannels);
    const cv::Mat expected = ExpectedMat(format.nFormat, camera.lastSeed(), WIDTH, HEIGHT);
    EXPECT_EQ(cv::norm(image(checked), expected(checked), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(shared != 7), 0);

    HalconCpp::HObject halcon;
    ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
    ASSERT_EQ(m_pGrabber->getOneImage(0, halcon), OrvaneResult::OK);
    const cv::Mat planes = HalconImageAsMat(halcon);
    const cv::Mat next = ExpectedMat(format.nFormat, camera.lastSeed(), WIDTH, HEIGHT);
    ASSERT_EQ(planes.channels(), format.nChannels);
    EXPECT_EQ(cv::norm(planes(checked), next(checked), cv::NORM_INF), 0.0);
}

// Each frame says its order (matrices blue first, HALCON planes red first) and depth; at the native depth a
// Mono16 frame carries the camera's own samples, an 8-bit one the same bytes as at one byte.
TEST_P(GenICamPixelFormat, EachFrameSaysWhatItIsAndTheNativeDepthKeepsTheCamerasSamples) {
    const FormatCase& format = GetParam();
    FakeGvCamera& camera = grabbingCamera(format.nFormat);
    const cv::Rect checked = Checked(format.nFormat);
    const bool wide = format.nFormat == ARV_PIXEL_FORMAT_MONO_16;
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native depth" : "one byte per sample");
        ASSERT_EQ(m_pGrabber->setFrameDelivery(0, native ? OrvaneDelivery::NATIVE_DEPTH : 0),
                  OrvaneResult::OK);
        const uint32_t bits = native && wide ? 16u : 8u;
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
        ASSERT_EQ(m_pGrabber->getOneImage(0, image, info, 1000), OrvaneResult::OK);
        EXPECT_EQ(info.m_nChannelOrder,
                  format.nChannels == 1 ? OrvaneChannelOrder::MONO : OrvaneChannelOrder::BLUE_FIRST);
        EXPECT_EQ(info.m_nSignificantBits, bits);
        EXPECT_FALSE(info.m_bLent);
        const cv::Mat expected = ExpectedMat(format.nFormat, camera.lastSeed(), WIDTH, HEIGHT, native);
        ASSERT_EQ(image.type(), expected.type());
        EXPECT_EQ(cv::norm(image(checked), expected(checked), cv::NORM_INF), 0.0);

        HalconCpp::HObject halcon;
        OrvaneFrameInfo halconInfo;
        ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
        ASSERT_EQ(m_pGrabber->getOneImage(0, halcon, halconInfo, 1000), OrvaneResult::OK);
        EXPECT_EQ(halconInfo.m_nChannelOrder,
                  format.nChannels == 1 ? OrvaneChannelOrder::MONO : OrvaneChannelOrder::RED_FIRST);
        EXPECT_EQ(halconInfo.m_nSignificantBits, bits);
        std::string type;
        const std::vector<std::vector<uint16_t>> planes = WidenedPlanes(halcon, type);
        EXPECT_EQ(type, bits > 8 ? "uint2" : "byte");
        if (wide && native) {
            const cv::Mat samples(HEIGHT, WIDTH, CV_16UC1, const_cast<uint16_t*>(planes[0].data()));
            EXPECT_EQ(cv::norm(samples, ExpectedMat(format.nFormat, camera.lastSeed(), WIDTH, HEIGHT, true),
                               cv::NORM_INF),
                      0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FakeCameraFormats, GenICamPixelFormat,
                         ::testing::Values(FormatCase{"Mono8", ARV_PIXEL_FORMAT_MONO_8, 1},
                                           FormatCase{"Mono16", ARV_PIXEL_FORMAT_MONO_16, 1},
                                           FormatCase{"RGB8", ARV_PIXEL_FORMAT_RGB_8_PACKED, 3},
                                           FormatCase{"BayerRG8", ARV_PIXEL_FORMAT_BAYER_RG_8, 3},
                                           FormatCase{"BayerGR8", ARV_PIXEL_FORMAT_BAYER_GR_8, 3},
                                           FormatCase{"BayerGB8", ARV_PIXEL_FORMAT_BAYER_GB_8, 3},
                                           FormatCase{"BayerBG8", ARV_PIXEL_FORMAT_BAYER_BG_8, 3}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.pName);
                         });

// The first configuration: trigger selector FrameStart, trigger on from Line0 on its rising edge, continuous
// acquisition, and the camera's own pixel format where the adapter converts it. Each step the camera
// refuses is a WARN line naming the feature; connecting fails only for a camera whose frames the adapter
// cannot convert.
TEST_F(GenICamController, ConnectingConfiguresTheCameraFullyAndWarnsOfEachRefusedStep) {
    constexpr uint32_t UNCONVERTED = 0x02300018;  // RGB10 packed, which the adapter does not convert
    struct Case {
        const char* pWhat;
        bool bRefusing;
        uint32_t nFormatBefore;
        int32_t nConnected;
        uint32_t nFormatAfter;
        std::vector<std::string> warnings;  // each a WARN line's text, in order
    };
    const Case cases[] = {
        {"colour stays colour",
         false,
         ARV_PIXEL_FORMAT_RGB_8_PACKED,
         OrvaneResult::OK,
         ARV_PIXEL_FORMAT_RGB_8_PACKED,
         {}},
        {"Bayer stays Bayer",
         false,
         ARV_PIXEL_FORMAT_BAYER_RG_8,
         OrvaneResult::OK,
         ARV_PIXEL_FORMAT_BAYER_RG_8,
         {}},
        {"an unconverted format becomes Mono8",
         false,
         UNCONVERTED,
         OrvaneResult::OK,
         ARV_PIXEL_FORMAT_MONO_8,
         {}},
        {"refused steps warn, the camera stays usable",
         true,
         ARV_PIXEL_FORMAT_MONO_8,
         OrvaneResult::OK,
         ARV_PIXEL_FORMAT_MONO_8,
         {"Set TriggerSelector FrameStart fail! the camera does not offer it",
          "Set TriggerActivation RisingEdge fail! the camera does not offer it",
          "Set AcquisitionMode Continuous fail! the camera does not offer it"}},
        {"no format the adapter converts: not usable",
         true,
         UNCONVERTED,
         OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT,
         UNCONVERTED,
         {"Set TriggerSelector FrameStart fail! the camera does not offer it",
          "Set TriggerActivation RisingEdge fail! the camera does not offer it",
          "Set AcquisitionMode Continuous fail! the camera does not offer it",
          "error: Set PixelFormat fail, keeping"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        const std::string sn = "GC-INIT-" + std::to_string(index++);
        FakeGvCamera& camera = addCamera(sn, c.bRefusing ? genicam_bench::RefusingCameraGenicam() : "");
        camera.setFormat(static_cast<ArvPixelFormat>(c.nFormatBefore), WIDTH, HEIGHT);
        camera.writeRegister(ARV_FAKE_CAMERA_REGISTER_ACQUISITION_MODE, 2);  // SingleFrame
        std::vector<std::string> warnings;
        CtrlFrameGrabber::setLogSink([&warnings](int32_t level, const char* line) {
            if (level == OrvaneLogLevel::WARN) {
                warnings.emplace_back(line);
            }
        });
        std::string serial = sn;
        const int32_t connected = m_pGrabber->connectCam(0, serial, GENICAM);
        CtrlFrameGrabber::setLogSink({});
        EXPECT_EQ(connected, c.nConnected);
        EXPECT_EQ(camera.readRegister(ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT), c.nFormatAfter);
        EXPECT_EQ(camera.readRegister(ARV_FAKE_CAMERA_REGISTER_TRIGGER_MODE), 1u);
        EXPECT_EQ(camera.readRegister(ARV_FAKE_CAMERA_REGISTER_TRIGGER_SOURCE), 0u);  // Line0
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_NE(warnings[i].find("CameraGenICamImp::setInitParameters:   " + c.warnings[i]),
                      std::string::npos)
                << warnings[i];
        }
        if (!c.bRefusing) {
            EXPECT_EQ(camera.readRegister(ARV_FAKE_CAMERA_REGISTER_ACQUISITION_MODE), 1u);  // Continuous
            std::string selector;
            EXPECT_EQ(m_pGrabber->getEnumFeature(0, "TriggerSelector", selector), OrvaneResult::OK);
            EXPECT_EQ(selector, "FrameStart");
        }
        m_pGrabber->disconnectCam(0);
    }
}

TEST_F(GenICamController, TriggersTimeOutsAndRequestsOutOfOrder) {
    FakeGvCamera& camera = addCamera("GC-TRIG");
    std::string sn = "GC-TRIG";
    cv::Mat image;
    HalconCpp::HObject halcon;
    EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::SLOT_UNAVAILABLE);
    ASSERT_EQ(m_pGrabber->connectCam(0, sn, GENICAM), OrvaneResult::OK);
    camera.setFormat(ARV_PIXEL_FORMAT_MONO_8, WIDTH, HEIGHT);
    EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::GENICAM_NOT_GRABBING);
    EXPECT_TRUE(image.empty());
    ASSERT_EQ(m_pGrabber->startGrabbing(0), OrvaneResult::OK);

    // Line0 (set by connecting): the fake camera's line never fires, so nothing arrives, and a software
    // trigger is not the trigger source.
    ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::GENICAM_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(m_pGrabber->takeSingleImage(0, halcon), OrvaneResult::GENICAM_TIMEOUT);
    EXPECT_FALSE(halcon.IsInitialized());

    // A source the camera does not offer leaves the one it has.
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_LINE2);
    m_pGrabber->setTriggerSource(0, static_cast<CameraAdapter::E_TRIGGER_SOURCE>(7));
    EXPECT_EQ(camera.readRegister(ARV_FAKE_CAMERA_REGISTER_TRIGGER_SOURCE), 0u);

    // Software: one trigger, one frame, and the next frame is the next trigger's.
    m_pGrabber->setTriggerSource(0, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_pGrabber->softTriggerOnce(0), OrvaneResult::OK);
        ASSERT_EQ(m_pGrabber->takeSingleImage(0, image), OrvaneResult::OK);
        EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, camera.lastSeed(), WIDTH, HEIGHT),
                           cv::NORM_INF),
                  0.0);
    }
    EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::GENICAM_TIMEOUT);

    // Free-running: frames without triggers, each a whole frame of the pattern.
    m_pGrabber->setTriggerMode(0, CameraAdapter::TRIGGER_MODE_OFF);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::OK);
        const uint32_t seed = genicam_bench::Pattern::SeedOfMono8(image);
        EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, seed, WIDTH, HEIGHT), cv::NORM_INF),
                  0.0);
    }
    m_pGrabber->setTriggerMode(0, CameraAdapter::TRIGGER_MODE_ON);

    // Stopped: no stream, and the request says so at once.
    m_pGrabber->stopGrabbing(0);
    EXPECT_EQ(m_pGrabber->getOneImage(0, image), OrvaneResult::GENICAM_NOT_GRABBING);
}

TEST_F(GenICamController, ClosedAdapterAnswersNotOpen) {
    CameraGenICamImp adapter;
    cv::Mat image;
    EXPECT_EQ(adapter.startGrabbing(), OrvaneResult::GENICAM_NOT_OPEN);
    EXPECT_EQ(adapter.softTriggerOnce(), OrvaneResult::GENICAM_NOT_OPEN);
    EXPECT_EQ(adapter.getOneImage(image), OrvaneResult::GENICAM_NOT_OPEN);
    EXPECT_EQ(adapter.setInitParameters(), OrvaneResult::GENICAM_NOT_OPEN);
    EXPECT_EQ(adapter.closeCamera(), OrvaneResult::OK);
    EXPECT_EQ(adapter.getExposureTime(), 0.0);
}

}  // namespace

// One grab thread per camera, as hosts run them, beside a thread that keeps listing the cameras: every frame
// is its own camera's (its width) and the one its trigger asked for (the next seed), in every cycle.
TEST_F(GenICamController, CamerasOnThreadsOfTheirOwnEachGetEveryFrameOfTheirOwn) {
    constexpr int CAMERAS = 4;
    constexpr int CYCLES = 2;
    constexpr int FRAMES = 10;
    std::vector<std::string> serials;
    for (int i = 0; i < CAMERAS; ++i) {
        serials.push_back("GC-THREAD-" + std::to_string(i));
        addCamera(serials.back());
    }
    std::atomic<bool> grabbing{true};
    std::atomic<int> listings{0};
    std::thread lister([&] {
        while (grabbing) {
            std::vector<std::string> seen;
            CtrlFrameGrabber::enumDevicesSN(seen, CtrlFrameGrabber::CAMERA_TYPE_GENICAM);
            EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
                      std::set<std::string>(serials.begin(), serials.end()));
            ++listings;
            // A host lists now and then; a discovery round holds Aravis's device list for its whole wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::vector<std::thread> grabbers;
    for (int slot = 0; slot < CAMERAS; ++slot) {
        grabbers.emplace_back([&, slot] {
            FakeGvCamera& camera = *m_cameras[slot];
            const int width = WIDTH + 8 * slot;
            for (int cycle = 0; cycle < CYCLES; ++cycle) {
                SCOPED_TRACE("slot " + std::to_string(slot) + " cycle " + std::to_string(cycle));
                std::string sn = serials[slot];
                ASSERT_EQ(m_pGrabber->connectCam(slot, sn, GENICAM), OrvaneResult::OK);
                camera.setFormat(ARV_PIXEL_FORMAT_MONO_8, width, HEIGHT);
                m_pGrabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
                ASSERT_EQ(m_pGrabber->startGrabbing(slot), OrvaneResult::OK);
                cv::Mat image;
                for (int frame = 0; frame < FRAMES; ++frame) {
                    const uint32_t seed = camera.lastSeed() + 1;
                    ASSERT_EQ(m_pGrabber->softTriggerOnce(slot), OrvaneResult::OK);
                    ASSERT_EQ(m_pGrabber->getOneImage(slot, image), OrvaneResult::OK) << "frame " << frame;
                    ASSERT_EQ(image.cols, width);
                    EXPECT_EQ(cv::norm(image, ExpectedMat(ARV_PIXEL_FORMAT_MONO_8, seed, width, HEIGHT),
                                       cv::NORM_INF),
                              0.0)
                        << "frame " << frame;
                }
                m_pGrabber->stopGrabbing(slot);
                m_pGrabber->disconnectCam(slot);
            }
        });
    }
    for (std::thread& thread : grabbers) {
        thread.join();
    }
    grabbing = false;
    lister.join();
    EXPECT_GT(listings.load(), 0);
}
