# SPDX-License-Identifier: Apache-2.0
# Built into the core (its units are the core's); it takes any serial.
orvane_camera_type(sim NUMBER 3 ENUM CAMERA_TYPE_SIMULATE ADAPTER CameraSimulateImp HEADER camera_simulate_imp.h
    NO_SUCH_CAMERA OK TRAITS TYPE_TRAIT_NO_PIXELS)
