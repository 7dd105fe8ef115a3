# SPDX-License-Identifier: Apache-2.0
orvane_camera_type(genicam NUMBER 4 ENUM CAMERA_TYPE_GENICAM ADAPTER CameraGenICamImp HEADER camera_genicam_imp.h
    NO_SUCH_CAMERA GENICAM_NO_SUCH_SERIAL MODULE GenICam
    OPTION ORVANE_WITH_ARAVIS "Drive GenICam cameras (camera type 4) through Aravis"
    PKG_CONFIG ARAVIS aravis-0.8 LINK PkgConfig::ARAVIS BUILD_DEPENDS libaravis-dev
    SUMMARY "GenICam camera type" DRIVES "GigE Vision and USB3 Vision cameras through Aravis")
