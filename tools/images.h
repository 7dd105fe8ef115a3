// SPDX-License-Identifier: Apache-2.0
#pragma once
// Images as the tool handles them: an image object's planes copied into a matrix that imwrite understands,
// and the contact sheet of the demo, one labelled, scaled-down tile per camera and image kind.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"

// An empty matrix for an empty object; one plane gives a grey matrix, three planes (red, green, blue) a
// BGR one, of bytes or ("uint2" planes) 16-bit samples. Throws std::runtime_error for other layouts and
// HalconCpp::HException from the queries.
cv::Mat HObjectToMat(const HalconCpp::HObject& image);

// One tile: the image (grey or BGR, empty for "no image") and up to two label lines under it.
struct SheetTile {
    cv::Mat m_matImage;
    std::string m_strTitle;
    std::string m_strDetail;
};

// Tiles in rows of the given number of columns, each image scaled to fit its cell, labels on a dark band.
cv::Mat DrawContactSheet(const std::vector<SheetTile>& tiles, int nColumns);
