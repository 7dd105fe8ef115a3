# SPDX-License-Identifier: Apache-2.0
# Camera.features as a mapping by GenICam name, typed by each feature's kind, with the library's answers
# for unknown names, other kinds, values out of range and read-only features; and commands.
import pytest

import orvane
from conftest import require_camera_control
from orvane import emulation

FEATURE_CAMERAS = [("mvs", "MVS-EMU-GIGE-001"), ("galaxy", "GX-EMU-MONO-0001")]


@pytest.fixture(params=FEATURE_CAMERAS, ids=[serial for _, serial in FEATURE_CAMERAS])
def camera(request):
    with orvane.Camera(*request.param) as camera:
        require_camera_control(camera)
        yield camera


def test_values_are_typed_by_kind(camera):
    features = camera.features
    features["Gain"] = 6.0
    features["ExposureTime"] = 2500  # an int is a fine float
    features["AcquisitionFrameRateEnable"] = True
    features["TriggerMode"] = "Off"
    width = features.describe("Width")
    features["Width"] = int(width.minimum + width.increment * 2)
    assert features["Gain"] == pytest.approx(6.0) and isinstance(features["Gain"], float)
    assert features["ExposureTime"] == pytest.approx(2500.0)
    assert features["AcquisitionFrameRateEnable"] is True
    assert features["TriggerMode"] == "Off"
    assert features["Width"] == int(width.minimum + width.increment * 2) and isinstance(features["Width"], int)
    assert emulation.feature_value(camera.serial, "TriggerMode") == "Off"
    assert "Gain" in features and "NoSuchFeature" not in features and "TriggerSoftware" not in features
    names = list(features)
    assert {"ExposureTime", "Gain", "Width", "Height", "WidthMax", "DeviceTemperature"} <= set(names)
    assert len(features) == len(names)
    assert isinstance(dict(features)["WidthMax"], int)


def test_describe_gives_range_increment_and_entries(camera):
    width = camera.features.describe("Width")
    assert width.kind is orvane.FeatureKind.INTEGER and width.readable and width.writable
    assert width.minimum < width.maximum and width.increment >= 1
    assert camera.features.describe("WidthMax").writable is False
    mode = camera.features.describe("TriggerMode")
    assert mode.kind is orvane.FeatureKind.ENUMERATION and {"On", "Off"} <= set(mode.entries)
    assert camera.features.describe("UserSetLoad").kind is orvane.FeatureKind.COMMAND
    camera.start()
    assert camera.features.describe("Width").writable is False  # locked while acquiring


BAD_WRITES = [
    ("NoSuchFeature", 1, orvane.UnknownFeatureError, KeyError, "FEATURE_UNKNOWN"),
    ("Width", 1.5, orvane.FeatureKindError, TypeError, "FEATURE_KIND_MISMATCH"),
    ("Gain", "loud", orvane.FeatureKindError, TypeError, "FEATURE_KIND_MISMATCH"),
    ("TriggerMode", 1, orvane.FeatureKindError, TypeError, "FEATURE_KIND_MISMATCH"),
    ("AcquisitionFrameRateEnable", 1, orvane.FeatureKindError, TypeError, "FEATURE_KIND_MISMATCH"),
    ("Width", 10**9, orvane.FeatureRangeError, ValueError, "FEATURE_OUT_OF_RANGE"),
    ("TriggerMode", "Sometimes", orvane.FeatureRangeError, ValueError, "FEATURE_OUT_OF_RANGE"),
    ("WidthMax", 64, orvane.CameraError, orvane.CameraError, "FEATURE_NOT_WRITABLE"),
]


@pytest.mark.parametrize("name, value, error, builtin, result", BAD_WRITES, ids=[c[0] + "=" + repr(c[1]) for c in BAD_WRITES])
def test_bad_writes_raise_the_library_result(camera, name, value, error, builtin, result):
    before = emulation.feature_value(camera.serial, name) if name != "NoSuchFeature" else None
    with pytest.raises(error) as raised:
        camera.features[name] = value
    assert isinstance(raised.value, builtin) and raised.value.name == result
    if before is not None:
        assert emulation.feature_value(camera.serial, name) == before


def test_unknown_reads_and_commands(camera):
    with pytest.raises(KeyError):
        camera.features["NoSuchFeature"]
    assert camera.features.get("NoSuchFeature", "absent") == "absent"
    with pytest.raises(orvane.FeatureKindError):
        camera.features["UserSetLoad"]
    with pytest.raises(TypeError):
        del camera.features["Gain"]
    camera.features["ExposureTime"] = 1234.0
    camera.execute("UserSetLoad")
    assert camera.features["ExposureTime"] == pytest.approx(5000.0)
    with pytest.raises(orvane.UnknownFeatureError):
        camera.execute("NoSuchCommand")


def test_width_locked_while_grabbing(camera):
    camera.start()
    with pytest.raises(orvane.CameraError) as raised:
        camera.features["Width"] = int(camera.features["Width"])
    assert raised.value.name == "FEATURE_NOT_WRITABLE"


def test_simulated_camera_has_no_features():
    with orvane.Camera("sim", "SIM-1") as camera:
        for call in (lambda: camera.features["Gain"], lambda: camera.execute("UserSetLoad"), camera.features.infos):
            with pytest.raises(orvane.CameraError) as raised:
                call()
            assert raised.value.name == "NOT_SUPPORTED"
        assert camera.trigger_mode is None
