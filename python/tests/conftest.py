# SPDX-License-Identifier: Apache-2.0
# Fixtures of the Python suite: every test starts on the default emulated bench with no camera connected,
# and leaves no camera connected and no frame buffer lent behind it.
import gc

import pytest

import orvane
from orvane import emulation


@pytest.fixture(autouse=True)
def bench():
    emulation.use_default_bench()
    yield emulation
    gc.collect()
    orvane.release()
    orvane.log_to_logging()
    emulation.use_default_bench()


def has_camera_control(camera):
    """True when the camera's type answers the camera control operations (features, frame information)."""
    try:
        camera.features.infos()
    except orvane.CameraError as error:
        if error.name == "NOT_SUPPORTED":
            return False
        raise
    return True


def require_camera_control(camera):
    if not has_camera_control(camera):
        pytest.skip("camera type %d does not offer camera control in this build yet" % camera.type)


def software_triggered(camera):
    camera.trigger_mode = orvane.TriggerMode.ON
    camera.trigger_source = orvane.TriggerSource.SOFTWARE
    camera.start()
    return camera
