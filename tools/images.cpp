// SPDX-License-Identifier: Apache-2.0
#include "images.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int CELL_WIDTH = 384;  // room for a scaled image, pixels
constexpr int CELL_HEIGHT = 288;
constexpr int BAND_HEIGHT = 46;     // label band under each image
constexpr int GAP = 8;              // between tiles and around the sheet
constexpr int TEXT_MARGIN = 8;      // label text from the band's left edge
constexpr int TITLE_BASELINE = 19;  // from the band's top
constexpr int DETAIL_BASELINE = 38;
constexpr double FONT_SCALE = 0.45;
constexpr int FONT = cv::FONT_HERSHEY_SIMPLEX;
const cv::Scalar SHEET_COLOUR(40, 40, 40);  // background between tiles, BGR
const cv::Scalar EMPTY_COLOUR(70, 70, 70);  // cell of a tile without image
const cv::Scalar BAND_COLOUR(25, 25, 25);
const cv::Scalar TITLE_COLOUR(255, 255, 255);
const cv::Scalar DETAIL_COLOUR(180, 220, 255);
const cv::Scalar NO_IMAGE_COLOUR(160, 160, 160);
const char* const NO_IMAGE_TEXT = "no image";
const char* const BYTE_TYPE = "byte";    // the pixel types the tool reads: one byte per sample,
const char* const UINT2_TYPE = "uint2";  // or 16 bits at the camera's own depth

// The matrix depth of a plane of the pixel type.
int PlaneDepth(const HalconCpp::HTuple& type) {
    if (std::strcmp(type.S(), BYTE_TYPE) == 0) {
        return CV_8U;
    }
    if (std::strcmp(type.S(), UINT2_TYPE) == 0) {
        return CV_16U;
    }
    throw std::runtime_error(std::string("image object of pixel type \"") + type.S() + "\" is not supported");
}

// The plane at the address an image query answers, wrapped, not copied: valid while the image object is.
cv::Mat WrapPlane(const HalconCpp::HTuple& pointer, const HalconCpp::HTuple& type, int width, int height) {
    auto* plane = reinterpret_cast<void*>(static_cast<uintptr_t>(pointer.L()));
    if (plane == nullptr) {
        throw std::runtime_error("image object answered a null plane");
    }
    return cv::Mat(height, width, CV_MAKETYPE(PlaneDepth(type), 1), plane);
}

// Draws a label line, shrunk to the band's width when it is longer.
void PutFittedText(cv::Mat& sheet, const std::string& text, cv::Point origin, const cv::Scalar& colour) {
    const int room = CELL_WIDTH - 2 * TEXT_MARGIN;
    int baseline = 0;
    const int width = cv::getTextSize(text, FONT, FONT_SCALE, 1, &baseline).width;
    const double scale = width > room ? FONT_SCALE * room / width : FONT_SCALE;
    cv::putText(sheet, text, origin, FONT, scale, colour, 1, cv::LINE_AA);
}

// The system's words for the last failed call.
std::string SystemReason() { return std::generic_category().message(errno); }

#if defined(_WIN32)
constexpr int NEW_FILE_MODE = _S_IREAD | _S_IWRITE;
int OpenFile(const std::string& path, int flags) {
    return _open(path.c_str(), flags | _O_BINARY, NEW_FILE_MODE);
}
long long WriteSome(int fd, const char* data, size_t size) {
    constexpr size_t CHUNK = 1U << 30;  // _write counts in unsigned int
    return _write(fd, data, static_cast<unsigned int>(std::min(size, CHUNK)));
}
int SyncFile(int fd) { return _commit(fd); }
int CloseFile(int fd) { return _close(fd); }
int CutFile(int fd, long long size) { return _chsize_s(fd, size) == 0 ? 0 : -1; }
long long SizeOf(int fd) {
    struct _stat64 status {};
    return _fstat64(fd, &status) == 0 ? status.st_size : -1;
}
#else
constexpr mode_t NEW_FILE_MODE = 0666;  // as the umask allows, like any file the tool creates
int OpenFile(const std::string& path, int flags) {
    return open(path.c_str(), flags | O_CLOEXEC, NEW_FILE_MODE);
}
long long WriteSome(int fd, const char* data, size_t size) { return write(fd, data, size); }
int SyncFile(int fd) { return fsync(fd); }
int CloseFile(int fd) { return close(fd); }
int CutFile(int fd, long long size) { return ftruncate(fd, static_cast<off_t>(size)); }
long long SizeOf(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}
#endif

// Every byte written (a short write goes on where it stopped, an interrupted one again), then flushed to the
// disk: a full disk or a lost device is seen here rather than later, when no one reads the answer.
std::string WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const long long wrote = WriteSome(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            return SystemReason();
        }
        if (wrote == 0) {
            return std::generic_category().message(ENOSPC);
        }
        done += static_cast<size_t>(wrote);
    }
    return SyncFile(fd) == 0 ? std::string() : SystemReason();
}

}  // namespace

std::string WritePngFile(const std::string& path, const cv::Mat& image) {
    std::vector<uchar> png;
    try {
        if (!cv::imencode(".png", image, png)) {
            return "the encoder refused it";
        }
    } catch (const cv::Exception& e) {
        return e.what();
    }
    const int fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        return SystemReason();
    }
    std::string failure = WriteAll(fd, reinterpret_cast<const char*>(png.data()), png.size());
    if (CloseFile(fd) != 0 && failure.empty()) {
        failure = SystemReason();
    }
    if (!failure.empty()) {
        std::remove(path.c_str());  // a cut file would pass for a frame
    }
    return failure;
}

std::string AppendToFile(const std::string& path, const std::string& text) {
    const int fd = OpenFile(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) {
        return SystemReason();
    }
    const long long before = SizeOf(fd);
    std::string failure = before < 0 ? SystemReason() : WriteAll(fd, text.data(), text.size());
    if (!failure.empty() && before >= 0 && CutFile(fd, before) != 0) {
        failure += "; cutting it back failed too: " + SystemReason();
    }
    if (CloseFile(fd) != 0 && failure.empty()) {
        failure = SystemReason();
        std::error_code ignored;
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(before), ignored);
    }
    return failure;
}

cv::Mat HObjectToMat(const HalconCpp::HObject& image) {
    if (!image.IsInitialized()) {
        return cv::Mat();
    }
    HalconCpp::HTuple channels;
    HalconCpp::CountChannels(image, &channels);
    HalconCpp::HTuple type;
    HalconCpp::HTuple width;
    HalconCpp::HTuple height;
    if (channels.I() == 1) {
        HalconCpp::HTuple pointer;
        HalconCpp::GetImagePointer1(image, &pointer, &type, &width, &height);
        return WrapPlane(pointer, type, width.I(), height.I()).clone();
    }
    if (channels.I() == 3) {
        HalconCpp::HTuple red;
        HalconCpp::HTuple green;
        HalconCpp::HTuple blue;
        HalconCpp::GetImagePointer3(image, &red, &green, &blue, &type, &width, &height);
        const std::vector<cv::Mat> planes{WrapPlane(blue, type, width.I(), height.I()),
                                          WrapPlane(green, type, width.I(), height.I()),
                                          WrapPlane(red, type, width.I(), height.I())};
        cv::Mat bgr;
        cv::merge(planes, bgr);  // the one copy, interleaving on the way
        return bgr;
    }
    throw std::runtime_error("image object with " + std::to_string(channels.I()) +
                             " channels is not supported");
}

cv::Mat DrawContactSheet(const std::vector<SheetTile>& tiles, int columns) {
    const int count = static_cast<int>(tiles.size());
    const int cols = std::max(1, std::min(columns, count));
    const int rows = std::max(1, (count + cols - 1) / cols);
    const int tileHeight = CELL_HEIGHT + BAND_HEIGHT;
    cv::Mat sheet(GAP + rows * (tileHeight + GAP), GAP + cols * (CELL_WIDTH + GAP), CV_8UC3, SHEET_COLOUR);

    for (int i = 0; i < count; ++i) {
        const SheetTile& tile = tiles[static_cast<size_t>(i)];
        const int left = GAP + (i % cols) * (CELL_WIDTH + GAP);
        const int top = GAP + (i / cols) * (tileHeight + GAP);
        cv::Mat cell = sheet(cv::Rect(left, top, CELL_WIDTH, CELL_HEIGHT));
        cell.setTo(EMPTY_COLOUR);
        if (!tile.m_matImage.empty()) {
            const cv::Mat& image = tile.m_matImage;
            const double scale = std::min(static_cast<double>(CELL_WIDTH) / image.cols,
                                          static_cast<double>(CELL_HEIGHT) / image.rows);
            const cv::Size size(std::max(1, static_cast<int>(image.cols * scale)),
                                std::max(1, static_cast<int>(image.rows * scale)));
            // Scaled first, then written straight into the sheet: a region of the right size and type.
            cv::Mat target = cell(cv::Rect((CELL_WIDTH - size.width) / 2, (CELL_HEIGHT - size.height) / 2,
                                           size.width, size.height));
            if (image.channels() == 1) {
                cv::Mat scaled;
                cv::resize(image, scaled, size, 0, 0, cv::INTER_AREA);
                cv::cvtColor(scaled, target, cv::COLOR_GRAY2BGR);
            } else {
                cv::resize(image, target, size, 0, 0, cv::INTER_AREA);
            }
        } else {
            int baseline = 0;
            const cv::Size text = cv::getTextSize(NO_IMAGE_TEXT, FONT, 2 * FONT_SCALE, 1, &baseline);
            cv::putText(cell, NO_IMAGE_TEXT,
                        cv::Point((CELL_WIDTH - text.width) / 2, (CELL_HEIGHT + text.height) / 2), FONT,
                        2 * FONT_SCALE, NO_IMAGE_COLOUR, 1, cv::LINE_AA);
        }
        const cv::Rect band(left, top + CELL_HEIGHT, CELL_WIDTH, BAND_HEIGHT);
        sheet(band).setTo(BAND_COLOUR);
        PutFittedText(sheet, tile.m_strTitle, cv::Point(band.x + TEXT_MARGIN, band.y + TITLE_BASELINE),
                      TITLE_COLOUR);
        PutFittedText(sheet, tile.m_strDetail, cv::Point(band.x + TEXT_MARGIN, band.y + DETAIL_BASELINE),
                      DETAIL_COLOUR);
    }
    return sheet;
}
