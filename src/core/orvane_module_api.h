// SPDX-License-Identifier: Apache-2.0
#pragma once
// Marks what the core lends its camera-type modules (the log lines, the frame pool, the pixel copies and the
// frame conversions): the core exports these under a version node of their own (ORVANE_CAMERA_MODULE_2 in
// orvane_exports.map), declared in no installed header and all in namespace OrvaneCore, so that the modules
// share the core's one log sink and one frame pool and a host's own names never meet them.

#if defined(_WIN32)
#if defined(ORVANE_CAMERA_BUILDING)
#define ORVANE_MODULE_API __declspec(dllexport)
#elif defined(ORVANE_CAMERA_STATIC)
#define ORVANE_MODULE_API
#else
#define ORVANE_MODULE_API __declspec(dllimport)
#endif
#else
#define ORVANE_MODULE_API __attribute__((visibility("default")))
#endif
