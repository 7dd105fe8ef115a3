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

const FormatEntry* FindFormat(uint32_t nFormat) {
    for (const FormatEntry& entry : FORMATS) {
        if (entry.m_nFormat == nFormat) {
            return &entry;
        }
    }
    return nullptr;
}

// The camera names a Bayer pattern by its top-left cell, OpenCV by the cell one step right and down.
int DemosaicCode(E_Layout eLayout) {
    switch (eLayout) {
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

bool IsSingleChannel(E_Layout eLayout) { return eLayout != E_Layout::RGB && eLayout != E_Layout::BGR; }

// Bits nShift to nShift + 7 of each little-endian 2-byte sample; 16 samples a step where SSE2 is there
// (x86 is little-endian, so a 16-bit lane is a sample).
void ReduceTo8(const uint8_t* pSource, uint8_t* pTarget, uint64_t nPixels, unsigned nShift) {
    uint64_t i = 0;
#if defined(__SSE2__)
    constexpr uint64_t STEP = 16;
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(nShift));
    const __m128i mask = _mm_set1_epi16(static_cast<short>(LOW_BYTE_MASK));
    for (; i + STEP <= nPixels; i += STEP) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + 2 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + 2 * i + STEP));
        const __m128i packed = _mm_packus_epi16(_mm_and_si128(_mm_srl_epi16(low, shift), mask),
                                                _mm_and_si128(_mm_srl_epi16(high, shift), mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pTarget + i), packed);
    }
#endif
    for (; i < nPixels; ++i) {
        const unsigned nSample =
            pSource[2 * i] | (static_cast<unsigned>(pSource[2 * i + 1]) << SAMPLE_HIGH_BYTE_SHIFT);
        pTarget[i] = static_cast<uint8_t>(nSample >> nShift);
    }
}

// Rows of a width x height RGB24 image, in order or bottom-up.
class RowOrder {
  public:
    RowOrder(uint8_t* pTarget, uint64_t nWidth, uint64_t nHeight, bool bTopDown)
        : m_pTarget(pTarget), m_nStride(nWidth * RGB_CHANNELS), m_nHeight(nHeight), m_bTopDown(bTopDown) {}

    uint8_t* row(uint64_t nSourceRow) const {
        return m_pTarget + (m_bTopDown ? nSourceRow : m_nHeight - 1 - nSourceRow) * m_nStride;
    }

  private:
    uint8_t* m_pTarget;
    uint64_t m_nStride;
    uint64_t m_nHeight;
    bool m_bTopDown;
};

// Grey replicated into red, green and blue.
void GreyToRgb(const uint8_t* pSource, uint64_t nWidth, uint64_t nHeight, const RowOrder& order) {
    for (uint64_t y = 0; y < nHeight; ++y) {
        const uint8_t* pIn = pSource + y * nWidth;
        uint8_t* pOut = order.row(y);
        for (uint64_t x = 0; x < nWidth; ++x, pOut += RGB_CHANNELS) {
            pOut[0] = pOut[1] = pOut[2] = pIn[x];
        }
    }
}

// Three-byte pixels copied, the first and last byte swapped when bSwap.
void CopyRgb(const uint8_t* pSource, uint64_t nWidth, uint64_t nHeight, bool bSwap, const RowOrder& order) {
    const uint64_t nStride = nWidth * RGB_CHANNELS;
    for (uint64_t y = 0; y < nHeight; ++y) {
        const uint8_t* pIn = pSource + y * nStride;
        uint8_t* pOut = order.row(y);
        if (!bSwap) {
            std::memcpy(pOut, pIn, nStride);
            continue;
        }
        for (uint64_t i = 0; i < nStride; i += RGB_CHANNELS) {
            pOut[i] = pIn[i + 2];
            pOut[i + 1] = pIn[i + 1];
            pOut[i + 2] = pIn[i];
        }
    }
}

// Turns the row order of an RGB24 image round, in place.
void FlipRows(uint8_t* pImage, uint64_t nWidth, uint64_t nHeight) {
    const uint64_t nStride = nWidth * RGB_CHANNELS;
    for (uint64_t nTop = 0, nBottom = nHeight; nTop + 1 < nBottom; ++nTop) {
        --nBottom;
        std::swap_ranges(pImage + nTop * nStride, pImage + (nTop + 1) * nStride, pImage + nBottom * nStride);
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

    Buffer take(uint64_t nBytes) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_vecBuffers.begin(); it != m_vecBuffers.end(); ++it) {
                if (it->m_nBytes == nBytes) {
                    Buffer buffer = std::move(*it);
                    m_vecBuffers.erase(it);
                    return buffer;
                }
            }
        }
        return Buffer{std::unique_ptr<uint8_t[]>(new uint8_t[nBytes]), nBytes};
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
    ImageData(const OrvaneEmu::LentFrame& frame, std::shared_ptr<BufferCache> pCache)
        : m_stFrame(frame), m_pCache(std::move(pCache)) {}

    ~ImageData() override {
        OrvaneEmu::ReturnFrame(m_stFrame.m_nId);
        for (Buffer* pBuffer : {&m_stRaw8, &m_stRgb24, &m_stReduced}) {
            m_pCache->give(std::move(*pBuffer));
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
        const std::string& strFunction = GET_BUFFER;
        EnterCall(strFunction);
        if (!complete()) {
            Raise(GX_STATUS_ERROR, strFunction, "the frame holds fewer bytes than its size needs");
        }
        return m_stFrame.m_pData;
    }

    void* ConvertToRaw8(GX_VALID_BIT_LIST eSelector) override {
        const std::string& strFunction = CONVERT_TO_RAW8;
        if (!EnterConversion(strFunction, std::to_string(static_cast<int>(eSelector)))) {
            return nullptr;
        }
        checkSelector(strFunction, eSelector);
        const FormatEntry& format = singleChannelFormat(strFunction);
        allocate(m_stRaw8, pixels());
        toEightBit(format, eSelector, m_stRaw8.m_pData.get());
        return m_stRaw8.m_pData.get();
    }

    void* ConvertToRGB24(GX_VALID_BIT_LIST eSelector, GX_BAYER_CONVERT_TYPE_LIST eConvertType,
                         bool bFlip) override {
        const std::string& strFunction = CONVERT_TO_RGB24;
        if (!EnterConversion(strFunction, conversionArgs(eSelector, eConvertType, bFlip))) {
            return nullptr;
        }
        return toRgb24(strFunction, eSelector, eConvertType, bFlip, nullptr);
    }

    void* ConvertToRGB24(GX_VALID_BIT_LIST eSelector, GX_BAYER_CONVERT_TYPE_LIST eConvertType, bool bFlip,
                         void* pBuffer, uint64_t nBufferSize) override {
        const std::string& strFunction = CONVERT_TO_RGB24;
        if (!EnterConversion(strFunction, conversionArgs(eSelector, eConvertType, bFlip) + " buffer")) {
            return nullptr;
        }
        if (pBuffer == nullptr || nBufferSize < pixels() * RGB_CHANNELS) {
            Raise(GX_STATUS_INVALID_PARAMETER, strFunction,
                  "a buffer of " + std::to_string(nBufferSize) + " bytes for " +
                      std::to_string(pixels() * RGB_CHANNELS));
        }
        return toRgb24(strFunction, eSelector, eConvertType, bFlip, static_cast<uint8_t*>(pBuffer));
    }

  private:
    static std::string conversionArgs(GX_VALID_BIT_LIST eSelector, GX_BAYER_CONVERT_TYPE_LIST eConvertType,
                                      bool bFlip) {
        return std::to_string(static_cast<int>(eSelector)) + " " +
               std::to_string(static_cast<int>(eConvertType)) + " " + (bFlip ? "true" : "false");
    }

    // The RGB24 conversion into pTarget, or into the image's own buffer when pTarget is null (an RGB8 frame
    // top to bottom is then answered as it lies). Every check comes before the first byte is written.
    void* toRgb24(const std::string& strFunction, GX_VALID_BIT_LIST eSelector,
                  GX_BAYER_CONVERT_TYPE_LIST eConvertType, bool bFlip, uint8_t* pTarget) {
        checkSelector(strFunction, eSelector);
        if (eConvertType != GX_RAW2RGB_NEIGHBOUR) {
            Raise(GX_STATUS_INVALID_PARAMETER, strFunction,
                  "conversion method " + std::to_string(static_cast<int>(eConvertType)));
        }
        const FormatEntry& format = knownFormat(strFunction);
        if (pTarget == nullptr) {
            if (format.m_eLayout == E_Layout::RGB && bFlip) {
                return m_stFrame.m_pData;  // already red, green, blue, top to bottom
            }
            allocate(m_stRgb24, pixels() * RGB_CHANNELS);
            pTarget = m_stRgb24.m_pData.get();
        }
        const RowOrder order(pTarget, m_stFrame.m_nWidth, m_stFrame.m_nHeight, bFlip);
        switch (format.m_eLayout) {
            case E_Layout::RGB:
            case E_Layout::BGR:
                CopyRgb(m_stFrame.m_pData, m_stFrame.m_nWidth, m_stFrame.m_nHeight,
                        format.m_eLayout == E_Layout::BGR, order);
                return pTarget;
            case E_Layout::MONO:
                GreyToRgb(eightBitSource(format, eSelector), m_stFrame.m_nWidth, m_stFrame.m_nHeight, order);
                return pTarget;
            default:
                break;
        }
        const int nRows = rows(strFunction);
        const int nColumns = columns(strFunction);
        const uint8_t* pSource = eightBitSource(format, eSelector);
        try {
            // OpenCV writes into the target: the header's size and type match the result.
            cv::Mat target(nRows, nColumns, CV_8UC3, pTarget);
            const cv::Mat source(nRows, nColumns, CV_8UC1, const_cast<uint8_t*>(pSource));
            cv::cvtColor(source, target, DemosaicCode(format.m_eLayout));
        } catch (const cv::Exception& error) {
            Raise(GX_STATUS_ERROR, strFunction, error.what());
        }
        if (!bFlip) {
            FlipRows(pTarget, m_stFrame.m_nWidth, m_stFrame.m_nHeight);
        }
        return pTarget;
    }

    // A frame that holds fewer bytes than its size and bits per pixel need is incomplete.
    bool complete() const {
        const uint64_t bitsPerPixel = (m_stFrame.m_nPixelFormat >> 16) & 0xFF;  // PFNC: bits 16 to 23
        return m_stFrame.m_pData != nullptr && m_stFrame.m_nBytes >= pixels() * ((bitsPerPixel + 7) / 8);
    }

    uint64_t pixels() const { return static_cast<uint64_t>(m_stFrame.m_nWidth) * m_stFrame.m_nHeight; }

    // Uninitialised on purpose: every conversion writes each byte.
    void allocate(Buffer& buffer, uint64_t nBytes) {
        if (buffer.m_pData == nullptr) {
            buffer = m_pCache->take(nBytes);
        }
    }

    int rows(const std::string& strFunction) const { return checkedInt(m_stFrame.m_nHeight, strFunction); }
    int columns(const std::string& strFunction) const { return checkedInt(m_stFrame.m_nWidth, strFunction); }

    static int checkedInt(uint32_t nValue, const std::string& strFunction) {
        if (nValue > static_cast<uint32_t>(INT_MAX)) {
            Raise(GX_STATUS_ERROR, strFunction, "the frame is too large to convert");
        }
        return static_cast<int>(nValue);
    }

    static void checkSelector(const std::string& strFunction, GX_VALID_BIT_LIST eSelector) {
        if (eSelector < GX_BIT_0_7 || eSelector > LAST_SELECTOR) {
            Raise(GX_STATUS_INVALID_PARAMETER, strFunction,
                  "valid-bit selector " + std::to_string(eSelector));
        }
    }

    // The frame's format, checked against the bytes delivered.
    const FormatEntry& knownFormat(const std::string& strFunction) const {
        const FormatEntry* pFormat = FindFormat(m_stFrame.m_nPixelFormat);
        if (pFormat == nullptr) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, strFunction,
                  "no conversion for pixel format " + std::to_string(m_stFrame.m_nPixelFormat));
        }
        if (m_stFrame.m_pData == nullptr || m_stFrame.m_nBytes < pixels() * pFormat->m_nBytesPerPixel) {
            Raise(GX_STATUS_ERROR, strFunction, "the frame holds fewer bytes than its size needs");
        }
        return *pFormat;
    }

    const FormatEntry& singleChannelFormat(const std::string& strFunction) const {
        const FormatEntry& format = knownFormat(strFunction);
        if (!IsSingleChannel(format.m_eLayout)) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, strFunction, "colour frames have no 8-bit raw form");
        }
        return format;
    }

    void toEightBit(const FormatEntry& format, GX_VALID_BIT_LIST eSelector, uint8_t* pTarget) const {
        if (format.m_nBytesPerPixel == 1) {
            std::memcpy(pTarget, m_stFrame.m_pData, pixels());
        } else {
            ReduceTo8(m_stFrame.m_pData, pTarget, pixels(), static_cast<unsigned>(eSelector));
        }
    }

    // 8-bit frames are read in place; wider samples are reduced into a buffer of the RGB conversion's own.
    uint8_t* eightBitSource(const FormatEntry& format, GX_VALID_BIT_LIST eSelector) {
        if (format.m_nBytesPerPixel == 1) {
            return m_stFrame.m_pData;
        }
        allocate(m_stReduced, pixels());
        toEightBit(format, eSelector, m_stReduced.m_pData.get());
        return m_stReduced.m_pData.get();
    }

    OrvaneEmu::LentFrame m_stFrame;
    std::shared_ptr<BufferCache> m_pCache;
    Buffer m_stRaw8;     // ConvertToRaw8's result
    Buffer m_stRgb24;    // ConvertToRGB24's result
    Buffer m_stReduced;  // ConvertToRGB24's 8-bit input for wider samples
};

}  // namespace

CImageDataPointer MakeImage(const OrvaneEmu::LentFrame& frame, std::shared_ptr<BufferCache> pCache) {
    ImageData* pImage = nullptr;
    try {
        pImage = new ImageData(frame, std::move(pCache));
    } catch (...) {
        OrvaneEmu::ReturnFrame(frame.m_nId);
        throw;
    }
    return CImageDataPointer(pImage);  // deletes the image, and so returns the frame, if it cannot own it
}

}  // namespace GxStandIn
