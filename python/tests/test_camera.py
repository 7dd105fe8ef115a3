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


def set_feature(name):
    def write(camera, value):
        camera.features[name] = value

    return write


HUGE = [2**40, 2**70, -(2**70)]  # beyond 32 bits, beyond 64 bits, below both

# Every integer argument of the API, with integers the library's types cannot hold: (argument, call, values,
# the error raised, what its message says). Each one a named error, never pybind11's "incompatible function
# arguments" TypeError, and nothing reaches a camera.
INTEGER_ARGUMENTS = [
    ("slot", lambda camera, value: orvane.Camera("mvs", "MVS-EMU-USB-0002", slot=value), HUGE, OverflowError,
     "slot must be an integer from -2147483648 to 2147483647"),
    ("camera_type", lambda camera, value: orvane.Camera(value, "MVS-EMU-USB-0002"), HUGE, orvane.CameraError,
     "UNKNOWN_CAMERA_TYPE"),
    ("list_cameras", lambda camera, value: orvane.list_cameras(value), HUGE, orvane.CameraError,
     "UNKNOWN_CAMERA_TYPE"),
    ("get_image", lambda camera, value: camera.get_image(timeout_ms=value), HUGE, OverflowError, "timeout_ms"),
    ("grab_one", lambda camera, value: camera.grab_one(timeout_ms=value), HUGE, OverflowError, "timeout_ms"),
    ("frames", lambda camera, value: next(camera.frames(timeout_ms=value)), HUGE, OverflowError, "timeout_ms"),
    ("frame_delivery", lambda camera, value: setattr(camera, "frame_delivery", value), HUGE + [2**32],
     OverflowError, "frame_delivery must be an integer from 0 to 4294967295"),
    ("trigger_mode", lambda camera, value: setattr(camera, "trigger_mode", value), HUGE, ValueError,
     "TriggerMode"),
    ("trigger_source", lambda camera, value: setattr(camera, "trigger_source", value), HUGE, ValueError,
     "TriggerSource"),
    ("integer feature", set_feature("Width"), [2**40, 2**63, -(2**70)], orvane.FeatureRangeError,
     "FEATURE_OUT_OF_RANGE"),
    ("float feature", set_feature("Gain"), [2**70, 10**400, -(10**5000)], orvane.FeatureRangeError,
     "FEATURE_OUT_OF_RANGE"),
    ("emulation.add_device", lambda camera, value: emulation.add_device("mvs", "PY-HUGE", width=value), HUGE,
     OverflowError, "width"),
    ("emulation.queue_frame_bytes",
     lambda camera, value: emulation.queue_frame_bytes(camera.serial, PixelFormat.MONO8, 1, value, b"\0"), HUGE,
     OverflowError, "height"),
    ("emulation.fail_call code", lambda camera, value: emulation.fail_call("MV_CC_StartGrabbing", value),
     [2**63, -(2**70)], OverflowError, "code"),
    ("emulation.fail_call nth", lambda camera, value: emulation.fail_call("MV_CC_StartGrabbing", 1, nth=value),
     HUGE, OverflowError, "nth"),
]


@pytest.mark.parametrize("argument, call, values, error, said", INTEGER_ARGUMENTS, ids=[c[0] for c in INTEGER_ARGUMENTS])
def test_integers_beyond_the_library_types_raise_a_named_error(argument, call, values, error, said):
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001") as camera:
        width = emulation.feature_value(camera.serial, "Width")
        gain = emulation.feature_value(camera.serial, "Gain")
        for value in values:
            with pytest.raises(error) as raised:
                call(camera, value)
            assert said in str(raised.value) and "incompatible" not in str(raised.value), str(raised.value)
        assert emulation.feature_value(camera.serial, "Width") == width
        assert emulation.feature_value(camera.serial, "Gain") == gain
        assert camera.frame_delivery == orvane.Delivery(0) and "PY-HUGE" not in orvane.list_cameras("mvs")
        assert emulation.open_devices() == 1
        software_triggered(camera)  # no fault was left for MV_CC_StartGrabbing
        assert camera.grab_one().image.shape == (2048, 2448)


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
