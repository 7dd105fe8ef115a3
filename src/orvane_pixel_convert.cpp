// SPDX-License-Identifier: Apache-2.0
#include "orvane_pixel_convert.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
// MSVC compiles every intrinsic without being told the instruction set.
#define ORVANE_TARGET(isa)
#else
#include <cpuid.h>
#define ORVANE_TARGET(isa) __attribute__((target(isa)))
#endif
#define ORVANE_X86_KERNELS 1
#endif

namespace {

constexpr int LEVEL_UNCHOSEN = -1;  // no kernel chosen yet
constexpr size_t PIXEL_BYTES = 3;

// Chosen on the first exchange, not at load: the library builds no static state before it is used.
std::atomic<int> g_nSwapLevel{LEVEL_UNCHOSEN};

// One run of bytes (a multiple of three) at a time: a whole continuous frame, or one row.
using SwapKernel = void (*)(const uint8_t* src, uint8_t* dst, size_t bytes);

void SwapPlain(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t bytes) {
    for (size_t i = 0; i < bytes; i += PIXEL_BYTES) {
        dst[i] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i];
    }
}

#if defined(ORVANE_X86_KERNELS)
constexpr size_t SSE_BYTES = 16;
constexpr size_t SSE_STEP = 15;  // five whole pixels per 16-byte vector
constexpr size_t AVX_BYTES = 32;
constexpr size_t AVX_BLOCK = 3 * AVX_BYTES;  // three vectors bring the pixel phase round again
constexpr size_t AVX_REACH = 2;              // each vector also reads two bytes either side

// Five pixels per shuffle; the vector's sixteenth byte is a plain copy that the next step (or the tail)
// overwrites, so the stores overlap by one byte.
ORVANE_TARGET("ssse3") void SwapSsse3(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t bytes) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + SSE_BYTES <= bytes; i += SSE_STEP) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_shuffle_epi8(pixels, order));
    }
    SwapPlain(src + i, dst + i, bytes - i);
}

// Byte j of the output at offset o is src[o + j + 2], src[o + j] or src[o + j - 2] by the pixel phase of
// o + j: two blends of three overlapping loads, with no shuffle across the 128-bit lanes.
ORVANE_TARGET("avx2") inline __m256i SwapVector(const uint8_t* src, __m256i takeNext, __m256i takePrev) {
    const __m256i same = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + AVX_REACH));
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src - AVX_REACH));
    return _mm256_blendv_epi8(_mm256_blendv_epi8(same, next, takeNext), prev, takePrev);
}

// The mask of output bytes whose pixel phase, for a vector starting at phase start, is wanted.
ORVANE_TARGET("avx2") __m256i PhaseMask(int start, int wanted) {
    alignas(32) uint8_t mask[AVX_BYTES];
    for (size_t j = 0; j < AVX_BYTES; ++j) {
        mask[j] = (start + static_cast<int>(j)) % 3 == wanted ? 0x80 : 0;
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
}

ORVANE_TARGET("avx2") void SwapAvx2(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t bytes) {
    if (bytes < PIXEL_BYTES + AVX_BLOCK + AVX_REACH) {
        SwapSsse3(src, dst, bytes);
        return;
    }
    // Phases of the three vectors of a block: 32 bytes move the phase on by 2.
    const __m256i next0 = PhaseMask(0, 0), prev0 = PhaseMask(0, 2);
    const __m256i next1 = PhaseMask(2, 0), prev1 = PhaseMask(2, 2);
    const __m256i next2 = PhaseMask(1, 0), prev2 = PhaseMask(1, 2);
    // The first pixel alone, so that every vector may read two bytes before it.
    SwapPlain(src, dst, PIXEL_BYTES);
    size_t i = PIXEL_BYTES;
    for (; i + AVX_BLOCK + AVX_REACH <= bytes; i += AVX_BLOCK) {
        const __m256i out0 = SwapVector(src + i, next0, prev0);
        const __m256i out1 = SwapVector(src + i + AVX_BYTES, next1, prev1);
        const __m256i out2 = SwapVector(src + i + 2 * AVX_BYTES, next2, prev2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + AVX_BYTES), out1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 2 * AVX_BYTES), out2);
    }
    SwapSsse3(src + i, dst + i, bytes - i);
}

// CPUID bits and the XCR0 state bits the kernels need (Intel SDM, volume 2A, CPUID; volume 1, 13.3).
constexpr uint32_t CPUID_FEATURES = 1;           // leaf 1: ECX holds SSSE3, OSXSAVE, AVX
constexpr uint32_t CPUID_EXTENDED_FEATURES = 7;  // leaf 7, subleaf 0: EBX holds AVX2
constexpr uint32_t ECX_SSSE3 = 1u << 9;
constexpr uint32_t ECX_OSXSAVE = 1u << 27;  // the system saves extended state: XGETBV may be used
constexpr uint32_t ECX_AVX = 1u << 28;
constexpr uint32_t EBX_AVX2 = 1u << 5;
constexpr uint64_t XCR0_SSE_AVX_STATE = 0x6;  // XMM and YMM registers preserved by the system

struct CpuidRegisters {
    uint32_t m_nEax = 0;
    uint32_t m_nEbx = 0;
    uint32_t m_nEcx = 0;
    uint32_t m_nEdx = 0;
};

CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegisters registers;
#if defined(_MSC_VER)
    int values[4] = {};
    __cpuidex(values, static_cast<int>(leaf), static_cast<int>(subleaf));
    registers = {static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]),
                 static_cast<uint32_t>(values[2]), static_cast<uint32_t>(values[3])};
#else
    __cpuid_count(leaf, subleaf, registers.m_nEax, registers.m_nEbx, registers.m_nEcx, registers.m_nEdx);
#endif
    return registers;
}

// Extended control register 0: which register states the operating system saves on a switch.
uint64_t ReadXcr0() {
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
#endif
}

// The widest kernel this processor and operating system run: AVX2 needs the instructions and the system's
// saving of the 256-bit registers (a system without it faults on the first AVX instruction).
E_SwapLevel ProbeSwapLevel() {
    const uint32_t highestLeaf = Cpuid(0, 0).m_nEax;
    if (highestLeaf < CPUID_FEATURES) {
        return E_SwapLevel::PLAIN;
    }
    const CpuidRegisters features = Cpuid(CPUID_FEATURES, 0);
    const bool avxUsable = (features.m_nEcx & (ECX_OSXSAVE | ECX_AVX)) == (ECX_OSXSAVE | ECX_AVX) &&
                           (ReadXcr0() & XCR0_SSE_AVX_STATE) == XCR0_SSE_AVX_STATE;
    if (avxUsable && highestLeaf >= CPUID_EXTENDED_FEATURES &&
        (Cpuid(CPUID_EXTENDED_FEATURES, 0).m_nEbx & EBX_AVX2) != 0) {
        return E_SwapLevel::AVX2;
    }
    return (features.m_nEcx & ECX_SSSE3) != 0 ? E_SwapLevel::SSSE3 : E_SwapLevel::PLAIN;
}
#endif

SwapKernel KernelFor(E_SwapLevel level) {
    switch (level) {
#if defined(ORVANE_X86_KERNELS)
        case E_SwapLevel::AVX2:
            return SwapAvx2;
        case E_SwapLevel::SSSE3:
            return SwapSsse3;
#else
        case E_SwapLevel::AVX2:
        case E_SwapLevel::SSSE3:
#endif
        case E_SwapLevel::PLAIN:
            break;
    }
    return SwapPlain;
}

E_SwapLevel CurrentSwapLevel() {
    int level = g_nSwapLevel.load(std::memory_order_relaxed);
    if (level == LEVEL_UNCHOSEN) {
        level = static_cast<int>(SupportedSwapLevel());
        g_nSwapLevel.store(level, std::memory_order_relaxed);
    }
    return static_cast<E_SwapLevel>(level);
}

}  // namespace

void CopyRows(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep, size_t rowBytes, int height) {
    if (height <= 0 || rowBytes == 0) {
        return;
    }
    if (srcStep == rowBytes && dstStep == rowBytes) {
        std::memcpy(dst, src, rowBytes * static_cast<size_t>(height));
        return;
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(dst + static_cast<size_t>(y) * dstStep, src + static_cast<size_t>(y) * srcStep, rowBytes);
    }
}

void CopySwapRedBlue(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep, int width,
                     int height) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const SwapKernel kernel = KernelFor(CurrentSwapLevel());
    const size_t rowBytes = static_cast<size_t>(width) * PIXEL_BYTES;
    if (srcStep == rowBytes && dstStep == rowBytes) {
        kernel(src, dst, rowBytes * static_cast<size_t>(height));
        return;
    }
    for (int y = 0; y < height; ++y) {
        kernel(src + static_cast<size_t>(y) * srcStep, dst + static_cast<size_t>(y) * dstStep, rowBytes);
    }
}

E_SwapLevel SupportedSwapLevel() {
#if defined(ORVANE_X86_KERNELS)
    static const E_SwapLevel s_eLevel = ProbeSwapLevel();
    return s_eLevel;
#else
    return E_SwapLevel::PLAIN;
#endif
}

void UseSwapLevel(E_SwapLevel level) {
    if (static_cast<int>(level) > static_cast<int>(SupportedSwapLevel())) {
        level = SupportedSwapLevel();
    }
    g_nSwapLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}
