// SPDX-License-Identifier: Apache-2.0
// The entry of libOrvaneCameraGenICam: the genicam camera type's registry row.
#include "camera_genicam_imp.h"
#include "orvane_camera_module.h"
#include "orvane_ctrl_frame_grabber.h"

ORVANE_CAMERA_MODULE(CameraGenICamImp, CtrlFrameGrabber::CAMERA_TYPE_GENICAM, "genicam", 0)
