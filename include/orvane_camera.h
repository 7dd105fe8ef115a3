// SPDX-License-Identifier: Apache-2.0
#ifndef ORVANE_CAMERA_H
#define ORVANE_CAMERA_H
// The library's C interface: plain C99, for hosts in C, C#, LabVIEW or Python's ctypes, and for C++ hosts
// built with another compiler or C++ library than the library's. It drives the same controller as the C++
// interface: a camera opened here takes the first free one of its nine slots.
// Every function answers one of the library's result codes (orvane_result_name tells its name) and lets
// no exception out: a NULL pointer, a handle that is closed and a struct too small for what the call fills
// answer a code, never a crash. Calls are thread-safe as the C++ ones are: any thread, calls on different
// cameras run concurrently, a frame request holds nothing while it waits, and orvane_stop, orvane_close
// and orvane_cancel_wait end the waits of other threads on that camera. Memory the library hands out
// (frames, feature lists) stays the library's until given back by its own release call.

#include <stddef.h>
#include <stdint.h>

#include "orvane_result_codes.h"

#if defined(_WIN32)
#if defined(ORVANE_CAMERA_BUILDING)
#define ORVANE_C_API __declspec(dllexport)
#elif defined(ORVANE_CAMERA_STATIC)
#define ORVANE_C_API
#else
#define ORVANE_C_API __declspec(dllimport)
#endif
#else
#define ORVANE_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A camera opened in one of the controller's slots; valid from orvane_open until orvane_close.
typedef struct OrvaneCamera OrvaneCamera;

// Camera types, as CtrlFrameGrabber's E_CameraType numbers them.
#define ORVANE_CAMERA_TYPE_MVS 0
#define ORVANE_CAMERA_TYPE_GALAXY 1
#define ORVANE_CAMERA_TYPE_SIMULATED 3
#define ORVANE_CAMERA_TYPE_GENICAM 4  // GigE Vision and USB3 Vision through Aravis, where built with it
#define ORVANE_CAMERA_TYPE_REPLAY 5   // recorded frames from a folder, named as the serial

// Trigger modes and sources, as CameraAdapter's E_TRIGGER_MODE and E_TRIGGER_SOURCE number them.
#define ORVANE_TRIGGER_MODE_ON 0
#define ORVANE_TRIGGER_MODE_OFF 1
#define ORVANE_TRIGGER_SOURCE_SOFTWARE 0
#define ORVANE_TRIGGER_SOURCE_LINE0 1
#define ORVANE_TRIGGER_SOURCE_LINE2 2
#define ORVANE_TRIGGER_SOURCE_LINE3 3

// How a camera delivers its frames (orvane_set_frame_delivery), bits as OrvaneDelivery's.
#define ORVANE_DELIVERY_NATIVE_DEPTH 1u  // 10 to 16-bit formats as 16-bit samples
#define ORVANE_DELIVERY_LENT 2u          // frames that need no conversion as the SDK's own buffer

// The order of a frame's channels (OrvaneFrame.channel_order), as OrvaneChannelOrder's.
#define ORVANE_CHANNEL_ORDER_MONO 0
#define ORVANE_CHANNEL_ORDER_BLUE_FIRST 1
#define ORVANE_CHANNEL_ORDER_RED_FIRST 2

// The levels of the library's diagnostic lines, as OrvaneLogLevel's.
#define ORVANE_LOG_DEBUG 0
#define ORVANE_LOG_WARN 1
#define ORVANE_LOG_ERROR 2

// The library's result codes, each as ORVANE_<name> (ORVANE_OK, ORVANE_TIMEOUT, ...) with its value
// from the library's one code table; orvane_result_name and orvane_result_meaning tell them apart at run
// time. A camera SDK's own codes (an MVS status) pass through as they are.
#define ORVANE_C_RESULT_CODE(name, value, meaning) ORVANE_##name = (value),
typedef enum OrvaneResultCode { ORVANE_RESULT_CODES(ORVANE_C_RESULT_CODE) } OrvaneResultCode;
#undef ORVANE_C_RESULT_CODE

// One frame. The caller sets struct_size to sizeof(OrvaneFrame) before the request; the library fills
// the rest. data, stride bytes from one row to the next, stays valid until orvane_frame_release, also
// after the camera is stopped or closed. Laid out alike by every compiler of a target: on 64-bit targets
// stride at 24, data 32, frame_id 40, device_timestamp 48, host_timestamp_ns 56, lost_frames 64,
// channel_order 72, significant_bits 76, reserved 80, 112 bytes in all; on 32-bit targets data at 28 and
// each field after it 8 bytes before its 64-bit place, 88 bytes in all; the fields before stride at 0 to
// 20 on both.
typedef struct OrvaneFrame {
    uint32_t struct_size;
    int32_t width, height;
    uint32_t pixel_format;  // the camera's own, a GenICam PFNC code (Mono8 is 0x01080001)
    int32_t channels, bytes_per_sample;
    size_t stride;
    const void* data;
    // The camera's frame counter (a gap is the frames lost between two), its clock when it made the frame,
    // the host's steady clock in nanoseconds when the frame was complete, and the frames lost since
    // orvane_start; 0 where the camera type cannot tell (the simulated camera).
    uint64_t frame_id, device_timestamp, host_timestamp_ns, lost_frames;
    uint32_t channel_order;     // ORVANE_CHANNEL_ORDER_*
    uint32_t significant_bits;  // 8 for one-byte samples, 10 to 16 at the camera's own depth
    void* reserved[4];          // the library's: what keeps the frame's memory
} OrvaneFrame;

// Feature kinds (OrvaneFeature.kind), as E_OrvaneFeatureKind's.
#define ORVANE_FEATURE_INTEGER 0
#define ORVANE_FEATURE_FLOAT 1
#define ORVANE_FEATURE_ENUMERATION 2
#define ORVANE_FEATURE_BOOLEAN 3
#define ORVANE_FEATURE_COMMAND 4

// A camera's features as orvane_list_features found them, in the camera's order.
typedef struct OrvaneFeatureList OrvaneFeatureList;

// One feature of a list; its strings are the list's until orvane_feature_list_release. The caller sets
// struct_size to sizeof(OrvaneFeature). Laid out alike by every compiler of a target: bytes 0 to 39 hold
// the numbers, then name at 40, entries and entry_count (44 and 48 on 32-bit targets, 48 and 56 on 64-bit
// ones), reserved to the end (72 bytes on 32-bit targets, 104 on 64-bit ones).
typedef struct OrvaneFeature {
    uint32_t struct_size;
    int32_t kind;      // ORVANE_FEATURE_*
    int32_t readable;  // 1 or 0
    int32_t writable;  // writable now: 0 for read-only features and those locked while grabbing
    // Integers and floats: the range accepted and the step from the minimum (0 for a float without one).
    double minimum, maximum, increment;
    const char* name;            // the GenICam name ("ExposureTime")
    const char* const* entries;  // enumerations: entry_count names, the entries accepted now
    size_t entry_count;
    void* reserved[5];  // zero; five keep the size a multiple of 8 on 32-bit targets too
} OrvaneFeature;

// The library's version, "major.minor.patch".
ORVANE_C_API const char* orvane_version(void);

// The code's name ("TIMEOUT") and meaning from the library's code table; NULL for a code not in it.
ORVANE_C_API const char* orvane_result_name(int32_t result);
ORVANE_C_API const char* orvane_result_meaning(int32_t result);

// The library's diagnostic lines, each exactly as it would be printed, go to callback (with their level
// and user) instead of standard output; NULL restores standard output. Once it returns, the previous
// callback is no longer running (but on the calling thread) and is never called again.
typedef void (*OrvaneLogCallback)(int32_t level, const char* line, void* user);
ORVANE_C_API int32_t orvane_set_log_callback(OrvaneLogCallback callback, void* user);

// The type's serial numbers, separated by '\n' and NUL-terminated ("" when none is found), and in *needed
// (may be NULL) the bytes they take with the NUL. A buffer too small answers ORVANE_INVALID_ARGUMENT and
// holds "" (where size is at least 1); buffer may be NULL when size is 0. UNKNOWN_CAMERA_TYPE,
// TYPE_NOT_INSTALLED.
ORVANE_C_API int32_t orvane_list_cameras(int32_t type, char* buffer, size_t size, size_t* needed);

// Opens the camera in the first free slot and configures it as connectCam does; its frames are lent
// where they need no conversion (ORVANE_DELIVERY_LENT). *camera stays NULL on failure, where the slot is
// left free again: the type's code, or SLOT_UNAVAILABLE when all nine slots are taken.
ORVANE_C_API int32_t orvane_open(int32_t type, const char* serial, OrvaneCamera** camera);
// Ends the camera's waits, closes it and frees its slot; the handle is then invalid (NOT_OPEN). Frames
// not yet released stay valid.
ORVANE_C_API int32_t orvane_close(OrvaneCamera* camera);

ORVANE_C_API int32_t orvane_start(OrvaneCamera* camera);
ORVANE_C_API int32_t orvane_stop(OrvaneCamera* camera);
ORVANE_C_API int32_t orvane_trigger(OrvaneCamera* camera);  // one software trigger
// ORVANE_TRIGGER_MODE_*, ORVANE_TRIGGER_SOURCE_*: another value answers INVALID_ARGUMENT.
ORVANE_C_API int32_t orvane_set_trigger_mode(OrvaneCamera* camera, int32_t mode);
ORVANE_C_API int32_t orvane_set_trigger_source(OrvaneCamera* camera, int32_t source);
// Ends the camera's frame requests now waiting (CANCELLED) without stopping it.
ORVANE_C_API int32_t orvane_cancel_wait(OrvaneCamera* camera);
// ORVANE_DELIVERY_* bits; INVALID_ARGUMENT for an unknown one.
ORVANE_C_API int32_t orvane_set_frame_delivery(OrvaneCamera* camera, uint32_t flags);
ORVANE_C_API int32_t orvane_get_frame_delivery(OrvaneCamera* camera, uint32_t* flags);

// The next frame, waiting up to timeout_ms (0: only a frame already waiting): OK, TIMEOUT, CANCELLED,
// NOT_GRABBING, INVALID_ARGUMENT for a negative wait or a frame whose struct_size is too small, or the
// type's own code. The frame's earlier contents are not looked at: release a frame before it is filled
// again. On failure it is left empty (releasing it is harmless).
ORVANE_C_API int32_t orvane_get_frame(OrvaneCamera* camera, int32_t timeout_ms, OrvaneFrame* frame);
// The first frame made after the call: discards the frames waiting and fires one software trigger where
// the camera is triggered by software. Answers as orvane_get_frame.
ORVANE_C_API int32_t orvane_grab_one(OrvaneCamera* camera, int32_t timeout_ms, OrvaneFrame* frame);
// Gives the frame's memory back and empties the frame. Harmless for NULL, an empty (zeroed) frame, one
// already released, and a copy of one already released.
ORVANE_C_API void orvane_frame_release(OrvaneFrame* frame);

// Camera features by their GenICam names: FEATURE_UNKNOWN, FEATURE_KIND_MISMATCH, FEATURE_OUT_OF_RANGE,
// FEATURE_NOT_WRITABLE, NOT_SUPPORTED for a type without features (the simulated camera),
// INVALID_ARGUMENT for a NULL or empty name or a NULL value.
ORVANE_C_API int32_t orvane_get_int(OrvaneCamera* camera, const char* name, int64_t* value);
ORVANE_C_API int32_t orvane_set_int(OrvaneCamera* camera, const char* name, int64_t value);
ORVANE_C_API int32_t orvane_get_float(OrvaneCamera* camera, const char* name, double* value);
ORVANE_C_API int32_t orvane_set_float(OrvaneCamera* camera, const char* name, double value);
ORVANE_C_API int32_t orvane_get_bool(OrvaneCamera* camera, const char* name, int32_t* value);
ORVANE_C_API int32_t orvane_set_bool(OrvaneCamera* camera, const char* name, int32_t value);
// The entry's name, NUL-terminated; INVALID_ARGUMENT with "" in the buffer when it is too small.
ORVANE_C_API int32_t orvane_get_enum(OrvaneCamera* camera, const char* name, char* buffer, size_t size);
ORVANE_C_API int32_t orvane_set_enum(OrvaneCamera* camera, const char* name, const char* entry);
ORVANE_C_API int32_t orvane_execute(OrvaneCamera* camera, const char* name);

// The camera's features; *list stays NULL on failure.
ORVANE_C_API int32_t orvane_list_features(OrvaneCamera* camera, OrvaneFeatureList** list);
// The number of features in the list (0 for NULL).
ORVANE_C_API size_t orvane_feature_count(const OrvaneFeatureList* list);
// Feature index of the list: INVALID_ARGUMENT for an index past the end or a struct too small.
ORVANE_C_API int32_t orvane_feature_at(const OrvaneFeatureList* list, size_t index, OrvaneFeature* feature);
ORVANE_C_API void orvane_feature_list_release(OrvaneFeatureList* list);

#ifdef __cplusplus
}
#endif

#endif
