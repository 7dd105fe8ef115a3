// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a slot's delivery bits ask of the shared conversion, and what a delivered frame says of itself in its
// OrvaneFrameInfo (channel order, significant bits): one rule for every adapter, so that a host reads the
// frame and never needs to know the camera type.

#include <cstdint>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "orvane_camera_control.h"
#include "orvane_frame_convert.h"

// The depth the slot's delivery asks for.
inline E_SampleDepth SampleDepthOf(uint32_t delivery) {
    return (delivery & OrvaneDelivery::NATIVE_DEPTH) != 0 ? E_SampleDepth::NATIVE : E_SampleDepth::EIGHT_BIT;
}

// A matrix as the conversion made it from frame: one channel, or three in the order it was asked for.
inline void DescribeDelivered(const cv::Mat& image, E_ColourOrder order, const FrameImage& frame,
                              E_SampleDepth depth, OrvaneFrameInfo& info) {
    if (image.channels() == 1) {
        info.m_nChannelOrder = OrvaneChannelOrder::MONO;
    } else {
        info.m_nChannelOrder = order == E_ColourOrder::RED_FIRST ? OrvaneChannelOrder::RED_FIRST
                                                                 : OrvaneChannelOrder::BLUE_FIRST;
    }
    info.m_nSignificantBits = static_cast<uint32_t>(OrvaneCore::DeliveredSignificantBits(frame, depth));
    info.m_bLent = false;
}

// A HALCON image as the conversion made it: one plane, or the planes red, green, blue in that order.
inline void DescribeDelivered(const HalconCpp::HObject&, const FrameImage& frame, E_SampleDepth depth,
                              OrvaneFrameInfo& info) {
    info.m_nChannelOrder = OrvaneCore::ConvertedChannels(frame.m_nPixelFormat) == 1
                               ? OrvaneChannelOrder::MONO
                               : OrvaneChannelOrder::RED_FIRST;
    info.m_nSignificantBits = static_cast<uint32_t>(OrvaneCore::DeliveredSignificantBits(frame, depth));
    info.m_bLent = false;
}
