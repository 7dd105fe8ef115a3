# SPDX-License-Identifier: Apache-2.0
"""The emulated camera bench behind the SDK stand-ins, for tests without hardware.

The MVS and Galaxy stand-ins drive cameras on this bench: exclusive open, frames only while acquiring,
real waiting up to the time-out, a bounded pool of lent buffers. A test resets it, adds the cameras it
needs, injects faults into named SDK calls and reads the journal of the SDK calls made:

    from orvane import emulation

    emulation.reset_bench()
    emulation.add_device("mvs", "LINE-7", width=1280, height=1024)
    emulation.fail_call("MV_CC_StartGrabbing", 0x80000003)
    ...
    assert "MV_CC_OpenDevice LINE-7" in emulation.journal_lines()

Only in builds with the stand-ins (not against a vendor's SDK): importing it elsewhere raises ImportError.
"""

import enum

from . import _orvane

if not hasattr(_orvane, "emulation"):
    raise ImportError("this build of orvane drives the vendors' SDKs: it has no emulated bench")

_bench = _orvane.emulation

PixelFormat = enum.IntEnum("PixelFormat", _bench.PIXEL_FORMATS, module=__name__)
PixelFormat.__doc__ = "GenICam PFNC pixel-format codes the bench's cameras offer (Frame.pixel_format)."

__all__ = [
    "PixelFormat",
    "add_device",
    "clear_faults",
    "clear_journal",
    "default_settings",
    "fail_call",
    "feature_value",
    "fire_line",
    "is_acquiring",
    "journal",
    "journal_lines",
    "lent_buffers",
    "open_devices",
    "plug",
    "queue_frame_bytes",
    "read_frame_number",
    "remove_device",
    "reset_bench",
    "set_time_scale",
    "unplug",
    "use_default_bench",
]


def reset_bench():
    """No devices, no faults, an empty journal, time scale 1."""
    _bench.reset_bench()


def use_default_bench():
    """reset_bench, then the default devices (MVS-EMU-GIGE-001, MVS-EMU-USB-0002, GX-EMU-MONO-0001,
    GX-EMU-COLOR-0002)."""
    _bench.use_default_bench()


def default_settings():
    """The settings of a device added with none given, as add_device takes them."""
    return dict(_bench.default_settings())


def add_device(sdk, serial, **settings):
    """Adds a device answering to sdk ("mvs" or "galaxy") with the serial; settings override the bench's
    defaults (default_settings()): transport ("gige", "usb"), width, height, pixel_formats (the formats
    "PixelFormat" accepts), pixel_format (the one at power-up; given alone, also the only one accepted),
    optimal_packet_size, exposure_time, frame_rate, stream_count, color_filter, packet_size_feature,
    accepts_oldest_first, queue_capacity, buffer_pool. A serial added twice names two devices."""
    if "pixel_format" in settings and "pixel_formats" not in settings:
        settings["pixel_formats"] = [settings["pixel_format"]]
    elif "pixel_formats" in settings and "pixel_format" not in settings:
        settings["pixel_format"] = list(settings["pixel_formats"])[0]
    settings = {key: (int(value) if isinstance(value, enum.IntEnum) else value) for key, value in settings.items()}
    if "pixel_formats" in settings:
        settings["pixel_formats"] = [int(code) for code in settings["pixel_formats"]]
    settings.update(sdk=sdk, serial=serial)
    _bench.add_device(settings)


def remove_device(serial):
    """Removes the device; False when there is none."""
    return _bench.remove_device(serial)


def unplug(serial):
    """The device vanishes, also while acquiring; False when there is none."""
    return _bench.unplug(serial)


def plug(serial):
    """The device comes back, closed, with its configuration; False when there is none."""
    return _bench.plug(serial)


def fire_line(serial, line="Line0"):
    """A hardware trigger on "Line0", "Line2" or "Line3"; False when there is no such device."""
    return _bench.fire_line(serial, line)


def queue_frame_bytes(serial, pixel_format, width, height, data):
    """The exact bytes of the device's next frame (rows back to back, any contiguous buffer), in place
    of the test pattern; False when there is no such device."""
    return _bench.queue_frame_bytes(serial, int(pixel_format), width, height, data)


def set_time_scale(factor):
    """Every wait of the bench lasts its time-out times factor (1 is real time; held to 0 to 1e6)."""
    _bench.set_time_scale(factor)


def fail_call(function, code, nth=1, arg_match=""):
    """The nth next call of the SDK function named as the SDK names it ("MV_CC_GetImageBuffer",
    "IGXStream::GetImage", ...), optionally only calls whose journal arguments contain arg_match, fails
    with code (the Galaxy stand-in raises its exception with it)."""
    _bench.fail_call(function, code, nth, arg_match)


def clear_faults():
    """Drops every pending fault."""
    _bench.clear_faults()


def journal():
    """The SDK calls since the journal was cleared, as (function, arguments) pairs."""
    return _bench.journal()


def journal_lines():
    """The SDK calls as "function arguments" lines ("MV_CC_OpenDevice MVS-EMU-GIGE-001", ...)."""
    return _bench.journal_lines()


def clear_journal():
    """Empties the journal."""
    _bench.clear_journal()


def lent_buffers():
    """Frame buffers the bench lent out, over every device, and not yet handed back."""
    return _bench.lent_buffers()


def open_devices():
    """Devices held open by some handle."""
    return _bench.open_devices()


def is_acquiring(serial):
    """True while the device acquires."""
    return _bench.is_acquiring(serial)


def feature_value(serial, feature):
    """A feature's current value as the bench shows it (enumerations by symbol)."""
    return _bench.feature_value(serial, feature)


def read_frame_number(image):
    """The frame number the test pattern stamped into the first pixels of an 8-bit image (a Frame or
    an array, (H, W) or (H, W, 3))."""
    import numpy

    return _bench.read_frame_number(numpy.asarray(image))
