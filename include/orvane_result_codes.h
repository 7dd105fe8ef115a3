#pragma once
// SPDX-License-Identifier: Apache-2.0
// The library's result codes, each once: name, value and meaning. The OrvaneResult constants, the tool's
// descriptions and docs/result-codes.md's table come from this list, so a code is added in one place.
//
// ORVANE_RESULT_CODES(X) calls X(NAME, value, "meaning") for every code, in the order that table lists them.

#define ORVANE_RESULT_CODES(X)                                                                             \
    X(OK, 0, "success")                                                                                    \
    X(SLOT_UNAVAILABLE, -100001,                                                                           \
      "slot index outside 0 to 8, slot already occupied, or an image request on an empty slot")            \
    X(UNKNOWN_CAMERA_TYPE, -97995, "unknown camera type, or no adapter object could be made")              \
    X(NO_DEVICE, -97999, "the SDK's device enumeration failed or listed no camera")                        \
    X(CAPTURE_FAILED, -97987,                                                                              \
      "the Galaxy SDK raised an error while a frame was being captured (time-out included), or the frame " \
      "was "                                                                                               \
      "empty")                                                                                             \
    X(FAILED, -1,                                                                                          \
      "MVS open: no camera has the serial number; Galaxy open: the serial number holds a NUL; Galaxy "     \
      "start or trigger: no camera feature control; simulated camera: level outside 1 to 10")              \
    X(OPEN_FAILED, -2, "MVS open: creating or opening the device failed (in use elsewhere, say)")          \
    X(GENICAM_NO_SUCH_SERIAL, -97970, "GenICam open: cameras are listed, none has the serial number")      \
    X(GENICAM_CONTROL_HELD, -97971, "GenICam open: another client controls the camera")                    \
    X(GENICAM_TIMEOUT, -97972, "GenICam capture: no frame within 1000 ms")                                 \
    X(GENICAM_INCOMPLETE_FRAME, -97973,                                                                    \
      "GenICam capture: the frame arrived incomplete (missing packets, size mismatch, aborted)")           \
    X(GENICAM_UNSUPPORTED_PIXEL_FORMAT, -97974,                                                            \
      "GenICam capture: a pixel format the adapter does not convert")                                      \
    X(GENICAM_NOT_GRABBING, -97975, "GenICam capture: no acquisition runs (startGrabbing first)")          \
    X(GENICAM_CAMERA_LOST, -97976, "GenICam: the camera stopped answering (unplugged, switched off)")      \
    X(GENICAM_NOT_OPEN, -97977, "GenICam: no camera is open in this slot's adapter")                       \
    X(GENICAM_FAILED, -97978, "GenICam: Aravis refused the open, the stream, a command or a setting")      \
    X(GENICAM_NO_PERMISSION, -97979,                                                                       \
      "GenICam open: this user may not open the USB3 Vision device (udev rule)")                           \
    X(FEATURE_UNKNOWN, -97960, "the camera has no feature of that name")                                   \
    X(FEATURE_KIND_MISMATCH, -97961,                                                                       \
      "the feature is of another kind than the call's (an integer setter on a float)")                     \
    X(FEATURE_OUT_OF_RANGE, -97962, "a value outside the range or off the increment, or an unknown entry") \
    X(FEATURE_NOT_WRITABLE, -97963, "the feature is read-only, or locked while grabbing (as Width is)")    \
    X(NOT_SUPPORTED, -97964, "the camera type has no such capability (features on the simulated camera)")  \
    X(TIMEOUT, -97965, "no frame within the host's wait")                                                  \
    X(INVALID_ARGUMENT, -97966, "a negative wait, an empty feature name or an unknown delivery bit")       \
    X(SDK_ERROR, -97967, "the camera's SDK raised an error that the adapter could not name")               \
    X(NO_FRAMES, -97968, "replay: the folder is missing, unreadable or holds no image file")               \
    X(NOT_GRABBING, -97969, "a frame was asked for while no acquisition runs")                             \
    X(NOT_OPEN, -97959, "no camera is open in the slot's adapter")                                         \
    X(FRAME_UNREADABLE, -97958, "replay: a recorded file vanished or could not be decoded")                \
    X(TYPE_NOT_INSTALLED, -97957, "the camera type's module, or the SDK library it needs, does not load")  \
    X(CANCELLED, -97956, "the wait was ended by cancelWait before a frame came")
