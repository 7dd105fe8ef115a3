// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the two units of the extension orvane._orvane share: raising the package's exceptions from a
// library result, and running a library call with the interpreter's lock released.

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <type_traits>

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

// The interpreter's lock let go for a call into the library and taken back after it. Once the process exits
// (PrepareExit has run), a thread coming back from the library does not take it again but waits here for the
// process's end: the interpreter ends a thread that asks for its lock while it finalizes by an unwinding that
// the C++ frames around the call cannot pass, which aborts the process.
class ReleasedGil {
  public:
    ReleasedGil() : m_pState(PyEval_SaveThread()) {}
    ~ReleasedGil();
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

  private:
    PyThreadState* m_pState;
};

// Runs a call into the library without the interpreter's lock, so that other Python threads run while it
// waits. Some specified operations of the Galaxy type let the SDK's exception through: it becomes a
// CameraError with SDK_ERROR, raised once the lock is held again.
template <typename Call>
auto Unblocked(Call call) -> decltype(call()) {
    std::string failure;
    {
        ReleasedGil release;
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

// An integer argument as the library's type Integer holds it: false for an integer beyond its range. What is
// not an integer raises TypeError, as pybind11's own conversion does; numbers with __index__ are integers.
template <typename Integer>
bool IntegerInRange(const pybind11::handle& value, Integer& number) {
    static_assert(std::is_integral<Integer>::value && sizeof(Integer) <= sizeof(long long), "a C integer");
    const auto index = pybind11::reinterpret_steal<pybind11::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        throw pybind11::error_already_set();
    }
    int overflow = 0;
    const long long value64 = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow == 0 && value64 == -1 && PyErr_Occurred() != nullptr) {
        throw pybind11::error_already_set();
    }
    if (overflow > 0 && std::is_unsigned<Integer>::value && sizeof(Integer) == sizeof(unsigned long long)) {
        const unsigned long long large = PyLong_AsUnsignedLongLong(index.ptr());
        if (PyErr_Occurred() != nullptr) {
            PyErr_Clear();
            return false;
        }
        number = static_cast<Integer>(large);
        return true;
    }
    if (overflow != 0) {
        return false;
    }
    const bool inRange =
        std::is_unsigned<Integer>::value
            ? value64 >= 0 && static_cast<unsigned long long>(value64) <= std::numeric_limits<Integer>::max()
            : value64 >= static_cast<long long>(std::numeric_limits<Integer>::min()) &&
                  value64 <= static_cast<long long>(std::numeric_limits<Integer>::max());
    if (!inRange) {
        return false;
    }
    number = static_cast<Integer>(value64);
    return true;
}

// The integer as an error message names it: its digits, or its size where Python gives no digits for it.
inline std::string DescribeInteger(const pybind11::handle& value) {
    try {
        return pybind11::str(value).cast<std::string>();
    } catch (pybind11::error_already_set&) {
        return "an integer of " + pybind11::str(value.attr("bit_length")()).cast<std::string>() + " bits";
    }
}

// An integer argument of the package's API: beyond the library's type, OverflowError names the argument and
// the range (where pybind11 would only say the arguments are incompatible).
template <typename Integer>
Integer IntegerArgument(const pybind11::handle& value, const char* name) {
    Integer number{};
    if (IntegerInRange(value, number)) {
        return number;
    }
    const std::string text = std::string(name) + " must be an integer from " +
                             std::to_string(std::numeric_limits<Integer>::min()) + " to " +
                             std::to_string(std::numeric_limits<Integer>::max()) + ", not " +
                             DescribeInteger(value);
    PyErr_SetString(PyExc_OverflowError, text.c_str());
    throw pybind11::error_already_set();
}

// Adds the submodule emulation (the emulated camera bench) to the extension, where the build has it.
void AddEmulation(pybind11::module_& module);

}  // namespace OrvanePython
