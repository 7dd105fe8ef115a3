# SPDX-License-Identifier: Apache-2.0
# The Galaxy SDK raises for a serial it does not list, rather than answering a code of its own.
orvane_camera_type(galaxy NUMBER 1 ENUM CAMERA_TYPE_DAHENG ADAPTER CameraDahengImp HEADER orvane_gx_camera_imp.h
    NO_SUCH_CAMERA FAILED TRAITS TYPE_TRAIT_RED_FIRST MODULE Galaxy LINK GxIAPICPPEx STAND_IN GxIAPICPPEx
    SUMMARY "Galaxy camera SDK type" DRIVES "cameras of the Galaxy camera SDK")
