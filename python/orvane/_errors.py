# SPDX-License-Identifier: Apache-2.0
"""The exceptions of the package orvane, one for each nonzero result of the library.

The extension raises them through error_for, so that every failure reaching Python carries the
library's result code, its name and its meaning from the library's code table.
"""

import builtins

from . import _orvane

# code -> (name, meaning), from the library's table.
_RESULTS = {code: (name, meaning) for code, name, meaning in _orvane.RESULTS}


def _is_sdk_status(code):
    # MVS SDK status codes (0x8000xxxx) reach the host unchanged, as negative 32-bit numbers.
    return code & 0xFFFF0000 == 0x80000000 and code < 0


def result_name(code):
    """The name of a result code in the library's table, or a made-up one for a code it does not list."""
    entry = _RESULTS.get(code)
    if entry is not None:
        return entry[0]
    if _is_sdk_status(code):
        return "SDK_STATUS_0x%08X" % (code & 0xFFFFFFFF)
    return "RESULT_%d" % code


def result_meaning(code):
    """The meaning of a result code in the library's table ("" for a code it does not list)."""
    entry = _RESULTS.get(code)
    if entry is not None:
        return entry[1]
    if _is_sdk_status(code):
        return "an MVS SDK status code, passed on unchanged"
    return ""


class CameraError(Exception):
    """A nonzero result of the library: .code is the result, .name its name, .meaning its meaning."""

    def __init__(self, code, meaning=None):
        self.code = int(code)
        self.name = result_name(self.code)
        self.meaning = result_meaning(self.code) if meaning is None else meaning
        super().__init__(self.code, self.meaning)

    def __str__(self):
        text = "%s (%d)" % (self.name, self.code)
        return "%s: %s" % (text, self.meaning) if self.meaning else text

    def __reduce__(self):
        return (type(self), (self.code, self.meaning))


class TimeoutError(CameraError, builtins.TimeoutError):
    """No frame within the wait (the library's TIMEOUT); also a built-in TimeoutError."""


class UnknownFeatureError(CameraError, KeyError):
    """The camera has no feature of that name (FEATURE_UNKNOWN); also a KeyError, as a mapping raises."""

    __str__ = CameraError.__str__


class FeatureKindError(CameraError, TypeError):
    """The feature is of another kind than the value or the call (FEATURE_KIND_MISMATCH)."""


class FeatureRangeError(CameraError, ValueError):
    """A value outside the feature's range or increment, or an unknown entry (FEATURE_OUT_OF_RANGE)."""


_CLASSES = {
    "TIMEOUT": TimeoutError,
    "GENICAM_TIMEOUT": TimeoutError,
    "FEATURE_UNKNOWN": UnknownFeatureError,
    "FEATURE_KIND_MISMATCH": FeatureKindError,
    "FEATURE_OUT_OF_RANGE": FeatureRangeError,
}


def error_for(code, detail=""):
    """The exception for a nonzero result; detail, when given, follows the table's meaning."""
    meaning = result_meaning(code)
    if detail:
        meaning = "%s: %s" % (meaning, detail) if meaning else detail
    return _CLASSES.get(result_name(code), CameraError)(code, meaning)
