# SPDX-License-Identifier: Apache-2.0
# Threads: a wait for a frame leaves the interpreter and the camera to other threads, cancel_wait and
# Ctrl-C end it, cameras on threads of their own each get their own frames, and the library's lines reach
# the log handler from whichever thread logs.
import json
import logging
import os
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

import orvane
from conftest import software_triggered
from orvane import emulation


def test_waiting_for_a_frame_lets_python_run():
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001") as camera:
        camera.trigger_source = orvane.TriggerSource.SOFTWARE
        camera.start()
        outcome = {}
        waiting = threading.Event()

        def grab():
            waiting.set()
            try:
                outcome["frame"] = camera.get_image(timeout_ms=5000)
            except orvane.CameraError as error:
                outcome["error"] = error

        thread = threading.Thread(target=grab)
        thread.start()
        waiting.wait()
        # While the grab thread waits inside the library, this thread runs Python code; with the lock held
        # there it would not get past the first switch interval.
        spins, deadline = 0, time.monotonic() + 0.2
        while time.monotonic() < deadline:
            spins += 1
        assert thread.is_alive() and "frame" not in outcome
        # The waiting request holds nothing the trigger needs.
        camera.trigger()
        thread.join(5)
        assert not thread.is_alive() and outcome["frame"].image.shape == (2048, 2448)
        assert spins > 10000


def test_cancel_wait_ends_a_wait_on_another_thread():
    with software_triggered(orvane.Camera("mvs", "MVS-EMU-GIGE-001")) as camera:
        outcome = {}

        def grab():
            try:
                outcome["frame"] = camera.get_image(timeout_ms=8000)
            except orvane.CameraError as error:
                outcome["error"] = error

        thread = threading.Thread(target=grab)
        thread.start()
        time.sleep(0.2)
        assert thread.is_alive()
        camera.cancel_wait()
        thread.join(5)
        assert not thread.is_alive() and outcome["error"].name == "CANCELLED"
        # A wait begun afterwards waits as usual.
        camera.trigger()
        assert camera.get_image(timeout_ms=2000).image.shape == (2048, 2448)


# Ctrl-C in a process of its own: the main thread waits 8 s for a frame that never comes, and SIGINT ends
# the wait at once with KeyboardInterrupt; the camera then serves the next request as usual.
CTRL_C_SCRIPT = """
import sys, time
import orvane
with orvane.Camera("mvs", "MVS-EMU-GIGE-001") as camera:
    # A line that never fires: grab_one fires no trigger of its own.
    camera.trigger_mode = orvane.TriggerMode.ON
    camera.trigger_source = orvane.TriggerSource.LINE0
    camera.start()
    for request in (camera.get_image, camera.grab_one):
        print("waiting", flush=True)
        sys.stdin.readline()
        begun = time.monotonic()
        try:
            request(timeout_ms=8000)
            print("no interrupt", flush=True)
        except KeyboardInterrupt:
            print("interrupted after %.3f s" % (time.monotonic() - begun), flush=True)
    camera.trigger_source = orvane.TriggerSource.SOFTWARE
    camera.trigger()
    print("next frame", camera.get_image(timeout_ms=2000).image.shape, flush=True)
"""


def test_ctrl_c_ends_a_wait_on_the_main_thread_with_keyboard_interrupt():
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_SCRIPT], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for _ in range(2):
            assert child.stdout.readline().strip() == "waiting"
            child.stdin.write("\n")
            child.stdin.flush()
            time.sleep(0.3)  # well inside the wait
            sent = time.monotonic()
            os.kill(child.pid, signal.SIGINT)
            line = child.stdout.readline().strip()
            assert line.startswith("interrupted after"), line
            # Far sooner than the 8 s wait would end (the bound is loose: it only tells the two apart).
            assert time.monotonic() - sent < 4.0
        assert child.stdout.readline().strip() == "next frame (2048, 2448)"
        assert child.wait(30) == 0, child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()


def test_one_thread_per_camera():
    serials = ["PY-THREAD-%d" % i for i in range(4)]
    emulation.reset_bench()
    for serial in serials:
        emulation.add_device("mvs", serial, width=640, height=480)
    results = {}
    all_connected = threading.Barrier(len(serials), timeout=30)

    def run(serial):
        numbers = []
        with software_triggered(orvane.Camera("mvs", serial)) as camera:
            all_connected.wait()  # the four grab at once, each in a slot of its own
            for _ in range(50):
                numbers.append(emulation.read_frame_number(camera.grab_one()))
            results[serial] = (camera.slot, numbers)

    threads = [threading.Thread(target=run, args=(serial,)) for serial in serials]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert sorted(results) == serials
    assert sorted(slot for slot, _ in results.values()) == [0, 1, 2, 3]
    for _, numbers in results.values():
        assert len(numbers) == 50 and numbers == sorted(set(numbers))
    assert emulation.open_devices() == 0 and emulation.lent_buffers() == 0


def failed_connect():
    with pytest.raises(orvane.CameraError):
        orvane.Camera("mvs", "NO-SUCH-CAMERA", slot=3)


def test_log_handler_gets_every_line_on_the_logging_thread():
    lines = []
    orvane.set_log_handler(lambda level, line: lines.append((level, line, threading.current_thread().name)))
    thread = threading.Thread(target=failed_connect, name="connector")
    thread.start()
    thread.join()
    expected = re.compile(
        r"\[DEBUG\] \[orvane_ctrl_frame_grabber\.cpp:\d+\] CtrlFrameGrabber::connectCam:   failed to connect to "
        r"camera index 3 sn:NO-SUCH-CAMERA type:0 ret:-1 \n"
    )
    matching = [(level, name) for level, line, name in lines if expected.fullmatch(line)]
    assert matching == [(orvane.LogLevel.DEBUG, "connector")]
    assert all(isinstance(level, orvane.LogLevel) for level, _, _ in lines)


def test_log_handler_errors_do_not_escape(monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)

    def broken(level, line):
        raise RuntimeError("handler fails")

    orvane.set_log_handler(broken)
    failed_connect()  # the library goes on; Python reports the handler's exception as unraisable
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001"):
        pass
    assert reported and isinstance(reported[0].exc_value, RuntimeError)


def test_log_to_logging(caplog):
    with caplog.at_level(logging.DEBUG, logger="orvane"):
        logger = orvane.log_to_logging()
        failed_connect()
    assert logger.name == "orvane"
    records = [r for r in caplog.records if "failed to connect to camera index 3" in r.getMessage()]
    assert len(records) == 1 and records[0].levelno == logging.DEBUG
    assert not records[0].getMessage().endswith("\n")


def test_a_line_cut_inside_a_character_arrives_with_replacement_characters():
    lines = []
    orvane.set_log_handler(lambda level, line: lines.append(line))
    # A serial of three-byte characters longer than a line: its 4096 bytes end inside a character for two of
    # the three offsets, leaving bytes that are not UTF-8.
    for pad in ("", "a", "aa"):
        with pytest.raises(orvane.CameraError):
            orvane.Camera("mvs", pad + "\u20ac" * 1400, slot=3)
    cut = [line for line in lines if "failed to connect to camera index 3" in line]
    assert len(cut) == 3
    assert sorted(line.endswith("\ufffd") for line in cut) == [False, True, True]
    assert all(line.rstrip("\ufffd").endswith("\u20ac\u20ac") for line in cut)


# The library's lines in a process of its own, as a host gets them without asking: records of the logger
# "orvane" at the library's levels, from the thread that logged, and nothing of them on standard output
# beside the host's own lines. Unconfigured, logging's last resort shows the warnings on standard error.
DEFAULT_LOGGING_SCRIPT = r"""
import json, logging, sys, threading
records = []
if sys.argv[1] == "configured":
    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.threadName, record.getMessage()])
    logging.getLogger("orvane").addHandler(Keep())
    logging.getLogger("orvane").setLevel(logging.DEBUG)
import orvane
from orvane import emulation
emulation.add_device("mvs", "PY-NO-PACKET", optimal_packet_size=0)  # opening it warns
def failed_connect(serial):
    try:
        orvane.Camera("mvs", serial, slot=3)
    except orvane.CameraError:
        pass
thread = threading.Thread(target=failed_connect, args=("NO-SUCH-CAMERA",), name="connector")
thread.start()
thread.join()
failed_connect("PY-NO-PACKET")
print("the host's own line")
print("RECORDS " + json.dumps(records), file=sys.stderr)
"""

CONNECT_FAILED = (r"\[DEBUG\] \[orvane_ctrl_frame_grabber\.cpp:\d+\] CtrlFrameGrabber::connectCam:   failed to "
                  r"connect to camera index 3 sn:NO-SUCH-CAMERA type:0 ret:-1 ")
PACKET_SIZE = r"\[WARN\] \[orvane_mvs_camera_imp\.cpp:\d+\] CameraHaiKangImp::openCamera:   Set Packet Size fail! nRet\[\w+\]"


@pytest.mark.parametrize("logging_setup", ["configured", "unconfigured"])
def test_lines_go_to_logging_by_default_never_to_standard_output(logging_setup):
    done = subprocess.run([sys.executable, "-c", DEFAULT_LOGGING_SCRIPT, logging_setup], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "the host's own line\n"
    (records,) = [json.loads(line[8:]) for line in done.stderr.splitlines() if line.startswith("RECORDS ")]
    if logging_setup == "configured":
        found = [(level, thread) for level, thread, message in records if re.fullmatch(CONNECT_FAILED, message)]
        assert found == [("DEBUG", "connector")]
        found = [(level, thread) for level, thread, message in records if re.fullmatch(PACKET_SIZE, message)]
        assert found == [("WARNING", "MainThread")]
    else:
        assert re.search(PACKET_SIZE, done.stderr) and "failed to connect" not in done.stderr


# Threads inside the library when the interpreter exits: grab threads waiting, threads whose calls write
# lines. None may abort the process (the interpreter ends a thread that asks for its lock as it finalizes),
# and no line reaches standard output at exit.
EXIT_SCRIPT = r"""
import threading, time
import orvane
camera = orvane.Camera("mvs", "MVS-EMU-GIGE-001")
camera.trigger_source = orvane.TriggerSource.SOFTWARE
camera.start()
def grab():
    while True:
        try:
            camera.get_image(timeout_ms=1)
        except orvane.CameraError:
            pass
def connect(slot):
    while True:
        try:
            orvane.Camera("mvs", "NO-SUCH-CAMERA", slot=slot)
        except orvane.CameraError:
            pass
for _ in range(3):
    threading.Thread(target=grab, daemon=True).start()
for slot in (4, 5, 6):
    threading.Thread(target=connect, args=(slot,), daemon=True).start()
time.sleep(0.2)
print("leaving")
"""


def test_exit_with_threads_inside_the_library_ends_cleanly():
    for _ in range(5):
        done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr[-3000:]
        assert done.stdout == "leaving\n" and "terminate" not in done.stderr


def test_default_and_restored_standard_output():
    # In a process of its own: the library writes through stdio without flushing, which exit does.
    script = """
import orvane
lines = []
orvane.set_log_handler(lambda level, line: lines.append(line))
for handled in (True, False):
    try:
        orvane.Camera("mvs", "NO-SUCH-%s" % handled, slot=2)
    except orvane.CameraError:
        pass
    orvane.set_log_handler(None)
assert len(lines) == 1 and "NO-SUCH-True" in lines[0], lines
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "sn:NO-SUCH-False" in done.stdout and "NO-SUCH-True" not in done.stdout
