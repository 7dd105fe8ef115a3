// SPDX-License-Identifier: Apache-2.0
#include "orvane_replay_camera_imp.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <png.h>
#include <opencv2/imgcodecs.hpp>

#include "orvane_frame_convert.h"
#include "orvane_frame_delivery.h"
#include "orvane_log.h"

using namespace OrvaneCore;

namespace {

constexpr const char* SIDECAR_NAME = "frames.jsonl";  // one JSON object per recorded frame
constexpr int FULL_SAMPLE_BITS = 16;                  // a 16-bit file whose format says nothing else
constexpr uint64_t CATCH_UP_LIMIT = 100000;           // free-run frames made at most in one look at the clock
// What one file may cost: its size, and the frame its header describes (pixels, and the bytes of the frame as
// decoded, every channel and sample width counted). Beyond them a file is unreadable, refused before it is
// read, or before it is decoded.
constexpr uint64_t MAX_FILE_BYTES = uint64_t(1) << 30;     // 1 GiB, the sidecar's bound too
constexpr uint64_t MAX_FRAME_PIXELS = uint64_t(1) << 28;   // 268 M pixels, 16384 x 16384
constexpr uint64_t MAX_DECODED_BYTES = uint64_t(1) << 30;  // 1 GiB
// Recorded frame ids and stamps are counted on over loops: a recording's own leave room for that.
constexpr uint64_t MAX_RECORDED_COUNT = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Formats a recording may name, with the bits of each sample that carry the picture.
struct RecordedFormat {
    uint32_t m_nCode;
    const char* m_pSymbol;
    int m_nSignificantBits;
};
constexpr RecordedFormat RECORDED_FORMATS[] = {
    {0x01080001, "Mono8", 8},    {0x01100003, "Mono10", 10},  {0x01100005, "Mono12", 12},
    {0x01100025, "Mono14", 14},  {0x01100007, "Mono16", 16},  {0x02180014, "RGB8", 8},
    {0x02180015, "BGR8", 8},     {0x01080008, "BayerGR8", 8}, {0x01080009, "BayerRG8", 8},
    {0x0108000A, "BayerGB8", 8}, {0x0108000B, "BayerBG8", 8},
};

const RecordedFormat* FindFormat(uint32_t code) {
    for (const RecordedFormat& format : RECORDED_FORMATS) {
        if (format.m_nCode == code) {
            return &format;
        }
    }
    return nullptr;
}

bool IsImageFile(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png" || extension == ".tif" || extension == ".tiff" || extension == ".bmp";
}

// The text of a string member of a flat JSON object, or empty.
std::string JsonString(const std::string& line, const char* key) {
    const std::string quoted = std::string("\"") + key + "\"";
    size_t at = line.find(quoted);
    if (at == std::string::npos) {
        return {};
    }
    at = line.find(':', at + quoted.size());
    if (at == std::string::npos) {
        return {};
    }
    const size_t open = line.find('"', at + 1);
    const size_t close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
    return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

// What a number member of a flat JSON object holds: nothing, a whole number from 0 to the limit, or
// anything else (a sign, a fraction, a word, too many digits), which a sound recording never writes.
enum class E_JsonNumber { ABSENT, OK, BAD };
E_JsonNumber JsonNumber(const std::string& line, const char* key, uint64_t limit, uint64_t& value,
                        std::string& text) {
    const std::string quoted = std::string("\"") + key + "\"";
    size_t at = line.find(quoted);
    if (at == std::string::npos) {
        return E_JsonNumber::ABSENT;
    }
    at = line.find(':', at + quoted.size());
    if (at == std::string::npos) {
        return E_JsonNumber::ABSENT;
    }
    at = line.find_first_not_of(" \t", at + 1);
    const size_t end = at == std::string::npos ? line.size() : line.find_first_of(",} \t", at);
    text =
        at == std::string::npos ? std::string() : line.substr(at, end == std::string::npos ? end : end - at);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return E_JsonNumber::BAD;
    }
    value = 0;
    for (const char digit : text) {
        const uint64_t d = static_cast<uint64_t>(digit - '0');
        if (value > (limit - d) / 10) {
            return E_JsonNumber::BAD;
        }
        value = value * 10 + d;
    }
    return E_JsonNumber::OK;
}

// The PFNC code a decoded file stands for when its recording names none.
uint32_t FormatOfDecoded(const cv::Mat& decoded) {
    const bool wide = decoded.depth() == CV_16U;
    if (decoded.channels() == 1) {
        return wide ? PFNC_MONO16 : PFNC_MONO8;
    }
    return wide ? PFNC_BGR16 : PFNC_BGR8;
}

// A regular file, opened without blocking and checked before anything is read: a FIFO or device put where a
// recorded file was would otherwise hold the request (and its slot) until something writes to it. Its size
// is known before it is read, so that what a file may cost is bounded before it costs anything.
class RegularFile {
  public:
    explicit RegularFile(const std::string& path) {
#if defined(_WIN32)
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            m_file.open(path, std::ios::binary);
            m_nSize = std::filesystem::file_size(path, error);
            m_bOpen = m_file.is_open() && !error;
        }
#else
        m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat status {};
        if (m_fd >= 0 && fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode)) {
            m_nSize = static_cast<uint64_t>(status.st_size);
            m_bOpen = true;
        }
#endif
    }
    ~RegularFile() {
#if !defined(_WIN32)
        if (m_fd >= 0) {
            close(m_fd);
        }
#endif
    }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return m_bOpen; }
    uint64_t size() const { return m_nSize; }

    // Up to count bytes from the offset, fewer where the file ends or a read fails.
    std::vector<uint8_t> read(uint64_t offset, size_t count) {
        std::vector<uint8_t> bytes;
        if (!m_bOpen || offset >= m_nSize) {
            return bytes;
        }
        bytes.resize(static_cast<size_t>(std::min<uint64_t>(count, m_nSize - offset)));
        size_t done = 0;
#if defined(_WIN32)
        m_file.clear();
        m_file.seekg(static_cast<std::streamoff>(offset));
        m_file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        done = static_cast<size_t>(std::max<std::streamsize>(0, m_file.gcount()));
#else
        while (done < bytes.size()) {
            const ssize_t got =
                pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
#endif
        bytes.resize(done);
        return bytes;
    }

  private:
#if defined(_WIN32)
    std::ifstream m_file;
#else
    int m_fd = -1;
#endif
    bool m_bOpen = false;
    uint64_t m_nSize = 0;
};

uint32_t BigEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Reads a TIFF's or BMP's numbers in the file's own byte order.
struct ByteOrder {
    bool m_bBigEndian;
    uint32_t at(const std::vector<uint8_t>& bytes, size_t offset, size_t width) const {
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const uint32_t byte = bytes[offset + (m_bBigEndian ? i : width - 1 - i)];
            value = value << 8 | byte;
        }
        return value;
    }
};

// What a file's header says the decoded frame will be, read before the file is: its size, and the channels
// and bytes per sample the decoder makes of it.
struct ImageHeader {
    uint64_t m_nWidth = 0;
    uint64_t m_nHeight = 0;
    uint64_t m_nChannels = 0;
    uint64_t m_nSampleBytes = 1;
    uint64_t m_nLeastBytes = 0;  // a file shorter than this is cut: its decoder would fail on it, and say so
};

constexpr uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t HEADER_BYTES = 64;       // enough for PNG's IHDR and BMP's info header
constexpr uint32_t TIFF_MAX_TAGS = 4096;  // more entries than any image directory needs
constexpr uint16_t TIFF_IMAGE_WIDTH = 256;
constexpr uint16_t TIFF_IMAGE_LENGTH = 257;
constexpr uint16_t TIFF_BITS_PER_SAMPLE = 258;
constexpr uint16_t TIFF_SAMPLES_PER_PIXEL = 277;
constexpr uint16_t TIFF_SHORT = 3;

bool ReadPngHeader(const std::vector<uint8_t>& bytes, ImageHeader& header) {
    constexpr size_t IHDR_AT = 8;  // the first chunk, right after the signature
    if (bytes.size() < IHDR_AT + 18 || std::memcmp(bytes.data() + IHDR_AT + 4, "IHDR", 4) != 0) {
        return false;
    }
    const uint8_t bitDepth = bytes[IHDR_AT + 16];
    const uint8_t colourType = bytes[IHDR_AT + 17];
    // Grey, RGB, palette, grey and alpha, RGBA: the channels the decoder makes of each.
    constexpr uint64_t DECODED_CHANNELS[] = {1, 0, 3, 4, 1, 0, 4};
    if (colourType >= std::size(DECODED_CHANNELS) || DECODED_CHANNELS[colourType] == 0) {
        return false;
    }
    header.m_nWidth = BigEndian32(bytes.data() + IHDR_AT + 8);
    header.m_nHeight = BigEndian32(bytes.data() + IHDR_AT + 12);
    header.m_nChannels = DECODED_CHANNELS[colourType];
    header.m_nSampleBytes = bitDepth == 16 ? 2 : 1;
    return true;
}

bool ReadBmpHeader(const std::vector<uint8_t>& bytes, ImageHeader& header) {
    constexpr ByteOrder LITTLE{false};
    if (bytes.size() < 30) {
        return false;
    }
    const uint32_t infoSize = LITTLE.at(bytes, 14, 4);
    const bool core = infoSize == 12;  // the oldest header, of 16-bit sizes
    const uint32_t width = core ? LITTLE.at(bytes, 18, 2) : LITTLE.at(bytes, 18, 4);
    const uint32_t height = core ? LITTLE.at(bytes, 20, 2) : LITTLE.at(bytes, 22, 4);
    const uint32_t bits = core ? LITTLE.at(bytes, 24, 2) : LITTLE.at(bytes, 28, 2);
    const int32_t rows = static_cast<int32_t>(height);  // negative: stored top row first
    if (static_cast<int32_t>(width) < 0 || rows == std::numeric_limits<int32_t>::min()) {
        return false;
    }
    header.m_nWidth = width;
    header.m_nHeight = static_cast<uint64_t>(rows < 0 ? -static_cast<int64_t>(rows) : rows);
    header.m_nChannels = bits == 32 ? 4 : 3;
    // Uncompressed rows (plain or with bit fields), each padded to four bytes, follow the data offset.
    constexpr uint32_t BMP_RGB = 0;
    constexpr uint32_t BMP_BITFIELDS = 3;
    const uint32_t compression = core ? BMP_RGB : LITTLE.at(bytes, 30, 4);
    if (compression == BMP_RGB || compression == BMP_BITFIELDS) {
        const uint64_t stride = (header.m_nWidth * bits + 31) / 32 * 4;
        header.m_nLeastBytes = LITTLE.at(bytes, 10, 4) + stride * header.m_nHeight;
    }
    return true;
}

bool ReadTiffHeader(RegularFile& file, const std::vector<uint8_t>& bytes, ImageHeader& header) {
    const ByteOrder order{bytes[0] == 'M'};
    const uint32_t directory = order.at(bytes, 4, 4);
    const std::vector<uint8_t> count = file.read(directory, 2);
    if (count.size() < 2 || order.at(count, 0, 2) > TIFF_MAX_TAGS) {
        return false;
    }
    const size_t entries = order.at(count, 0, 2);
    const std::vector<uint8_t> tags = file.read(uint64_t(directory) + 2, entries * 12);
    if (tags.size() < entries * 12) {
        return false;
    }
    uint64_t bits = 1;
    uint64_t samples = 1;
    for (size_t i = 0; i < entries; ++i) {
        const size_t at = i * 12;
        const uint32_t tag = order.at(tags, at, 2);
        const bool isShort = order.at(tags, at + 2, 2) == TIFF_SHORT;
        const uint32_t valueCount = order.at(tags, at + 4, 4);
        uint32_t value = isShort ? order.at(tags, at + 8, 2) : order.at(tags, at + 8, 4);
        if (tag == TIFF_BITS_PER_SAMPLE && isShort && valueCount > 2) {
            // One width a sample; beyond two they lie elsewhere, and the first tells them all.
            const std::vector<uint8_t> first = file.read(value, 2);
            value = first.size() == 2 ? order.at(first, 0, 2) : 0;
        }
        if (tag == TIFF_IMAGE_WIDTH) {
            header.m_nWidth = value;
        } else if (tag == TIFF_IMAGE_LENGTH) {
            header.m_nHeight = value;
        } else if (tag == TIFF_BITS_PER_SAMPLE) {
            bits = value;
        } else if (tag == TIFF_SAMPLES_PER_PIXEL) {
            samples = value;
        }
    }
    header.m_nChannels = std::max<uint64_t>(samples, 1);
    header.m_nSampleBytes = std::max<uint64_t>((bits + 7) / 8, 1);
    return true;
}

// The header of a PNG, BMP or TIFF file, told by its first bytes whatever its name says; false for
// anything else.
bool ReadImageHeader(RegularFile& file, ImageHeader& header) {
    const std::vector<uint8_t> bytes = file.read(0, HEADER_BYTES);
    if (bytes.size() >= sizeof PNG_SIGNATURE &&
        std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        return ReadPngHeader(bytes, header);
    }
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        return ReadBmpHeader(bytes, header);
    }
    const bool tiff = bytes.size() >= 8 && ((std::memcmp(bytes.data(), "II*\0", 4) == 0) ||
                                            (std::memcmp(bytes.data(), "MM\0*", 4) == 0));
    return tiff && ReadTiffHeader(file, bytes, header);
}

// Whether the frame the header describes may be decoded: a size the replay takes, within the bounds of
// what one file may cost.
bool WithinBounds(const ImageHeader& header) {
    if (header.m_nWidth == 0 || header.m_nHeight == 0 || header.m_nWidth > MAX_FRAME_PIXELS ||
        header.m_nHeight > MAX_FRAME_PIXELS) {
        return false;
    }
    const uint64_t pixels = header.m_nWidth * header.m_nHeight;
    return pixels <= MAX_FRAME_PIXELS && header.m_nChannels <= 4 && header.m_nSampleBytes <= 8 &&
           pixels * header.m_nChannels * header.m_nSampleBytes <= MAX_DECODED_BYTES;
}

// A PNG decoded by libpng itself, so that what it has to say of a damaged file comes to us rather than to
// the host's standard error, where its own handler would print it. The forms are OpenCV's (blue first,
// alpha kept, 16-bit samples in the machine's order, palettes expanded), but for grey with alpha, which
// arrives grey. False, with libpng's reason, for a file it cannot decode.
struct PngSource {
    const std::vector<uint8_t>& m_vecBytes;
    size_t m_nAt;
    std::string m_strFailure;
};

void ReadPngBytes(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->m_vecBytes.size() - source->m_nAt) {
        png_error(png, "the file ends early");
    }
    std::memcpy(out, source->m_vecBytes.data() + source->m_nAt, count);
    source->m_nAt += count;
}

[[noreturn]] void KeepPngError(png_structp png, png_const_charp message) {
    static_cast<PngSource*>(png_get_error_ptr(png))->m_strFailure = message;
    png_longjmp(png, 1);
}

void DropPngWarning(png_structp, png_const_charp) {
}  // what libpng warns of (a bad ancillary chunk) keeps the frame

bool DecodePng(const std::vector<uint8_t>& bytes, cv::Mat& decoded, std::string& failure) {
    PngSource source{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, KeepPngError, DropPngWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        failure = "libpng could not start";
        return false;
    }
    // The matrix is made before the jump point and only filled after it: nothing with a destructor is
    // created between them, where libpng's error jumps back.
    cv::Mat image;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        failure = source.m_strFailure;
        return false;
    }
    png_set_read_fn(png, &source, ReadPngBytes);
    png_read_info(png, info);
    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    int channels = 1;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if ((colourType & PNG_COLOR_MASK_COLOR) != 0) {
        png_set_bgr(png);
        channels = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparent ? 4 : 3;
        if (transparent) {
            png_set_tRNS_to_alpha(png);
        }
    } else {
        if (bitDepth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
        }
        png_set_strip_alpha(png);
    }
    const int depth = bitDepth == 16 ? CV_16U : CV_8U;
    if (bitDepth == 16) {
        const uint16_t probe = 1;
        if (*reinterpret_cast<const uint8_t*>(&probe) == 1) {
            png_set_swap(png);  // PNG stores samples high byte first
        }
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    image.create(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(depth, channels));
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * image.elemSize()) {
        png_error(png, "an unexpected row size");
    }
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) {
        rows[y] = image.ptr<png_byte>(static_cast<int>(y));
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    decoded = image;
    return true;
}

// The decoded file, or an empty matrix for a file that is gone, not a regular file, larger than a recorded
// file may be, not an image or one beyond the bounds. Nothing is read of a file its size refuses, and only
// its header of one its header refuses. Read and decoded here rather than by imread, which reports a
// missing file on the host's standard error; a PNG that cannot be decoded is named in the log instead.
cv::Mat ReadImageFile(const std::string& path) {
    RegularFile file(path);
    if (!file.isOpen()) {
        return {};
    }
    ImageHeader header;
    const char* refused = nullptr;
    if (file.size() > MAX_FILE_BYTES) {
        refused = "is larger than a recorded file may be";
    } else if (!ReadImageHeader(file, header)) {
        refused = "is no PNG, TIFF or BMP file";
    } else if (!WithinBounds(header)) {
        refused = "holds a frame larger than a recorded frame may be";
    } else if (file.size() < header.m_nLeastBytes) {
        refused = "is cut short";
    }
    if (refused != nullptr) {
        ORVANE_LOG(WARN, "CameraReplayImp::getOneImage", "%s %s\n", path.c_str(), refused);
        return {};
    }
    const std::vector<uint8_t> bytes = file.read(0, static_cast<size_t>(file.size()));
    if (bytes.size() != file.size()) {
        return {};  // gone or cut while it was read
    }
    cv::Mat decoded;
    std::string failure = "the decoder refused it";
    if (std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        DecodePng(bytes, decoded, failure);
    } else {
        try {
            decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        } catch (const cv::Exception& e) {
            failure = e.what();
        }
    }
    if (decoded.empty()) {
        ORVANE_LOG(WARN, "CameraReplayImp::getOneImage", "%s cannot be decoded: %s\n", path.c_str(),
                   failure.c_str());
    }
    return decoded;
}

bool Convertible(const cv::Mat& decoded) {
    const bool depthOk = decoded.depth() == CV_8U || decoded.depth() == CV_16U;
    const int channels = decoded.channels();
    return !decoded.empty() && decoded.dims == 2 && depthOk &&
           (channels == 1 || channels == 3 || channels == 4);
}

// The decoded file as the shared conversion reads it (blue first, as OpenCV decodes colour; 16-bit samples
// carrying significantBits); false for a form no recorded frame has.
bool DescribeDecoded(const cv::Mat& decoded, int significantBits, FrameImage& frame) {
    if (!Convertible(decoded)) {
        return false;
    }
    const bool wide = decoded.depth() == CV_16U;
    const uint32_t formats[] = {wide ? PFNC_MONO16 : PFNC_MONO8, 0, wide ? PFNC_BGR16 : PFNC_BGR8,
                                wide ? PFNC_BGRA16 : PFNC_BGRA8};
    const size_t row = static_cast<size_t>(decoded.cols) * decoded.elemSize();
    const size_t padding = decoded.step[0] - row;
    if (padding > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    frame = {formats[decoded.channels() - 1],
             decoded.cols,
             decoded.rows,
             static_cast<int>(padding),
             decoded.data,
             decoded.step[0] * static_cast<size_t>(decoded.rows - 1) + row,
             significantBits};
    return true;
}

}  // namespace

int64_t ConvertReplayFrame(const cv::Mat& decoded, int significantBits, bool redFirst, cv::Mat& image,
                           E_SampleDepth depth) {
    FrameImage frame{};
    if (!DescribeDecoded(decoded, significantBits, frame)) {
        return OrvaneResult::FRAME_UNREADABLE;
    }
    const E_ColourOrder order = redFirst ? E_ColourOrder::RED_FIRST : E_ColourOrder::BLUE_FIRST;
    return ConvertFrame(frame, image, order, depth) == E_FrameConversion::OK ? OrvaneResult::OK
                                                                             : OrvaneResult::FRAME_UNREADABLE;
}

int64_t ConvertReplayFrame(const cv::Mat& decoded, int significantBits, HalconCpp::HObject& image,
                           std::vector<uint8_t>& scratch, E_SampleDepth depth) {
    FrameImage frame{};
    if (!DescribeDecoded(decoded, significantBits, frame)) {
        return OrvaneResult::FRAME_UNREADABLE;
    }
    // The image library takes the file's true colours; what is not 8-bit grey or three bytes a pixel is
    // brought to that first, in scratch.
    return ConvertFrame(frame, image, scratch, depth) == E_FrameConversion::OK
               ? OrvaneResult::OK
               : OrvaneResult::FRAME_UNREADABLE;
}

CameraReplayImp::CameraReplayImp() = default;
CameraReplayImp::~CameraReplayImp() = default;

int64_t CameraReplayImp::openCamera(const char* sn) {
    if (m_bOpen) {
        return OrvaneResult::OK;
    }
    if (sn == nullptr || *sn == '\0') {
        return OrvaneResult::NO_FRAMES;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<Recorded> files;
    for (fs::directory_iterator it(sn, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && IsImageFile(it->path())) {
            Recorded file;
            file.m_strPath = it->path().string();
            files.push_back(file);
        }
    }
    if (error || files.empty()) {
        return OrvaneResult::NO_FRAMES;
    }
    std::sort(files.begin(), files.end(),
              [](const Recorded& a, const Recorded& b) { return a.m_strPath < b.m_strPath; });
    const std::string refused = readSidecar(sn, files);
    if (!refused.empty()) {
        // The recording's own fault, said where a user reads it; the camera is refused as a folder without
        // frames is.
        ORVANE_LOG(WARN, "CameraReplayImp::openCamera", "%s: %s\n", sn, refused.c_str());
        return OrvaneResult::NO_FRAMES;
    }
    m_vecFiles = std::move(files);
    m_bPaced =
        m_vecFiles.size() > 1 && std::all_of(m_vecFiles.begin(), m_vecFiles.end(),
                                             [](const Recorded& f) { return f.m_nHostTimestampNs != 0; });
    m_bOpen = true;
    m_nNextSequence = 0;
    m_objFrameAccounting.open(E_FrameCounter::BITS_64);
    return OrvaneResult::OK;
}

std::string CameraReplayImp::readSidecar(const std::string& folder, std::vector<Recorded>& files) {
    const std::string path = (std::filesystem::path(folder) / SIDECAR_NAME).string();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return {};
    }
    RegularFile sidecar(path);
    if (!sidecar.isOpen()) {
        return std::string(SIDECAR_NAME) + " is not a readable file";
    }
    if (sidecar.size() > MAX_FILE_BYTES) {
        return std::string(SIDECAR_NAME) + " is larger than " + std::to_string(MAX_FILE_BYTES) + " bytes";
    }
    const std::vector<uint8_t> bytes = sidecar.read(0, static_cast<size_t>(sidecar.size()));
    if (bytes.size() != sidecar.size()) {
        return std::string(SIDECAR_NAME) + " could not be read";
    }
    // Each line finds its file by name at once: a long recording is read in one pass.
    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < files.size(); ++i) {
        byName.emplace(std::filesystem::path(files[i].m_strPath).filename().string(), i);
    }
    struct NumberMember {
        const char* m_pKey;
        uint64_t m_nLimit;
        uint64_t Recorded::*m_pField;
    };
    static const NumberMember NUMBERS[] = {
        {"frame_id", MAX_RECORDED_COUNT, &Recorded::m_nFrameId},
        {"device_timestamp", MAX_RECORDED_COUNT, &Recorded::m_nDeviceTimestamp},
        {"host_timestamp_ns", MAX_RECORDED_COUNT, &Recorded::m_nHostTimestampNs},
        {"pixel_format", std::numeric_limits<uint32_t>::max(), &Recorded::m_nPixelFormatCode},
    };
    const char* text = reinterpret_cast<const char*>(bytes.data());
    size_t lineNumber = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t newline = std::find(text + at, text + bytes.size(), '\n') - text;
        std::string line(text + at, newline - at);
        at = newline + 1;
        ++lineNumber;
        const auto found = byName.find(JsonString(line, "file"));
        if (found == byName.end()) {
            continue;  // a line of a file not in the folder (or of none) tells nothing of its frames
        }
        Recorded& file = files[found->second];
        file.m_nLine = lineNumber;
        for (const NumberMember& number : NUMBERS) {
            uint64_t value = 0;
            std::string written;
            const E_JsonNumber parsed = JsonNumber(line, number.m_pKey, number.m_nLimit, value, written);
            if (parsed == E_JsonNumber::BAD) {
                return std::string(SIDECAR_NAME) + " line " + std::to_string(lineNumber) + ": \"" +
                       number.m_pKey + "\" is " + written + ", not a whole number from 0 to " +
                       std::to_string(number.m_nLimit);
            }
            file.*number.m_pField = value;
            if (number.m_pField == &Recorded::m_nFrameId) {
                file.m_bHasFrameId = parsed == E_JsonNumber::OK;
            }
        }
        file.m_nPixelFormat = static_cast<uint32_t>(file.m_nPixelFormatCode);
        file.m_bRedFirst = JsonString(line, "channel_order") == "rgb";
    }
    // The frames play in name order: their ids rise in it, or a host would see ids go backwards.
    const Recorded* previous = nullptr;
    for (const Recorded& file : files) {
        if (previous != nullptr && (file.m_bHasFrameId != previous->m_bHasFrameId ||
                                    (file.m_bHasFrameId && file.m_nFrameId <= previous->m_nFrameId))) {
            const std::string name = std::filesystem::path(file.m_strPath).filename().string();
            if (!file.m_bHasFrameId) {
                return std::string(SIDECAR_NAME) + " gives no frame id for " + name +
                       ", which plays after frames that have one";
            }
            return std::string(SIDECAR_NAME) + " line " + std::to_string(file.m_nLine) + ": frame id " +
                   std::to_string(file.m_nFrameId) + " of " + name + " does not rise after " +
                   (previous->m_bHasFrameId ? std::to_string(previous->m_nFrameId) : "a frame without one");
        }
        previous = &file;
    }
    return {};
}

// A camera opened on a folder is configured as every camera is first: trigger mode on, source line 0.
int64_t CameraReplayImp::setInitParameters() {
    m_bTriggerMode = true;
    m_bSoftwareSource = false;
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::closeCamera() {
    m_bGrabbing = false;
    m_bOpen = false;
    m_vecQueue.clear();
    return OrvaneResult::OK;
}

void CameraReplayImp::clearCameraBuf() {
    uint64_t newest = 0;
    discardFrames(newest);
}

int64_t CameraReplayImp::startGrabbing() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    if (!m_bOpen) {
        return OrvaneResult::NOT_OPEN;
    }
    if (!m_bGrabbing) {
        m_bGrabbing = true;
        m_objFrameAccounting.startAcquisition();
        m_tpNextDue = Clock::now() + intervalBefore(m_nNextSequence);
    }
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::stopGrabbing() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    m_bGrabbing = false;
    m_vecQueue.clear();
    m_cvCamera.notify_all();
    return OrvaneResult::OK;
}

// A trigger while nobody acquires, or on another source, is lost as a camera loses it.
int64_t CameraReplayImp::softTriggerOnce() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    if (!m_bOpen) {
        return OrvaneResult::NOT_OPEN;
    }
    if (m_bGrabbing && m_bTriggerMode && m_bSoftwareSource) {
        make(Clock::now());
        m_cvCamera.notify_all();
    }
    return OrvaneResult::OK;
}

void CameraReplayImp::setTriggerMode(E_TRIGGER_MODE mode) {
    if (mode == TRIGGER_MODE_ON || mode == TRIGGER_MODE_OFF) {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        catchUp(Clock::now());
        m_bTriggerMode = mode == TRIGGER_MODE_ON;
        m_tpNextDue = Clock::now() + intervalBefore(m_nNextSequence);
        m_cvCamera.notify_all();
    }
}

void CameraReplayImp::setTriggerSource(E_TRIGGER_SOURCE source) {
    if (source == TRIGGER_SOURCE_SOFTWARE || source == TRIGGER_SOURCE_LINE0 ||
        source == TRIGGER_SOURCE_LINE2 || source == TRIGGER_SOURCE_LINE3) {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_bSoftwareSource = source == TRIGGER_SOURCE_SOFTWARE;
    }
}

bool CameraReplayImp::triggeredBySoftware() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return m_bTriggerMode && m_bSoftwareSource;
}

CameraReplayImp::Clock::duration CameraReplayImp::intervalBefore(uint64_t sequence) const {
    if (m_dFrameRate > 0.0) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_dFrameRate));
    }
    const size_t count = m_vecFiles.size();
    if (!m_bPaced) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / DEFAULT_FRAME_RATE));
    }
    // The recording's own pace: the gap before each file, and the mean gap before the first of a loop.
    const size_t index = static_cast<size_t>(sequence % count);
    const uint64_t first = m_vecFiles.front().m_nHostTimestampNs;
    const uint64_t last = m_vecFiles.back().m_nHostTimestampNs;
    uint64_t gap = last > first ? (last - first) / (count - 1) : 0;
    if (index > 0) {
        const uint64_t before = m_vecFiles[index - 1].m_nHostTimestampNs;
        const uint64_t at = m_vecFiles[index].m_nHostTimestampNs;
        gap = at > before ? at - before : 0;
    }
    return std::chrono::nanoseconds(gap);
}

OrvaneFrameInfo CameraReplayImp::infoOf(uint64_t sequence) const {
    const uint64_t count = m_vecFiles.size();
    const uint64_t loop = sequence / count;
    const Recorded& file = m_vecFiles[static_cast<size_t>(sequence % count)];
    const Recorded& first = m_vecFiles.front();
    const Recorded& last = m_vecFiles.back();
    OrvaneFrameInfo info;
    info.m_nPixelFormat = file.m_nPixelFormat;
    // Recorded ids and stamps repeat with every loop, moved on by the recording's span, so that they keep
    // increasing and keep the recording's own gaps.
    if (first.m_nFrameId != 0 && last.m_nFrameId >= first.m_nFrameId && file.m_nFrameId >= first.m_nFrameId) {
        info.m_nFrameId = file.m_nFrameId + loop * (last.m_nFrameId - first.m_nFrameId + 1);
    } else {
        info.m_nFrameId = sequence + 1;
    }
    if (first.m_nDeviceTimestamp != 0 && last.m_nDeviceTimestamp >= first.m_nDeviceTimestamp) {
        const uint64_t span = last.m_nDeviceTimestamp - first.m_nDeviceTimestamp;
        const uint64_t step = count > 1 ? span / (count - 1) : 1;
        info.m_nDeviceTimestamp = file.m_nDeviceTimestamp + loop * (span + step);
    }
    return info;
}

void CameraReplayImp::make(Clock::time_point when) {
    m_vecQueue.push_back({m_nNextSequence++, when});
    if (m_vecQueue.size() > QUEUE_CAPACITY) {
        // The oldest frame waiting is dropped, as a camera's full queue drops it.
        m_objFrameAccounting.take(infoOf(m_vecQueue.front().m_nSequence).m_nFrameId);
        m_objFrameAccounting.lose();
        m_vecQueue.erase(m_vecQueue.begin());
    }
}

void CameraReplayImp::catchUp(Clock::time_point now) {
    if (!m_bGrabbing || m_bTriggerMode) {
        return;
    }
    uint64_t made = 0;
    while (m_tpNextDue <= now && made < CATCH_UP_LIMIT) {
        make(m_tpNextDue);
        m_tpNextDue += std::max(intervalBefore(m_nNextSequence), Clock::duration(1));
        ++made;
    }
    if (m_tpNextDue <= now) {
        m_tpNextDue = now;
    }
}

int64_t CameraReplayImp::nextFrame(cv::Mat& pixels, OrvaneFrameInfo& info, int32_t timeoutMs,
                                   const WaitGate::Turn& turn) {
    std::unique_lock<std::mutex> lock(m_mtxCamera);
    if (!m_bOpen) {
        return OrvaneResult::NOT_OPEN;
    }
    if (!m_bGrabbing) {
        return OrvaneResult::NOT_GRABBING;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Clock::time_point now = Clock::now();
        catchUp(now);
        if (!m_vecQueue.empty()) {
            break;
        }
        if (now >= deadline) {
            return OrvaneResult::TIMEOUT;
        }
        if (turn.ended()) {
            return OrvaneResult::CANCELLED;
        }
        // A trigger, a stop or a new pace wakes the wait; a cancellation is seen within a slice.
        Clock::time_point wake = std::min(deadline, now + std::chrono::milliseconds(WAIT_SLICE_MS));
        if (!m_bTriggerMode) {
            wake = std::min(wake, m_tpNextDue);
        }
        m_cvCamera.wait_until(lock, wake);
        if (!m_bGrabbing) {
            return OrvaneResult::NOT_GRABBING;
        }
    }
    const Made made = m_vecQueue.front();
    m_vecQueue.erase(m_vecQueue.begin());
    OrvaneFrameInfo taken = infoOf(made.m_nSequence);
    // Ids the recording skips before this one are frames lost where it was made.
    taken.m_nFrameId = m_objFrameAccounting.take(taken.m_nFrameId);
    m_nDeliveredSequence = made.m_nSequence;
    const Recorded& file = m_vecFiles[static_cast<size_t>(made.m_nSequence % m_vecFiles.size())];
    // The file is read with the camera free for triggers and settings; the list of files stays as opened.
    lock.unlock();
    pixels = ReadImageFile(file.m_strPath);
    lock.lock();
    if (!Convertible(pixels)) {
        m_objFrameAccounting.lose();
        return OrvaneResult::FRAME_UNREADABLE;
    }
    if (taken.m_nPixelFormat == 0) {
        taken.m_nPixelFormat = FormatOfDecoded(pixels);
    }
    taken.m_nWidth = pixels.cols;
    taken.m_nHeight = pixels.rows;
    taken.m_nLostFrames = m_objFrameAccounting.lost();
    taken.m_nHostTimestampNs = FrameAccounting::hostClockNs();
    info = taken;
    return OrvaneResult::OK;
}

template <typename Image>
int64_t CameraReplayImp::deliver(Image& image, OrvaneFrameInfo* info, int32_t timeoutMs, uint32_t delivery) {
    // The turn keeps the camera free for other threads while the wait runs.
    const WaitGate::Turn turn(m_objWaitGate, static_cast<uint32_t>(timeoutMs));
    if (!turn.held()) {
        return turn.missed() == E_WaitEnd::CANCELLED ? OrvaneResult::CANCELLED : OrvaneResult::TIMEOUT;
    }
    cv::Mat decoded;
    OrvaneFrameInfo taken;
    const int64_t result = nextFrame(decoded, taken, timeoutMs, turn);
    if (result != OrvaneResult::OK) {
        return result;
    }
    const RecordedFormat* format = FindFormat(taken.m_nPixelFormat);
    const bool redFirst =
        m_vecFiles[static_cast<size_t>(m_nDeliveredSequence % m_vecFiles.size())].m_bRedFirst;
    const int significantBits = format != nullptr ? format->m_nSignificantBits : FULL_SAMPLE_BITS;
    const E_SampleDepth depth = SampleDepthOf(delivery);
    int64_t converted;
    if constexpr (std::is_same_v<Image, HalconCpp::HObject>) {
        converted = ConvertReplayFrame(decoded, significantBits, image, m_vecHalconScratch, depth);
    } else {
        converted = ConvertReplayFrame(decoded, significantBits, redFirst, image, depth);
    }
    if (converted == OrvaneResult::OK && info != nullptr) {
        // The file converted, so it has a form the description knows.
        FrameImage frame{};
        DescribeDecoded(decoded, significantBits, frame);
        if constexpr (std::is_same_v<Image, HalconCpp::HObject>) {
            DescribeDelivered(image, frame, depth, taken);
        } else {
            DescribeDelivered(image, redFirst ? E_ColourOrder::RED_FIRST : E_ColourOrder::BLUE_FIRST, frame,
                              depth, taken);
        }
        *info = taken;
    }
    return converted;
}

int64_t CameraReplayImp::getOneImage(HalconCpp::HObject& image) {
    return deliver(image, nullptr, FRAME_WAIT_MS, 0);
}
int64_t CameraReplayImp::getOneImage(cv::Mat& image) { return deliver(image, nullptr, FRAME_WAIT_MS, 0); }

int64_t CameraReplayImp::getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                  uint32_t delivery) {
    return deliver(image, &info, timeoutMs, delivery);
}

int64_t CameraReplayImp::getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                  uint32_t delivery) {
    return deliver(image, &info, timeoutMs, delivery);
}

int64_t CameraReplayImp::discardFrames(uint64_t& newestFrameId) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    catchUp(Clock::now());
    for (const Made& made : m_vecQueue) {
        m_objFrameAccounting.take(infoOf(made.m_nSequence).m_nFrameId);
    }
    m_vecQueue.clear();
    newestFrameId = m_objFrameAccounting.newest();
    return OrvaneResult::OK;
}

// ---- Features ----

namespace {

struct ReplayFeature {
    const char* m_pName;
    E_OrvaneFeatureKind m_eKind;
};
constexpr ReplayFeature REPLAY_FEATURES[] = {
    {"TriggerMode", E_OrvaneFeatureKind::ENUMERATION}, {"TriggerSource", E_OrvaneFeatureKind::ENUMERATION},
    {"TriggerSoftware", E_OrvaneFeatureKind::COMMAND}, {"AcquisitionFrameRate", E_OrvaneFeatureKind::FLOAT},
    {"Width", E_OrvaneFeatureKind::INTEGER},           {"Height", E_OrvaneFeatureKind::INTEGER},
};

// OK when the replay camera has the feature and it is of that kind.
int64_t CheckFeature(const std::string& name, E_OrvaneFeatureKind kind) {
    for (const ReplayFeature& feature : REPLAY_FEATURES) {
        if (name == feature.m_pName) {
            return feature.m_eKind == kind ? OrvaneResult::OK : OrvaneResult::FEATURE_KIND_MISMATCH;
        }
    }
    return OrvaneResult::FEATURE_UNKNOWN;
}

}  // namespace

int64_t CameraReplayImp::getIntFeature(const std::string& name, int64_t& value) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::INTEGER);
    if (known != OrvaneResult::OK) {
        return known;
    }
    std::unique_lock<std::mutex> lock(m_mtxCamera);
    if (!m_bOpen) {
        return OrvaneResult::NOT_OPEN;
    }
    // The size of the frame due next, as the file tells it.
    const Recorded& file = m_vecFiles[static_cast<size_t>(m_nNextSequence % m_vecFiles.size())];
    lock.unlock();
    const cv::Mat decoded = ReadImageFile(file.m_strPath);
    if (decoded.empty()) {
        return OrvaneResult::FRAME_UNREADABLE;
    }
    value = name == "Width" ? decoded.cols : decoded.rows;
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::setIntFeature(const std::string& name, int64_t) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::INTEGER);
    return known != OrvaneResult::OK ? known : OrvaneResult::FEATURE_NOT_WRITABLE;
}

int64_t CameraReplayImp::getFloatFeature(const std::string& name, double& value) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::FLOAT);
    if (known != OrvaneResult::OK) {
        return known;
    }
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    const double seconds = std::chrono::duration<double>(intervalBefore(m_nNextSequence)).count();
    value = m_dFrameRate > 0.0 ? m_dFrameRate : (seconds > 0.0 ? 1.0 / seconds : MAX_FRAME_RATE);
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::setFloatFeature(const std::string& name, double value) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::FLOAT);
    if (known != OrvaneResult::OK) {
        return known;
    }
    if (!(value >= MIN_FRAME_RATE && value <= MAX_FRAME_RATE)) {
        return OrvaneResult::FEATURE_OUT_OF_RANGE;
    }
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    catchUp(Clock::now());
    m_dFrameRate = value;
    m_tpNextDue = Clock::now() + intervalBefore(m_nNextSequence);
    m_cvCamera.notify_all();
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::getEnumFeature(const std::string& name, std::string& entry) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::ENUMERATION);
    if (known != OrvaneResult::OK) {
        return known;
    }
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    entry =
        name == "TriggerMode" ? (m_bTriggerMode ? "On" : "Off") : (m_bSoftwareSource ? "Software" : "Line0");
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::setEnumFeature(const std::string& name, const std::string& entry) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::ENUMERATION);
    if (known != OrvaneResult::OK) {
        return known;
    }
    if (name == "TriggerMode" && (entry == "On" || entry == "Off")) {
        setTriggerMode(entry == "On" ? TRIGGER_MODE_ON : TRIGGER_MODE_OFF);
        return OrvaneResult::OK;
    }
    if (name == "TriggerSource" && (entry == "Software" || entry == "Line0")) {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_bSoftwareSource = entry == "Software";
        return OrvaneResult::OK;
    }
    return OrvaneResult::FEATURE_OUT_OF_RANGE;
}

int64_t CameraReplayImp::getBoolFeature(const std::string& name, bool&) {
    return CheckFeature(name, E_OrvaneFeatureKind::BOOLEAN);
}

int64_t CameraReplayImp::setBoolFeature(const std::string& name, bool) {
    return CheckFeature(name, E_OrvaneFeatureKind::BOOLEAN);
}

int64_t CameraReplayImp::executeCommand(const std::string& name) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::COMMAND);
    return known != OrvaneResult::OK ? known : softTriggerOnce();
}

int64_t CameraReplayImp::listFeatures(std::vector<OrvaneFeatureInfo>& features) {
    for (const ReplayFeature& feature : REPLAY_FEATURES) {
        OrvaneFeatureInfo info;
        info.m_strName = feature.m_pName;
        info.m_eKind = feature.m_eKind;
        info.m_bReadable = feature.m_eKind != E_OrvaneFeatureKind::COMMAND;
        info.m_bWritable = feature.m_eKind != E_OrvaneFeatureKind::INTEGER;
        if (info.m_strName == "TriggerMode") {
            info.m_vecEntries = {"Off", "On"};
        } else if (info.m_strName == "TriggerSource") {
            info.m_vecEntries = {"Line0", "Software"};
        } else if (info.m_strName == "AcquisitionFrameRate") {
            info.m_dMinimum = MIN_FRAME_RATE;
            info.m_dMaximum = MAX_FRAME_RATE;
        } else if (feature.m_eKind == E_OrvaneFeatureKind::INTEGER) {
            int64_t value = 0;
            if (getIntFeature(info.m_strName, value) == OrvaneResult::OK) {
                info.m_dMinimum = info.m_dMaximum = static_cast<double>(value);
                info.m_dIncrement = 1.0;
            }
        }
        features.push_back(info);
    }
    return OrvaneResult::OK;
}
