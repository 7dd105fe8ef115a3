// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the two units of the extension orvane._orvane share: raising the package's exceptions from a
// library result, and running a library call with the interpreter's lock released.

#include <cstdint>
#include <exception>
#include <string>

#include <pybind11/pybind11.h>

#include "camera_adapter.h"

namespace OrvanePython {

// Raises the orvane exception for a nonzero result (orvane._errors.error_for picks the class).
[[noreturn]] void RaiseResult(int32_t code, const std::string& detail = "");

inline void CheckResult(int32_t code) {
    if (code != OrvaneResult::OK) {
        RaiseResult(code);
    }
}

// Runs a call into the library without the interpreter's lock, so that other Python threads run while it
// waits. Some specified operations of the Galaxy type let the SDK's exception through: it becomes a
// CameraError with SDK_ERROR, raised once the lock is held again.
template <typename Call>
auto Unblocked(Call call) -> decltype(call()) {
    std::string failure;
    {
        pybind11::gil_scoped_release release;
        try {
            return call();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "an exception of unknown type";
        }
    }
    RaiseResult(OrvaneResult::SDK_ERROR, "the camera SDK raised: " + failure);
}

// Adds the submodule emulation (the emulated camera bench) to the extension, where the build has it.
void AddEmulation(pybind11::module_& module);

}  // namespace OrvanePython
