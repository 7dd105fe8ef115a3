// SPDX-License-Identifier: Apache-2.0
// orvane_bench: what one captured frame costs a host through the controller, measured beside its floor
// (one memcpy of the same bytes into memory that is already mapped) and beside a fresh matrix plus one
// memcpy; for three host patterns (a fresh image each frame, one image reused, the last three frames kept
// queued); the emulated SDK's own lending and the Galaxy stand-in's conversions alone; cameras grabbed by
// one thread each beside the same threads copying in parallel; the resident memory of nine 20 MP colour
// cameras; and the controller's dispatch. The process keeps glibc's default allocator, as hosts run it.
// scripts/bench turns the JSON output into the report.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "HalconCpp.h"
#include "bench_rigs.h"
#include "emu_bench.h"
#include "orvane_ctrl_frame_grabber.h"

// The shared conversion's rows, where the measured library has one.
#if __has_include("orvane_frame_convert.h")
#include "orvane_frame_convert.h"
#define ORVANE_BENCH_FRAME_CONVERT 1
#endif
// The lending path alone, where the measured library lends frames.
#if __has_include("orvane_frame_lending.h")
#include "orvane_frame_lending.h"
#define ORVANE_BENCH_LENDING 1
#endif

// The frame pool's documented limits, for the report, where the measured library has a pool.
#if __has_include("orvane_frame_pool.h")
#include "orvane_frame_pool.h"
#define ORVANE_BENCH_FRAME_POOL 1
#endif

// The core's names for its modules, declared here too for a measured library that keeps them global.
namespace OrvaneCore {}
using namespace OrvaneCore;

namespace {

using OrvaneBench::E_Path;
using OrvaneBench::FrameSize;

constexpr int32_t SLOT = 0;      // the single-camera rigs' controller slot
constexpr int ONE_THREAD = 1;    // cv::setNumThreads for the rows the targets judge
constexpr double MEGA = 1e6;     // pixels in a megapixel
constexpr double MIB = 1 << 20;  // bytes in a mebibyte
constexpr const char* BYTE_TYPE = "byte";
constexpr uint8_t SOURCE_FILL = 0x5A;  // any value: a floor's source only needs its pages written

// The sweep: about 0.3, 1.3, 5, 12 and 20 megapixels.
const std::vector<FrameSize> SIZES = {{640, 480}, {1280, 1024}, {2592, 2048}, {4000, 3000}, {5472, 3648}};

// Thread scaling: 5 MP Mono8 on 1 to 8 cameras, each grabbed by its own thread for one window per
// repetition.
constexpr FrameSize SCALING_SIZE = {2592, 2048};
const int SCALING_CAMERAS[] = {1, 2, 4, 8};
constexpr double SCALING_WINDOW_S = 0.25;

// Lent frames: 5 and 20 MP Mono8, and 20 MP cameras on a thread each.
const std::vector<FrameSize> LENT_SIZES = {{2592, 2048}, {5472, 3648}};
constexpr FrameSize LENT_SCALING_SIZE = {5472, 3648};
const int LENT_SCALING_CAMERAS[] = {1, 2, 4};
constexpr int LENT_FRAMES = 200;  // frames per repetition of a lent row

// Resident memory: nine 20 MP colour cameras, each host thread keeping its last three frames.
constexpr FrameSize MEMORY_SIZE = {5472, 3648};
constexpr int MEMORY_CAMERAS = 9;
constexpr int MEMORY_FRAMES = 24;  // per camera: enough to cycle every buffer a pool may hold

// The flags a bare run starts from; any given on the command line come later and win.
const std::vector<std::string> DEFAULT_FLAGS = {
    "--benchmark_repetitions=7", "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.1"};

int g_nDefaultThreads = 0;  // OpenCV's own thread count, read before any row changes it

// --gige: this invocation runs the GigE Vision rows alone (in a network namespace of its own).
constexpr const char* GIGE_FLAG = "--gige";

struct ThreadMode {
    int m_nThreads;  // 0: OpenCV's default
    const char* m_pName;
};
const ThreadMode ONE_THREAD_MODE = {ONE_THREAD, "cvthreads:1"};
const ThreadMode DEFAULT_THREAD_MODE = {0, "cvthreads:default"};

void ApplyThreads(const ThreadMode& mode) {
    cv::setNumThreads(mode.m_nThreads == 0 ? g_nDefaultThreads : mode.m_nThreads);
}

std::string SizeName(FrameSize size) {
    return std::to_string(size.m_nWidth) + "x" + std::to_string(size.m_nHeight);
}

int MatType(int channels) { return channels == 1 ? CV_8UC1 : CV_8UC3; }

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

template <typename T>
bool Usable(benchmark::State& state, const T& rig) {
    if (rig.error().empty()) return true;
    state.SkipWithError(rig.error().c_str());
    return false;
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point tpStart) {
    return std::chrono::duration<double>(Clock::now() - tpStart).count();
}

// Per-frame counters every frame row reports: bytes the host receives, the frame's megapixels, and the
// page faults per frame (the sign of a fresh mapping touched for the first time).
class FrameCounters {
  public:
    explicit FrameCounters(benchmark::State& state) : m_state(state), m_nFaults(MinorFaults()) {}

    void finish(size_t bytes, FrameSize size) {
        const long nFaults = MinorFaults() - m_nFaults;
        m_state.SetBytesProcessed(static_cast<int64_t>(m_state.iterations()) * static_cast<int64_t>(bytes));
        m_state.counters["bytes"] = static_cast<double>(bytes);
        m_state.counters["mpix"] = static_cast<double>(size.pixels()) / MEGA;
        m_state.counters["faults"] =
            benchmark::Counter(static_cast<double>(nFaults), benchmark::Counter::kAvgIterations);
    }

  private:
    benchmark::State& m_state;
    long m_nFaults;
};

// Time spent in op, summed over a row's iterations and reported per frame in nanoseconds. Page faults are
// counted for the whole loop only: a system call between the parts would cool the caches and branch
// predictors the next part finds, and add about a microsecond to a small frame.
class Stopwatch {
  public:
    template <typename Op>
    double time(Op op) {
        const Clock::time_point tpStart = Clock::now();
        op();
        const double dSeconds = SecondsSince(tpStart);
        m_dSeconds += dSeconds;
        return dSeconds;
    }

    void report(benchmark::State& state, const std::string& name) const {
        constexpr double NANOSECONDS = 1e9;
        state.counters[name] =
            benchmark::Counter(m_dSeconds * NANOSECONDS, benchmark::Counter::kAvgIterations);
    }

    double seconds() const { return m_dSeconds; }

  private:
    double m_dSeconds = 0.0;
};

constexpr size_t ROTATED_TARGETS = 4;  // buffers a host queueing three frames and the pool cycle through

// The floors a capture is judged against, run in the same loop so both see the same caches and
// neighbours. mapped: one memcpy of the bytes the host receives into a buffer allocated and touched once,
// the least any copy can cost. fresh: a fresh matrix plus that memcpy, the previous one dropped, as a
// copy into newly allocated memory costs. The floors read sources of their own in turn, as many as the
// capture's copy does, so that a source is as long out of use as the capture's.
class Floors {
  public:
    Floors(FrameSize size, int channels, int sources)
        : m_stSize(size), m_nChannels(channels), m_nBytes(size.pixels() * static_cast<size_t>(channels)) {
        for (int i = 0; i < sources; ++i) m_vecSources.emplace_back(m_nBytes, SOURCE_FILL);
        for (size_t i = 0; i < ROTATED_TARGETS; ++i) m_vecMapped.emplace_back(m_nBytes, SOURCE_FILL);
    }

    void runMapped() {
        std::memcpy(m_vecMapped[0].data(), nextSource(), m_nBytes);
        benchmark::ClobberMemory();
    }

    // The mapped floor writing four buffers in turn, as a host queueing three frames and the library's
    // pool cycle through four: the cache holds less of the buffer written next.
    void runMappedRotated() {
        m_nNextTarget = (m_nNextTarget + 1) % ROTATED_TARGETS;
        std::memcpy(m_vecMapped[m_nNextTarget].data(), nextSource(), m_nBytes);
        benchmark::ClobberMemory();
    }

    // What the HALCON stand-in alone costs to make an image of these bytes (a copy, and for colour the
    // split into three planes): the part of an image-object request that is not the library's.
    void runImage() {
        const Hlong nPixels = static_cast<Hlong>(reinterpret_cast<uintptr_t>(nextSource()));
        if (m_nChannels == 1) {
            HalconCpp::GenImage1(&m_objImage, BYTE_TYPE, columns(), rows(), nPixels);
        } else {
            HalconCpp::GenImageInterleaved(&m_objImage, nPixels, "rgb", columns(), rows(), -1, BYTE_TYPE, 0,
                                           0, 0, 0, -1, 0);
        }
        benchmark::ClobberMemory();
    }

    void runFresh() {
        cv::Mat fresh(rows(), columns(), MatType(m_nChannels));
        std::memcpy(fresh.data, nextSource(), m_nBytes);
        m_matFresh = std::move(fresh);
        benchmark::ClobberMemory();
    }

    // The peer a host would write for interleaved RGB: one cvtColor into a fresh matrix.
    void runCvtColor() {
        const cv::Mat rgb(rows(), columns(), CV_8UC3, nextSource());
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        m_matPeer = std::move(bgr);
        benchmark::ClobberMemory();
    }

  private:
    int rows() const { return static_cast<int>(m_stSize.m_nHeight); }
    int columns() const { return static_cast<int>(m_stSize.m_nWidth); }

    uint8_t* nextSource() {
        m_nNext = (m_nNext + 1) % m_vecSources.size();
        return m_vecSources[m_nNext].data();
    }

    FrameSize m_stSize;
    int m_nChannels;
    size_t m_nBytes;
    std::vector<std::vector<uint8_t>> m_vecMapped;
    std::vector<std::vector<uint8_t>> m_vecSources;
    size_t m_nNext = 0;
    size_t m_nNextTarget = 0;
    cv::Mat m_matFresh;  // kept until the next run replaces it, as a host keeps its last image
    cv::Mat m_matPeer;
    HalconCpp::HObject m_objImage;
};

// ---- What hosts do with their images ----

enum class E_Host { FRESH, REUSE, RING3 };

const struct {
    E_Host m_eHost;
    const char* m_pName;
} HOSTS[] = {{E_Host::FRESH, "fresh"}, {E_Host::REUSE, "reuse"}, {E_Host::RING3, "ring3"}};

constexpr size_t RING_FRAMES = 3;

// One host's images. fresh: the host drops its image before each request, so every frame needs new
// memory. reuse: the host passes the same image every time and keeps nothing else. ring3: the host
// requests into one image and queues it (sharing its pixels) in a ring of its last three frames, so the
// image it passes always shares its buffer with the queue. Dropping and queueing are part of the
// measured request: they are what the host's pattern costs.
template <typename Image>
class Host {
  public:
    explicit Host(E_Host eHost) : m_eHost(eHost) {}

    template <typename Capture>
    bool request(Capture capture) {
        if (m_eHost == E_Host::FRESH) m_image = Image();
        if (!capture(m_image)) return false;
        if (m_eHost == E_Host::RING3) m_ring[m_nNext++ % RING_FRAMES] = m_image;
        return true;
    }

  private:
    E_Host m_eHost;
    Image m_image;
    Image m_ring[RING_FRAMES];
    size_t m_nNext = 0;
};

// ---- The emulated SDK alone ----

void Lend(benchmark::State& state, FrameSize size, uint32_t pixelFormat) {
    ApplyThreads(ONE_THREAD_MODE);
    auto& rig = OrvaneBench::LiveRig<OrvaneBench::LendRig>(
        "lend " + std::to_string(pixelFormat) + " " + SizeName(size),
        [&] { return std::make_unique<OrvaneBench::LendRig>(pixelFormat, size); });
    if (!Usable(state, rig)) return;
    FrameCounters counters(state);
    for (auto _ : state) {
        if (!rig.lend(0)) {
            state.SkipWithError("the MVS stand-in lent no frame");
            break;
        }
    }
    counters.finish(OrvaneBench::DeliveredBytes(pixelFormat, size), size);
}

// ---- Through the controller ----

// The row's time is the request's alone (manual time). Counters, per frame: mapped_ns and fresh_ns, the
// floors; conv_ns, the Galaxy stand-in's conversion alone on a twin camera; cvt_ns, the cvtColor peer of
// the RGB8 matrix; rotated_ns (queued frames), the mapped floor over four buffers in turn; image_ns (image
// objects), the HALCON stand-in alone making an image of the same bytes; faults, of the whole loop. ratio and
// ratio_fresh: (request - conversion) / floor within this run, so that their medians over the repetitions are
// free of drift between them.
// With delivery LENT (the lent rows), every frame comes as the SDK's own buffer.
template <typename Image>
void Capture(benchmark::State& state, const ThreadMode& mode, FrameSize size, E_Path ePath, E_Host eHost,
             uint32_t delivery = 0) {
    ApplyThreads(mode);
    const OrvaneBench::CapturePath& path = OrvaneBench::PathOf(ePath);
    auto& rig = OrvaneBench::LiveRig<OrvaneBench::ControllerRig>(
        std::string("controller ") + path.m_pName + " " + SizeName(size) + " delivery " +
            std::to_string(delivery),
        [&] { return std::make_unique<OrvaneBench::ControllerRig>(ePath, size, 1, delivery); });
    if (!Usable(state, rig)) return;
    constexpr bool IS_MATRIX = std::is_same<Image, cv::Mat>::value;
    const bool bCvtColor = IS_MATRIX && ePath == E_Path::MVS_RGB8 && eHost == E_Host::REUSE;
    OrvaneBench::GalaxyCamera* pTwin = rig.twin();
    Floors floors(size, path.m_nChannels, path.m_nSourceBuffers);
    Host<Image> host(eHost);
    Stopwatch request, mapped, fresh, conversion, cvtColor, rotated, image;  // the request's is the row's
    // From one megapixel up, page faults of the request alone too: the two system calls are lost in a
    // copy of that size, and the count tells a fresh mapping in the library's path from one in a floor's.
    const bool bRequestFaults = static_cast<double>(size.pixels()) >= MEGA;
    long nRequestFaults = 0;
    FrameCounters counters(state);
    for (auto _ : state) {
        bool bCaptured = false;
        const long nFaultsBefore = bRequestFaults ? MinorFaults() : 0;
        state.SetIterationTime(request.time(
            [&] { bCaptured = host.request([&](Image& image) { return rig.capture(SLOT, image); }); }));
        if (bRequestFaults) nRequestFaults += MinorFaults() - nFaultsBefore;
        if (!bCaptured) {
            state.SkipWithError("capture failed");
            break;
        }
        mapped.time([&] { floors.runMapped(); });
        fresh.time([&] { floors.runFresh(); });
        if (bCvtColor) cvtColor.time([&] { floors.runCvtColor(); });
        if (eHost == E_Host::RING3) rotated.time([&] { floors.runMappedRotated(); });
        if (!IS_MATRIX) image.time([&] { floors.runImage(); });
        if (pTwin != nullptr) {
            try {
                pTwin->next();
                conversion.time([&] { benchmark::DoNotOptimize(pTwin->convert()); });
            } catch (const CGalaxyException& error) {
                state.SkipWithError(error.what());
                break;
            }
        }
    }
    counters.finish(size.pixels() * static_cast<size_t>(path.m_nChannels), size);
    if (bRequestFaults) {
        state.counters["request_faults"] =
            benchmark::Counter(static_cast<double>(nRequestFaults), benchmark::Counter::kAvgIterations);
    }
    mapped.report(state, "mapped_ns");
    fresh.report(state, "fresh_ns");
    const double dShare = request.seconds() - conversion.seconds();
    if (mapped.seconds() > 0.0) state.counters["ratio"] = dShare / mapped.seconds();
    if (fresh.seconds() > 0.0) state.counters["ratio_fresh"] = dShare / fresh.seconds();
    if (pTwin != nullptr) conversion.report(state, "conv_ns");
    if (bCvtColor) cvtColor.report(state, "cvt_ns");
    if (eHost == E_Host::RING3) rotated.report(state, "rotated_ns");
    if (!IS_MATRIX) image.report(state, "image_ns");
}

#if defined(ORVANE_BENCH_FRAME_CONVERT)
// ---- The shared conversion alone, beside its peer ----

// The sizes users measured the conversions at.
const std::vector<FrameSize> CONVERT_SIZES = {{2048, 2048}, {5472, 3648}};

// What a conversion row is judged against: OpenCV's one-thread cvtColor, or a plain loop over whole groups
// of packed bytes (for packed Bayer, that loop and then the library's 8-bit demosaic of its bytes).
enum class E_Peer { CVT_YUYV, CVT_UYVY, UNPACK, UNPACK_THEN_DEMOSAIC };

struct ConvertRow {
    const char* m_pName;
    uint32_t m_nFormat;
    E_SampleDepth m_eDepth;
    E_Peer m_ePeer;
};

const ConvertRow CONVERT_ROWS[] = {
    {"yuv422_yuyv", PFNC_YUV422_8, E_SampleDepth::EIGHT_BIT, E_Peer::CVT_YUYV},
    {"yuv422_uyvy", PFNC_YUV422_8_UYVY, E_SampleDepth::EIGHT_BIT, E_Peer::CVT_UYVY},
    {"mono10p", PFNC_MONO10P, E_SampleDepth::EIGHT_BIT, E_Peer::UNPACK},
    {"mono12p", PFNC_MONO12P, E_SampleDepth::EIGHT_BIT, E_Peer::UNPACK},
    {"mono12packed", PFNC_MONO12_PACKED, E_SampleDepth::EIGHT_BIT, E_Peer::UNPACK},
    {"mono10p_native", PFNC_MONO10P, E_SampleDepth::NATIVE, E_Peer::UNPACK},
    {"mono12p_native", PFNC_MONO12P, E_SampleDepth::NATIVE, E_Peer::UNPACK},
    {"bayer_rg12p", PFNC_BAYER_RG12P, E_SampleDepth::EIGHT_BIT, E_Peer::UNPACK_THEN_DEMOSAIC},
};

// The plain loop a host would write: whole groups of bytes (5 bytes, 4 samples for 10-bit "p"; 3 bytes, 2
// samples for 12-bit "p" and "Packed"), each sample built from its bytes, then brought to 8 bits or kept.
template <typename Sample>
void PlainUnpack(uint32_t format, const uint8_t* in, size_t samples, Sample* out) {
    const int shift = sizeof(Sample) == 1 ? (format == PFNC_MONO10P ? 2 : 4) : 0;
    if (format == PFNC_MONO10P) {
        for (size_t i = 0; i + 4 <= samples; i += 4, in += 5) {
            out[i] = static_cast<Sample>((in[0] | (in[1] & 0x03) << 8) >> shift);
            out[i + 1] = static_cast<Sample>((in[1] >> 2 | (in[2] & 0x0F) << 6) >> shift);
            out[i + 2] = static_cast<Sample>((in[2] >> 4 | (in[3] & 0x3F) << 4) >> shift);
            out[i + 3] = static_cast<Sample>((in[3] >> 6 | in[4] << 2) >> shift);
        }
    } else if (format == PFNC_MONO12_PACKED) {
        for (size_t i = 0; i + 2 <= samples; i += 2, in += 3) {
            out[i] = static_cast<Sample>((in[0] << 4 | (in[1] & 0x0F)) >> shift);
            out[i + 1] = static_cast<Sample>((in[2] << 4 | in[1] >> 4) >> shift);
        }
    } else {
        for (size_t i = 0; i + 2 <= samples; i += 2, in += 3) {
            out[i] = static_cast<Sample>((in[0] | (in[1] & 0x0F) << 8) >> shift);
            out[i + 1] = static_cast<Sample>((in[1] >> 4 | in[2] << 4) >> shift);
        }
    }
}

// The row's time is the library's conversion into a reused matrix (manual time); peer_ns, the peer's into
// a reused buffer of its own in the same loop; ratio, their quotient within this run.
void Convert(benchmark::State& state, const ConvertRow& row, FrameSize size) {
    ApplyThreads(ONE_THREAD_MODE);
    const size_t bits = (row.m_nFormat >> 16) & 0xFF;
    std::vector<uint8_t> frame((size.pixels() * bits + 7) / 8);
    uint32_t seed = 12345;
    for (uint8_t& byte : frame) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    const int rows = static_cast<int>(size.m_nHeight);
    const int columns = static_cast<int>(size.m_nWidth);
    const FrameImage image{row.m_nFormat, columns, rows, 0, frame.data(), frame.size()};
    const bool native = row.m_eDepth == E_SampleDepth::NATIVE;
    cv::Mat converted;
    cv::Mat peer;
    cv::Mat unpacked(rows, columns, native ? CV_16UC1 : CV_8UC1);
    cv::Mat demosaiced;
    Stopwatch library, peerTime;
    for (auto _ : state) {
        state.SetIterationTime(library.time([&] {
            if (ConvertFrame(image, converted, E_ColourOrder::BLUE_FIRST, row.m_eDepth) !=
                E_FrameConversion::OK) {
                state.SkipWithError("the conversion refused its frame");
            }
            benchmark::ClobberMemory();
        }));
        peerTime.time([&] {
            switch (row.m_ePeer) {
                case E_Peer::CVT_YUYV:
                case E_Peer::CVT_UYVY:
                    cv::cvtColor(
                        cv::Mat(rows, columns, CV_8UC2, frame.data()), peer,
                        row.m_ePeer == E_Peer::CVT_YUYV ? cv::COLOR_YUV2BGR_YUYV : cv::COLOR_YUV2BGR_UYVY);
                    break;
                case E_Peer::UNPACK:
                    if (native) {
                        PlainUnpack(row.m_nFormat, frame.data(), size.pixels(), unpacked.ptr<uint16_t>());
                    } else {
                        PlainUnpack(row.m_nFormat, frame.data(), size.pixels(), unpacked.ptr<uint8_t>());
                    }
                    break;
                case E_Peer::UNPACK_THEN_DEMOSAIC:
                    PlainUnpack(PFNC_MONO12P, frame.data(), size.pixels(), unpacked.ptr<uint8_t>());
                    ConvertFrame(
                        FrameImage{PFNC_BAYER_RG8, columns, rows, 0, unpacked.data, unpacked.total()},
                        demosaiced);
                    break;
            }
            benchmark::ClobberMemory();
        });
    }
    peerTime.report(state, "peer_ns");
    if (peerTime.seconds() > 0.0) state.counters["ratio"] = library.seconds() / peerTime.seconds();
}
#endif

void Dispatch(benchmark::State& state, bool bTrigger) {
    ApplyThreads(ONE_THREAD_MODE);
    auto& rig = OrvaneBench::LiveRig<OrvaneBench::DispatchRig>(
        "dispatch", [] { return std::make_unique<OrvaneBench::DispatchRig>(); });
    if (!Usable(state, rig)) return;
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    for (auto _ : state) {
        int32_t nResult = bTrigger ? pGrabber->softTriggerOnce(SLOT) : pGrabber->getType(SLOT);
        benchmark::DoNotOptimize(nResult);
    }
}

// ---- Many cameras, one thread each ----

// Runs work(thread) on threads threads at once until the window has passed, each call one frame; answers
// frames per second of all threads together, or a negative number when a call failed.
double RunWindow(int threads, double windowSeconds, const std::function<bool(int)>& work) {
    std::atomic<int> nReady{0};
    std::atomic<bool> bGo{false}, bStop{false}, bFailed{false};
    std::atomic<long> nFrames{0};
    std::vector<std::thread> vecThreads;
    for (int i = 0; i < threads; ++i) {
        vecThreads.emplace_back([&, i] {
            ++nReady;
            while (!bGo.load()) std::this_thread::yield();
            long nMine = 0;
            while (!bStop.load(std::memory_order_relaxed)) {
                if (!work(i)) {
                    bFailed = true;
                    break;
                }
                ++nMine;
            }
            nFrames += nMine;
        });
    }
    while (nReady.load() < threads) std::this_thread::yield();
    const Clock::time_point tpStart = Clock::now();
    bGo = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(windowSeconds));
    bStop = true;
    for (std::thread& thread : vecThreads) thread.join();
    const double dSeconds = SecondsSince(tpStart);
    return bFailed ? -1.0 : static_cast<double>(nFrames.load()) / dSeconds;
}

// Per thread, the floors of many cameras: a fresh matrix plus one memcpy, and one memcpy into memory
// already mapped, each thread from its own source.
class ParallelFloors {
  public:
    ParallelFloors(int threads, FrameSize size, int channels)
        : m_stSize(size), m_nChannels(channels), m_nBytes(size.pixels() * static_cast<size_t>(channels)) {
        for (int i = 0; i < threads; ++i) {
            m_vecSources.emplace_back(m_nBytes, SOURCE_FILL);
            m_vecMapped.emplace_back(m_nBytes, SOURCE_FILL);
        }
        m_vecFresh.resize(static_cast<size_t>(threads));
    }

    bool fresh(int thread) {
        const size_t i = static_cast<size_t>(thread);
        cv::Mat image(static_cast<int>(m_stSize.m_nHeight), static_cast<int>(m_stSize.m_nWidth),
                      MatType(m_nChannels));
        std::memcpy(image.data, m_vecSources[i].data(), m_nBytes);
        m_vecFresh[i] = std::move(image);
        benchmark::ClobberMemory();
        return true;
    }

    bool mapped(int thread) {
        const size_t i = static_cast<size_t>(thread);
        std::memcpy(m_vecMapped[i].data(), m_vecSources[i].data(), m_nBytes);
        benchmark::ClobberMemory();
        return true;
    }

  private:
    FrameSize m_stSize;
    int m_nChannels;
    size_t m_nBytes;
    std::vector<std::vector<uint8_t>> m_vecSources, m_vecMapped;
    std::vector<cv::Mat> m_vecFresh;
};

// One repetition is one window of every camera grabbing, then one window of the same threads doing each
// floor. Counters: fps and bytes_per_second of all cameras together, floor_fps (fresh matrix plus memcpy),
// mapped_fps, and ratio = fps / floor_fps. The row's time is the aggregate time per frame.
void Scaling(benchmark::State& state, E_Path ePath, E_Host eHost, int cameras, FrameSize size = SCALING_SIZE,
             uint32_t delivery = 0) {
    ApplyThreads(ONE_THREAD_MODE);
    const OrvaneBench::CapturePath& path = OrvaneBench::PathOf(ePath);
    auto& rig = OrvaneBench::LiveRig<OrvaneBench::ControllerRig>(
        std::string("controller ") + path.m_pName + " " + SizeName(size) + " x" + std::to_string(cameras) +
            " delivery " + std::to_string(delivery),
        [&] { return std::make_unique<OrvaneBench::ControllerRig>(ePath, size, cameras, delivery); });
    if (!Usable(state, rig)) return;
    const size_t nBytes = size.pixels() * static_cast<size_t>(path.m_nChannels);
    std::vector<std::unique_ptr<Host<cv::Mat>>> vecHosts;
    for (int i = 0; i < cameras; ++i) vecHosts.push_back(std::make_unique<Host<cv::Mat>>(eHost));
    ParallelFloors floors(cameras, size, path.m_nChannels);
    double dFps = 0.0, dFloorFps = 0.0, dMappedFps = 0.0;
#if defined(ORVANE_EMU_PAUSE_JOURNAL)
    // A real SDK journals nothing: the bench's one journal lock is no part of what the cameras share.
    struct JournalPaused {
        JournalPaused() { OrvaneEmu::PauseJournal(true); }
        ~JournalPaused() { OrvaneEmu::PauseJournal(false); }
    } paused;
#endif
    for (auto _ : state) {
        dFps = RunWindow(cameras, SCALING_WINDOW_S, [&](int i) {
            return vecHosts[static_cast<size_t>(i)]->request(
                [&](cv::Mat& image) { return rig.capture(static_cast<int32_t>(i), image); });
        });
        if (dFps <= 0.0) {
            state.SkipWithError("capture failed");
            break;
        }
        dFloorFps = RunWindow(cameras, SCALING_WINDOW_S, [&](int i) { return floors.fresh(i); });
        dMappedFps = RunWindow(cameras, SCALING_WINDOW_S, [&](int i) { return floors.mapped(i); });
        state.SetIterationTime(1.0 / dFps);
    }
    state.counters["cameras"] = cameras;
    state.counters["bytes"] = static_cast<double>(nBytes);
    state.counters["fps"] = dFps;
    state.counters["bytes_per_second"] = dFps * static_cast<double>(nBytes);
    state.counters["floor_fps"] = dFloorFps;
    state.counters["mapped_fps"] = dMappedFps;
    if (dFloorFps > 0.0) state.counters["ratio"] = dFps / dFloorFps;
}

#if defined(ORVANE_BENCH_LENDING)
// The library's own part of a lent frame, without an SDK: a matrix lent over a buffer of each thread's own
// and dropped, on threads threads at once. Counters: fps of all threads together and ratio, fps over
// threads x the fps of one thread measured in the same repetition.
void LendingPath(benchmark::State& state, int threads) {
    struct Buffer final : LentBuffer {};
    const auto rows = static_cast<int>(LENT_SCALING_SIZE.m_nHeight);
    const auto columns = static_cast<int>(LENT_SCALING_SIZE.m_nWidth);
    std::vector<std::vector<uint8_t>> vecPixels(
        static_cast<size_t>(threads), std::vector<uint8_t>(LENT_SCALING_SIZE.pixels(), SOURCE_FILL));
    std::vector<std::shared_ptr<LendingLimit>> vecLimits;
    for (int i = 0; i < threads; ++i) vecLimits.push_back(std::make_shared<LendingLimit>(1));
    const auto lend = [&](int i) {
        const size_t t = static_cast<size_t>(i);
        if (!vecLimits[t]->take()) return false;
        cv::Mat lent = LendMat(rows, columns, CV_8UC1, vecPixels[t].data(), static_cast<size_t>(columns),
                               std::make_unique<Buffer>(), vecLimits[t]);
        benchmark::DoNotOptimize(lent.data);
        return true;
    };
    double dFps = 0.0, dOneFps = 0.0;
    for (auto _ : state) {
        dOneFps = RunWindow(1, SCALING_WINDOW_S, lend);
        dFps = RunWindow(threads, SCALING_WINDOW_S, lend);
        if (dFps <= 0.0 || dOneFps <= 0.0) {
            state.SkipWithError("a lent frame was not handed back");
            break;
        }
        state.SetIterationTime(1.0 / dFps);
    }
    state.counters["cameras"] = threads;
    state.counters["fps"] = dFps;
    state.counters["one_fps"] = dOneFps;
    if (dOneFps > 0.0) state.counters["ratio"] = dFps / dOneFps;
}
#endif

// ---- Resident memory ----

// Kibibytes of one "Vm..." line of /proc/self/status, or -1.
long StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t nLength = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, nLength, field) == 0 && line.size() > nLength && line[nLength] == ':') {
            return std::atol(line.c_str() + nLength + 1);
        }
    }
    return -1;
}

// Resets the peak resident set to the current one, so that VmHWM reports the peak from here on.
bool ResetPeak() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return static_cast<bool>(clearRefs);
}

// Runs work(thread) frames times on each of threads threads at once; false when a call failed.
bool RunFrames(int threads, int frames, const std::function<bool(int)>& work) {
    std::atomic<bool> bFailed{false};
    std::vector<std::thread> vecThreads;
    for (int i = 0; i < threads; ++i) {
        vecThreads.emplace_back([&, i] {
            for (int n = 0; n < frames && !bFailed; ++n) {
                if (!work(i)) bFailed = true;
            }
        });
    }
    for (std::thread& thread : vecThreads) thread.join();
    return !bFailed;
}

// Peak resident memory above the start, in MiB, while run() sets up, grabs and tears down; or -1.
double PeakMib(const std::function<bool()>& run) {
    // Heap pages earlier rows freed would otherwise stay resident and be reused unseen by the peak.
    malloc_trim(0);
    if (!ResetPeak()) return -1.0;
    const long nStartKib = StatusKib("VmRSS");
    const bool bRan = run();
    const long nPeakKib = StatusKib("VmHWM");
    if (!bRan || nStartKib < 0 || nPeakKib < 0) return -1.0;
    constexpr double KIB_PER_MIB = 1024.0;
    return static_cast<double>(nPeakKib - nStartKib) / KIB_PER_MIB;
}

// Nine 20 MP colour cameras, each host thread keeping its last three frames. The control run takes the
// same frames from the MVS stand-in alone and copies them into each host's ring (allocated once): what the
// emulated SDK and the hosts hold. The library's run asks the controller; the difference is the memory the
// library holds (frame pool and adapters). Counters in MiB; one repetition, the run is long.
void Memory(benchmark::State& state) {
    ApplyThreads(ONE_THREAD_MODE);
    OrvaneBench::ReleaseRig();
    const OrvaneBench::CapturePath& path = OrvaneBench::PathOf(E_Path::MVS_RGB8);
    const size_t nBytes = MEMORY_SIZE.pixels() * static_cast<size_t>(path.m_nChannels);
    const auto rows = static_cast<int>(MEMORY_SIZE.m_nHeight);
    const auto columns = static_cast<int>(MEMORY_SIZE.m_nWidth);
    std::string error;
    double dControl = -1.0, dLibrary = -1.0;
    for (auto _ : state) {
        dControl = PeakMib([&] {
            OrvaneBench::LendRig rig(path.m_nPixelFormat, MEMORY_SIZE, MEMORY_CAMERAS);
            error = rig.error();
            if (!error.empty()) return false;
            std::vector<std::vector<cv::Mat>> vecRings(MEMORY_CAMERAS);
            std::vector<size_t> vecNext(MEMORY_CAMERAS, 0);
            return RunFrames(MEMORY_CAMERAS, MEMORY_FRAMES, [&](int i) {
                const size_t c = static_cast<size_t>(i);
                if (vecRings[c].size() < RING_FRAMES) vecRings[c].emplace_back(rows, columns, CV_8UC3);
                cv::Mat& target = vecRings[c][vecNext[c]++ % vecRings[c].size()];
                return rig.lend(i, [&](const uint8_t* pPixels, size_t bytes) {
                    std::memcpy(target.data, pPixels, std::min(bytes, nBytes));
                });
            });
        });
        if (dControl < 0.0) break;
        dLibrary = PeakMib([&] {
            OrvaneBench::ControllerRig rig(E_Path::MVS_RGB8, MEMORY_SIZE, MEMORY_CAMERAS);
            error = rig.error();
            if (!error.empty()) return false;
            std::vector<std::unique_ptr<Host<cv::Mat>>> vecHosts;
            for (int i = 0; i < MEMORY_CAMERAS; ++i) {
                vecHosts.push_back(std::make_unique<Host<cv::Mat>>(E_Host::RING3));
            }
            return RunFrames(MEMORY_CAMERAS, MEMORY_FRAMES, [&](int i) {
                return vecHosts[static_cast<size_t>(i)]->request(
                    [&](cv::Mat& image) { return rig.capture(static_cast<int32_t>(i), image); });
            });
        });
    }
    if (dControl < 0.0 || dLibrary < 0.0) {
        error = "no peak resident memory: " +
                (error.empty() ? "/proc/self/clear_refs or a capture failed" : error);
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["cameras"] = MEMORY_CAMERAS;
    state.counters["frame_mib"] = static_cast<double>(nBytes) / MIB;
    state.counters["control_peak_mib"] = dControl;
    state.counters["library_peak_mib"] = dLibrary;
    state.counters["library_mib"] = dLibrary - dControl;
}

// ---- GigE Vision ----

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Aravis's fake camera at its full size over loopback, Mono8. The row's time is the request's wall time
// (trigger, the frame's way through the network stack and Aravis's receiving thread, the copy); fps follows
// from it. cpu_ns is what the request costs the calling thread, judged against the mapped floor (ratio).
template <typename Image>
void Gige(benchmark::State& state, E_Host eHost) {
    ApplyThreads(ONE_THREAD_MODE);
    auto& rig = OrvaneBench::LiveRig<OrvaneBench::GigeRig>(
        "gige mono8", [] { return std::make_unique<OrvaneBench::GigeRig>(OrvaneEmu::PIXEL_MONO8); });
    if (!Usable(state, rig)) return;
    const FrameSize size = rig.size();
    Floors floors(size, 1, 1);
    Host<Image> host(eHost);
    Stopwatch request, mapped, fresh;
    double dCpuSeconds = 0.0;
    FrameCounters counters(state);
    for (auto _ : state) {
        bool bCaptured = false;
        const double dCpuStart = ThreadCpuSeconds();
        state.SetIterationTime(request.time(
            [&] { bCaptured = host.request([&](Image& image) { return rig.capture(SLOT, image); }); }));
        dCpuSeconds += ThreadCpuSeconds() - dCpuStart;
        if (!bCaptured) {
            state.SkipWithError("capture failed");
            break;
        }
        mapped.time([&] { floors.runMapped(); });
        fresh.time([&] { floors.runFresh(); });
    }
    counters.finish(size.pixels(), size);
    constexpr double NANOSECONDS = 1e9;
    state.counters["cpu_ns"] =
        benchmark::Counter(dCpuSeconds * NANOSECONDS, benchmark::Counter::kAvgIterations);
    state.counters["width"] = size.m_nWidth;
    state.counters["height"] = size.m_nHeight;
    mapped.report(state, "mapped_ns");
    fresh.report(state, "fresh_ns");
    if (mapped.seconds() > 0.0) state.counters["ratio"] = dCpuSeconds / mapped.seconds();
    if (request.seconds() > 0.0)
        state.counters["fps"] = static_cast<double>(state.iterations()) / request.seconds();
}

// ---- Registration ----

using RowFunction = std::function<void(benchmark::State&)>;

enum class E_Clock { REAL, MANUAL };

// Frames involve waits and, with OpenCV's default, other threads: rows are timed by the wall clock.
benchmark::internal::Benchmark* Row(const std::string& name, RowFunction function,
                                    E_Clock eClock = E_Clock::REAL) {
    auto* pRow =
        benchmark::RegisterBenchmark(name.c_str(), [function](benchmark::State& state) { function(state); });
    if (eClock == E_Clock::REAL) {
        pRow->UseRealTime();
    } else {
        pRow->UseManualTime();
    }
    return pRow->Unit(benchmark::kMicrosecond);
}

void RegisterCapture(E_Path ePath, FrameSize size, E_Host eHost, const char* hostName,
                     const ThreadMode& mode) {
    const std::string strTail = std::string("/") + hostName + "/" + SizeName(size) + "/" + mode.m_pName;
    const std::string strPath = std::string("capture/") + OrvaneBench::PathOf(ePath).m_pName;
    Row(
        strPath + "/mat" + strTail,
        [=](benchmark::State& s) { Capture<cv::Mat>(s, mode, size, ePath, eHost); }, E_Clock::MANUAL);
    Row(
        strPath + "/hobject" + strTail,
        [=](benchmark::State& s) { Capture<HalconCpp::HObject>(s, mode, size, ePath, eHost); },
        E_Clock::MANUAL);
}

void RegisterGigeRows() {
    for (const auto& host : HOSTS) {
        const E_Host eHost = host.m_eHost;
        Row(
            std::string("gige/mono8/mat/") + host.m_pName + "/full",
            [=](benchmark::State& s) { Gige<cv::Mat>(s, eHost); }, E_Clock::MANUAL);
        Row(
            std::string("gige/mono8/hobject/") + host.m_pName + "/full",
            [=](benchmark::State& s) { Gige<HalconCpp::HObject>(s, eHost); }, E_Clock::MANUAL);
    }
}

// Rows of one size sit together; each capture row measures its floors and peer in its own loop. OpenCV's
// default thread count is measured for the reused image only: the library computes on the calling thread
// whatever the host's pattern.
void RegisterRows() {
    const E_Path capturePaths[] = {E_Path::MVS_MONO8, E_Path::MVS_RGB8, E_Path::GX_MONO8, E_Path::GX_MONO12,
                                   E_Path::GX_BAYER_RG8};
    const struct {
        uint32_t m_nFormat;
        const char* m_pName;
    } lendFormats[] = {{OrvaneEmu::PIXEL_MONO8, "mono8"},
                       {OrvaneEmu::PIXEL_RGB8, "rgb8"},
                       {OrvaneEmu::PIXEL_MONO12, "mono12"},
                       {OrvaneEmu::PIXEL_BAYER_RG8, "bayer_rg8"}};
    for (const FrameSize& size : SIZES) {
        for (const auto& format : lendFormats) {
            const uint32_t nFormat = format.m_nFormat;
            Row(std::string("lend/") + format.m_pName + "/" + SizeName(size),
                [=](benchmark::State& s) { Lend(s, size, nFormat); });
        }
        for (E_Path ePath : capturePaths) {
            for (const auto& host : HOSTS)
                RegisterCapture(ePath, size, host.m_eHost, host.m_pName, ONE_THREAD_MODE);
            RegisterCapture(ePath, size, E_Host::REUSE, "reuse", DEFAULT_THREAD_MODE);
        }
    }
#if defined(ORVANE_BENCH_FRAME_CONVERT)
    for (const FrameSize& size : CONVERT_SIZES) {
        for (const ConvertRow& row : CONVERT_ROWS) {
            Row(
                std::string("convert/") + row.m_pName + "/" + SizeName(size),
                [&row, size](benchmark::State& s) { Convert(s, row, size); }, E_Clock::MANUAL);
        }
    }
#endif
    for (bool bTrigger : {true, false}) {
        Row(std::string("dispatch/") + (bTrigger ? "softTriggerOnce" : "getType"), [=](benchmark::State& s) {
            Dispatch(s, bTrigger);
        })->Unit(benchmark::kNanosecond);
    }
    for (E_Host eHost : {E_Host::FRESH, E_Host::REUSE}) {
        for (int nCameras : SCALING_CAMERAS) {
            Row(
                std::string("threads/mvs_mono8/mat/") + (eHost == E_Host::FRESH ? "fresh" : "reuse") + "/" +
                    SizeName(SCALING_SIZE) + "/cameras:" + std::to_string(nCameras),
                [=](benchmark::State& s) { Scaling(s, E_Path::MVS_MONO8, eHost, nCameras); }, E_Clock::MANUAL)
                ->Iterations(1);
        }
    }
    // Lent frames (OrvaneDelivery::LENT) beside the copies above: a host dropping each frame before the
    // next, so that every buffer goes back to the SDK, at 5 and 20 MP, and 20 MP cameras on a thread each.
    // A lent request takes microseconds and its floors milliseconds: a fixed count of frames, or the
    // floors would run for minutes to fill the minimum time with requests.
    for (const FrameSize& size : LENT_SIZES) {
        Row(
            "lent/mvs_mono8/mat/fresh/" + SizeName(size) + "/" + ONE_THREAD_MODE.m_pName,
            [=](benchmark::State& s) {
                Capture<cv::Mat>(s, ONE_THREAD_MODE, size, E_Path::MVS_MONO8, E_Host::FRESH,
                                 OrvaneDelivery::LENT);
            },
            E_Clock::MANUAL)
            ->Iterations(LENT_FRAMES);
        Row(
            "lent/mvs_mono8/hobject/fresh/" + SizeName(size) + "/" + ONE_THREAD_MODE.m_pName,
            [=](benchmark::State& s) {
                Capture<HalconCpp::HObject>(s, ONE_THREAD_MODE, size, E_Path::MVS_MONO8, E_Host::FRESH,
                                            OrvaneDelivery::LENT);
            },
            E_Clock::MANUAL)
            ->Iterations(LENT_FRAMES);
    }
    for (int nCameras : LENT_SCALING_CAMERAS) {
        Row(
            "threads/mvs_mono8/mat/lent/" + SizeName(LENT_SCALING_SIZE) +
                "/cameras:" + std::to_string(nCameras),
            [=](benchmark::State& s) {
                Scaling(s, E_Path::MVS_MONO8, E_Host::FRESH, nCameras, LENT_SCALING_SIZE,
                        OrvaneDelivery::LENT);
            },
            E_Clock::MANUAL)
            ->Iterations(1);
    }
#if defined(ORVANE_BENCH_LENDING)
    for (int nCameras : LENT_SCALING_CAMERAS) {
        Row(
            "lending/mat/" + SizeName(LENT_SCALING_SIZE) + "/threads:" + std::to_string(nCameras),
            [=](benchmark::State& s) { LendingPath(s, nCameras); }, E_Clock::MANUAL)
            ->Iterations(1)
            ->Unit(benchmark::kNanosecond);
    }
#endif
    Row("memory/mvs_rgb8/mat/ring3/" + SizeName(MEMORY_SIZE) + "/cameras:" + std::to_string(MEMORY_CAMERAS),
        Memory)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    g_nDefaultThreads = cv::getNumThreads();

    std::vector<std::string> args = {argv[0]};
    args.insert(args.end(), DEFAULT_FLAGS.begin(), DEFAULT_FLAGS.end());
    bool bGige = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], GIGE_FLAG) == 0) {
            bGige = true;
        } else {
            args.emplace_back(argv[i]);
        }
    }
    std::vector<char*> argPointers;
    for (std::string& arg : args) argPointers.push_back(arg.data());
    int nArgs = static_cast<int>(argPointers.size());
    benchmark::Initialize(&nArgs, argPointers.data());
    if (benchmark::ReportUnrecognizedArguments(nArgs, argPointers.data())) return 1;

    // The library writes its diagnostic lines to standard output, one per HALCON capture; they go to
    // /dev/null, and the report to what standard output was.
    std::fflush(stdout);
    const int nReportFd = dup(STDOUT_FILENO);
    const int nNullFd = open("/dev/null", O_WRONLY);
    if (nReportFd < 0 || nNullFd < 0 || dup2(nNullFd, STDOUT_FILENO) < 0) {
        std::perror("orvane_bench: redirecting the library's output");
        return 1;
    }
    close(nNullFd);
    __gnu_cxx::stdio_filebuf<char> reportBuffer(nReportFd, std::ios::out);
    std::ostream report(&reportBuffer);

    benchmark::AddCustomContext("build_type", ORVANE_BENCH_BUILD_TYPE);
    benchmark::AddCustomContext("opencv_version", CV_VERSION);
    benchmark::AddCustomContext("opencv_default_threads", std::to_string(g_nDefaultThreads));
    benchmark::AddCustomContext("malloc_policy", "glibc's default");
#if defined(ORVANE_BENCH_FRAME_POOL)
    benchmark::AddCustomContext("frame_pool_idle_limit_mib",
                                std::to_string(FramePool::IDLE_BYTES_LIMIT >> 20));
    benchmark::AddCustomContext("frame_pool_idle_per_size", std::to_string(FramePool::IDLE_PER_SIZE));
#endif
    if (bGige) {
        RegisterGigeRows();
    } else {
        RegisterRows();
    }

    benchmark::ConsoleReporter console(isatty(nReportFd) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                         : benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&report);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    report.flush();

    OrvaneBench::ReleaseRig();
    CtrlFrameGrabber::releaseInstance();
    benchmark::Shutdown();
    return 0;
}
