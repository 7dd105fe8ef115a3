// SPDX-License-Identifier: Apache-2.0
// Self-contained image-library stand-in: tuples, owning image objects and the few operators the camera
// adapters and their hosts use to build 8-bit images from frame buffers and to read them back.
// Names and signatures follow the image library's own, so host code compiles against either.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#if defined(_WIN32)
#if defined(HALCONCPP_BUILDING)
#define HALCONCPP_API __declspec(dllexport)
#else
#define HALCONCPP_API __declspec(dllimport)
#endif
#else
#define HALCONCPP_API __attribute__((visibility("default")))
#endif

// Pixel addresses and sizes travel as this 64-bit integer.
typedef int64_t Hlong;

namespace HalconCpp {

namespace detail {
struct Image;
struct Access;
}  // namespace detail

// Thrown for unsupported arguments, wrong tuple kinds and operations on an empty image object.
class HALCONCPP_API HException : public std::exception {
  public:
    explicit HException(std::string message);
    ~HException() override;

    const char* what() const noexcept override;
    const char* ErrorMessage() const noexcept;

  private:
    std::string message_;
};

// A control value: empty, or one integer, double or string. Constructors are implicit on purpose, as
// hosts write HTuple("byte") and HTuple(width).
class HALCONCPP_API HTuple {
  public:
    HTuple();
    HTuple(int value);
    HTuple(Hlong value);
    HTuple(double value);
    HTuple(const char* value);  // throws HException for a null pointer

    Hlong Length() const;

    int I() const;          // integer that fits into int
    Hlong L() const;        // integer
    double D() const;       // double, or an integer converted
    const char* S() const;  // string, valid while this tuple lives and is not reassigned

  private:
    friend struct detail::Access;
    enum class Kind { kEmpty, kInteger, kDouble, kString };

    Kind kind_;
    Hlong integer_ = 0;
    double double_ = 0.0;
    std::string string_;
};

// An image object: empty until an operator fills it. Copies share the image; assignment replaces it.
class HALCONCPP_API HObject {
  public:
    HObject();
    HObject(const HObject& other);
    HObject(HObject&& other) noexcept;
    HObject& operator=(const HObject& other);
    HObject& operator=(HObject&& other) noexcept;
    ~HObject();

    bool IsInitialized() const;
    void Clear();

  private:
    friend struct detail::Access;
    std::shared_ptr<const detail::Image> image_;
};

// Copies Width x Height samples from the address in PixelPointer into a new one-channel image of Type
// "byte" or "uint2" (16-bit unsigned samples). New images take their memory from a bounded cache of freed
// image blocks of the same size, where it has one.
HALCONCPP_API void GenImage1(HObject* Image, const HTuple& Type, const HTuple& Width, const HTuple& Height,
                             const HTuple& PixelPointer);

// A one-channel "byte" image over Width x Height bytes at PixelPointer, which stay the caller's: nothing is
// copied. ClearProc is the address of a procedure void(void*) (0 for none), called once with PixelPointer
// when the last image object referring to the image is gone, on the thread that drops it.
HALCONCPP_API void GenImage1Extern(HObject* Image, const HTuple& Type, const HTuple& Width,
                                   const HTuple& Height, const HTuple& PixelPointer, const HTuple& ClearProc);

// Copies three planes of Width x Height samples (red, green, blue) into a new three-channel image of Type
// "byte" or "uint2".
HALCONCPP_API void GenImage3(HObject* ImageRGB, const HTuple& Type, const HTuple& Width, const HTuple& Height,
                             const HTuple& PixelPointerRed, const HTuple& PixelPointerGreen,
                             const HTuple& PixelPointerBlue);

// Splits interleaved 8-bit "rgb" or "bgr" pixels into a three-channel image (planes red, green, blue).
// Only the full, tightly packed image is supported: Alignment -1, ImageWidth/ImageHeight 0 (the original
// size), StartRow/StartColumn 0, BitsPerChannel -1, BitShift 0, Type "byte".
HALCONCPP_API void GenImageInterleaved(HObject* ImageRGB, const HTuple& PixelPointer,
                                       const HTuple& ColorFormat, const HTuple& OriginalWidth,
                                       const HTuple& OriginalHeight, const HTuple& Alignment,
                                       const HTuple& Type, const HTuple& ImageWidth,
                                       const HTuple& ImageHeight, const HTuple& StartRow,
                                       const HTuple& StartColumn, const HTuple& BitsPerChannel,
                                       const HTuple& BitShift);

// Queries. Each throws HException on an empty object; a null output pointer is skipped.
HALCONCPP_API void CountChannels(const HObject& Image, HTuple* Channels);
HALCONCPP_API void GetImageSize(const HObject& Image, HTuple* Width, HTuple* Height);
HALCONCPP_API void GetImageType(const HObject& Image, HTuple* Type);
// Address of the first plane; Type is the image's pixel type, "byte" or "uint2".
HALCONCPP_API void GetImagePointer1(const HObject& Image, HTuple* Pointer, HTuple* Type, HTuple* Width,
                                    HTuple* Height);
// Addresses of the three planes; a one-channel image throws HException.
HALCONCPP_API void GetImagePointer3(const HObject& Image, HTuple* PointerRed, HTuple* PointerGreen,
                                    HTuple* PointerBlue, HTuple* Type, HTuple* Width, HTuple* Height);

}  // namespace HalconCpp
