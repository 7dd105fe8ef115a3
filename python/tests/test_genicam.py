# SPDX-License-Identifier: Apache-2.0
# GenICam cameras (type 4) through orvane.Camera: Aravis's fake GigE Vision camera, speaking the real
# protocol over UDP, in a network namespace of the test's own where loopback is the only interface, so
# discovery reaches nothing else. Needs root and aravis-tools (else skipped).
import os
import shutil
import subprocess
import sys

import pytest

import orvane

FAKE_CAMERA = "arv-fake-gv-camera-0.8"

# Runs inside the namespace: brings loopback up, starts the fake camera, waits (bounded) for discovery to
# list it, then connects it as type 4 and grabs; its findings go to standard error.
SCRIPT = r"""
import subprocess, sys, time
import numpy, orvane
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
camera_process = subprocess.Popen([sys.argv[1], "-i", "127.0.0.1", "-s", "PY-GV-1"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(50):
        if "PY-GV-1" in orvane.list_cameras("genicam"):
            break
        time.sleep(0.1)
    else:
        raise SystemExit("the fake camera was never listed")
    with orvane.Camera("genicam", "PY-GV-1") as camera:
        camera.trigger_source = orvane.TriggerSource.SOFTWARE
        camera.start()
        first = camera.grab_one(timeout_ms=2000)
        camera.trigger()
        second = camera.get_image(timeout_ms=2000)
        for frame in (first, second):
            assert frame.image.dtype == numpy.uint8 and frame.image.ndim == 2 and frame.image.size > 0
        print("grabbed", first.image.shape, file=sys.stderr)
    try:
        orvane.Camera("genicam", "NOT-THERE")
    except orvane.CameraError as error:
        print("unknown serial", error.name, file=sys.stderr)
finally:
    camera_process.terminate()
    camera_process.wait(10)
"""


def test_genicam_camera_in_a_network_namespace():
    if "genicam" not in orvane.camera_types():
        pytest.skip("this build drives no GenICam cameras")
    if os.geteuid() != 0:
        pytest.skip("needs root, for a network namespace of the test's own (unshare --net)")
    fake = shutil.which(FAKE_CAMERA)
    if fake is None:
        pytest.skip("%s is not installed (Debian package aravis-tools)" % FAKE_CAMERA)
    if subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode != 0:
        pytest.skip("this machine refuses network namespaces")
    done = subprocess.run(["unshare", "--net", sys.executable, "-c", SCRIPT, fake],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    # The library's warnings reach standard error too, through logging's last resort: its lines open with "[".
    lines = [line for line in done.stderr.splitlines() if not line.startswith("[")]
    assert lines[0].startswith("grabbed (") and "unknown serial GENICAM_NO_SUCH_SERIAL" in lines
