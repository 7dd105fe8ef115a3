// SPDX-License-Identifier: Apache-2.0
#include "genicam_bench.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "camera_genicam_imp.h"

namespace genicam_bench {

namespace {

std::string g_namespaceProblem = "the network namespace was not prepared";

// Called once, before any thread exists: unshare moves only the calling thread.
void PrepareNamespace() {
    if (geteuid() != 0) {
        g_namespaceProblem =
            "GenICam tests need root: they run Aravis's fake GigE Vision cameras in a private network "
            "namespace "
            "(unshare --net)";
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        g_namespaceProblem = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
        return;
    }
    if (Run("ip link set lo up") != 0) {
        g_namespaceProblem = "could not bring loopback up in the test's network namespace (ip, iproute2)";
        return;
    }
    for (int i = 0; i < EXTRA_ADDRESS_COUNT; ++i) {
        if (Run("ip addr add " + CameraAddress(i) + "/8 dev lo") != 0) {
            g_namespaceProblem = "could not add " + CameraAddress(i) + " to loopback";
            return;
        }
    }
    g_namespaceProblem.clear();
}

// A second process in the same namespace tries to open the camera; it prints the adapter's answer.
int OpenProbe(const char* serial) {
    CameraGenICamImp camera;
    const int64_t result = camera.openCamera(serial);
    std::printf("open-probe %lld\n", static_cast<long long>(result));
    camera.closeCamera();
    return 0;
}

// A second process in the same namespace lets the camera run free for the given seconds and prints how
// its requests ended, and whether it could open a packet socket (CAP_NET_RAW).
// Takes frames until it has taken the number wanted or the time is up, whichever comes first.
int FreeRunProbe(const char* serial, int wanted, int seconds) {
    const int raw = socket(AF_PACKET, SOCK_RAW, 0);
    if (raw >= 0) {
        close(raw);
    }
    CameraGenICamImp camera;
    if (camera.openCamera(serial) != OrvaneResult::OK) {
        std::printf("free-run-probe open failed\n");
        return 1;
    }
    camera.setInitParameters();
    camera.setTriggerMode(CameraAdapter::TRIGGER_MODE_OFF);
    if (camera.startGrabbing() != OrvaneResult::OK) {
        std::printf("free-run-probe start failed\n");
        return 1;
    }
    int complete = 0;
    int incomplete = 0;
    int timeouts = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    cv::Mat image;
    while (complete + incomplete + timeouts < wanted && std::chrono::steady_clock::now() < end) {
        const int64_t result = camera.getOneImage(image);
        complete += result == OrvaneResult::OK ? 1 : 0;
        incomplete += result == OrvaneResult::GENICAM_INCOMPLETE_FRAME ? 1 : 0;
        timeouts += result == OrvaneResult::GENICAM_TIMEOUT ? 1 : 0;
    }
    std::printf(
        "free-run-probe packet-socket %d complete %d incomplete %d timeouts %d underruns %llu\n", raw >= 0,
        complete, incomplete, timeouts,
        static_cast<unsigned long long>(arv_stream_get_info_uint64_by_name(camera.stream(), "n_underruns")));
    camera.closeCamera();
    return 0;
}

}  // namespace

std::string CameraAddress(int index) { return "127.0.0." + std::to_string(index + 2); }

const std::string& NamespaceProblem() { return g_namespaceProblem; }

int Run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    const int status = std::system(quiet.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t Pattern::SeedOfMono8(const cv::Mat& image) {
    // 241 is the inverse of 17 modulo 256.
    return (static_cast<uint32_t>(image.at<uint8_t>(0, 0)) * 241u) & 0xFFu;
}

cv::Mat ExpectedMat(ArvPixelFormat format, uint32_t seed, int width, int height, bool native) {
    if (native && format == ARV_PIXEL_FORMAT_MONO_16) {
        cv::Mat samples(height, width, CV_16UC1);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                samples.at<uint16_t>(y, x) = Pattern::Wide(x, y, seed);
            }
        }
        return samples;
    }
    const bool colour = format != ARV_PIXEL_FORMAT_MONO_8 && format != ARV_PIXEL_FORMAT_MONO_16;
    cv::Mat expected(height, width, colour ? CV_8UC3 : CV_8UC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (format == ARV_PIXEL_FORMAT_MONO_8) {
                expected.at<uint8_t>(y, x) = Pattern::Base(x, y, seed);
            } else if (format == ARV_PIXEL_FORMAT_MONO_16) {
                expected.at<uint8_t>(y, x) = static_cast<uint8_t>(Pattern::Wide(x, y, seed) >> 8);
            } else if (format == ARV_PIXEL_FORMAT_RGB_8_PACKED) {
                const uint8_t base = Pattern::Base(x, y, seed);
                expected.at<cv::Vec3b>(y, x) = cv::Vec3b(base + 170, base + 85, base);
            } else {
                expected.at<cv::Vec3b>(y, x) = cv::Vec3b(
                    Pattern::Blue(x, y, seed), Pattern::Green(x, y, seed), Pattern::Red(x, y, seed));
            }
        }
    }
    return expected;
}

FakeGvCamera::FakeGvCamera(const std::string& address, const std::string& serial, const std::string& genicam)
    : m_pCamera(arv_gv_fake_camera_new_full(address.c_str(), serial.c_str(),
                                            genicam.empty() ? nullptr : genicam.c_str())) {
    arv_fake_camera_set_fill_pattern(arv_gv_fake_camera_get_fake_camera(m_pCamera), &FakeGvCamera::Fill,
                                     this);
}

FakeGvCamera::~FakeGvCamera() { g_object_unref(m_pCamera); }

bool FakeGvCamera::running() const { return arv_gv_fake_camera_is_running(m_pCamera); }

void FakeGvCamera::setFormat(ArvPixelFormat format, int width, int height) {
    ArvFakeCamera* camera = arv_gv_fake_camera_get_fake_camera(m_pCamera);
    arv_fake_camera_write_register(camera, ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT, format);
    arv_fake_camera_write_register(camera, ARV_FAKE_CAMERA_REGISTER_WIDTH, static_cast<guint32>(width));
    arv_fake_camera_write_register(camera, ARV_FAKE_CAMERA_REGISTER_HEIGHT, static_cast<guint32>(height));
}

uint32_t FakeGvCamera::readRegister(uint32_t address) const {
    guint32 value = 0;
    arv_fake_camera_read_register(arv_gv_fake_camera_get_fake_camera(m_pCamera), address, &value);
    return value;
}

void FakeGvCamera::waitForDelayedFrame() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_bDelaySent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The frame's packets leave right after the fill; a small frame is on the host within milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void FakeGvCamera::writeRegister(uint32_t address, uint32_t value) {
    arv_fake_camera_write_register(arv_gv_fake_camera_get_fake_camera(m_pCamera), address, value);
}

void FakeGvCamera::writeRegister64(uint32_t address, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    }
    arv_fake_camera_write_memory(arv_gv_fake_camera_get_fake_camera(m_pCamera), address, sizeof bytes, bytes);
}

namespace {

// Inserts text after the first occurrence of anchor in xml, or replaces the anchor with it; throws when the
// anchor is missing, so that a changed Aravis file fails the suite loudly instead of testing less.
size_t Find(const std::string& xml, const std::string& anchor, size_t from = 0) {
    const size_t at = xml.find(anchor, from);
    if (at == std::string::npos) {
        throw std::runtime_error("Aravis's fake camera file has no " + anchor);
    }
    return at;
}

void InsertAfter(std::string& xml, const std::string& anchor, const std::string& text) {
    xml.insert(Find(xml, anchor) + anchor.size(), text);
}

void ReplaceFirst(std::string& xml, const std::string& anchor, const std::string& text, size_t from = 0) {
    xml.replace(Find(xml, anchor, from), anchor.size(), text);
}

std::string AravisFakeGenicam() {
    ArvFakeCamera* plain = arv_fake_camera_new("GC-XML");
    size_t size = 0;
    const char* own = arv_fake_camera_get_genicam_xml(plain, &size);
    std::string xml(own, size);
    g_object_unref(plain);
    return xml;
}

// The file goes with the process.
struct TemporaryFile {
    TemporaryFile(const std::string& name, const std::string& xml)
        : m_strPath((std::filesystem::temp_directory_path() /
                     ("orvane-genicam-" + std::to_string(getpid()) + "-" + name + ".xml"))
                        .string()) {
        std::ofstream(m_strPath, std::ios::binary) << xml;
    }
    ~TemporaryFile() { std::remove(m_strPath.c_str()); }
    std::string m_strPath;
};

std::string MakeControlledCameraGenicam() {
    std::string xml = AravisFakeGenicam();
    const std::string locked = "\n\t\t<pIsLocked>TLParamsLocked</pIsLocked>";
    InsertAfter(xml, "<Integer Name=\"Width\" NameSpace=\"Standard\">", locked);
    InsertAfter(xml, "<Integer Name=\"Height\" NameSpace=\"Standard\">", locked);
    InsertAfter(xml, "<Category Name=\"Debug\" NameSpace=\"Standard\">",
                "\n\t\t<pFeature>TestBoolean</pFeature>");
    char latch[2048];
    std::snprintf(latch, sizeof latch,
                  "\n\t<Command Name=\"TimestampLatch\" NameSpace=\"Standard\">"
                  "<pValue>TimestampLatchRegister</pValue><CommandValue>1</CommandValue></Command>"
                  "\n\t<IntReg Name=\"TimestampLatchRegister\" NameSpace=\"Custom\"><Address>0x%x</Address>"
                  "<Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
                  "<Endianess>BigEndian</Endianess></IntReg>"
                  "\n\t<IntReg Name=\"TimestampLatchValue\" NameSpace=\"Standard\"><Address>0x%x</Address>"
                  "<Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
                  "<Endianess>BigEndian</Endianess></IntReg>"
                  "\n\t<Command Name=\"TimestampReset\" NameSpace=\"Standard\">"
                  "<pValue>TimestampResetRegister</pValue><CommandValue>1</CommandValue></Command>"
                  "\n\t<IntReg Name=\"TimestampResetRegister\" NameSpace=\"Custom\"><Address>0x%x</Address>"
                  "<Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
                  "<Endianess>BigEndian</Endianess></IntReg>\n",
                  LATCH_COMMAND_REGISTER, LATCH_VALUE_REGISTER, RESET_COMMAND_REGISTER);
    xml.insert(xml.rfind("</RegisterDescription>"), latch);
    return xml;
}

std::string MakeRefusingCameraGenicam() {
    std::string xml = AravisFakeGenicam();
    ReplaceFirst(xml, "<EnumEntry Name=\"FrameStart\"", "<EnumEntry Name=\"FrameBurstStart\"");
    ReplaceFirst(xml, "<EnumEntry Name=\"RisingEdge\"", "<EnumEntry Name=\"FallingEdge\"");
    ReplaceFirst(xml, "<EnumEntry Name=\"Continuous\"", "<EnumEntry Name=\"ContinuousRecording\"",
                 Find(xml, "<Enumeration Name=\"AcquisitionMode\""));
    ReplaceFirst(xml, "<AccessMode>RW</AccessMode>", "<AccessMode>RO</AccessMode>",
                 Find(xml, "<IntReg Name=\"PixelFormatRegister\""));
    return xml;
}

}  // namespace

const std::string& ControlledCameraGenicam() {
    static const TemporaryFile file("controlled", MakeControlledCameraGenicam());
    return file.m_strPath;
}

const std::string& RefusingCameraGenicam() {
    static const TemporaryFile file("refusing", MakeRefusingCameraGenicam());
    return file.m_strPath;
}

// Runs on the fake camera's own thread, once per frame, before the frame is sent.
void FakeGvCamera::Fill(ArvBuffer* buffer, void* self, guint32, guint32, ArvPixelFormat format) {
    FakeGvCamera* camera = static_cast<FakeGvCamera*>(self);
    const uint32_t seed = ++camera->m_nFrames;
    if (seed == camera->m_nDelaySeed) {
        g_usleep(static_cast<gulong>(camera->m_nDelayMs) * 1000);
        camera->m_bDelaySent = true;
    }
    const int width = arv_buffer_get_image_width(buffer);
    const int height = arv_buffer_get_image_height(buffer);
    uint8_t* data = static_cast<uint8_t*>(const_cast<void*>(arv_buffer_get_data(buffer, nullptr)));
    // Red site of each 2 x 2 Bayer cell.
    int redX = 0;
    int redY = 0;
    if (format == ARV_PIXEL_FORMAT_BAYER_GR_8 || format == ARV_PIXEL_FORMAT_BAYER_BG_8) {
        redX = 1;
    }
    if (format == ARV_PIXEL_FORMAT_BAYER_GB_8 || format == ARV_PIXEL_FORMAT_BAYER_BG_8) {
        redY = 1;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (format == ARV_PIXEL_FORMAT_MONO_8) {
                data[i] = Pattern::Base(x, y, seed);
            } else if (format == ARV_PIXEL_FORMAT_MONO_16) {
                const uint16_t sample = Pattern::Wide(x, y, seed);
                data[2 * i] = static_cast<uint8_t>(sample & 0xFF);
                data[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
            } else if (format == ARV_PIXEL_FORMAT_RGB_8_PACKED) {
                const uint8_t base = Pattern::Base(x, y, seed);
                data[3 * i] = base;
                data[3 * i + 1] = static_cast<uint8_t>(base + 85);
                data[3 * i + 2] = static_cast<uint8_t>(base + 170);
            } else {
                const bool redRow = (y & 1) == redY;
                const bool redColumn = (x & 1) == redX;
                data[i] = redRow && redColumn     ? Pattern::Red(x, y, seed)
                          : !redRow && !redColumn ? Pattern::Blue(x, y, seed)
                                                  : Pattern::Green(x, y, seed);
            }
        }
    }
}

StreamLoss::StreamLoss(int percent) {
    m_bOk =
        Run("nft add table netdev orvane_loss") == 0 &&
        Run("nft 'add chain netdev orvane_loss out { type filter hook egress device lo priority 0 ; }'") == 0;
    set(percent);
}

StreamLoss::~StreamLoss() { Run("nft delete table netdev orvane_loss"); }

void StreamLoss::set(int percent) {
    const std::string rule =
        percent >= 100 ? "drop" : "numgen random mod 100 < " + std::to_string(percent) + " drop";
    m_bOk = m_bOk && Run("nft flush chain netdev orvane_loss out") == 0 &&
            Run("nft 'add rule netdev orvane_loss out udp length > 1000 " + rule + "'") == 0;
}

GvcpBlock::GvcpBlock(uint16_t command, uint32_t address, uint32_t value) {
    // GVCP on port 3956: the command in bytes 2 and 3 of the payload (bits 80 to 95 from the UDP header's
    // start); a WRITEREG's address and value follow the 8-byte GVCP header.
    std::string match = "udp dport 3956 @th,80,16 " + std::to_string(command);
    if (command == WRITE_REGISTER) {
        match += " @th,128,32 " + std::to_string(address) + " @th,160,32 " + std::to_string(value);
    }
    m_bOk =
        Run("nft add table netdev orvane_gvcp") == 0 &&
        Run("nft 'add chain netdev orvane_gvcp out { type filter hook egress device lo priority 0 ; }'") ==
            0 &&
        Run("nft 'add rule netdev orvane_gvcp out " + match + " drop'") == 0;
}

GvcpBlock::~GvcpBlock() { Run("nft delete table netdev orvane_gvcp"); }

}  // namespace genicam_bench

int main(int argc, char** argv) {
    constexpr const char* PROBE = "--genicam-open-probe=";
    if (argc == 2 && std::strncmp(argv[1], PROBE, std::strlen(PROBE)) == 0) {
        const int status = genicam_bench::OpenProbe(argv[1] + std::strlen(PROBE));
        arv_shutdown();
        return status;
    }
    constexpr const char* FREE_RUN = "--genicam-free-run-probe=";
    if (argc == 4 && std::strncmp(argv[1], FREE_RUN, std::strlen(FREE_RUN)) == 0) {
        const int status = genicam_bench::FreeRunProbe(argv[1] + std::strlen(FREE_RUN), std::atoi(argv[2]),
                                                       std::atoi(argv[3]));
        arv_shutdown();
        return status;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests)) {
        genicam_bench::PrepareNamespace();
    }
    const int status = RUN_ALL_TESTS();
    arv_shutdown();
    return status;
}
