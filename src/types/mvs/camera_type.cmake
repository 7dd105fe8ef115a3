# SPDX-License-Identifier: Apache-2.0
orvane_camera_type(mvs NUMBER 0 ENUM CAMERA_TYPE_HAIKANG ADAPTER CameraHaiKangImp HEADER orvane_mvs_camera_imp.h
    NO_SUCH_CAMERA FAILED MODULE Mvs LINK MVCameraControl STAND_IN MVCameraControl
    SUMMARY "MVS camera SDK type" DRIVES "cameras of the MVS camera SDK")
