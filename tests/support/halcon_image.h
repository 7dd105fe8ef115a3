// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reading back HALCON images in tests: their size and their planes' bytes.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"

inline cv::Size SizeOf(const HalconCpp::HObject& image) {
    HalconCpp::HTuple width, height;
    HalconCpp::GetImageSize(image, &width, &height);
    return {width.I(), height.I()};
}

// The planes of a one- or three-channel byte image, one vector of width x height bytes each.
inline std::vector<std::vector<uint8_t>> Planes(const HalconCpp::HObject& image) {
    HalconCpp::HTuple channels, type, width, height;
    HalconCpp::CountChannels(image, &channels);
    std::vector<HalconCpp::HTuple> pointers(channels.I());
    if (channels.I() == 1) {
        HalconCpp::GetImagePointer1(image, &pointers[0], &type, &width, &height);
    } else {
        HalconCpp::GetImagePointer3(image, &pointers[0], &pointers[1], &pointers[2], &type, &width, &height);
    }
    EXPECT_STREQ(type.S(), "byte");
    std::vector<std::vector<uint8_t>> planes;
    for (const HalconCpp::HTuple& pointer : pointers) {
        const auto* first = reinterpret_cast<const uint8_t*>(pointer.L());
        planes.emplace_back(first, first + static_cast<size_t>(width.I()) * height.I());
    }
    return planes;
}
