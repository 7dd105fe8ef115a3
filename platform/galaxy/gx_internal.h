// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the Galaxy stand-in's units share: raising the SDK exception, passing each call through the bench's
// journal and fault injector, mapping bench answers onto status codes, and wrapping a lent frame.

#include <memory>
#include <string>

#include "GalaxyIncludes.h"
#include "emu_bench.h"

namespace GxStandIn {

[[noreturn]] void Raise(int code, const std::string& function, const std::string& detail = "");

// Journals the call; an injected fault raises with its code before the call does anything.
void EnterCall(const std::string& function, const std::string& args = "");
// As EnterCall, for the image conversions, which answer a failure as the SDK's do: false (the call then
// returns a null buffer) instead of an exception.
bool EnterConversion(const std::string& function, const std::string& args);

// Raises unless the bench answered OK.
void CheckBench(OrvaneEmu::E_Status status, const std::string& function, const std::string& detail = "");

// Conversion buffers of one stream's released images, for its next ones to reuse.
class BufferCache;
std::shared_ptr<BufferCache> MakeBufferCache();

// Takes over a lent frame; it goes back to the bench when the last pointer to the image is released. Its
// conversion buffers come from and go back to the stream's cache.
CImageDataPointer MakeImage(const OrvaneEmu::LentFrame& frame, std::shared_ptr<BufferCache> cache);

}  // namespace GxStandIn
