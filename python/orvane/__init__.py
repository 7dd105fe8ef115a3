# SPDX-License-Identifier: Apache-2.0
"""Industrial cameras from Python: every camera type of OrvaneCameraDll, frames as NumPy arrays.

    import orvane

    serial = orvane.list_cameras("mvs")[0]
    with orvane.Camera("mvs", serial) as camera:
        camera.trigger_source = orvane.TriggerSource.SOFTWARE
        camera.start()
        frame = camera.grab_one(timeout_ms=1000)
        print(frame.frame_id, frame.image.shape)

A frame's image is a view of the buffer the library filled, never a copy; it stays valid after the
camera is closed. Every call that waits on a camera releases the interpreter's lock, so one Python
thread per camera runs as C++ threads do. Every nonzero result of the library raises CameraError
(TimeoutError for a time-out); nothing of C++ escapes. The library's diagnostic lines are records of
the logger "orvane" (logging), never printed into the host's output; set_log_handler sends them
elsewhere.
"""

import atexit
import collections.abc
import dataclasses
import enum
import logging
import operator
import threading
import weakref

from . import _orvane
from ._errors import (
    CameraError,
    FeatureKindError,
    FeatureRangeError,
    TimeoutError,
    UnknownFeatureError,
    error_for,
    result_meaning,
    result_name,
)

__all__ = [
    "LENT",
    "NATIVE_DEPTH",
    "Camera",
    "CameraError",
    "ChannelOrder",
    "Delivery",
    "FeatureInfo",
    "FeatureKind",
    "FeatureKindError",
    "FeatureRangeError",
    "Features",
    "Frame",
    "LogLevel",
    "TimeoutError",
    "TriggerMode",
    "TriggerSource",
    "UnknownFeatureError",
    "camera_types",
    "list_cameras",
    "log_to_logging",
    "release",
    "result_meaning",
    "result_name",
    "set_log_handler",
    "version",
]

SLOT_COUNT = 9  # the controller's slots, 0 to 8

Frame = _orvane.Frame

TriggerMode = enum.IntEnum("TriggerMode", _orvane.TRIGGER_MODES, module=__name__)
TriggerMode.__doc__ = "The trigger mode: ON (a frame per trigger) or OFF (free run)."
TriggerSource = enum.IntEnum("TriggerSource", _orvane.TRIGGER_SOURCES, module=__name__)
TriggerSource.__doc__ = "Where triggers come from: SOFTWARE (trigger()), LINE0, LINE2, LINE3."
FeatureKind = enum.IntEnum("FeatureKind", _orvane.FEATURE_KINDS, module=__name__)
FeatureKind.__doc__ = "The interface type of a GenICam feature."
LogLevel = enum.IntEnum("LogLevel", _orvane.LOG_LEVELS, module=__name__)
LogLevel.__doc__ = "The level of a library line: DEBUG, WARN, ERROR."
ChannelOrder = enum.IntEnum("ChannelOrder", _orvane.CHANNEL_ORDERS, module=__name__)
ChannelOrder.__doc__ = (
    "The order of a frame's channels: MONO (one), BLUE_FIRST (blue, green, red, as OpenCV) or RED_FIRST."
)
Delivery = enum.IntFlag("Delivery", _orvane.DELIVERY_FLAGS, module=__name__)
Delivery.__doc__ = (
    "How a camera delivers its frames (Camera.frame_delivery), flags to combine: NATIVE_DEPTH (10 to "
    "16-bit formats as uint16 samples), LENT (the SDK's own buffer where a frame needs no conversion)."
)
NATIVE_DEPTH = Delivery.NATIVE_DEPTH
LENT = Delivery.LENT

Frame.channel_order = property(
    lambda frame: ChannelOrder(frame._channel_order),
    doc="The order of the image's channels (ChannelOrder), as the frame itself says it: MONO, BLUE_FIRST or "
    "RED_FIRST; read it rather than the camera type's.",
)

# The GenICam entries of the trigger features, for reading the trigger back from the camera.
_MODE_ENTRIES = {"On": TriggerMode.ON, "Off": TriggerMode.OFF}
_SOURCE_ENTRIES = {
    "Software": TriggerSource.SOFTWARE,
    "Line0": TriggerSource.LINE0,
    "Line2": TriggerSource.LINE2,
    "Line3": TriggerSource.LINE3,
}


def version():
    """The library's version, "major.minor.patch"."""
    return _orvane.version()


def camera_types():
    """The names of the camera types this build drives ("mvs", "galaxy", "sim", "genicam")."""
    return [name for _, name in _orvane.camera_types()]


def _type_number(camera_type):
    """The library's number for a camera type given by name or number."""
    if isinstance(camera_type, str):
        for number, name in _orvane.camera_types():
            if name == camera_type:
                return number
        raise error_for(
            _UNKNOWN_CAMERA_TYPE,
            'no camera type "%s" in this build (%s)' % (camera_type, ", ".join(camera_types())),
        )
    return operator.index(camera_type)


_UNKNOWN_CAMERA_TYPE = next(code for code, name, _ in _orvane.RESULTS if name == "UNKNOWN_CAMERA_TYPE")
_SLOT_UNAVAILABLE = next(code for code, name, _ in _orvane.RESULTS if name == "SLOT_UNAVAILABLE")
_FEATURE_UNKNOWN = next(code for code, name, _ in _orvane.RESULTS if name == "FEATURE_UNKNOWN")
_FEATURE_KIND_MISMATCH = next(code for code, name, _ in _orvane.RESULTS if name == "FEATURE_KIND_MISMATCH")
_FEATURE_OUT_OF_RANGE = next(code for code, name, _ in _orvane.RESULTS if name == "FEATURE_OUT_OF_RANGE")


def list_cameras(camera_type):
    """The serial numbers of the cameras of one type ("mvs", "galaxy", "genicam", or its number) that
    its SDK sees now; the simulated camera lists none."""
    number = _type_number(camera_type)
    if number not in [n for n, _ in _orvane.camera_types()]:
        raise error_for(_UNKNOWN_CAMERA_TYPE, "camera type %d is not in this build" % number)
    return _orvane.enum_devices(number)


def release():
    """Closes every camera and destroys the library's controller (the next Camera makes a new one).
    Frames already taken stay valid."""
    for camera in list(_open_cameras):
        camera._forget()
    _orvane.release()


@dataclasses.dataclass(frozen=True)
class FeatureInfo:
    """A camera feature as the camera describes it now."""

    name: str
    kind: FeatureKind
    readable: bool
    writable: bool  # now: False when read-only or locked while grabbing
    minimum: float  # integers and floats: the range accepted
    maximum: float
    increment: float  # the step between accepted values from the minimum (0 for a float without one)
    entries: tuple  # enumerations: the entries accepted now


def _feature_info(listed):
    name, kind, readable, writable, minimum, maximum, increment, entries = listed
    return FeatureInfo(name, FeatureKind(kind), readable, writable, minimum, maximum, increment, tuple(entries))


class Features(collections.abc.MutableMapping):
    """A camera's features by GenICam name, typed by each feature's kind: integers as int, floats as
    float, enumerations as their entry (str), booleans as bool. Commands are not values: run them
    with Camera.execute. Features cannot be deleted.

        camera.features["Gain"] = 6.0
        camera.features.describe("Width")   # FeatureInfo with the range and increment
    """

    def __init__(self, camera):
        # Not a reference: a camera nobody holds any more closes at once, not at the next collection.
        self._camera_ref = weakref.ref(camera)
        self._kinds = None  # name -> FeatureKind, from the camera's list

    def _slot(self):
        camera = self._camera_ref()
        if camera is None:
            raise error_for(_SLOT_UNAVAILABLE, "the camera is closed")
        return camera._live_slot()

    def _list(self):
        listed = [_feature_info(entry) for entry in _orvane.list_features(self._slot())]
        self._kinds = {info.name: info.kind for info in listed}
        return listed

    def _kind(self, name):
        if not isinstance(name, str):
            raise TypeError("feature names are str, not %s" % type(name).__name__)
        if self._kinds is None or name not in self._kinds:
            self._list()
        kind = self._kinds.get(name)
        if kind is None:
            raise error_for(_FEATURE_UNKNOWN, 'no feature "%s"' % name)
        return kind

    def __getitem__(self, name):
        kind = self._kind(name)
        slot = self._slot()
        if kind == FeatureKind.INTEGER:
            return _orvane.get_int_feature(slot, name)
        if kind == FeatureKind.FLOAT:
            return _orvane.get_float_feature(slot, name)
        if kind == FeatureKind.ENUMERATION:
            return _orvane.get_enum_feature(slot, name)
        if kind == FeatureKind.BOOLEAN:
            return _orvane.get_bool_feature(slot, name)
        raise error_for(_FEATURE_KIND_MISMATCH, '"%s" is a command: run it with execute()' % name)

    def __setitem__(self, name, value):
        kind = self._kind(name)
        slot = self._slot()
        if kind == FeatureKind.INTEGER and not isinstance(value, bool):
            try:
                number = operator.index(value)
            except TypeError:
                number = None
            if number is not None:
                return _orvane.set_int_feature(slot, name, number)
        elif kind == FeatureKind.FLOAT and not isinstance(value, (bool, str, bytes)):
            try:
                number = float(value)
            except (TypeError, ValueError):
                number = None
            except OverflowError:
                raise error_for(_FEATURE_OUT_OF_RANGE, '"%s" holds floats, not an integer this large' % name) from None
            if number is not None:
                return _orvane.set_float_feature(slot, name, number)
        elif kind == FeatureKind.ENUMERATION and isinstance(value, str):
            return _orvane.set_enum_feature(slot, name, value)
        elif kind == FeatureKind.BOOLEAN and isinstance(value, bool):
            return _orvane.set_bool_feature(slot, name, value)
        raise error_for(
            _FEATURE_KIND_MISMATCH,
            '"%s" is %s, not %s' % (name, kind.name.lower(), type(value).__name__),
        )

    def __delitem__(self, name):
        raise TypeError("camera features cannot be deleted")

    def __iter__(self):
        return iter([info.name for info in self._list() if info.readable and info.kind != FeatureKind.COMMAND])

    def __len__(self):
        return sum(1 for info in self._list() if info.readable and info.kind != FeatureKind.COMMAND)

    def __contains__(self, name):
        try:
            return self._kind(name) != FeatureKind.COMMAND
        except UnknownFeatureError:
            return False

    def describe(self, name):
        """The feature's FeatureInfo (kind, access, range, increment, entries), commands included."""
        for info in self._list():
            if info.name == name:
                return info
        raise error_for(_FEATURE_UNKNOWN, 'no feature "%s"' % name)

    def infos(self):
        """Every feature's FeatureInfo, commands included, in the camera's order."""
        return self._list()

    def __repr__(self):
        return "<orvane.Features of %r>" % (self._camera_ref(),)


# Cameras open in this process, closed at exit before the interpreter goes.
_open_cameras = weakref.WeakSet()
_open_lock = threading.Lock()


class Camera:
    """One camera connected into one of the controller's nine slots.

    Camera(type, serial, slot=None) connects the camera (type "mvs", "galaxy", "sim", "genicam" or its
    number) into the slot, or into the first free slot when none is given, and raises CameraError when
    it cannot. A context manager: leaving the block closes the camera, as close() and garbage collection
    do.
    """

    def __init__(self, camera_type, serial, slot=None):
        self.type = _type_number(camera_type)
        self.serial = serial
        self._slot = None
        self._trigger_mode = None
        self._trigger_source = None
        if not isinstance(serial, str):
            raise TypeError("serial must be str, not %s" % type(serial).__name__)
        slots = range(SLOT_COUNT) if slot is None else [operator.index(slot)]
        result = _SLOT_UNAVAILABLE
        for candidate in slots:
            result = _orvane.connect(candidate, serial, self.type)
            if result != _SLOT_UNAVAILABLE:
                break
        if result != 0:
            detail = (
                "every slot is occupied"
                if result == _SLOT_UNAVAILABLE and slot is None
                else 'connecting "%s" as type %d' % (serial, self.type)
            )
            raise error_for(result, detail)
        self._slot = candidate
        with _open_lock:
            _open_cameras.add(self)
        self.features = Features(self)

    @property
    def slot(self):
        """The controller's slot (0 to 8) the camera is connected into, or None once closed."""
        return self._slot

    @property
    def closed(self):
        """True once the camera is closed."""
        return self._slot is None

    def _live_slot(self):
        slot = self._slot
        if slot is None:
            raise error_for(_SLOT_UNAVAILABLE, "the camera is closed")
        return slot

    def _forget(self):
        # The controller is being released with every slot: only this object's state goes.
        self._slot = None
        with _open_lock:
            _open_cameras.discard(self)

    def close(self):
        """Stops acquisition, closes the camera and frees its slot; closing twice does nothing."""
        slot = self._slot
        if slot is None:
            return
        self._forget()
        _orvane.disconnect(slot)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        state = "closed" if self._slot is None else "slot %d" % self._slot
        return "<orvane.Camera type=%d serial=%r %s>" % (self.type, self.serial, state)

    def start(self):
        """Starts acquisition."""
        _orvane.start(self._live_slot())

    def stop(self):
        """Stops acquisition."""
        _orvane.stop(self._live_slot())

    def trigger(self):
        """Fires one software trigger."""
        _orvane.trigger(self._live_slot())

    @property
    def trigger_mode(self):
        """The trigger mode (TriggerMode): read from the camera's "TriggerMode" where it has features,
        else the one last set here (None before)."""
        return self._read_trigger("TriggerMode", _MODE_ENTRIES, self._trigger_mode)

    @trigger_mode.setter
    def trigger_mode(self, mode):
        mode = TriggerMode(mode)
        _orvane.set_trigger_mode(self._live_slot(), int(mode))
        self._trigger_mode = mode

    @property
    def trigger_source(self):
        """The trigger source (TriggerSource): read from the camera's "TriggerSource" where it has
        features, else the one last set here (None before)."""
        return self._read_trigger("TriggerSource", _SOURCE_ENTRIES, self._trigger_source)

    @trigger_source.setter
    def trigger_source(self, source):
        source = TriggerSource(source)
        _orvane.set_trigger_source(self._live_slot(), int(source))
        self._trigger_source = source

    def _read_trigger(self, feature, entries, last_set):
        try:
            entry = _orvane.get_enum_feature(self._live_slot(), feature)
        except CameraError as error:
            if error.name in ("NOT_SUPPORTED", "FEATURE_UNKNOWN"):
                return last_set
            raise
        return entries.get(entry, last_set)

    @property
    def frame_delivery(self):
        """How the camera delivers its frames (Delivery flags): Delivery(0), the default of every new
        camera, gives uint8 samples; NATIVE_DEPTH gives 10 to 16-bit formats as uint16 samples at the
        camera's own depth (Frame.significant_bits tells how many carry the picture)."""
        return Delivery(_orvane.get_frame_delivery(self._live_slot()))

    @frame_delivery.setter
    def frame_delivery(self, flags):
        _orvane.set_frame_delivery(self._live_slot(), int(Delivery(flags)))

    def get_image(self, timeout_ms=1000):
        """The next frame within timeout_ms (0: only a frame already waiting), as a Frame; raises
        TimeoutError when none came."""
        return _orvane.get_image(self._live_slot(), timeout_ms)

    def grab_one(self, timeout_ms=1000):
        """The first frame made after the call: frames already waiting are dropped, one software
        trigger is fired when the camera is triggered by software. Raises TimeoutError when none came."""
        return _orvane.grab_one(self._live_slot(), timeout_ms)

    def cancel_wait(self):
        """Ends the waits for this camera's frames now in progress on other threads: they raise
        CameraError CANCELLED. A wait begun afterwards waits as usual. (Ctrl-C ends a wait on the main
        thread by itself, with KeyboardInterrupt.)"""
        _orvane.cancel_wait(self._live_slot())

    def frames(self, count=None, timeout_ms=1000):
        """An iterator over the frames the camera delivers (free run: trigger_mode OFF, then start()),
        count of them or without end; each waits up to timeout_ms and a time-out raises TimeoutError."""
        taken = 0
        while count is None or taken < count:
            yield _orvane.get_image(self._live_slot(), timeout_ms)
            taken += 1

    def execute(self, name):
        """Executes a command feature ("TriggerSoftware", "UserSetLoad", ...)."""
        _orvane.execute_command(self._live_slot(), name)


def set_log_handler(handler):
    """Sends each of the library's diagnostic lines to handler(level, line) (level a LogLevel value,
    line exactly as it would be printed) on the thread that logs; None sends them to standard output, as
    the library prints them on its own. By default they go to logging (log_to_logging)."""
    if handler is None:
        _orvane.set_log_handler(None)
        return
    if not callable(handler):
        raise TypeError("the log handler must be callable or None")
    _orvane.set_log_handler(lambda level, line: handler(LogLevel(level), line))


_LOGGING_LEVELS = {LogLevel.DEBUG: logging.DEBUG, LogLevel.WARN: logging.WARNING, LogLevel.ERROR: logging.ERROR}


def log_to_logging(logger="orvane"):
    """Sends the library's lines to Python's logging, as the package does from its import on: to the
    logger (a Logger or a name), at DEBUG, WARNING or ERROR, without their trailing line break. Returns
    the logger."""
    if isinstance(logger, str):
        logger = logging.getLogger(logger)
    levels = _LOGGING_LEVELS

    def handler(level, line):
        logger.log(levels.get(level, logging.INFO), "%s", line.rstrip("\r\n"))

    _orvane.set_log_handler(handler)
    return logger


@atexit.register
def _close_at_exit():
    # Before the interpreter goes: no camera stays open (its lines still reach the handler), then no
    # library line may call into Python any more, nor a thread coming back from the library.
    for camera in list(_open_cameras):
        try:
            camera.close()
        except Exception:
            pass
    _orvane.prepare_exit()


# The library's lines are the package's log records: never printed into the host's own output.
log_to_logging()
