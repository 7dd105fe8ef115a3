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

namespace OrvaneCore {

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

// OpenCV's fixed-point BT.601 YUV to RGB (studio range): value = (max(0, Y - 16) * CY + C * (chroma - 128)
// + half) >> 20, clamped to a byte.
constexpr int YUV_SHIFT = 20;
constexpr int YUV_HALF = 1 << (YUV_SHIFT - 1);
constexpr int YUV_CY = 1220542;
constexpr int YUV_CUB = 2116026;
constexpr int YUV_CUG = -409993;
constexpr int YUV_CVG = -852492;
constexpr int YUV_CVR = 1673527;
constexpr int YUV_LUMA_FLOOR = 16;
constexpr int YUV_CHROMA_ZERO = 128;
constexpr size_t YUV_PAIR_BYTES = 4;  // two pixels share one U and one V

// Pixels from pair first on of one row; yAt, uAt, vAt: the bytes of a pair holding the first Y, U and V.
void Yuv422Plain(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pairs, int yAt, int uAt,
                 int vAt, int red, int blue) {
    const auto clamp = [](int value) {
        return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    };
    for (size_t k = 0; k < pairs; ++k, in += YUV_PAIR_BYTES, out += 2 * PIXEL_BYTES) {
        const int u = in[uAt] - YUV_CHROMA_ZERO;
        const int v = in[vAt] - YUV_CHROMA_ZERO;
        const int ruv = YUV_HALF + YUV_CVR * v;
        const int guv = YUV_HALF + YUV_CVG * v + YUV_CUG * u;
        const int buv = YUV_HALF + YUV_CUB * u;
        for (int i = 0; i < 2; ++i) {
            const int luma =
                (in[yAt + 2 * i] > YUV_LUMA_FLOOR ? in[yAt + 2 * i] - YUV_LUMA_FLOOR : 0) * YUV_CY;
            out[PIXEL_BYTES * i + red] = clamp((luma + ruv) >> YUV_SHIFT);
            out[PIXEL_BYTES * i + 1] = clamp((luma + guv) >> YUV_SHIFT);
            out[PIXEL_BYTES * i + blue] = clamp((luma + buv) >> YUV_SHIFT);
        }
    }
}

#if defined(ORVANE_X86_KERNELS)
// Exact 32-bit products of 8-bit values by the 21-bit coefficients from 16-bit multiply-adds: a 32-bit lane
// holding x << 7 in its low half and x in its high half, times (C / 128, C % 128), is x * C; a lane holding
// U low and V high, times (C / 128, 0) and (C % 128, 0), gives the halves of U * C (V alike).
constexpr int YUV_COEFFICIENT_SPLIT = 7;
constexpr int YUV_SPLIT_FACTOR = 1 << YUV_COEFFICIENT_SPLIT;

// A multiply-add operand: low for a lane's low 16 bits, high for its high 16 bits.
constexpr int32_t Halves(int low, int high) {
    return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFF));
}

constexpr int32_t YUV_LUMA_OPERAND = Halves(YUV_CY / YUV_SPLIT_FACTOR, YUV_CY % YUV_SPLIT_FACTOR);
constexpr int32_t YUV_B_HIGH = Halves(YUV_CUB / YUV_SPLIT_FACTOR, 0);
constexpr int32_t YUV_B_LOW = Halves(YUV_CUB % YUV_SPLIT_FACTOR, 0);
constexpr int32_t YUV_R_HIGH = Halves(0, YUV_CVR / YUV_SPLIT_FACTOR);
constexpr int32_t YUV_R_LOW = Halves(0, YUV_CVR % YUV_SPLIT_FACTOR);
constexpr int32_t YUV_G_HIGH = Halves(YUV_CUG / YUV_SPLIT_FACTOR, YUV_CVG / YUV_SPLIT_FACTOR);
constexpr int32_t YUV_G_LOW = Halves(YUV_CUG % YUV_SPLIT_FACTOR, YUV_CVG % YUV_SPLIT_FACTOR);
// Chroma is taken unsigned (0 to 255): its -128 goes into the rounding constants.
constexpr int32_t YUV_R_OFFSET = YUV_HALF - YUV_CHROMA_ZERO * YUV_CVR;
constexpr int32_t YUV_G_OFFSET = YUV_HALF - YUV_CHROMA_ZERO * (YUV_CUG + YUV_CVG);
constexpr int32_t YUV_B_OFFSET = YUV_HALF - YUV_CHROMA_ZERO * YUV_CUB;

// Eight pixels' bytes from (first colour 0-7, green 8-15) and (third colour 0-7): bytes 0-15 (head) and
// 16-23 (tail, then nothing) of their 24 interleaved bytes; -128 takes no byte.
struct YuvShuffles {
    alignas(16) int8_t m_head[2][16];
    alignas(16) int8_t m_tail[2][16];
};
constexpr YuvShuffles MakeYuvShuffles() {
    YuvShuffles shuffles{};
    for (int j = 0; j < 32; ++j) {
        const int pixel = j / 3;
        const int channel = j % 3;
        int8_t(&pair)[16] = j < 16 ? shuffles.m_head[0] : shuffles.m_tail[0];
        int8_t(&third)[16] = j < 16 ? shuffles.m_head[1] : shuffles.m_tail[1];
        const bool used = j < 24;
        pair[j % 16] = static_cast<int8_t>(used && channel != 2 ? channel * 8 + pixel : -128);
        third[j % 16] = static_cast<int8_t>(used && channel == 2 ? pixel : -128);
    }
    return shuffles;
}
constexpr YuvShuffles YUV_SHUFFLES = MakeYuvShuffles();

inline void Yuv422PlainFrom(const uint8_t* in, uint8_t* out, size_t pairs, size_t done, bool uyvy,
                            bool redFirst) {
    const int red = redFirst ? 0 : 2;
    Yuv422Plain(in + done * YUV_PAIR_BYTES, out + done * 2 * PIXEL_BYTES, pairs - done, uyvy ? 1 : 0,
                uyvy ? 0 : 1, uyvy ? 2 : 3, red, 2 - red);
}

// One colour of eight pixels as 16-bit values: the luma of pixels 0-3 and 4-7 plus their pair's chroma term
// (pairs 0-3 in order), shifted down.
ORVANE_TARGET("ssse3") inline __m128i Yuv422Channel(__m128i lumaA, __m128i lumaB, __m128i pair) {
    const __m128i a = _mm_srai_epi32(_mm_add_epi32(lumaA, _mm_unpacklo_epi32(pair, pair)), YUV_SHIFT);
    const __m128i b = _mm_srai_epi32(_mm_add_epi32(lumaB, _mm_unpackhi_epi32(pair, pair)), YUV_SHIFT);
    return _mm_packs_epi32(a, b);
}

ORVANE_TARGET("ssse3") inline __m128i ChromaProduct(__m128i chroma, int32_t high, int32_t low) {
    return _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(chroma, _mm_set1_epi32(high)), YUV_COEFFICIENT_SPLIT),
                         _mm_madd_epi16(chroma, _mm_set1_epi32(low)));
}

// Eight pixels a step, every sum as the plain kernel forms it, so that both give the same bytes.
ORVANE_TARGET("ssse3")
void Yuv422Ssse3(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pairs, bool uyvy,
                 bool redFirst) {
    constexpr size_t STEP_PAIRS = 4;  // one 16-byte load, 24 bytes out
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const auto shuffle = [](const int8_t(&mask)[16]) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
    };
    const __m128i headPair = shuffle(YUV_SHUFFLES.m_head[0]), headThird = shuffle(YUV_SHUFFLES.m_head[1]);
    const __m128i tailPair = shuffle(YUV_SHUFFLES.m_tail[0]), tailThird = shuffle(YUV_SHUFFLES.m_tail[1]);
    size_t k = 0;
    for (; k + STEP_PAIRS <= pairs; k += STEP_PAIRS) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k * YUV_PAIR_BYTES));
        // 16-bit lanes: Y of pixels 0-7; U and V as the low and high half of each pair's 32-bit lane.
        const __m128i luma16 = uyvy ? _mm_srli_epi16(pixels, 8) : _mm_and_si128(pixels, lowByte);
        const __m128i chroma = uyvy ? _mm_and_si128(pixels, lowByte) : _mm_srli_epi16(pixels, 8);
        const __m128i luma = _mm_subs_epu16(luma16, _mm_set1_epi16(YUV_LUMA_FLOOR));
        const __m128i lumaShifted = _mm_slli_epi16(luma, YUV_COEFFICIENT_SPLIT);
        const __m128i lumaA =
            _mm_madd_epi16(_mm_unpacklo_epi16(lumaShifted, luma), _mm_set1_epi32(YUV_LUMA_OPERAND));
        const __m128i lumaB =
            _mm_madd_epi16(_mm_unpackhi_epi16(lumaShifted, luma), _mm_set1_epi32(YUV_LUMA_OPERAND));
        const __m128i r = Yuv422Channel(
            lumaA, lumaB,
            _mm_add_epi32(ChromaProduct(chroma, YUV_R_HIGH, YUV_R_LOW), _mm_set1_epi32(YUV_R_OFFSET)));
        const __m128i g = Yuv422Channel(
            lumaA, lumaB,
            _mm_add_epi32(ChromaProduct(chroma, YUV_G_HIGH, YUV_G_LOW), _mm_set1_epi32(YUV_G_OFFSET)));
        const __m128i b = Yuv422Channel(
            lumaA, lumaB,
            _mm_add_epi32(ChromaProduct(chroma, YUV_B_HIGH, YUV_B_LOW), _mm_set1_epi32(YUV_B_OFFSET)));
        // Bytes, clamped by the unsigned saturation.
        const __m128i firstAndGreen = _mm_packus_epi16(redFirst ? r : b, g);
        const __m128i third = _mm_packus_epi16(redFirst ? b : r, redFirst ? b : r);
        uint8_t* at = out + k * 2 * PIXEL_BYTES;
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(at),
            _mm_or_si128(_mm_shuffle_epi8(firstAndGreen, headPair), _mm_shuffle_epi8(third, headThird)));
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(at + 16),
            _mm_or_si128(_mm_shuffle_epi8(firstAndGreen, tailPair), _mm_shuffle_epi8(third, tailThird)));
    }
    Yuv422PlainFrom(in, out, pairs, k, uyvy, redFirst);
}

// The same sixteen pixels a step: each 128-bit lane does what the SSSE3 kernel does for eight.
ORVANE_TARGET("avx2") inline __m256i Yuv422Channel(__m256i lumaA, __m256i lumaB, __m256i pair) {
    const __m256i a =
        _mm256_srai_epi32(_mm256_add_epi32(lumaA, _mm256_unpacklo_epi32(pair, pair)), YUV_SHIFT);
    const __m256i b =
        _mm256_srai_epi32(_mm256_add_epi32(lumaB, _mm256_unpackhi_epi32(pair, pair)), YUV_SHIFT);
    return _mm256_packs_epi32(a, b);
}

ORVANE_TARGET("avx2") inline __m256i ChromaProduct(__m256i chroma, int32_t high, int32_t low) {
    return _mm256_add_epi32(
        _mm256_slli_epi32(_mm256_madd_epi16(chroma, _mm256_set1_epi32(high)), YUV_COEFFICIENT_SPLIT),
        _mm256_madd_epi16(chroma, _mm256_set1_epi32(low)));
}

ORVANE_TARGET("avx2")
void Yuv422Avx2(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pairs, bool uyvy,
                bool redFirst) {
    constexpr size_t STEP_PAIRS = 8;  // one 32-byte load, 48 bytes out
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const auto shuffle = [](const int8_t(&mask)[16]) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
    };
    const __m256i headPair = _mm256_broadcastsi128_si256(shuffle(YUV_SHUFFLES.m_head[0]));
    const __m256i headThird = _mm256_broadcastsi128_si256(shuffle(YUV_SHUFFLES.m_head[1]));
    const __m256i tailPair = _mm256_broadcastsi128_si256(shuffle(YUV_SHUFFLES.m_tail[0]));
    const __m256i tailThird = _mm256_broadcastsi128_si256(shuffle(YUV_SHUFFLES.m_tail[1]));
    size_t k = 0;
    for (; k + STEP_PAIRS <= pairs; k += STEP_PAIRS) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k * YUV_PAIR_BYTES));
        const __m256i luma16 = uyvy ? _mm256_srli_epi16(pixels, 8) : _mm256_and_si256(pixels, lowByte);
        const __m256i chroma = uyvy ? _mm256_and_si256(pixels, lowByte) : _mm256_srli_epi16(pixels, 8);
        const __m256i luma = _mm256_subs_epu16(luma16, _mm256_set1_epi16(YUV_LUMA_FLOOR));
        const __m256i lumaShifted = _mm256_slli_epi16(luma, YUV_COEFFICIENT_SPLIT);
        const __m256i lumaA =
            _mm256_madd_epi16(_mm256_unpacklo_epi16(lumaShifted, luma), _mm256_set1_epi32(YUV_LUMA_OPERAND));
        const __m256i lumaB =
            _mm256_madd_epi16(_mm256_unpackhi_epi16(lumaShifted, luma), _mm256_set1_epi32(YUV_LUMA_OPERAND));
        const __m256i r = Yuv422Channel(
            lumaA, lumaB,
            _mm256_add_epi32(ChromaProduct(chroma, YUV_R_HIGH, YUV_R_LOW), _mm256_set1_epi32(YUV_R_OFFSET)));
        const __m256i g = Yuv422Channel(
            lumaA, lumaB,
            _mm256_add_epi32(ChromaProduct(chroma, YUV_G_HIGH, YUV_G_LOW), _mm256_set1_epi32(YUV_G_OFFSET)));
        const __m256i b = Yuv422Channel(
            lumaA, lumaB,
            _mm256_add_epi32(ChromaProduct(chroma, YUV_B_HIGH, YUV_B_LOW), _mm256_set1_epi32(YUV_B_OFFSET)));
        const __m256i firstAndGreen = _mm256_packus_epi16(redFirst ? r : b, g);
        const __m256i third = _mm256_packus_epi16(redFirst ? b : r, redFirst ? b : r);
        const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(firstAndGreen, headPair),
                                             _mm256_shuffle_epi8(third, headThird));
        const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(firstAndGreen, tailPair),
                                             _mm256_shuffle_epi8(third, tailThird));
        uint8_t* at = out + k * 2 * PIXEL_BYTES;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(head));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 16), _mm256_castsi256_si128(tail));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 24), _mm256_extracti128_si256(head, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 40), _mm256_extracti128_si256(tail, 1));
    }
    Yuv422PlainFrom(in, out, pairs, k, uyvy, redFirst);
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

void ConvertYuv422Rows(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep, int width,
                       int height, bool uyvy, bool redFirst) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const size_t pairs = static_cast<size_t>(width) / 2;
    const int red = redFirst ? 0 : 2;
#if defined(ORVANE_X86_KERNELS)
    const E_SwapLevel level = CurrentSwapLevel();
#endif
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * srcStep;
        uint8_t* out = dst + static_cast<size_t>(y) * dstStep;
#if defined(ORVANE_X86_KERNELS)
        if (level == E_SwapLevel::AVX2) {
            Yuv422Avx2(in, out, pairs, uyvy, redFirst);
            continue;
        }
        if (level == E_SwapLevel::SSSE3) {
            Yuv422Ssse3(in, out, pairs, uyvy, redFirst);
            continue;
        }
#endif
        Yuv422Plain(in, out, pairs, uyvy ? 1 : 0, uyvy ? 0 : 1, uyvy ? 2 : 3, red, 2 - red);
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

}  // namespace OrvaneCore
