#pragma once
// SPDX-License-Identifier: Apache-2.0
// How a host thread drops its copy of a frame so that ThreadSanitizer sees the hand-over: OpenCV changes a
// matrix's reference count inside libopencv_core, which is not instrumented, so the release of a copy is
// invisible to it. The library's frame pool announces the acquiring side where it reuses a buffer; this is
// the releasing side, on the same address. Without ThreadSanitizer it is a plain release.

#include <opencv2/core.hpp>

#if defined(__SANITIZE_THREAD__)
#define ORVANE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_TEST_TSAN 1
#endif
#endif
#if defined(ORVANE_TEST_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

inline void DropFrameCopy(cv::Mat& copy) {
#if defined(ORVANE_TEST_TSAN)
    if (copy.u != nullptr) {
        __tsan_release(&copy.u->refcount);
    }
#endif
    copy.release();
}
