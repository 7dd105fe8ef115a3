# SPDX-License-Identifier: Apache-2.0
# orvane.Camera on every emulated camera type: connecting, slots, grabbing, trigger settings, closing, and
# the CameraError a host gets for each bad argument.
import builtins
import time

import numpy
import pytest

import orvane
from conftest import has_camera_control, require_camera_control, software_triggered
from orvane import emulation
from orvane.emulation import PixelFormat

# The default bench's cameras and the simulated camera: the image each delivers, and the camera's format.
CAMERAS = [
    ("mvs", "MVS-EMU-GIGE-001", (2048, 2448), PixelFormat.MONO8, True),
    ("mvs", "MVS-EMU-USB-0002", (1200, 1920, 3), PixelFormat.RGB8, True),
    ("galaxy", "GX-EMU-MONO-0001", (2048, 2448), PixelFormat.MONO12, True),
    ("galaxy", "GX-EMU-COLOR-0002", (1200, 1920, 3), PixelFormat.BAYER_RG8, False),  # demosaiced: no stamp
    ("sim", "SIM-1", (0, 0), None, False),  # the simulated camera leaves images empty
]


def test_version_types_and_discovery():
    assert orvane.version().count(".") == 2
    assert orvane.camera_types()[:3] == ["mvs", "galaxy", "sim"]
    assert orvane.list_cameras("mvs") == ["MVS-EMU-GIGE-001", "MVS-EMU-USB-0002"]
    assert orvane.list_cameras(1) == ["GX-EMU-MONO-0001", "GX-EMU-COLOR-0002"]
    assert orvane.list_cameras("sim") == []
    emulation.reset_bench()
    assert orvane.list_cameras("mvs") == []
    for bad in ("nope", 2):
        with pytest.raises(orvane.CameraError) as raised:
            orvane.list_cameras(bad)
        assert raised.value.name == "UNKNOWN_CAMERA_TYPE"


@pytest.mark.parametrize("camera_type, serial, shape, pixel_format, stamped", CAMERAS, ids=[c[1] for c in CAMERAS])
def test_every_type_grabs_arrays(camera_type, serial, shape, pixel_format, stamped):
    with orvane.Camera(camera_type, serial) as camera:
        assert camera.slot == 0
        software_triggered(camera)
        before = time.monotonic_ns()
        first = camera.grab_one()
        camera.trigger()
        second = camera.get_image(timeout_ms=1000)
        after = time.monotonic_ns()
        for frame in (first, second):
            assert frame.image.dtype == numpy.uint8 and frame.image.shape == shape
            assert numpy.asarray(frame).__array_interface__["data"] == frame.image.__array_interface__["data"]
        if stamped:
            assert emulation.read_frame_number(second) > emulation.read_frame_number(first)
        if has_camera_control(camera):
            assert 0 < first.frame_id < second.frame_id
            assert before <= first.host_timestamp_ns <= second.host_timestamp_ns <= after
            assert first.pixel_format == pixel_format and first.lost_frames == 0
    assert camera.closed and emulation.open_devices() == 0


def test_first_free_slot_and_occupied_slots():
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001", slot=0) as first:
        with orvane.Camera("galaxy", "GX-EMU-MONO-0001") as second:
            assert (first.slot, second.slot) == (0, 1)
            with pytest.raises(orvane.CameraError) as raised:
                orvane.Camera("mvs", "MVS-EMU-USB-0002", slot=1)
            assert raised.value.name == "SLOT_UNAVAILABLE"
            # The refused connect left the occupant alone.
            software_triggered(second)
            assert second.grab_one().image.shape == (2048, 2448)
        assert orvane.Camera("sim", "S", slot=1).slot == 1
    cameras = [orvane.Camera("sim", "S%d" % i) for i in range(orvane.SLOT_COUNT)]
    assert [c.slot for c in cameras] == list(range(orvane.SLOT_COUNT))
    with pytest.raises(orvane.CameraError) as raised:
        orvane.Camera("sim", "ONE-TOO-MANY")
    assert raised.value.name == "SLOT_UNAVAILABLE" and "every slot is occupied" in str(raised.value)


BAD_CONNECTS = [
    (("nope", "MVS-EMU-GIGE-001"), {}, "UNKNOWN_CAMERA_TYPE"),
    ((2, "MVS-EMU-GIGE-001"), {}, "UNKNOWN_CAMERA_TYPE"),
    (("mvs", "NO-SUCH-CAMERA"), {}, "FAILED"),
    (("galaxy", "NO-SUCH-CAMERA"), {}, "SDK_ERROR"),  # the Galaxy SDK raises: a CameraError, not C++
    (("mvs", "MVS-EMU-GIGE-001"), {"slot": 9}, "SLOT_UNAVAILABLE"),
    (("mvs", "MVS-EMU-GIGE-001"), {"slot": -1}, "SLOT_UNAVAILABLE"),
]


@pytest.mark.parametrize("args, kwargs, name", BAD_CONNECTS, ids=[c[2] + str(c[0]) + str(c[1]) for c in BAD_CONNECTS])
def test_bad_connects_raise_and_leave_nothing_open(args, kwargs, name):
    with pytest.raises(orvane.CameraError) as raised:
        orvane.Camera(*args, **kwargs)
    assert raised.value.name == name and raised.value.code == orvane.CameraError(raised.value.code).code
    assert emulation.open_devices() == 0
    # The slot a failed connect used is free again.
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001") as camera:
        assert camera.slot == 0


def test_argument_types_are_checked():
    with pytest.raises(TypeError):
        orvane.Camera("mvs", 1234)
    with pytest.raises(TypeError):
        orvane.Camera("mvs", "MVS-EMU-GIGE-001", slot="0")
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001") as camera:
        with pytest.raises(ValueError):
            camera.trigger_source = 1234
        with pytest.raises(TypeError):
            camera.get_image(timeout_ms="soon")


@pytest.mark.parametrize("request_name", ["get_image", "grab_one"])
def test_negative_wait_is_invalid(request_name):
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001") as camera:
        software_triggered(camera)
        with pytest.raises(orvane.CameraError) as raised:
            getattr(camera, request_name)(timeout_ms=-1)
        assert raised.value.name == "INVALID_ARGUMENT"
        assert emulation.lent_buffers() == 0


@pytest.mark.parametrize("camera_type, serial", [("mvs", "MVS-EMU-GIGE-001"), ("galaxy", "GX-EMU-MONO-0001")])
def test_time_out_is_timeout_error(camera_type, serial):
    with orvane.Camera(camera_type, serial) as camera:
        require_camera_control(camera)
        software_triggered(camera)
        started = time.monotonic()
        with pytest.raises(orvane.TimeoutError) as raised:
            camera.get_image(timeout_ms=200)
        assert 0.15 < time.monotonic() - started < 5
        assert isinstance(raised.value, builtins.TimeoutError) and raised.value.name == "TIMEOUT"


def test_galaxy_sdk_exception_becomes_camera_error():
    with orvane.Camera("galaxy", "GX-EMU-MONO-0001") as camera:
        emulation.fail_call("IGXStream::StartGrab", -8)
        with pytest.raises(orvane.CameraError) as raised:
            camera.start()
        assert raised.value.name == "SDK_ERROR" and "StartGrab" in str(raised.value)
        camera.start()  # the fault was one call: the camera is still usable
        camera.trigger_source = orvane.TriggerSource.SOFTWARE
        assert camera.grab_one().image.shape == (2048, 2448)


def test_closed_camera_refuses_and_frees_its_slot():
    camera = orvane.Camera("mvs", "MVS-EMU-GIGE-001")
    software_triggered(camera)
    camera.close()
    camera.close()
    assert emulation.open_devices() == 0 and not emulation.is_acquiring("MVS-EMU-GIGE-001")
    other = orvane.Camera("mvs", "MVS-EMU-USB-0002")
    assert other.slot == 0
    # The closed object never reaches the camera that took its slot.
    for call in (camera.start, camera.trigger, camera.grab_one, lambda: camera.features["Gain"]):
        with pytest.raises(orvane.CameraError) as raised:
            call()
        assert raised.value.name == "SLOT_UNAVAILABLE"
    assert emulation.is_acquiring("MVS-EMU-USB-0002") is False


def test_garbage_collected_camera_is_closed():
    orvane.Camera("mvs", "MVS-EMU-GIGE-001")
    import gc

    gc.collect()
    assert emulation.open_devices() == 0
    assert orvane.Camera("mvs", "MVS-EMU-GIGE-001").slot == 0


def test_trigger_settings_reach_the_camera():
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001") as camera:
        camera.trigger_source = orvane.TriggerSource.SOFTWARE
        assert emulation.feature_value("MVS-EMU-GIGE-001", "TriggerSource") == "Software"
        assert camera.trigger_source == orvane.TriggerSource.SOFTWARE
        camera.trigger_mode = orvane.TriggerMode.OFF
        assert emulation.feature_value("MVS-EMU-GIGE-001", "TriggerMode") == "Off"
        assert camera.trigger_mode is orvane.TriggerMode.OFF
        camera.trigger_source = orvane.TriggerSource.LINE2
        assert camera.trigger_source == orvane.TriggerSource.LINE2
