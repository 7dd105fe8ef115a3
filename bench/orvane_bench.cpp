// orvane_bench: what one captured frame costs through the controller, measured beside its floor (a fresh
// matrix plus one memcpy of the same bytes), the bench's own lending and the Galaxy stand-in's conversions
// alone, the peers a host would write, and the controller's dispatch. Every row runs with one OpenCV
// thread and with OpenCV's default; scripts/bench turns the JSON output into the report.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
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

namespace {

using OrvaneBench::E_Path;
using OrvaneBench::FrameSize;

constexpr int32_t SLOT = 0;      // the rigs' controller slot
constexpr int ONE_THREAD = 1;    // cv::setNumThreads for the rows the targets judge
constexpr double MEGA = 1e6;     // pixels in a megapixel
constexpr const char* BYTE_TYPE = "byte";
constexpr uint8_t SOURCE_FILL = 0x5A;  // any value: a reference's source only needs its pages written

// The sweep: about 0.3, 1.3, 5, 12 and 20 megapixels.
const std::vector<FrameSize> SIZES = {{640, 480}, {1280, 1024}, {2448, 2048}, {4000, 3000}, {5472, 3648}};

// The flags a bare run starts from; any given on the command line come later and win.
const std::vector<std::string> DEFAULT_FLAGS = {
    "--benchmark_repetitions=7", "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.1"};

// The allocator's policy for the whole run. By default glibc serves a block above its mmap threshold
// (128 KiB, raised to the largest block freed so far) with a fresh mapping, and trims the heap once more
// than twice the threshold is free at its top. Which frame of a row then finds its pages already mapped
// depends on what other allocations happen between, so a capture and its floor measured in one loop fault
// at different rates. Fixed here: blocks up to the largest threshold glibc accepts come from the heap and
// are never trimmed, larger ones are fresh mappings every time, for the library and the floors alike.
// ORVANE_BENCH_DEFAULT_MALLOC=1 in the environment keeps glibc's own policy, to see what a host gets.
constexpr int MMAP_THRESHOLD = 32 << 20;  // glibc's maximum on 64-bit
constexpr int TRIM_THRESHOLD = 1 << 30;   // beyond anything a run frees at once
constexpr const char* DEFAULT_MALLOC_VARIABLE = "ORVANE_BENCH_DEFAULT_MALLOC";

int g_nDefaultThreads = 0;  // OpenCV's own thread count, read before any row changes it

struct ThreadMode {
    int m_nThreads;  // 0: OpenCV's default
    const char* m_pName;
};
const ThreadMode THREAD_MODES[] = {{ONE_THREAD, "cvthreads:1"}, {0, "cvthreads:default"}};

void ApplyThreads(const ThreadMode& mode) {
    cv::setNumThreads(mode.m_nThreads == 0 ? g_nDefaultThreads : mode.m_nThreads);
}

std::string SizeName(FrameSize size) {
    return std::to_string(size.m_nWidth) + "x" + std::to_string(size.m_nHeight);
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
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

template <typename T>
bool Usable(benchmark::State& state, const T& rig) {
    if (rig.error().empty()) return true;
    state.SkipWithError(rig.error().c_str());
    return false;
}

// ---- The bench alone ----

void Lend(benchmark::State& state, const ThreadMode& mode, FrameSize size, uint32_t pixelFormat) {
    ApplyThreads(mode);
    auto& rig = OrvaneBench::LiveRig<OrvaneBench::LendRig>(
        "lend " + std::to_string(pixelFormat) + " " + SizeName(size),
        [&] { return std::make_unique<OrvaneBench::LendRig>(pixelFormat, size); });
    if (!Usable(state, rig)) return;
    FrameCounters counters(state);
    for (auto _ : state) {
        if (!rig.lend()) {
            state.SkipWithError("the bench lent no frame");
            break;
        }
    }
    counters.finish(OrvaneBench::DeliveredBytes(pixelFormat, size), size);
}

// ---- Through the controller ----

using Clock = std::chrono::steady_clock;

// Time spent in op, summed over a row's iterations and reported per frame in nanoseconds. Page faults are
// counted for the whole loop only: a system call between the parts would cool the caches and branch
// predictors the next part finds, and add about a microsecond to a small frame.
class Stopwatch {
  public:
    template <typename Op>
    double time(Op op) {
        const Clock::time_point tpStart = Clock::now();
        op();
        const double dSeconds = std::chrono::duration<double>(Clock::now() - tpStart).count();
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

// What each capture row is judged against, run in the same loop as the capture so both see the same
// caches, allocator and neighbours: for a matrix the floor (a fresh matrix plus one memcpy of the bytes
// the host receives), for an image object the image-library stand-in's own copy of them. A reference
// reads sources of its own in turn, as many as the capture's copy does, so that its source is as long
// out of use as the capture's.
class Reference {
  public:
    Reference(FrameSize size, int channels, int sources)
        : m_stSize(size), m_nChannels(channels), m_nBytes(size.pixels() * static_cast<size_t>(channels)) {
        for (int i = 0; i < sources; ++i) m_vecSources.emplace_back(m_nBytes, SOURCE_FILL);
    }

    void run(cv::Mat&) {
        cv::Mat fresh(rows(), columns(), m_nChannels == 1 ? CV_8UC1 : CV_8UC3);
        std::memcpy(fresh.data, nextSource(), m_nBytes);
        m_matImage = std::move(fresh);
        benchmark::ClobberMemory();
    }

    void run(HalconCpp::HObject&) {
        const Hlong nPixels = static_cast<Hlong>(reinterpret_cast<uintptr_t>(nextSource()));
        if (m_nChannels == 1) {
            HalconCpp::GenImage1(&m_objImage, BYTE_TYPE, columns(), rows(), nPixels);
        } else {
            HalconCpp::GenImageInterleaved(&m_objImage, nPixels, "rgb", columns(), rows(), -1, BYTE_TYPE, 0,
                                           0, 0, 0, -1, 0);
        }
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
    std::vector<std::vector<uint8_t>> m_vecSources;
    size_t m_nNext = 0;
    cv::Mat m_matImage;  // kept until the next run replaces it, as a host keeps its last image
    cv::Mat m_matPeer;
    HalconCpp::HObject m_objImage;
};

// The row's time is the capture's alone (manual time). Counters, per frame: ref_ns, what the capture is
// judged against; conv_ns, the Galaxy stand-in's conversion alone on a twin camera; cvt_ns, the cvtColor
// peer of the RGB8 matrix; faults, of the whole loop. ratio: (capture - conversion) / reference within
// this run, so that its median over the repetitions is free of drift between them.
template <typename Image>
void Capture(benchmark::State& state, const ThreadMode& mode, FrameSize size, E_Path ePath) {
    ApplyThreads(mode);
    const OrvaneBench::CapturePath& path = OrvaneBench::PathOf(ePath);
    auto& rig = OrvaneBench::LiveRig<OrvaneBench::ControllerRig>(
        std::string("controller ") + path.m_pName + " " + SizeName(size),
        [&] { return std::make_unique<OrvaneBench::ControllerRig>(ePath, size); });
    if (!Usable(state, rig)) return;
    constexpr bool IS_MATRIX = std::is_same<Image, cv::Mat>::value;
    const bool bCvtColor = IS_MATRIX && ePath == E_Path::MVS_RGB8;
    OrvaneBench::GalaxyCamera* pTwin = rig.twin();
    Reference reference(size, path.m_nChannels, path.m_nSourceBuffers);
    std::unique_ptr<Reference> pPeer =
        bCvtColor ? std::make_unique<Reference>(size, path.m_nChannels, path.m_nSourceBuffers) : nullptr;
    Image image;
    Stopwatch capture, judged, conversion, cvtColor;  // capture's time is the row's own
    FrameCounters counters(state);
    for (auto _ : state) {
        bool bCaptured = false;
        state.SetIterationTime(capture.time([&] { bCaptured = rig.capture(image); }));
        if (!bCaptured) {
            state.SkipWithError("capture failed");
            break;
        }
        judged.time([&] { reference.run(image); });
        if (pPeer != nullptr) cvtColor.time([&] { pPeer->runCvtColor(); });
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
    judged.report(state, "ref_ns");
    if (judged.seconds() > 0.0) {
        state.counters["ratio"] = (capture.seconds() - conversion.seconds()) / judged.seconds();
    }
    if (pTwin != nullptr) conversion.report(state, "conv_ns");
    if (pPeer != nullptr) cvtColor.report(state, "cvt_ns");
}

void Dispatch(benchmark::State& state, const ThreadMode& mode, bool bTrigger) {
    ApplyThreads(mode);
    auto& rig = OrvaneBench::LiveRig<OrvaneBench::DispatchRig>(
        "dispatch", [] { return std::make_unique<OrvaneBench::DispatchRig>(); });
    if (!Usable(state, rig)) return;
    CtrlFrameGrabber* pGrabber = CtrlFrameGrabber::getInstance();
    for (auto _ : state) {
        int32_t nResult = bTrigger ? pGrabber->softTriggerOnce(SLOT) : pGrabber->getType(SLOT);
        benchmark::DoNotOptimize(nResult);
    }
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

// Rows of one size sit together; each capture row measures its floor and peer in its own loop.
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
    for (const ThreadMode& mode : THREAD_MODES) {
        const std::string strMode = std::string("/") + mode.m_pName;
        for (const FrameSize& size : SIZES) {
            const std::string strSize = "/" + SizeName(size);
            for (const auto& format : lendFormats) {
                const uint32_t nFormat = format.m_nFormat;
                Row(std::string("lend/") + format.m_pName + strSize + strMode,
                    [=](benchmark::State& s) { Lend(s, mode, size, nFormat); });
            }
            for (E_Path ePath : capturePaths) {
                const std::string strPath = std::string("capture/") + OrvaneBench::PathOf(ePath).m_pName;
                Row(
                    strPath + "/mat" + strSize + strMode,
                    [=](benchmark::State& s) { Capture<cv::Mat>(s, mode, size, ePath); }, E_Clock::MANUAL);
                Row(
                    strPath + "/hobject" + strSize + strMode,
                    [=](benchmark::State& s) { Capture<HalconCpp::HObject>(s, mode, size, ePath); },
                    E_Clock::MANUAL);
            }
        }
        for (bool bTrigger : {true, false}) {
            Row(std::string("dispatch/") + (bTrigger ? "softTriggerOnce" : "getType") + strMode,
                [=](benchmark::State& s) { Dispatch(s, mode, bTrigger); })
                ->Unit(benchmark::kNanosecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // An allocator other than glibc's (a sanitizer's, say) may refuse the policy: the run goes on without.
    const char* pDefaultMalloc = std::getenv(DEFAULT_MALLOC_VARIABLE);
    bool bFixedMalloc = pDefaultMalloc == nullptr || std::strcmp(pDefaultMalloc, "1") != 0;
    if (bFixedMalloc &&
        (mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD) == 0 || mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD) == 0)) {
        std::fprintf(stderr, "orvane_bench: the allocator refused the fixed policy; running with its own\n");
        bFixedMalloc = false;
    }
    g_nDefaultThreads = cv::getNumThreads();

    std::vector<std::string> args = {argv[0]};
    args.insert(args.end(), DEFAULT_FLAGS.begin(), DEFAULT_FLAGS.end());
    args.insert(args.end(), argv + 1, argv + argc);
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
    benchmark::AddCustomContext(
        "malloc_policy", bFixedMalloc ? "fixed: heap up to 32 MiB, never trimmed" : "the allocator's own");
    RegisterRows();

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
