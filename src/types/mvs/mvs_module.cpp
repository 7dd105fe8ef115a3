// SPDX-License-Identifier: Apache-2.0
// The entry of libOrvaneCameraMVS: the mvs camera type's registry row.
#include "orvane_camera_module.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_mvs_camera_imp.h"

ORVANE_CAMERA_MODULE(CameraHaiKangImp, CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "mvs", 0)
