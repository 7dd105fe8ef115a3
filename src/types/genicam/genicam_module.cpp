// SPDX-License-Identifier: Apache-2.0
// The entry of libOrvaneCameraGenICam: the genicam camera type's registry row.
#include "orvane_camera_module.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_genicam_camera_imp.h"

ORVANE_CAMERA_MODULE(CameraGenICamImp, CtrlFrameGrabber::CAMERA_TYPE_GENICAM, "genicam", 0)
