// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reading back HALCON images in tests: their size and their planes' bytes.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"

inline cv::Size SizeOf(const HalconCpp::HObject& image) {
    HalconCpp::HTuple width, height;
    HalconCpp::GetImageSize(image, &width, &height);
    return {width.I(), height.I()};
}

// The planes of a one- or three-channel image of samples of that type ("byte" uint8_t, "uint2" uint16_t), one
// vector of width x height samples each.
template <typename Sample = uint8_t>
inline std::vector<std::vector<Sample>> Planes(const HalconCpp::HObject& image) {
    HalconCpp::HTuple channels, type, width, height;
    HalconCpp::CountChannels(image, &channels);
    std::vector<HalconCpp::HTuple> pointers(channels.I());
    if (channels.I() == 1) {
        HalconCpp::GetImagePointer1(image, &pointers[0], &type, &width, &height);
    } else {
        HalconCpp::GetImagePointer3(image, &pointers[0], &pointers[1], &pointers[2], &type, &width, &height);
    }
    EXPECT_STREQ(type.S(), sizeof(Sample) == 1 ? "byte" : "uint2");
    std::vector<std::vector<Sample>> planes;
    for (const HalconCpp::HTuple& pointer : pointers) {
        const auto* first = reinterpret_cast<const Sample*>(pointer.L());
        planes.emplace_back(first, first + static_cast<size_t>(width.I()) * height.I());
    }
    return planes;
}

// The image's pixel type ("byte" or "uint2") and its planes' samples widened to 16 bits, for checks where
// the type is part of what is compared.
inline std::vector<std::vector<uint16_t>> WidenedPlanes(const HalconCpp::HObject& image, std::string& type) {
    HalconCpp::HTuple pixelType;
    HalconCpp::GetImageType(image, &pixelType);
    type = pixelType.S();
    std::vector<std::vector<uint16_t>> planes;
    if (type == "uint2") {
        return Planes<uint16_t>(image);
    }
    for (const std::vector<uint8_t>& plane : Planes<uint8_t>(image)) {
        planes.emplace_back(plane.begin(), plane.end());
    }
    return planes;
}
