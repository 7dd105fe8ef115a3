#pragma once
// What the Galaxy stand-in's units share: raising the SDK exception, passing each call through the bench's
// journal and fault injector, mapping bench answers onto status codes, and wrapping a lent frame.

#include <string>

#include "GalaxyIncludes.h"
#include "emu_device.h"

namespace GxStandIn {

[[noreturn]] void Raise(int nCode, const std::string& strFunction, const std::string& strDetail = "");

// Journals the call; an injected fault raises with its code before the call does anything.
void EnterCall(const std::string& strFunction, const std::string& strArgs = "");

// Raises unless the bench answered OK.
void CheckBench(OrvaneEmu::E_Status eStatus, const std::string& strFunction,
                const std::string& strDetail = "");

// Takes over a lent frame; it goes back to the bench when the last pointer to the image is released.
CImageDataPointer MakeImage(const OrvaneEmu::LentFrame& frame);

}  // namespace GxStandIn
