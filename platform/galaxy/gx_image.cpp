#include "GalaxyIncludes.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "emu_device.h"
#include "gx_internal.h"

namespace GxStandIn {

namespace {

constexpr int RGB_CHANNELS = 3;                 // bytes per pixel of an RGB24 result
constexpr int LAST_SELECTOR = GX_BIT_8_15;      // the highest valid-bit selector
constexpr unsigned SAMPLE_HIGH_BYTE_SHIFT = 8;  // a 2-byte sample is little-endian
constexpr int FLIP_ROWS = 0;                    // cv::flip code that turns the row order round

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

// Bits nShift to nShift + 7 of each little-endian 2-byte sample.
void ReduceTo8(const uint8_t* pSource, uint8_t* pTarget, uint64_t nPixels, unsigned nShift) {
    for (uint64_t i = 0; i < nPixels; ++i) {
        const unsigned nSample =
            pSource[2 * i] | (static_cast<unsigned>(pSource[2 * i + 1]) << SAMPLE_HIGH_BYTE_SHIFT);
        pTarget[i] = static_cast<uint8_t>(nSample >> nShift);
    }
}

// Uninitialised on purpose: every conversion writes each byte.
void Allocate(std::unique_ptr<uint8_t[]>& pBuffer, uint64_t nBytes) {
    if (pBuffer == nullptr) {
        pBuffer.reset(new uint8_t[nBytes]);
    }
}

class ImageData : public IImageData {
  public:
    explicit ImageData(const OrvaneEmu::LentFrame& frame) : m_stFrame(frame) {}

    ~ImageData() override { OrvaneEmu::ReturnFrame(m_stFrame.id); }

    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    GX_FRAME_STATUS_LIST GetStatus() override {
        EnterCall("IImageData::GetStatus");
        return GX_FRAME_STATUS_SUCCESS;
    }

    uint64_t GetWidth() override {
        EnterCall("IImageData::GetWidth");
        return m_stFrame.width;
    }

    uint64_t GetHeight() override {
        EnterCall("IImageData::GetHeight");
        return m_stFrame.height;
    }

    GX_PIXEL_FORMAT_ENTRY GetPixelFormat() override {
        EnterCall("IImageData::GetPixelFormat");
        return static_cast<GX_PIXEL_FORMAT_ENTRY>(m_stFrame.pixelFormat);
    }

    uint64_t GetPayloadSize() override {
        EnterCall("IImageData::GetPayloadSize");
        return m_stFrame.bytes;
    }

    uint64_t GetFrameID() override {
        EnterCall("IImageData::GetFrameID");
        return m_stFrame.frameNumber;
    }

    // A frame that holds fewer bytes than its size and bits per pixel need is incomplete.
    void* GetBuffer() override {
        const std::string strFunction = "IImageData::GetBuffer";
        EnterCall(strFunction);
        const uint64_t bitsPerPixel = (m_stFrame.pixelFormat >> 16) & 0xFF;  // PFNC: bits 16 to 23
        if (m_stFrame.data == nullptr || m_stFrame.bytes < pixels() * ((bitsPerPixel + 7) / 8)) {
            Raise(GX_STATUS_ERROR, strFunction, "the frame holds fewer bytes than its size needs");
        }
        return m_stFrame.data;
    }

    void* ConvertToRaw8(GX_VALID_BIT_LIST eSelector) override {
        const std::string strFunction = "IImageData::ConvertToRaw8";
        EnterCall(strFunction, std::to_string(static_cast<int>(eSelector)));
        checkSelector(strFunction, eSelector);
        const FormatEntry& format = singleChannelFormat(strFunction);
        Allocate(m_pRaw8, pixels());
        toEightBit(format, eSelector, m_pRaw8.get());
        return m_pRaw8.get();
    }

    void* ConvertToRGB24(GX_VALID_BIT_LIST eSelector, GX_BAYER_CONVERT_TYPE_LIST eConvertType,
                         bool bFlip) override {
        const std::string strFunction = "IImageData::ConvertToRGB24";
        EnterCall(strFunction, std::to_string(static_cast<int>(eSelector)) + " " +
                                   std::to_string(static_cast<int>(eConvertType)) + " " +
                                   (bFlip ? "true" : "false"));
        checkSelector(strFunction, eSelector);
        if (eConvertType != GX_RAW2RGB_NEIGHBOUR) {
            Raise(GX_STATUS_INVALID_PARAMETER, strFunction,
                  "conversion method " + std::to_string(static_cast<int>(eConvertType)));
        }
        const FormatEntry& format = knownFormat(strFunction);
        Allocate(m_pRgb24, pixels() * RGB_CHANNELS);
        try {
            // OpenCV writes into the image's own buffer: the header's size and type match the result.
            cv::Mat target(rows(strFunction), columns(strFunction), CV_8UC3, m_pRgb24.get());
            if (format.m_eLayout == E_Layout::RGB) {
                std::memcpy(m_pRgb24.get(), m_stFrame.data, pixels() * RGB_CHANNELS);
            } else if (format.m_eLayout == E_Layout::BGR) {
                const cv::Mat source(target.rows, target.cols, CV_8UC3, m_stFrame.data);
                cv::cvtColor(source, target, cv::COLOR_BGR2RGB);
            } else {
                const cv::Mat source(target.rows, target.cols, CV_8UC1, eightBitSource(format, eSelector));
                const int nCode =
                    format.m_eLayout == E_Layout::MONO ? cv::COLOR_GRAY2RGB : DemosaicCode(format.m_eLayout);
                cv::cvtColor(source, target, nCode);
            }
            if (!bFlip) {
                cv::flip(target, target, FLIP_ROWS);
            }
        } catch (const cv::Exception& error) {
            Raise(GX_STATUS_ERROR, strFunction, error.what());
        }
        return m_pRgb24.get();
    }

  private:
    uint64_t pixels() const { return static_cast<uint64_t>(m_stFrame.width) * m_stFrame.height; }

    int rows(const std::string& strFunction) const { return checkedInt(m_stFrame.height, strFunction); }
    int columns(const std::string& strFunction) const { return checkedInt(m_stFrame.width, strFunction); }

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
        const FormatEntry* pFormat = FindFormat(m_stFrame.pixelFormat);
        if (pFormat == nullptr) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, strFunction,
                  "no conversion for pixel format " + std::to_string(m_stFrame.pixelFormat));
        }
        if (m_stFrame.data == nullptr || m_stFrame.bytes < pixels() * pFormat->m_nBytesPerPixel) {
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
            std::memcpy(pTarget, m_stFrame.data, pixels());
        } else {
            ReduceTo8(m_stFrame.data, pTarget, pixels(), static_cast<unsigned>(eSelector));
        }
    }

    // 8-bit frames are read in place; wider samples are reduced into a buffer of the RGB conversion's own.
    uint8_t* eightBitSource(const FormatEntry& format, GX_VALID_BIT_LIST eSelector) {
        if (format.m_nBytesPerPixel == 1) {
            return m_stFrame.data;
        }
        Allocate(m_pReduced, pixels());
        toEightBit(format, eSelector, m_pReduced.get());
        return m_pReduced.get();
    }

    OrvaneEmu::LentFrame m_stFrame;
    std::unique_ptr<uint8_t[]> m_pRaw8;     // ConvertToRaw8's result
    std::unique_ptr<uint8_t[]> m_pRgb24;    // ConvertToRGB24's result
    std::unique_ptr<uint8_t[]> m_pReduced;  // ConvertToRGB24's 8-bit input for wider samples
};

}  // namespace

CImageDataPointer MakeImage(const OrvaneEmu::LentFrame& frame) {
    ImageData* pImage = nullptr;
    try {
        pImage = new ImageData(frame);
    } catch (...) {
        OrvaneEmu::ReturnFrame(frame.id);
        throw;
    }
    return CImageDataPointer(pImage);  // deletes the image, and so returns the frame, if it cannot own it
}

}  // namespace GxStandIn
