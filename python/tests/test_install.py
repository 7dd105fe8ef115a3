# SPDX-License-Identifier: Apache-2.0
# The package as a user gets it: a clean clone of this repository's HEAD, pip-installed into a fresh virtual
# environment (which sees Debian's NumPy), imported from elsewhere, grabbing every emulated camera; and the
# wheel pip builds, whole with the library and the stand-ins.
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

import pytest

SOURCE = pathlib.Path(os.environ.get("ORVANE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


def camera_type_rows():
    """The camera types' rows as the build reads them: (number, name, module or None, stand-in or None)."""
    script = SOURCE / "cmake" / "OrvaneCameraTypes.cmake"
    printed = subprocess.run(["cmake", "-DORVANE_TYPES_PRINT=rows", "-P", str(script)],
                             capture_output=True, text=True, check=True).stdout
    rows = [tuple(None if field == "-" else field for field in line.split()) for line in printed.splitlines()]
    assert rows, printed
    return rows


SCRIPT = """
import sys, orvane
assert orvane.__file__.startswith(sys.prefix), orvane.__file__
grabbed = []
for camera_type in sys.argv[1:]:
    for serial in orvane.list_cameras(camera_type):
        with orvane.Camera(camera_type, serial) as camera:
            camera.trigger_source = orvane.TriggerSource.SOFTWARE
            camera.start()
            frame = camera.grab_one()
            assert frame.image.dtype.name == "uint8" and frame.image.size > 0
            grabbed.append("%s %s %s" % (camera_type, serial, frame.image.shape))
with orvane.Camera("sim", "SIM-1") as camera:
    camera.start()
    grabbed.append("sim %s" % (camera.grab_one().image.shape,))
print("\\n".join(grabbed))
"""


def run(command, **kwargs):
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VIRTUAL_ENV")}
    environment.setdefault("ORVANE_JOBS", "4")
    done = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=1200, **kwargs)
    assert done.returncode == 0, "%s\n%s\n%s" % (command, done.stdout[-4000:], done.stderr[-4000:])
    return done.stdout


def test_pip_install_from_a_clean_clone(tmp_path):
    if shutil.which("git") is None or not (SOURCE / ".git").exists():
        pytest.skip("needs git and the repository's history")
    python = os.environ.get("ORVANE_PYTHON", sys.executable)
    clone = tmp_path / "clone"
    run(["git", "clone", "--quiet", "--no-hardlinks", str(SOURCE), str(clone)])
    venv = tmp_path / "venv"
    run([python, "-m", "venv", "--system-site-packages", str(venv)])
    pip = [str(venv / "bin" / "python"), "-m", "pip", "--disable-pip-version-check", "--no-input"]
    run(pip + ["install", "--no-build-isolation", "--no-index", str(clone)])

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    # Every type whose SDK the emulated bench stands in for delivers from its cameras.
    emulated = [name for _, name, _, stand_in in camera_type_rows() if stand_in]
    grabbed = run([str(venv / "bin" / "python"), "-c", SCRIPT] + emulated, cwd=elsewhere).split("\n")
    assert "mvs MVS-EMU-GIGE-001 (2048, 2448)" in grabbed
    assert "mvs MVS-EMU-USB-0002 (1200, 1920, 3)" in grabbed
    assert "galaxy GX-EMU-MONO-0001 (2048, 2448)" in grabbed
    assert "galaxy GX-EMU-COLOR-0002 (1200, 1920, 3)" in grabbed
    assert "sim (0, 0)" in grabbed

    # The wheel, from the same build tree.
    run(pip + ["wheel", "--no-build-isolation", "--no-index", "--no-deps", "-w", str(tmp_path / "dist"), str(clone)])
    (wheel,) = (tmp_path / "dist").glob("orvane-*.whl")
    names = set(zipfile.ZipFile(wheel).namelist())
    standins = "orvane/lib/orvane-camera/standins/"
    modules = "orvane/lib/orvane-camera/1/"
    type_modules = [modules + "libOrvaneCamera%s.so" % module for _, _, module, _ in camera_type_rows() if module]
    for needed in ["orvane/__init__.py", "orvane/__init__.pyi", "orvane/emulation.py", "orvane/py.typed",
                   "orvane/lib/libOrvaneCameraDll.so.1",
                   standins + "libMVCameraControl.so.1", standins + "libGxIAPICPPEx.so.1",
                   standins + "libhalconcpp.so.1", standins + "libOrvaneCameraEmu.so.1",
                   standins + "libOrvaneCameraEmuJournal.so.1"] + type_modules:
        assert needed in names, (needed, sorted(names))
    assert any(name.startswith("orvane/_orvane.") and name.endswith(".so") for name in names)
