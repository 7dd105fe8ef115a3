# SPDX-License-Identifier: Apache-2.0
# Names cross into the camera SDKs as NUL-terminated text: one with a NUL inside is a name no camera has,
# never the camera whose name is the part before it.
import pytest

import orvane
from orvane import emulation


def test_a_serial_with_a_nul_connects_no_camera():
    emulation.clear_journal()
    with pytest.raises(orvane.CameraError) as raised:
        orvane.Camera("mvs", "MVS-EMU-GIGE-001\0junk")
    assert raised.value.name == "FAILED"
    assert emulation.open_devices() == 0
    assert [call for call, _ in emulation.journal() if call.startswith("MV_CC_")] == []
    # The camera the cut serial would have named is still free, and its slot too.
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001") as camera:
        assert camera.slot == 0
