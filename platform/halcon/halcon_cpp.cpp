// SPDX-License-Identifier: Apache-2.0
#include "HalconCpp.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HALCONCPP_SSSE3 1
#endif

namespace HalconCpp {

namespace detail {

// One image; all planes live in one block of the image cache, plane c starting at c * width * height.
struct Image {
    Hlong width = 0;
    Hlong height = 0;
    int channels = 0;
    int sample_bytes = 1;  // 1 for "byte", 2 for "uint2"
    uint8_t* pixels = nullptr;
    size_t bytes = 0;
    // Over memory the caller keeps (GenImage1Extern): released by this procedure, if any, not the cache.
    bool external = false;
    void (*clear)(void*) = nullptr;

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    uint8_t* Plane(int channel) const {
        return pixels + static_cast<size_t>(channel) * static_cast<size_t>(width * height) * sample_bytes;
    }
};

struct Access {
    using Kind = HTuple::Kind;
    static Kind KindOf(const HTuple& t) { return t.kind_; }
    static const Image* ImageOf(const HObject& o) { return o.image_.get(); }
    static void Assign(HObject* o, std::shared_ptr<const Image> image) noexcept {
        o->image_ = std::move(image);
    }
};

}  // namespace detail

namespace {

using detail::Access;
using detail::Image;
using Kind = Access::Kind;

// Far beyond any camera frame, yet small enough that width * height * channels cannot overflow.
constexpr uint64_t MAX_IMAGE_BYTES =
    std::min<uint64_t>(uint64_t{1} << 36, std::numeric_limits<size_t>::max());
// Sizes are handed back as tuples that hosts read with I().
constexpr Hlong MAX_SIDE = INT_MAX;

[[noreturn]] void Fail(const char* op, const std::string& what) {
    throw HException(std::string(op) + ": " + what);
}

std::string Describe(const HTuple& t) {
    std::ostringstream out;
    switch (Access::KindOf(t)) {
        case Kind::kEmpty:
            return "an empty tuple";
        case Kind::kInteger:
            out << t.L();
            break;
        case Kind::kDouble:
            out << t.D();
            break;
        case Kind::kString:
            out << '\'' << t.S() << '\'';
            break;
    }
    return out.str();
}

Hlong IntegerArg(const char* op, const char* name, const HTuple& t) {
    if (Access::KindOf(t) != Kind::kInteger) {
        Fail(op, std::string(name) + " must be an integer, got " + Describe(t));
    }
    return t.L();
}

// Parameters that accept a single value in this library; anything else names the parameter.
void RequireInteger(const char* op, const char* name, const HTuple& t, Hlong supported) {
    if (IntegerArg(op, name, t) != supported) {
        Fail(op, std::string(name) + " " + Describe(t) + " is not supported (only " +
                     std::to_string(supported) + ")");
    }
}

void RequireByteType(const char* op, const HTuple& type) {
    if (Access::KindOf(type) != Kind::kString || std::strcmp(type.S(), "byte") != 0) {
        Fail(op, "Type " + Describe(type) + " is not supported (only 'byte')");
    }
}

// The bytes of one sample of the pixel types images are made of from planes: "byte" or "uint2" (16-bit
// unsigned, the host's byte order).
int SampleBytesArg(const char* op, const HTuple& type) {
    if (Access::KindOf(type) == Kind::kString) {
        if (std::strcmp(type.S(), "byte") == 0) return 1;
        if (std::strcmp(type.S(), "uint2") == 0) return 2;
    }
    Fail(op, "Type " + Describe(type) + " is not supported (only 'byte', 'uint2')");
}

Hlong SizeArg(const char* op, const char* name, const HTuple& t) {
    const Hlong value = IntegerArg(op, name, t);
    if (value < 1 || value > MAX_SIDE) {
        Fail(op, std::string(name) + " " + Describe(t) + " is out of range (1.." + std::to_string(MAX_SIDE) +
                     ")");
    }
    return value;
}

const uint8_t* PointerArg(const char* op, const HTuple& t) {
    const Hlong address = IntegerArg(op, "PixelPointer", t);
    if (address == 0) Fail(op, "PixelPointer is null");
    return reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(address));
}

// Freed image blocks kept for the next image of the same size, as the image library's own cache does: a
// new frame is then copied into memory that is already mapped instead of memory the system must map
// afresh (blocks above glibc's 32 MiB threshold are mapped anew on every allocation). At most
// CACHED_PER_SIZE blocks of one size and CACHE_CAPACITY bytes in all; beyond either the block idle longest
// is freed. Images are released on any thread, and after any other object of this library: the cache is
// made on first use and never destroyed.
class ImageCache {
  public:
    static constexpr size_t CACHED_PER_SIZE = 4;
    static constexpr size_t CACHED_BLOCKS = 32;
    static constexpr size_t CACHE_CAPACITY = size_t{256} << 20;

    static ImageCache& Instance() {
        static ImageCache* const cache = new ImageCache();
        return *cache;
    }

    // nullptr when the system has no memory left.
    uint8_t* Take(size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
                if (it->bytes == bytes) {
                    uint8_t* data = it->data;
                    cached_bytes_ -= bytes;
                    blocks_.erase(std::next(it).base());
                    return data;
                }
            }
        }
        return static_cast<uint8_t*>(std::malloc(bytes));
    }

    void GiveBack(uint8_t* data, size_t bytes) {
        Block freed[CACHED_BLOCKS + 1];
        size_t count = 0;
        if (bytes > CACHE_CAPACITY) {
            freed[count++] = {data, bytes};
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            if (blocks_.capacity() == 0) blocks_.reserve(CACHED_BLOCKS + 1);
            blocks_.push_back({data, bytes});
            cached_bytes_ += bytes;
            const auto same = [bytes](const Block& block) { return block.bytes == bytes; };
            if (static_cast<size_t>(std::count_if(blocks_.begin(), blocks_.end(), same)) > CACHED_PER_SIZE) {
                auto oldest = std::find_if(blocks_.begin(), blocks_.end(), same);
                freed[count++] = *oldest;
                cached_bytes_ -= bytes;
                blocks_.erase(oldest);
            }
            while (cached_bytes_ > CACHE_CAPACITY || blocks_.size() > CACHED_BLOCKS) {
                freed[count++] = blocks_.front();
                cached_bytes_ -= blocks_.front().bytes;
                blocks_.erase(blocks_.begin());
            }
        }
        for (size_t i = 0; i < count; ++i) std::free(freed[i].data);
    }

  private:
    struct Block {
        uint8_t* data;
        size_t bytes;
    };

    ImageCache() = default;

    std::mutex mutex_;
    std::vector<Block> blocks_;  // idle longest first
    size_t cached_bytes_ = 0;
};

// Storage is left uninitialised: every byte is written by the copy that follows.
std::shared_ptr<Image> Allocate(const char* op, Hlong width, Hlong height, int channels,
                                int sampleBytes = 1) {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);  // < 2^62
    const uint64_t samples = static_cast<uint64_t>(channels) * static_cast<uint64_t>(sampleBytes);
    if (pixels > MAX_IMAGE_BYTES / samples) {
        Fail(op, "image of " + std::to_string(width) + " x " + std::to_string(height) + " x " +
                     std::to_string(samples) + " bytes is too large");
    }
    auto image = std::make_shared<Image>();
    image->width = width;
    image->height = height;
    image->channels = channels;
    image->sample_bytes = sampleBytes;
    image->bytes = static_cast<size_t>(pixels * samples);
    image->pixels = ImageCache::Instance().Take(image->bytes);
    if (image->pixels == nullptr) {
        Fail(op, "cannot allocate " + std::to_string(pixels * samples) + " bytes");
    }
    return image;
}

void RequireTarget(const char* op, const HObject* target) {
    if (target == nullptr) Fail(op, "output image object is null");
}

const Image& RequireImage(const char* op, const HObject& object) {
    const Image* image = Access::ImageOf(object);
    if (image == nullptr) Fail(op, "the image object is empty");
    return *image;
}

HTuple AddressOf(const uint8_t* plane) {
    return HTuple(static_cast<Hlong>(reinterpret_cast<intptr_t>(plane)));
}

void SetSize(const Image& image, HTuple* width, HTuple* height) {
    if (width != nullptr) *width = HTuple(image.width);
    if (height != nullptr) *height = HTuple(image.height);
}

void SetType(const Image& image, HTuple* type) {
    if (type != nullptr) *type = HTuple(image.sample_bytes == 2 ? "uint2" : "byte");
}

// One pass over the source, a byte at a time: about one byte a cycle.
void DeinterleaveBytes(const uint8_t* __restrict src, size_t count, uint8_t* __restrict first,
                       uint8_t* __restrict second, uint8_t* __restrict third) {
    for (size_t i = 0; i < count; ++i) {
        first[i] = src[3 * i];
        second[i] = src[3 * i + 1];
        third[i] = src[3 * i + 2];
    }
}

#if defined(HALCONCPP_SSSE3)
constexpr size_t VECTOR_PIXELS = 16;  // pixels per step: three 16-byte loads, one 16-byte store per plane
constexpr char ZERO = -128;           // a shuffle index with the top bit set writes 0

// One plane's 16 bytes: the bytes each shuffle picks from the step's three source vectors, ORed.
__attribute__((target("ssse3"))) inline __m128i Gather(__m128i a, __m128i b, __m128i c, __m128i fromA,
                                                       __m128i fromB, __m128i fromC) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, fromA), _mm_shuffle_epi8(b, fromB)),
                        _mm_shuffle_epi8(c, fromC));
}

// 16 pixels a step: each plane's 16 bytes are gathered from the three source vectors by byte shuffles,
// as fast as the memory allows (the byte loop above runs at about a tenth of that).
__attribute__((target("ssse3"))) void DeinterleaveSsse3(const uint8_t* __restrict src, size_t count,
                                                        uint8_t* __restrict first, uint8_t* __restrict second,
                                                        uint8_t* __restrict third) {
    constexpr char Z = ZERO;
    // Byte k of source vector v is byte 16 v + k of the step: channel c of pixel p sits at byte 3 p + c.
    const __m128i firstA = _mm_setr_epi8(0, 3, 6, 9, 12, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m128i firstB = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, 2, 5, 8, 11, 14, Z, Z, Z, Z, Z);
    const __m128i firstC = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1, 4, 7, 10, 13);
    const __m128i secondA = _mm_setr_epi8(1, 4, 7, 10, 13, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m128i secondB = _mm_setr_epi8(Z, Z, Z, Z, Z, 0, 3, 6, 9, 12, 15, Z, Z, Z, Z, Z);
    const __m128i secondC = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 2, 5, 8, 11, 14);
    const __m128i thirdA = _mm_setr_epi8(2, 5, 8, 11, 14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m128i thirdB = _mm_setr_epi8(Z, Z, Z, Z, Z, 1, 4, 7, 10, 13, Z, Z, Z, Z, Z, Z);
    const __m128i thirdC = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, 3, 6, 9, 12, 15);
    size_t i = 0;
    for (; i + VECTOR_PIXELS <= count; i += VECTOR_PIXELS) {
        const uint8_t* step = src + 3 * i;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step + VECTOR_PIXELS));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step + 2 * VECTOR_PIXELS));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i), Gather(a, b, c, firstA, firstB, firstC));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + i), Gather(a, b, c, secondA, secondB, secondC));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(third + i), Gather(a, b, c, thirdA, thirdB, thirdC));
    }
    DeinterleaveBytes(src + 3 * i, count - i, first + i, second + i, third + i);
}
#endif

void Deinterleave(const uint8_t* src, size_t count, uint8_t* first, uint8_t* second, uint8_t* third) {
#if defined(HALCONCPP_SSSE3)
    static const bool HAS_SSSE3 = __builtin_cpu_supports("ssse3");
    if (HAS_SSSE3) {
        DeinterleaveSsse3(src, count, first, second, third);
        return;
    }
#endif
    DeinterleaveBytes(src, count, first, second, third);
}

}  // namespace

detail::Image::~Image() {
    if (external) {
        if (clear != nullptr) clear(pixels);
    } else if (pixels != nullptr) {
        ImageCache::Instance().GiveBack(pixels, bytes);
    }
}

// --- HException ---

HException::HException(std::string message) : message_(std::move(message)) {}
HException::~HException() = default;
const char* HException::what() const noexcept { return message_.c_str(); }
const char* HException::ErrorMessage() const noexcept { return message_.c_str(); }

// --- HTuple ---

HTuple::HTuple() : kind_(Kind::kEmpty) {}
HTuple::HTuple(int value) : kind_(Kind::kInteger), integer_(value) {}
HTuple::HTuple(Hlong value) : kind_(Kind::kInteger), integer_(value) {}
HTuple::HTuple(double value) : kind_(Kind::kDouble), double_(value) {}
HTuple::HTuple(const char* value) : kind_(Kind::kString) {
    if (value == nullptr) throw HException("HTuple: null string");
    string_ = value;
}

Hlong HTuple::Length() const { return kind_ == Kind::kEmpty ? 0 : 1; }

int HTuple::I() const {
    const Hlong value = L();
    if (value < INT_MIN || value > INT_MAX) {
        throw HException("HTuple::I: " + std::to_string(value) + " does not fit into int");
    }
    return static_cast<int>(value);
}

Hlong HTuple::L() const {
    if (kind_ != Kind::kInteger) {
        throw HException("HTuple::L: tuple holds " + Describe(*this) + ", not an integer");
    }
    return integer_;
}

double HTuple::D() const {
    if (kind_ == Kind::kDouble) return double_;
    if (kind_ == Kind::kInteger) return static_cast<double>(integer_);
    throw HException("HTuple::D: tuple holds " + Describe(*this) + ", not a number");
}

const char* HTuple::S() const {
    if (kind_ != Kind::kString) {
        throw HException("HTuple::S: tuple holds " + Describe(*this) + ", not a string");
    }
    return string_.c_str();
}

// --- HObject ---

HObject::HObject() = default;
HObject::HObject(const HObject& other) = default;
HObject::HObject(HObject&& other) noexcept = default;
HObject& HObject::operator=(const HObject& other) = default;
HObject& HObject::operator=(HObject&& other) noexcept = default;
HObject::~HObject() = default;

bool HObject::IsInitialized() const { return image_ != nullptr; }
void HObject::Clear() { image_.reset(); }

// --- Operators ---

void GenImage1(HObject* target, const HTuple& type, const HTuple& width, const HTuple& height,
               const HTuple& pixelPointer) {
    static constexpr const char* OP = "GenImage1";
    RequireTarget(OP, target);
    const int sampleBytes = SampleBytesArg(OP, type);
    const Hlong columns = SizeArg(OP, "Width", width);
    const Hlong rows = SizeArg(OP, "Height", height);
    const uint8_t* src = PointerArg(OP, pixelPointer);

    auto image = Allocate(OP, columns, rows, 1, sampleBytes);
    std::memcpy(image->pixels, src, image->bytes);
    Access::Assign(target, std::move(image));
}

void GenImage1Extern(HObject* target, const HTuple& type, const HTuple& width, const HTuple& height,
                     const HTuple& pixelPointer, const HTuple& clearProc) {
    static constexpr const char* OP = "GenImage1Extern";
    RequireTarget(OP, target);
    RequireByteType(OP, type);
    const Hlong columns = SizeArg(OP, "Width", width);
    const Hlong rows = SizeArg(OP, "Height", height);
    const uint8_t* src = PointerArg(OP, pixelPointer);
    const Hlong clear = IntegerArg(OP, "ClearProc", clearProc);

    auto image = std::make_shared<detail::Image>();
    image->width = columns;
    image->height = rows;
    image->channels = 1;
    image->bytes = static_cast<size_t>(columns * rows);
    image->pixels = const_cast<uint8_t*>(src);
    image->external = true;
    image->clear = reinterpret_cast<void (*)(void*)>(static_cast<intptr_t>(clear));
    Access::Assign(target, std::move(image));
}

void GenImage3(HObject* target, const HTuple& type, const HTuple& width, const HTuple& height,
               const HTuple& pixelPointerRed, const HTuple& pixelPointerGreen,
               const HTuple& pixelPointerBlue) {
    static constexpr const char* OP = "GenImage3";
    RequireTarget(OP, target);
    const int sampleBytes = SampleBytesArg(OP, type);
    const Hlong columns = SizeArg(OP, "Width", width);
    const Hlong rows = SizeArg(OP, "Height", height);
    const uint8_t* sources[] = {PointerArg(OP, pixelPointerRed), PointerArg(OP, pixelPointerGreen),
                                PointerArg(OP, pixelPointerBlue)};

    auto image = Allocate(OP, columns, rows, 3, sampleBytes);
    const size_t planeBytes = image->bytes / 3;
    for (int channel = 0; channel < 3; ++channel) {
        std::memcpy(image->Plane(channel), sources[channel], planeBytes);
    }
    Access::Assign(target, std::move(image));
}

void GenImageInterleaved(HObject* target, const HTuple& pixelPointer, const HTuple& colorFormat,
                         const HTuple& originalWidth, const HTuple& originalHeight, const HTuple& alignment,
                         const HTuple& type, const HTuple& imageWidth, const HTuple& imageHeight,
                         const HTuple& startRow, const HTuple& startColumn, const HTuple& bitsPerChannel,
                         const HTuple& bitShift) {
    static constexpr const char* OP = "GenImageInterleaved";
    RequireTarget(OP, target);
    const bool stringFormat = Access::KindOf(colorFormat) == Kind::kString;
    const bool rgb = stringFormat && std::strcmp(colorFormat.S(), "rgb") == 0;
    const bool bgr = stringFormat && std::strcmp(colorFormat.S(), "bgr") == 0;
    if (!rgb && !bgr) {
        Fail(OP, "ColorFormat " + Describe(colorFormat) + " is not supported (only 'rgb', 'bgr')");
    }
    const Hlong width = SizeArg(OP, "OriginalWidth", originalWidth);
    const Hlong height = SizeArg(OP, "OriginalHeight", originalHeight);
    RequireInteger(OP, "Alignment", alignment, -1);
    RequireByteType(OP, type);
    // Cropping is not supported: 0 x 0 at 0/0 stands for the whole original image.
    RequireInteger(OP, "ImageWidth", imageWidth, 0);
    RequireInteger(OP, "ImageHeight", imageHeight, 0);
    RequireInteger(OP, "StartRow", startRow, 0);
    RequireInteger(OP, "StartColumn", startColumn, 0);
    RequireInteger(OP, "BitsPerChannel", bitsPerChannel, -1);
    RequireInteger(OP, "BitShift", bitShift, 0);
    const uint8_t* src = PointerArg(OP, pixelPointer);

    auto image = Allocate(OP, width, height, 3);
    uint8_t* red = image->Plane(0);
    uint8_t* blue = image->Plane(2);
    // The first byte of each pixel is red for "rgb" and blue for "bgr".
    Deinterleave(src, static_cast<size_t>(width * height), rgb ? red : blue, image->Plane(1),
                 rgb ? blue : red);
    Access::Assign(target, std::move(image));
}

void CountChannels(const HObject& object, HTuple* channels) {
    const auto& image = RequireImage("CountChannels", object);
    if (channels != nullptr) *channels = HTuple(image.channels);
}

void GetImageSize(const HObject& object, HTuple* width, HTuple* height) {
    SetSize(RequireImage("GetImageSize", object), width, height);
}

void GetImageType(const HObject& object, HTuple* type) {
    SetType(RequireImage("GetImageType", object), type);
}

void GetImagePointer1(const HObject& object, HTuple* pointer, HTuple* type, HTuple* width, HTuple* height) {
    const auto& image = RequireImage("GetImagePointer1", object);
    if (pointer != nullptr) *pointer = AddressOf(image.Plane(0));
    SetType(image, type);
    SetSize(image, width, height);
}

void GetImagePointer3(const HObject& object, HTuple* pointerRed, HTuple* pointerGreen, HTuple* pointerBlue,
                      HTuple* type, HTuple* width, HTuple* height) {
    static constexpr const char* OP = "GetImagePointer3";
    const auto& image = RequireImage(OP, object);
    if (image.channels != 3) Fail(OP, "image has " + std::to_string(image.channels) + " channel(s), not 3");
    if (pointerRed != nullptr) *pointerRed = AddressOf(image.Plane(0));
    if (pointerGreen != nullptr) *pointerGreen = AddressOf(image.Plane(1));
    if (pointerBlue != nullptr) *pointerBlue = AddressOf(image.Plane(2));
    SetType(image, type);
    SetSize(image, width, height);
}

}  // namespace HalconCpp
