// SPDX-License-Identifier: Apache-2.0
#pragma once
// Helpers the GenICam adapter's units share among themselves, used only inside this folder: the owner of an
// Aravis error and the guard that keeps exceptions inside the adapter.

#include <cstdint>
#include <exception>

#include <arv.h>

#include "camera_adapter.h"
#include "genicam_types.h"
#include "orvane_log.h"

namespace GenICamDetail {

using ListedCamera = GenICamListedCamera;

// Owns the error an Aravis call may report.
class ArvError {
  public:
    ArvError() = default;
    ~ArvError() { g_clear_error(&m_pError); }
    ArvError(const ArvError&) = delete;
    ArvError& operator=(const ArvError&) = delete;

    GError** out() {
        g_clear_error(&m_pError);
        return &m_pError;
    }
    bool failed() const { return m_pError != nullptr; }
    const GError* get() const { return m_pError; }
    bool is(GQuark domain, int code) const { return g_error_matches(m_pError, domain, code); }
    const char* message() const { return m_pError != nullptr ? m_pError->message : "no error"; }

  private:
    GError* m_pError = nullptr;
};

inline bool IsText(const char* text) { return text != nullptr && text[0] != '\0'; }

// No exception leaves the adapter: a host that loaded us must not see Aravis's, OpenCV's or HALCON's.
template <typename Operation>
int64_t Guarded(const char* function, Operation operation) {
    try {
        return operation();
    } catch (const std::exception& error) {
        ORVANE_LOG(ERROR, function, "%s\r\n", error.what());
    } catch (...) {
        ORVANE_LOG(ERROR, function, "unknown exception\r\n");
    }
    return OrvaneResult::GENICAM_FAILED;
}

}  // namespace GenICamDetail
