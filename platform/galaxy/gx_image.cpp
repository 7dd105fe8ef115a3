// SPDX-License-Identifier: Apache-2.0
#include "GalaxyIncludes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "emu_bench.h"
#include "gx_internal.h"

namespace GxStandIn {

namespace {

constexpr int RGB_CHANNELS = 3;                 // bytes per pixel of an RGB24 result
constexpr int LAST_SELECTOR = GX_BIT_8_15;      // the highest valid-bit selector
constexpr unsigned SAMPLE_HIGH_BYTE_SHIFT = 8;  // a 2-byte sample is little-endian
constexpr size_t CACHED_BUFFERS = 3;            // one image's three conversion buffers
constexpr uint16_t LOW_BYTE_MASK = 0x00FF;      // the byte a reduced sample keeps

// Journal names of the image's calls, built once rather than on every call.
const std::string GET_STATUS = "IImageData::GetStatus";
const std::string GET_WIDTH = "IImageData::GetWidth";
const std::string GET_HEIGHT = "IImageData::GetHeight";
const std::string GET_PIXEL_FORMAT = "IImageData::GetPixelFormat";
const std::string GET_PAYLOAD_SIZE = "IImageData::GetPayloadSize";
const std::string GET_FRAME_ID = "IImageData::GetFrameID";
const std::string GET_TIME_STAMP = "IImageData::GetTimeStamp";
const std::string GET_BUFFER = "IImageData::GetBuffer";
const std::string CONVERT_TO_RAW8 = "IImageData::ConvertToRaw8";
const std::string CONVERT_TO_RGB24 = "IImageData::ConvertToRGB24";

enum class E_Layout { MONO, BAYER_RG, BAYER_GR, BAYER_GB, BAYER_BG, RGB, BGR };

struct FormatEntry {
    uint32_t m_nFormat;
    E_Layout m_eLayout;
    uint32_t m_nBytesPerPixel;
};

// Every format the image knows; 10-, 12- and 16-bit samples travel in two bytes.
constexpr FormatEntry FORMATS[] = {
    {GX_PIXEL_FORMAT_MONO8, E_Layout::MONO, 1},
    {GX_PIXEL_FORMAT_MONO10, E_Layout::MONO, 2},
    {GX_PIXEL_FORMAT_MONO12, E_Layout::MONO, 2},
    {GX_PIXEL_FORMAT_MONO16, E_Layout::MONO, 2},
    {GX_PIXEL_FORMAT_BAYER_GR8, E_Layout::BAYER_GR, 1},
    {GX_PIXEL_FORMAT_BAYER_RG8, E_Layout::BAYER_RG, 1},
    {GX_PIXEL_FORMAT_BAYER_GB8, E_Layout::BAYER_GB, 1},
    {GX_PIXEL_FORMAT_BAYER_BG8, E_Layout::BAYER_BG, 1},
    {GX_PIXEL_FORMAT_BAYER_GR10, E_Layout::BAYER_GR, 2},
    {GX_PIXEL_FORMAT_BAYER_RG10, E_Layout::BAYER_RG, 2},
    {GX_PIXEL_FORMAT_BAYER_GB10, E_Layout::BAYER_GB, 2},
    {GX_PIXEL_FORMAT_BAYER_BG10, E_Layout::BAYER_BG, 2},
    {GX_PIXEL_FORMAT_BAYER_GR12, E_Layout::BAYER_GR, 2},
    {GX_PIXEL_FORMAT_BAYER_RG12, E_Layout::BAYER_RG, 2},
    {GX_PIXEL_FORMAT_BAYER_GB12, E_Layout::BAYER_GB, 2},
    {GX_PIXEL_FORMAT_BAYER_BG12, E_Layout::BAYER_BG, 2},
    {GX_PIXEL_FORMAT_RGB8, E_Layout::RGB, 3},
    {GX_PIXEL_FORMAT_BGR8, E_Layout::BGR, 3},
};

const FormatEntry* FindFormat(uint32_t format) {
    for (const FormatEntry& entry : FORMATS) {
        if (entry.m_nFormat == format) {
            return &entry;
        }
    }
    return nullptr;
}

// The camera names a Bayer pattern by its top-left cell, OpenCV by the cell one step right and down.
int DemosaicCode(E_Layout layout) {
    switch (layout) {
        case E_Layout::BAYER_RG:
            return cv::COLOR_BayerBG2RGB;
        case E_Layout::BAYER_GR:
            return cv::COLOR_BayerGB2RGB;
        case E_Layout::BAYER_GB:
            return cv::COLOR_BayerGR2RGB;
        case E_Layout::BAYER_BG:
        default:
            return cv::COLOR_BayerRG2RGB;
    }
}

bool IsSingleChannel(E_Layout layout) { return layout != E_Layout::RGB && layout != E_Layout::BGR; }

// Bits bitShift to bitShift + 7 of each little-endian 2-byte sample; 16 samples a step where SSE2 is there
// (x86 is little-endian, so a 16-bit lane is a sample).
void ReduceTo8(const uint8_t* source, uint8_t* target, uint64_t pixels, unsigned bitShift) {
    uint64_t i = 0;
#if defined(__SSE2__)
    constexpr uint64_t STEP = 16;
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(bitShift));
    const __m128i mask = _mm_set1_epi16(static_cast<short>(LOW_BYTE_MASK));
    for (; i + STEP <= pixels; i += STEP) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + STEP));
        const __m128i packed = _mm_packus_epi16(_mm_and_si128(_mm_srl_epi16(low, shift), mask),
                                                _mm_and_si128(_mm_srl_epi16(high, shift), mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), packed);
    }
#endif
    for (; i < pixels; ++i) {
        const unsigned sample =
            source[2 * i] | (static_cast<unsigned>(source[2 * i + 1]) << SAMPLE_HIGH_BYTE_SHIFT);
        target[i] = static_cast<uint8_t>(sample >> bitShift);
    }
}

// Rows of a width x height RGB24 image, in order or bottom-up.
class RowOrder {
  public:
    RowOrder(uint8_t* target, uint64_t width, uint64_t height, bool topDown)
        : m_pTarget(target), m_nStride(width * RGB_CHANNELS), m_nHeight(height), m_bTopDown(topDown) {}

    uint8_t* row(uint64_t sourceRow) const {
        return m_pTarget + (m_bTopDown ? sourceRow : m_nHeight - 1 - sourceRow) * m_nStride;
    }

  private:
    uint8_t* m_pTarget;
    uint64_t m_nStride;
    uint64_t m_nHeight;
    bool m_bTopDown;
};

// Grey replicated into red, green and blue.
void GreyToRgb(const uint8_t* source, uint64_t width, uint64_t height, const RowOrder& order) {
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* in = source + y * width;
        uint8_t* out = order.row(y);
        for (uint64_t x = 0; x < width; ++x, out += RGB_CHANNELS) {
            out[0] = out[1] = out[2] = in[x];
        }
    }
}

// Three-byte pixels copied, the first and last byte swapped when swap.
void CopyRgb(const uint8_t* source, uint64_t width, uint64_t height, bool swap, const RowOrder& order) {
    const uint64_t stride = width * RGB_CHANNELS;
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* in = source + y * stride;
        uint8_t* out = order.row(y);
        if (!swap) {
            std::memcpy(out, in, stride);
            continue;
        }
        for (uint64_t i = 0; i < stride; i += RGB_CHANNELS) {
            out[i] = in[i + 2];
            out[i + 1] = in[i + 1];
            out[i + 2] = in[i];
        }
    }
}

// Turns the row order of an RGB24 image round, in place.
void FlipRows(uint8_t* image, uint64_t width, uint64_t height) {
    const uint64_t stride = width * RGB_CHANNELS;
    for (uint64_t top = 0, bottom = height; top + 1 < bottom; ++top) {
        --bottom;
        std::swap_ranges(image + top * stride, image + (top + 1) * stride, image + bottom * stride);
    }
}

struct Buffer {
    std::unique_ptr<uint8_t[]> m_pData;
    uint64_t m_nBytes = 0;
};

}  // namespace

// Conversion buffers of a stream's images already released. An image taken per frame reuses the buffer of
// the one before it instead of allocating anew: a fresh multi-megabyte block is a fresh mapping whose pages
// fault on first touch, which costs as much as the conversion. A buffer belongs to one image at a time; the
// lock is the stream's own, as its images may be released on any thread.
class BufferCache {
  public:
    BufferCache() { m_vecBuffers.reserve(CACHED_BUFFERS); }  // give, called from destructors, never allocates

    Buffer take(uint64_t bytes) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_vecBuffers.begin(); it != m_vecBuffers.end(); ++it) {
                if (it->m_nBytes == bytes) {
                    Buffer buffer = std::move(*it);
                    m_vecBuffers.erase(it);
                    return buffer;
                }
            }
        }
        return Buffer{std::unique_ptr<uint8_t[]>(new uint8_t[bytes]), bytes};
    }

    void give(Buffer buffer) {
        if (buffer.m_pData == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_vecBuffers.size() == CACHED_BUFFERS) {
            m_vecBuffers.erase(m_vecBuffers.begin());  // the oldest goes
        }
        m_vecBuffers.push_back(std::move(buffer));
    }

  private:
    std::mutex m_mutex;
    std::vector<Buffer> m_vecBuffers;
};

std::shared_ptr<BufferCache> MakeBufferCache() { return std::make_shared<BufferCache>(); }

namespace {

class ImageData : public IImageData {
  public:
    ImageData(const OrvaneEmu::LentFrame& frame, std::shared_ptr<BufferCache> cache)
        : m_stFrame(frame), m_pCache(std::move(cache)) {}

    ~ImageData() override {
        OrvaneEmu::ReturnFrame(m_stFrame.m_nId);
        for (Buffer* buffer : {&m_stRaw8, &m_stRgb24, &m_stReduced}) {
            m_pCache->give(std::move(*buffer));
        }
    }

    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    GX_FRAME_STATUS_LIST GetStatus() override {
        EnterCall(GET_STATUS);
        return complete() ? GX_FRAME_STATUS_SUCCESS : GX_FRAME_STATUS_INCOMPLETE;
    }

    uint64_t GetWidth() override {
        EnterCall(GET_WIDTH);
        return m_stFrame.m_nWidth;
    }

    uint64_t GetHeight() override {
        EnterCall(GET_HEIGHT);
        return m_stFrame.m_nHeight;
    }

    GX_PIXEL_FORMAT_ENTRY GetPixelFormat() override {
        EnterCall(GET_PIXEL_FORMAT);
        return static_cast<GX_PIXEL_FORMAT_ENTRY>(m_stFrame.m_nPixelFormat);
    }

    uint64_t GetPayloadSize() override {
        EnterCall(GET_PAYLOAD_SIZE);
        return m_stFrame.m_nBytes;
    }

    uint64_t GetFrameID() override {
        EnterCall(GET_FRAME_ID);
        return m_stFrame.m_nFrameNumber;
    }

    uint64_t GetTimeStamp() override {
        EnterCall(GET_TIME_STAMP);
        return m_stFrame.m_nTimestamp;
    }

    void* GetBuffer() override {
        const std::string& function = GET_BUFFER;
        EnterCall(function);
        if (!complete()) {
            Raise(GX_STATUS_ERROR, function, "the frame holds fewer bytes than its size needs");
        }
        return m_stFrame.m_pData;
    }

    void* ConvertToRaw8(GX_VALID_BIT_LIST selector) override {
        const std::string& function = CONVERT_TO_RAW8;
        if (!EnterConversion(function, std::to_string(static_cast<int>(selector)))) {
            return nullptr;
        }
        checkSelector(function, selector);
        const FormatEntry& format = singleChannelFormat(function);
        allocate(m_stRaw8, pixels());
        toEightBit(format, selector, m_stRaw8.m_pData.get());
        return m_stRaw8.m_pData.get();
    }

    void* ConvertToRGB24(GX_VALID_BIT_LIST selector, GX_BAYER_CONVERT_TYPE_LIST convertType,
                         bool flip) override {
        const std::string& function = CONVERT_TO_RGB24;
        if (!EnterConversion(function, conversionArgs(selector, convertType, flip))) {
            return nullptr;
        }
        return toRgb24(function, selector, convertType, flip, nullptr);
    }

    void* ConvertToRGB24(GX_VALID_BIT_LIST selector, GX_BAYER_CONVERT_TYPE_LIST convertType, bool flip,
                         void* buffer, uint64_t bufferSize) override {
        const std::string& function = CONVERT_TO_RGB24;
        if (!EnterConversion(function, conversionArgs(selector, convertType, flip) + " buffer")) {
            return nullptr;
        }
        if (buffer == nullptr || bufferSize < pixels() * RGB_CHANNELS) {
            Raise(GX_STATUS_INVALID_PARAMETER, function,
                  "a buffer of " + std::to_string(bufferSize) + " bytes for " +
                      std::to_string(pixels() * RGB_CHANNELS));
        }
        return toRgb24(function, selector, convertType, flip, static_cast<uint8_t*>(buffer));
    }

  private:
    static std::string conversionArgs(GX_VALID_BIT_LIST selector, GX_BAYER_CONVERT_TYPE_LIST convertType,
                                      bool flip) {
        return std::to_string(static_cast<int>(selector)) + " " +
               std::to_string(static_cast<int>(convertType)) + " " + (flip ? "true" : "false");
    }

    // The RGB24 conversion into targetPixels, or into the image's own buffer when targetPixels is null (an
    // RGB8 frame top to bottom is then answered as it lies). Every check comes before the first byte is
    // written.
    void* toRgb24(const std::string& function, GX_VALID_BIT_LIST selector,
                  GX_BAYER_CONVERT_TYPE_LIST convertType, bool flip, uint8_t* targetPixels) {
        checkSelector(function, selector);
        if (convertType != GX_RAW2RGB_NEIGHBOUR) {
            Raise(GX_STATUS_INVALID_PARAMETER, function,
                  "conversion method " + std::to_string(static_cast<int>(convertType)));
        }
        const FormatEntry& format = knownFormat(function);
        if (targetPixels == nullptr) {
            if (format.m_eLayout == E_Layout::RGB && flip) {
                return m_stFrame.m_pData;  // already red, green, blue, top to bottom
            }
            allocate(m_stRgb24, pixels() * RGB_CHANNELS);
            targetPixels = m_stRgb24.m_pData.get();
        }
        const RowOrder order(targetPixels, m_stFrame.m_nWidth, m_stFrame.m_nHeight, flip);
        switch (format.m_eLayout) {
            case E_Layout::RGB:
            case E_Layout::BGR:
                CopyRgb(m_stFrame.m_pData, m_stFrame.m_nWidth, m_stFrame.m_nHeight,
                        format.m_eLayout == E_Layout::BGR, order);
                return targetPixels;
            case E_Layout::MONO:
                GreyToRgb(eightBitSource(format, selector), m_stFrame.m_nWidth, m_stFrame.m_nHeight, order);
                return targetPixels;
            default:
                break;
        }
        const int rowCount = rows(function);
        const int columnCount = columns(function);
        const uint8_t* sourcePixels = eightBitSource(format, selector);
        try {
            // OpenCV writes into the target: the header's size and type match the result.
            cv::Mat target(rowCount, columnCount, CV_8UC3, targetPixels);
            const cv::Mat source(rowCount, columnCount, CV_8UC1, const_cast<uint8_t*>(sourcePixels));
            cv::cvtColor(source, target, DemosaicCode(format.m_eLayout));
        } catch (const cv::Exception& error) {
            Raise(GX_STATUS_ERROR, function, error.what());
        }
        if (!flip) {
            FlipRows(targetPixels, m_stFrame.m_nWidth, m_stFrame.m_nHeight);
        }
        return targetPixels;
    }

    // A frame that holds fewer bytes than its size and bits per pixel need is incomplete.
    bool complete() const {
        const uint64_t bitsPerPixel = (m_stFrame.m_nPixelFormat >> 16) & 0xFF;  // PFNC: bits 16 to 23
        return m_stFrame.m_pData != nullptr && m_stFrame.m_nBytes >= pixels() * ((bitsPerPixel + 7) / 8);
    }

    uint64_t pixels() const { return static_cast<uint64_t>(m_stFrame.m_nWidth) * m_stFrame.m_nHeight; }

    // Uninitialised on purpose: every conversion writes each byte.
    void allocate(Buffer& buffer, uint64_t bytes) {
        if (buffer.m_pData == nullptr) {
            buffer = m_pCache->take(bytes);
        }
    }

    int rows(const std::string& function) const { return checkedInt(m_stFrame.m_nHeight, function); }
    int columns(const std::string& function) const { return checkedInt(m_stFrame.m_nWidth, function); }

    static int checkedInt(uint32_t value, const std::string& function) {
        if (value > static_cast<uint32_t>(INT_MAX)) {
            Raise(GX_STATUS_ERROR, function, "the frame is too large to convert");
        }
        return static_cast<int>(value);
    }

    static void checkSelector(const std::string& function, GX_VALID_BIT_LIST selector) {
        if (selector < GX_BIT_0_7 || selector > LAST_SELECTOR) {
            Raise(GX_STATUS_INVALID_PARAMETER, function, "valid-bit selector " + std::to_string(selector));
        }
    }

    // The frame's format, checked against the bytes delivered.
    const FormatEntry& knownFormat(const std::string& function) const {
        const FormatEntry* format = FindFormat(m_stFrame.m_nPixelFormat);
        if (format == nullptr) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, function,
                  "no conversion for pixel format " + std::to_string(m_stFrame.m_nPixelFormat));
        }
        if (m_stFrame.m_pData == nullptr || m_stFrame.m_nBytes < pixels() * format->m_nBytesPerPixel) {
            Raise(GX_STATUS_ERROR, function, "the frame holds fewer bytes than its size needs");
        }
        return *format;
    }

    const FormatEntry& singleChannelFormat(const std::string& function) const {
        const FormatEntry& format = knownFormat(function);
        if (!IsSingleChannel(format.m_eLayout)) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, function, "colour frames have no 8-bit raw form");
        }
        return format;
    }

    void toEightBit(const FormatEntry& format, GX_VALID_BIT_LIST selector, uint8_t* target) const {
        if (format.m_nBytesPerPixel == 1) {
            std::memcpy(target, m_stFrame.m_pData, pixels());
        } else {
            ReduceTo8(m_stFrame.m_pData, target, pixels(), static_cast<unsigned>(selector));
        }
    }

    // 8-bit frames are read in place; wider samples are reduced into a buffer of the RGB conversion's own.
    uint8_t* eightBitSource(const FormatEntry& format, GX_VALID_BIT_LIST selector) {
        if (format.m_nBytesPerPixel == 1) {
            return m_stFrame.m_pData;
        }
        allocate(m_stReduced, pixels());
        toEightBit(format, selector, m_stReduced.m_pData.get());
        return m_stReduced.m_pData.get();
    }

    OrvaneEmu::LentFrame m_stFrame;
    std::shared_ptr<BufferCache> m_pCache;
    Buffer m_stRaw8;     // ConvertToRaw8's result
    Buffer m_stRgb24;    // ConvertToRGB24's result
    Buffer m_stReduced;  // ConvertToRGB24's 8-bit input for wider samples
};

}  // namespace

CImageDataPointer MakeImage(const OrvaneEmu::LentFrame& frame, std::shared_ptr<BufferCache> cache) {
    ImageData* image = nullptr;
    try {
        image = new ImageData(frame, std::move(cache));
    } catch (...) {
        OrvaneEmu::ReturnFrame(frame.m_nId);
        throw;
    }
    return CImageDataPointer(image);  // deletes the image, and so returns the frame, if it cannot own it
}

}  // namespace GxStandIn
