// SPDX-License-Identifier: Apache-2.0
#include "results.h"

#include <cstdio>

#include "camera_adapter.h"

namespace {

struct ResultRow {
    int32_t m_nCode;
    const char* m_szName;     // the OrvaneResult constant
    const char* m_szMeaning;  // as a user of the tool reads it
};

// The meanings follow the comments of the OrvaneResult constants, shortened to what a tool line needs.
constexpr ResultRow RESULTS[] = {
    {OrvaneResult::OK, "OK", "success"},
    {OrvaneResult::SLOT_UNAVAILABLE, "SLOT_UNAVAILABLE", "slot index outside 0 to 8 or occupied"},
    {OrvaneResult::UNKNOWN_CAMERA_TYPE, "UNKNOWN_CAMERA_TYPE", "unknown camera type or no adapter object"},
    {OrvaneResult::NO_DEVICE, "NO_DEVICE", "no camera found by the SDK"},
    {OrvaneResult::CAPTURE_FAILED, "CAPTURE_FAILED", "Galaxy: time-out or SDK error during capture"},
    {OrvaneResult::FAILED, "FAILED", "MVS: no camera has that serial"},
    {OrvaneResult::OPEN_FAILED, "OPEN_FAILED", "MVS: opening the camera failed"},
    {OrvaneResult::GENICAM_NO_SUCH_SERIAL, "GENICAM_NO_SUCH_SERIAL",
     "GenICam: no listed camera has that serial"},
    {OrvaneResult::GENICAM_CONTROL_HELD, "GENICAM_CONTROL_HELD",
     "GenICam: another client controls the camera"},
    {OrvaneResult::GENICAM_TIMEOUT, "GENICAM_TIMEOUT", "GenICam: no frame within 1000 ms"},
    {OrvaneResult::GENICAM_INCOMPLETE_FRAME, "GENICAM_INCOMPLETE_FRAME",
     "GenICam: frame incomplete, not delivered"},
    {OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT, "GENICAM_UNSUPPORTED_PIXEL_FORMAT",
     "GenICam: pixel format not converted"},
    {OrvaneResult::GENICAM_NOT_GRABBING, "GENICAM_NOT_GRABBING", "GenICam: acquisition not started"},
    {OrvaneResult::GENICAM_CAMERA_LOST, "GENICAM_CAMERA_LOST", "GenICam: the camera stopped answering"},
    {OrvaneResult::GENICAM_NOT_OPEN, "GENICAM_NOT_OPEN", "GenICam: no camera open"},
    {OrvaneResult::GENICAM_FAILED, "GENICAM_FAILED", "GenICam: Aravis refused the request"},
    {OrvaneResult::FEATURE_UNKNOWN, "FEATURE_UNKNOWN", "the camera has no feature of that name"},
    {OrvaneResult::FEATURE_KIND_MISMATCH, "FEATURE_KIND_MISMATCH", "the feature is of another kind"},
    {OrvaneResult::FEATURE_OUT_OF_RANGE, "FEATURE_OUT_OF_RANGE",
     "a value outside the feature's range or increment, or an unknown entry"},
    {OrvaneResult::FEATURE_NOT_WRITABLE, "FEATURE_NOT_WRITABLE", "read-only, or locked while grabbing"},
    {OrvaneResult::NOT_SUPPORTED, "NOT_SUPPORTED", "the camera type has no such capability"},
    {OrvaneResult::TIMEOUT, "TIMEOUT", "no frame within the wait"},
    {OrvaneResult::INVALID_ARGUMENT, "INVALID_ARGUMENT", "a negative wait or an empty feature name"},
    {OrvaneResult::SDK_ERROR, "SDK_ERROR", "the SDK raised an error the adapter could not name"},
};

constexpr uint32_t MVS_STATUS_MASK = 0xFFFF0000u;  // MVS status codes are 0x8000xxxx
constexpr uint32_t MVS_STATUS_BASE = 0x80000000u;

const ResultRow* FindResult(int32_t nCode) {
    for (const ResultRow& row : RESULTS) {
        if (row.m_nCode == nCode) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

const char* ResultName(int32_t nCode) {
    const ResultRow* row = FindResult(nCode);
    return row != nullptr ? row->m_szName : nullptr;
}

std::string DescribeResult(int32_t nCode) {
    char text[160];
    const ResultRow* row = FindResult(nCode);
    const uint32_t nBits = static_cast<uint32_t>(nCode);
    if (row != nullptr) {
        std::snprintf(text, sizeof text, "result %d %s (%s)", static_cast<int>(nCode), row->m_szName,
                      row->m_szMeaning);
    } else if ((nBits & MVS_STATUS_MASK) == MVS_STATUS_BASE) {
        std::snprintf(text, sizeof text, "result %d (0x%08X, an MVS SDK status code)",
                      static_cast<int>(nCode), nBits);
    } else {
        std::snprintf(text, sizeof text, "result %d (0x%08X, the camera SDK's own code)",
                      static_cast<int>(nCode), nBits);
    }
    return text;
}
