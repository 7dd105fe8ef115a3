// SPDX-License-Identifier: Apache-2.0
// The entry of libOrvaneCameraGalaxy: the galaxy camera type's registry row.
#include "orvane_camera_module.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_gx_camera_imp.h"

ORVANE_CAMERA_MODULE(CameraDahengImp, CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "galaxy", TYPE_TRAIT_RED_FIRST)
