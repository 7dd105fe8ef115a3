// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bench the GenICam suites run on: Aravis's GigE Vision fake cameras (the real protocol over UDP) in a
// private network namespace of the test process, so parallel test processes never collide and no packet
// leaves loopback; a fill pattern whose every frame the tests can compute; and nftables loss injection.

#include <atomic>
#include <cstdint>
#include <string>

#include <arv.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace genicam_bench {

// Loopback addresses the namespace carries besides 127.0.0.1: one per fake camera.
constexpr int EXTRA_ADDRESS_COUNT = 8;
std::string CameraAddress(int index);  // "127.0.0.<index + 2>"

// Empty once the process runs in its own network namespace with loopback up; else why the suites skip.
const std::string& NamespaceProblem();

// Skips the current test unless the namespace is ready.
#define GENICAM_REQUIRE_NAMESPACE()                              \
    do {                                                         \
        if (!::genicam_bench::NamespaceProblem().empty()) {      \
            GTEST_SKIP() << ::genicam_bench::NamespaceProblem(); \
        }                                                        \
    } while (0)

// Runs a shell command inside the test's namespace; its exit status.
int Run(const std::string& command);

// The pattern the fake cameras fill frames with. Frame n (counted per camera from 1) carries seed n; the
// expected image for a seed is what the adapter must deliver, computed here without the adapter's code.
struct Pattern {
    // Mono8 and RGB8 base value at (x, y); 17 is odd, so the seed modulo 256 comes back from pixel (0, 0).
    static uint8_t Base(int x, int y, uint32_t seed) { return static_cast<uint8_t>(x + 3 * y + 17 * seed); }
    static uint32_t SeedOfMono8(const cv::Mat& image);  // the seed modulo 256 of a delivered Mono8 frame
    // Mono16 sample at (x, y).
    static uint16_t Wide(int x, int y, uint32_t seed) {
        return static_cast<uint16_t>(x * 257 + y * 1031 + seed * 4099);
    }
    // Bayer frames sample three planes that are linear in x and y, so that bilinear interpolation inside
    // the frame gives each plane's value exactly (frames up to 64 x 16 pixels).
    static uint8_t Red(int x, int y, uint32_t seed) { return static_cast<uint8_t>(x + 2 * y + seed % 64); }
    static uint8_t Green(int x, int y, uint32_t seed) {
        return static_cast<uint8_t>(2 * x + y + 40 + seed % 16);
    }
    static uint8_t Blue(int x, int y, uint32_t seed) {
        return static_cast<uint8_t>(255 - x - 3 * y - seed % 8);
    }
};

// What the adapter delivers as a cv::Mat for a frame of that format and seed (BGR for colour); at the native
// depth a Mono16 frame's own samples (CV_16UC1), the 8-bit formats as at one byte.
cv::Mat ExpectedMat(ArvPixelFormat format, uint32_t seed, int width, int height, bool native = false);

// One GigE Vision fake camera on a loopback address, filling frames with Pattern; released on destruction,
// when the camera stops answering.
class FakeGvCamera {
  public:
    // genicam: a GenICam file the camera describes itself with instead of Aravis's own.
    FakeGvCamera(const std::string& address, const std::string& serial, const std::string& genicam = "");
    ~FakeGvCamera();
    FakeGvCamera(const FakeGvCamera&) = delete;
    FakeGvCamera& operator=(const FakeGvCamera&) = delete;

    bool running() const;
    // Camera-side registers (what the camera does, whatever its client set).
    void setFormat(ArvPixelFormat format, int width, int height);
    uint32_t readRegister(uint32_t address) const;
    void writeRegister(uint32_t address, uint32_t value);
    // A 64-bit big-endian register, as GenICam IntRegs of length 8 read it.
    void writeRegister64(uint32_t address, uint64_t value);
    // Seed of the last frame filled.
    uint32_t lastSeed() const { return m_nFrames.load(); }
    // Holds the frame of that seed back for the given time before the camera sends it (its time stamp is
    // taken before): a stream delayed once. The camera makes no other frame meanwhile.
    void delayFrame(uint32_t seed, int milliseconds) {
        m_bDelaySent = false;
        m_nDelayMs = milliseconds;
        m_nDelaySeed = seed;
    }
    // Waits until the held-back frame has been sent, and as long again as loopback needs to deliver it.
    void waitForDelayedFrame() const;

  private:
    static void Fill(ArvBuffer* buffer, void* self, guint32 exposure, guint32 gain, ArvPixelFormat format);

    ArvGvFakeCamera* m_pCamera;
    std::atomic<uint32_t> m_nFrames{0};
    std::atomic<uint32_t> m_nDelaySeed{0};
    std::atomic<int> m_nDelayMs{0};
    std::atomic<bool> m_bDelaySent{false};
};

// Registers of the controlled camera's GenICam file (ControlledCameraGenicam) beyond what Aravis's fake
// camera implements: its TimestampLatchValue holds what the test wrote, whatever TimestampLatch does, which
// writes 1 to LATCH_COMMAND_REGISTER; TimestampReset writes 1 to RESET_COMMAND_REGISTER.
constexpr uint32_t LATCH_VALUE_REGISTER = 0xF000;
constexpr uint32_t LATCH_COMMAND_REGISTER = 0xF010;
constexpr uint32_t RESET_COMMAND_REGISTER = 0xF020;

// A GenICam file for the fake camera: Aravis's own, with Width and Height locked while the host acquires
// (TLParamsLocked, as real cameras do), the boolean TestBoolean listed under Root, a TimestampLatch
// command with its TimestampLatchValue, and a TimestampReset command. Written once per process; its path.
const std::string& ControlledCameraGenicam();
// Aravis's file where the camera refuses the first configuration's steps: its trigger selector has no
// FrameStart, its trigger activation no RisingEdge, its acquisition mode no Continuous, and its pixel format
// is read-only.
const std::string& RefusingCameraGenicam();

// Drops the stream's data packets (UDP datagrams longer than 1000 bytes: control messages and the
// stream's leaders and trailers are all shorter): a share in percent, 100
// for all of them. Dropped on arrival, so the camera's sending succeeds as on a real network. Removed on
// destruction.
class StreamLoss {
  public:
    explicit StreamLoss(int percent);
    ~StreamLoss();
    StreamLoss(const StreamLoss&) = delete;
    StreamLoss& operator=(const StreamLoss&) = delete;
    void set(int percent);
    bool ok() const { return m_bOk; }

  private:
    bool m_bOk = false;
};

// Drops GVCP commands of one kind while it lives: every discovery command (discovery then finds no camera),
// or the register writes of one value to one address (the camera then never answers that step).
class GvcpBlock {
  public:
    static constexpr uint16_t DISCOVERY = 0x0002;
    static constexpr uint16_t WRITE_REGISTER = 0x0082;
    explicit GvcpBlock(uint16_t command, uint32_t address = 0, uint32_t value = 0);
    ~GvcpBlock();
    GvcpBlock(const GvcpBlock&) = delete;
    GvcpBlock& operator=(const GvcpBlock&) = delete;
    bool ok() const { return m_bOk; }

  private:
    bool m_bOk = false;
};

}  // namespace genicam_bench
