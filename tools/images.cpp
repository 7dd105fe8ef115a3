// SPDX-License-Identifier: Apache-2.0
#include "images.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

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
cv::Mat WrapPlane(const HalconCpp::HTuple& pointer, const HalconCpp::HTuple& type, int nWidth, int nHeight) {
    auto* pPlane = reinterpret_cast<void*>(static_cast<uintptr_t>(pointer.L()));
    if (pPlane == nullptr) {
        throw std::runtime_error("image object answered a null plane");
    }
    return cv::Mat(nHeight, nWidth, CV_MAKETYPE(PlaneDepth(type), 1), pPlane);
}

// Draws a label line, shrunk to the band's width when it is longer.
void PutFittedText(cv::Mat& sheet, const std::string& text, cv::Point origin, const cv::Scalar& colour) {
    const int nRoom = CELL_WIDTH - 2 * TEXT_MARGIN;
    int nBaseline = 0;
    const int nWidth = cv::getTextSize(text, FONT, FONT_SCALE, 1, &nBaseline).width;
    const double dScale = nWidth > nRoom ? FONT_SCALE * nRoom / nWidth : FONT_SCALE;
    cv::putText(sheet, text, origin, FONT, dScale, colour, 1, cv::LINE_AA);
}

}  // namespace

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

cv::Mat DrawContactSheet(const std::vector<SheetTile>& tiles, int nColumns) {
    const int nCount = static_cast<int>(tiles.size());
    const int nCols = std::max(1, std::min(nColumns, nCount));
    const int nRows = std::max(1, (nCount + nCols - 1) / nCols);
    const int nTileHeight = CELL_HEIGHT + BAND_HEIGHT;
    cv::Mat sheet(GAP + nRows * (nTileHeight + GAP), GAP + nCols * (CELL_WIDTH + GAP), CV_8UC3, SHEET_COLOUR);

    for (int i = 0; i < nCount; ++i) {
        const SheetTile& tile = tiles[static_cast<size_t>(i)];
        const int nLeft = GAP + (i % nCols) * (CELL_WIDTH + GAP);
        const int nTop = GAP + (i / nCols) * (nTileHeight + GAP);
        cv::Mat cell = sheet(cv::Rect(nLeft, nTop, CELL_WIDTH, CELL_HEIGHT));
        cell.setTo(EMPTY_COLOUR);
        if (!tile.m_matImage.empty()) {
            const cv::Mat& image = tile.m_matImage;
            const double dScale = std::min(static_cast<double>(CELL_WIDTH) / image.cols,
                                           static_cast<double>(CELL_HEIGHT) / image.rows);
            const cv::Size size(std::max(1, static_cast<int>(image.cols * dScale)),
                                std::max(1, static_cast<int>(image.rows * dScale)));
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
            int nBaseline = 0;
            const cv::Size text = cv::getTextSize(NO_IMAGE_TEXT, FONT, 2 * FONT_SCALE, 1, &nBaseline);
            cv::putText(cell, NO_IMAGE_TEXT,
                        cv::Point((CELL_WIDTH - text.width) / 2, (CELL_HEIGHT + text.height) / 2), FONT,
                        2 * FONT_SCALE, NO_IMAGE_COLOUR, 1, cv::LINE_AA);
        }
        const cv::Rect band(nLeft, nTop + CELL_HEIGHT, CELL_WIDTH, BAND_HEIGHT);
        sheet(band).setTo(BAND_COLOUR);
        PutFittedText(sheet, tile.m_strTitle, cv::Point(band.x + TEXT_MARGIN, band.y + TITLE_BASELINE),
                      TITLE_COLOUR);
        PutFittedText(sheet, tile.m_strDetail, cv::Point(band.x + TEXT_MARGIN, band.y + DETAIL_BASELINE),
                      DETAIL_COLOUR);
    }
    return sheet;
}
