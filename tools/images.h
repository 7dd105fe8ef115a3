// SPDX-License-Identifier: Apache-2.0
#pragma once
// Images as the tool handles them: an image object's planes copied into a matrix that imwrite understands,
// the contact sheet of the demo, one labelled, scaled-down tile per camera and image kind, and the files the
// tool writes, each checked to its end.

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
cv::Mat DrawContactSheet(const std::vector<SheetTile>& tiles, int columns);

// The image as a PNG file, written whole: every write to its end, then flushed to the disk and closed, each
// step checked. Empty on success, else the reason ("No space left on device", "the encoder refused it"),
// and no file of that name is left behind.
std::string WritePngFile(const std::string& path, const cv::Mat& image);

// Appends the text to the file (created when missing) as WritePngFile writes: whole, flushed and closed, or
// the file is cut back to what it held before. Empty on success, else the reason.
std::string AppendToFile(const std::string& path, const std::string& text);
