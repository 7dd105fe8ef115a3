// SPDX-License-Identifier: Apache-2.0
#pragma once
// Single-threaded pixel copies for captured frames: a plain copy of rows, a copy that exchanges the first
// and third byte of every three-byte pixel (RGB to BGR) in the same pass, and YUV 4:2:2 to three bytes a
// pixel. All run on the calling thread; the exchange and the YUV conversion use the widest vectors the
// processor offers, chosen at run time.

#include <cstddef>
#include <cstdint>

#include "orvane_module_api.h"

namespace OrvaneCore {

// Copies height rows of rowBytes bytes each.
ORVANE_MODULE_API void CopyRows(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep,
                                size_t rowBytes, int height);

// Copies width x height three-byte pixels, bytes 0 and 2 of each exchanged. src and dst must not overlap.
ORVANE_MODULE_API void CopySwapRedBlue(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep,
                                       int width, int height);

// YUV 4:2:2 rows of width pixels (even), YUYV or UYVY, to three bytes a pixel, blue first unless redFirst,
// with the fixed-point BT.601 coefficients (studio range) of OpenCV's cvtColor, byte for byte as it gives
// them. src and dst must not overlap. For the library's own conversion only: not exported.
void ConvertYuv422Rows(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep, int width,
                       int height, bool uyvy, bool redFirst);

// The kernels CopySwapRedBlue and ConvertYuv422Rows can run, narrowest first.
enum class E_SwapLevel { PLAIN, SSSE3, AVX2 };

// The widest level this processor runs.
ORVANE_MODULE_API E_SwapLevel SupportedSwapLevel();
// Makes CopySwapRedBlue and ConvertYuv422Rows use level (at most SupportedSwapLevel) from now on; tests
// run each one.
ORVANE_MODULE_API void UseSwapLevel(E_SwapLevel level);

}  // namespace OrvaneCore
