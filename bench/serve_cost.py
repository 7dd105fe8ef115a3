# SPDX-License-Identifier: Apache-2.0
"""What the live view costs the grabbing: orvane-grab serve with the default emulated bench's four cameras in
free run at their full rate (AcquisitionFrameRateEnable off), first with nobody watching, then with four
clients each streaming all four cameras' MJPEG at full size (sixteen streams), then alone again. Each
camera's frames per second come from the server's own count; the figure is the rate with viewers over the
mean rate without. Runs in a network namespace of its own (unshare --net, as root).

    python3 bench/serve_cost.py build-release/tools/orvane-grab [--seconds 10]

Exits 1 when a camera keeps less than 0.95 of its rate."""

import argparse
import json
import multiprocessing
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tool"))
import serve_support  # noqa: E402

TARGET = 0.95
CLIENTS = 4
WARM_UP_S = 3.0


def frames(server):
    return {slot: camera["frames"] for slot, camera in server.cameras().items()}


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rates(server, seconds):
    """Frames per second of each camera over the seconds, and the server's CPU cores used meanwhile."""
    start_frames, start_cpu, start = frames(server), cpu_seconds(server.process.pid), time.monotonic()
    time.sleep(seconds)
    end_frames, end_cpu, end = frames(server), cpu_seconds(server.process.pid), time.monotonic()
    span = end - start
    return {slot: (end_frames[slot] - start_frames[slot]) / span for slot in end_frames}, (end_cpu - start_cpu) / span


def stream_client(port, slots, seconds, counts):
    """One viewer: a stream of every camera, each read as fast as it comes; counts the parts."""
    connections = []
    for slot in slots:
        connection = socket.create_connection(("127.0.0.1", port), timeout=10)
        connection.sendall(b"GET /api/cameras/%d/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % slot)
        connections.append((slot, connection))
    end = time.monotonic() + seconds
    parts = {slot: 0 for slot in slots}
    import select
    while time.monotonic() < end:
        readable, _, _ = select.select([c for _, c in connections], [], [], 0.5)
        for slot, connection in connections:
            if connection in readable:
                data = connection.recv(1 << 20)
                parts[slot] += data.count(b"--orvaneframe\r\n")
    for _, connection in connections:
        connection.close()
    for slot, count in parts.items():
        counts[slot] += count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    server = serve_support.Server(os.path.abspath(args.tool))
    try:
        slots = sorted(server.cameras())
        for slot in slots:
            status, answer = server.json("PUT", "/api/cameras/%d/features/AcquisitionFrameRateEnable" % slot,
                                         {"value": False})
            assert status == 200, answer
        time.sleep(WARM_UP_S)
        alone_before, cpu_alone = rates(server, args.seconds)

        manager = multiprocessing.Manager()
        counts = manager.dict({slot: 0 for slot in slots})
        viewers = [multiprocessing.Process(target=stream_client,
                                           args=(server.port, slots, args.seconds + 2 * WARM_UP_S, counts))
                   for _ in range(CLIENTS)]
        for viewer in viewers:
            viewer.start()
        time.sleep(WARM_UP_S)
        watched, cpu_watched = rates(server, args.seconds)
        for viewer in viewers:
            viewer.join()
        time.sleep(WARM_UP_S)
        alone_after, _ = rates(server, args.seconds)
    finally:
        code, _, err = server.stop()
        assert code == 0, err

    result = {"clients": CLIENTS, "streams": CLIENTS * len(slots), "seconds": args.seconds,
              "server_cores_alone": round(cpu_alone, 2), "server_cores_watched": round(cpu_watched, 2),
              "cameras": []}
    worst = None
    print("slot  fps alone (before, after)  fps watched  ratio  parts/s per stream")
    for slot in slots:
        alone = (alone_before[slot] + alone_after[slot]) / 2
        ratio = watched[slot] / alone if alone else 0.0
        per_stream = counts[slot] / CLIENTS / (args.seconds + 2 * WARM_UP_S)
        worst = ratio if worst is None else min(worst, ratio)
        print("%4d  %7.1f (%6.1f, %6.1f)      %7.1f  %5.3f  %5.1f" % (slot, alone, alone_before[slot],
                                                                 alone_after[slot], watched[slot], ratio,
                                                                 per_stream))
        result["cameras"].append({"slot": slot, "fps_alone": round(alone, 2), "fps_watched": round(watched[slot], 2),
                                  "ratio": round(ratio, 4), "parts_per_second_per_stream": round(per_stream, 2)})
    result["worst_ratio"] = round(worst, 4)
    print("server CPU: %.2f cores alone, %.2f with %d streams" % (cpu_alone, cpu_watched, CLIENTS * len(slots)))
    print("worst ratio %.3f (target >= %.2f)" % (worst, TARGET))
    print(json.dumps(result))
    return 0 if worst >= TARGET else 1


if __name__ == "__main__":
    serve_support.enter_private_network(sys.argv)
    sys.exit(main())
