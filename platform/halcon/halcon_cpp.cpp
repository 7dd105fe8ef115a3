#include "HalconCpp.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <utility>

namespace HalconCpp {

namespace detail {

// One image; all planes live in one block, plane c starting at c * width * height.
struct Image {
    Hlong width = 0;
    Hlong height = 0;
    int channels = 0;
    std::unique_ptr<uint8_t[]> pixels;

    uint8_t* Plane(int channel) const {
        return pixels.get() + static_cast<size_t>(channel) * static_cast<size_t>(width * height);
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
constexpr uint64_t kMaxImageBytes = std::min<uint64_t>(uint64_t{1} << 36, std::numeric_limits<size_t>::max());
// Sizes are handed back as tuples that hosts read with I().
constexpr Hlong kMaxSide = INT_MAX;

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

Hlong SizeArg(const char* op, const char* name, const HTuple& t) {
    const Hlong value = IntegerArg(op, name, t);
    if (value < 1 || value > kMaxSide) {
        Fail(op, std::string(name) + " " + Describe(t) + " is out of range (1.." + std::to_string(kMaxSide) +
                     ")");
    }
    return value;
}

const uint8_t* PointerArg(const char* op, const HTuple& t) {
    const Hlong address = IntegerArg(op, "PixelPointer", t);
    if (address == 0) Fail(op, "PixelPointer is null");
    return reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(address));
}

// Storage is left uninitialised: every byte is written by the copy that follows.
std::shared_ptr<Image> Allocate(const char* op, Hlong width, Hlong height, int channels) {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);  // < 2^62
    if (pixels > kMaxImageBytes / static_cast<uint64_t>(channels)) {
        Fail(op, "image of " + std::to_string(width) + " x " + std::to_string(height) + " x " +
                     std::to_string(channels) + " bytes is too large");
    }
    auto image = std::make_shared<Image>();
    image->width = width;
    image->height = height;
    image->channels = channels;
    try {
        image->pixels.reset(new uint8_t[static_cast<size_t>(pixels * channels)]);
    } catch (const std::bad_alloc&) {
        Fail(op, "cannot allocate " + std::to_string(pixels * channels) + " bytes");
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

void SetType(HTuple* type) {
    if (type != nullptr) *type = HTuple("byte");
}

// One pass over the source; with restrict-qualified planes the compiler may vectorise it.
void Deinterleave(const uint8_t* __restrict src, size_t count, uint8_t* __restrict first,
                  uint8_t* __restrict second, uint8_t* __restrict third) {
    for (size_t i = 0; i < count; ++i) {
        first[i] = src[3 * i];
        second[i] = src[3 * i + 1];
        third[i] = src[3 * i + 2];
    }
}

}  // namespace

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

void GenImage1(HObject* Image, const HTuple& Type, const HTuple& Width, const HTuple& Height,
               const HTuple& PixelPointer) {
    static constexpr const char* kOp = "GenImage1";
    RequireTarget(kOp, Image);
    RequireByteType(kOp, Type);
    const Hlong width = SizeArg(kOp, "Width", Width);
    const Hlong height = SizeArg(kOp, "Height", Height);
    const uint8_t* src = PointerArg(kOp, PixelPointer);

    auto image = Allocate(kOp, width, height, 1);
    std::memcpy(image->pixels.get(), src, static_cast<size_t>(width * height));
    Access::Assign(Image, std::move(image));
}

void GenImageInterleaved(HObject* ImageRGB, const HTuple& PixelPointer, const HTuple& ColorFormat,
                         const HTuple& OriginalWidth, const HTuple& OriginalHeight, const HTuple& Alignment,
                         const HTuple& Type, const HTuple& ImageWidth, const HTuple& ImageHeight,
                         const HTuple& StartRow, const HTuple& StartColumn, const HTuple& BitsPerChannel,
                         const HTuple& BitShift) {
    static constexpr const char* kOp = "GenImageInterleaved";
    RequireTarget(kOp, ImageRGB);
    const bool string_format = Access::KindOf(ColorFormat) == Kind::kString;
    const bool rgb = string_format && std::strcmp(ColorFormat.S(), "rgb") == 0;
    const bool bgr = string_format && std::strcmp(ColorFormat.S(), "bgr") == 0;
    if (!rgb && !bgr) {
        Fail(kOp, "ColorFormat " + Describe(ColorFormat) + " is not supported (only 'rgb', 'bgr')");
    }
    const Hlong width = SizeArg(kOp, "OriginalWidth", OriginalWidth);
    const Hlong height = SizeArg(kOp, "OriginalHeight", OriginalHeight);
    RequireInteger(kOp, "Alignment", Alignment, -1);
    RequireByteType(kOp, Type);
    // Cropping is not supported: 0 x 0 at 0/0 stands for the whole original image.
    RequireInteger(kOp, "ImageWidth", ImageWidth, 0);
    RequireInteger(kOp, "ImageHeight", ImageHeight, 0);
    RequireInteger(kOp, "StartRow", StartRow, 0);
    RequireInteger(kOp, "StartColumn", StartColumn, 0);
    RequireInteger(kOp, "BitsPerChannel", BitsPerChannel, -1);
    RequireInteger(kOp, "BitShift", BitShift, 0);
    const uint8_t* src = PointerArg(kOp, PixelPointer);

    auto image = Allocate(kOp, width, height, 3);
    uint8_t* red = image->Plane(0);
    uint8_t* blue = image->Plane(2);
    // The first byte of each pixel is red for "rgb" and blue for "bgr".
    Deinterleave(src, static_cast<size_t>(width * height), rgb ? red : blue, image->Plane(1),
                 rgb ? blue : red);
    Access::Assign(ImageRGB, std::move(image));
}

void CountChannels(const HObject& Image, HTuple* Channels) {
    const auto& image = RequireImage("CountChannels", Image);
    if (Channels != nullptr) *Channels = HTuple(image.channels);
}

void GetImageSize(const HObject& Image, HTuple* Width, HTuple* Height) {
    SetSize(RequireImage("GetImageSize", Image), Width, Height);
}

void GetImageType(const HObject& Image, HTuple* Type) {
    RequireImage("GetImageType", Image);
    SetType(Type);
}

void GetImagePointer1(const HObject& Image, HTuple* Pointer, HTuple* Type, HTuple* Width, HTuple* Height) {
    const auto& image = RequireImage("GetImagePointer1", Image);
    if (Pointer != nullptr) *Pointer = AddressOf(image.Plane(0));
    SetType(Type);
    SetSize(image, Width, Height);
}

void GetImagePointer3(const HObject& Image, HTuple* PointerRed, HTuple* PointerGreen, HTuple* PointerBlue,
                      HTuple* Type, HTuple* Width, HTuple* Height) {
    static constexpr const char* kOp = "GetImagePointer3";
    const auto& image = RequireImage(kOp, Image);
    if (image.channels != 3) Fail(kOp, "image has " + std::to_string(image.channels) + " channel(s), not 3");
    if (PointerRed != nullptr) *PointerRed = AddressOf(image.Plane(0));
    if (PointerGreen != nullptr) *PointerGreen = AddressOf(image.Plane(1));
    if (PointerBlue != nullptr) *PointerBlue = AddressOf(image.Plane(2));
    SetType(Type);
    SetSize(image, Width, Height);
}

}  // namespace HalconCpp
