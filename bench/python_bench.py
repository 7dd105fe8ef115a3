#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The Python package beside the C++ host, on emulated cameras of 5 MP Mono8 (2592 x 1944):

  grab_one   Camera.grab_one() from Python against the controller's grabOne called in a C++ loop on the
             same camera (a fresh matrix per call in both), in alternating rounds; target: Python at
             most 1.1 times the C++ call.
  threads    frames per second of 4 cameras grabbed on 4 Python threads against one camera on one thread;
             target: at least 3 times. The same with the C++ loop on those threads shows what the library
             itself scales to.

Run with the package importable, from the build tree or installed:
    PYTHONPATH=build/python python3 bench/python_bench.py [--frames N] [--rounds N] [--size WxH] [--json FILE]
"""

import argparse
import json
import statistics
import sys
import threading
import time

import orvane
from orvane import _orvane, emulation
from orvane.emulation import PixelFormat

WIDTH, HEIGHT = 2592, 1944  # the default; --size changes it
THREADS = 4


def add_cameras(count):
    emulation.reset_bench()
    serials = ["PY-BENCH-%d" % i for i in range(count)]
    for serial in serials:
        emulation.add_device("mvs", serial, width=WIDTH, height=HEIGHT, pixel_format=PixelFormat.MONO8)
    cameras = [orvane.Camera("mvs", serial) for serial in serials]
    for camera in cameras:
        camera.trigger_source = orvane.TriggerSource.SOFTWARE
        camera.start()
        for _ in range(20):  # the pool's buffers and the pages behind them are in use from here on
            camera.grab_one()
    return cameras


def python_grabs(camera, frames):
    grab_one = camera.grab_one
    started = time.perf_counter_ns()
    for _ in range(frames):
        grab_one()
    return time.perf_counter_ns() - started


def cxx_grabs(camera, frames):
    result, elapsed = _orvane._time_cxx_grab_one(camera.slot, frames, 1000)
    if result != 0:
        raise orvane.error_for(result)
    return elapsed


def grab_one_cost(frames, rounds):
    (camera,) = add_cameras(1)
    python, cxx = [], []
    for _ in range(rounds):
        cxx.append(cxx_grabs(camera, frames) / frames)
        python.append(python_grabs(camera, frames) / frames)
    camera.close()
    return statistics.median(python), statistics.median(cxx)


def frames_per_second(cameras, frames, grabs):
    elapsed = [0] * len(cameras)
    start = threading.Barrier(len(cameras))

    def run(index):
        start.wait()
        elapsed[index] = grabs(cameras[index], frames)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(cameras))]
    wall = time.perf_counter_ns()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    wall = time.perf_counter_ns() - wall
    return len(cameras) * frames / (wall / 1e9)


def thread_scaling(frames, rounds):
    cameras = add_cameras(THREADS)
    figures = {}
    for name, grabs in (("python", python_grabs), ("cxx", cxx_grabs)):
        one = statistics.median(frames_per_second(cameras[:1], frames, grabs) for _ in range(rounds))
        four = statistics.median(frames_per_second(cameras, frames, grabs) for _ in range(rounds))
        figures[name] = (one, four)
    for camera in cameras:
        camera.close()
    return figures


def main():
    global WIDTH, HEIGHT
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--frames", type=int, default=200, help="frames per round (default 200)")
    parser.add_argument("--rounds", type=int, default=7, help="rounds, of which the median counts (default 7)")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--size", default="%dx%d" % (WIDTH, HEIGHT), help="frame size WxH (default 2592x1944)")
    arguments = parser.parse_args()
    WIDTH, HEIGHT = (int(n) for n in arguments.size.split("x"))

    orvane.set_log_handler(lambda level, line: None)  # the figures alone on standard output
    python, cxx = grab_one_cost(arguments.frames, arguments.rounds)
    ratio = python / cxx
    scaling = thread_scaling(arguments.frames, arguments.rounds)
    python_one, python_four = scaling["python"]
    cxx_one, cxx_four = scaling["cxx"]

    print("orvane %s, Python %s, %d x %d Mono8, median of %d rounds of %d frames"
          % (orvane.version(), sys.version.split()[0], WIDTH, HEIGHT, arguments.rounds, arguments.frames))
    print("%-44s %12s %12s %8s %8s" % ("", "C++", "Python", "ratio", "target"))
    print("%-44s %10.1f us %10.1f us %8.3f %8s" % ("grab_one, one camera", cxx / 1e3, python / 1e3, ratio, "<= 1.1"))
    print("%-44s %8.0f fps %8.0f fps" % ("one camera, one thread", cxx_one, python_one))
    print("%-44s %8.0f fps %8.0f fps" % ("4 cameras, 4 threads", cxx_four, python_four))
    print("%-44s %12.2f %12.2f %8s %8s" % ("4 threads / 1 thread", cxx_four / cxx_one, python_four / python_one,
                                            "", ">= 3"))
    figures = {
        "width": WIDTH, "height": HEIGHT, "frames": arguments.frames, "rounds": arguments.rounds,
        "grab_one_ns": {"cxx": cxx, "python": python, "ratio": ratio},
        "threads": {"cxx": {"one": cxx_one, "four": cxx_four}, "python": {"one": python_one, "four": python_four}},
    }
    if arguments.json:
        with open(arguments.json, "w") as out:
            json.dump(figures, out, indent=2)
    orvane.release()
    orvane.set_log_handler(None)
    met = ratio <= 1.1 and python_four / python_one >= 3
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
