# SPDX-License-Identifier: Apache-2.0
# No leak over 10,000 frames: neither Python objects (tracemalloc) nor the buffers behind the arrays
# (resident memory; a frame buffer kept alive by a lost reference would add its size every frame).
import gc
import os
import tracemalloc

import orvane
from conftest import software_triggered
from orvane import emulation

FRAMES = 10_000
WIDTH, HEIGHT = 160, 120  # 19 KB a frame: 10,000 leaked frames would be 190 MB


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_no_leak_over_ten_thousand_frames():
    emulation.reset_bench()
    emulation.add_device("mvs", "PY-LEAK", width=WIDTH, height=HEIGHT)
    with software_triggered(orvane.Camera("mvs", "PY-LEAK")) as camera:
        for _ in range(500):  # pools, caches and the allocator reach their steady state
            camera.grab_one().image.sum()
        gc.collect()
        tracemalloc.start()
        traced_before = tracemalloc.get_traced_memory()[0]
        resident_before = resident_bytes()
        checksum = 0
        for _ in range(FRAMES):
            frame = camera.grab_one()
            checksum += int(frame.image[0, 4]) + frame.frame_id
        gc.collect()
        traced_growth = tracemalloc.get_traced_memory()[0] - traced_before
        tracemalloc.stop()
        resident_growth = resident_bytes() - resident_before
    assert checksum >= 0
    assert traced_growth < 64 * 1024, traced_growth
    assert resident_growth < 8 * 1024 * 1024, resident_growth
    assert emulation.lent_buffers() == 0
