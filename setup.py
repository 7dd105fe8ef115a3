# SPDX-License-Identifier: Apache-2.0
"""Builds the package orvane with the project's CMake: the extension, the library and the stand-ins it was
built with go into the package (orvane/lib/), so the installed package needs nothing of this tree.

ORVANE_JOBS sets the build's parallelism (default: all cores); ORVANE_CMAKE_ARGS adds configure arguments
(such as -DORVANE_MVS_SDK_ROOT=<dir>)."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(OrvaneCameraDll VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent  # <build_lib>/orvane
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        staging = pathlib.Path(self.build_temp).resolve() / "staging"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPython3_EXECUTABLE=" + sys.executable,
            "-DORVANE_BUILD_PYTHON=ON", "-DORVANE_PYTHON_WHEEL=ON",
            "-DORVANE_BUILD_TESTS=OFF", "-DORVANE_BUILD_BENCHMARKS=OFF", "-DORVANE_BUILD_TOOLS=OFF",
        ]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("ORVANE_CMAKE_ARGS", ""))
        jobs = os.environ.get("ORVANE_JOBS", str(os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "orvane_python", "-j", jobs], check=True)
        shutil.rmtree(staging, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(build), "--component", "python", "--prefix", str(staging)],
                       check=True)
        installed = staging / "orvane"
        for path in installed.rglob("*"):
            if path.is_file():
                target = package / path.relative_to(installed)
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, target)


setup(
    version=project_version(),
    packages=["orvane"],
    package_dir={"": "python"},
    package_data={"orvane": ["*.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("orvane._orvane")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    # setuptools' own build folder, apart from the CMake build trees (build/, build-*/ are CMake's).
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
