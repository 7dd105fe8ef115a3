# SPDX-License-Identifier: Apache-2.0
# Built into the core (its units are the core's); a folder with no recording answers that it has no frames.
orvane_camera_type(replay NUMBER 5 ENUM CAMERA_TYPE_REPLAY ADAPTER CameraReplayImp HEADER camera_replay_imp.h
    NO_SUCH_CAMERA NO_FRAMES)
