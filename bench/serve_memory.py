# SPDX-License-Identifier: Apache-2.0
"""The live view's resident memory under a long mixed load: orvane-grab serve with the default emulated bench's
four cameras, and at once 100 MJPEG streams (a tenth of them slow readers with a small receive buffer, and
more streams than the server serves, so that some are refused and come back), a burst of 2000 connections
every 15 s, feature writes, software triggers, PNG downloads and JPEG pictures of changing widths. The
figures are the server's resident memory (VmRSS) after the warm-up and at the end, and its peak in between;
what grows between warm-up and end is what the load left behind. Runs in a network namespace of its own
(unshare --net, as root).

    python3 bench/serve_memory.py build/tools/orvane-grab [--seconds 600] [--warm-up 30] [--limit-mib N]
                                  [--burst-period 15]

Exits 1 when --limit-mib is given and the end's resident memory exceeds the warm-up's by more than it."""

import argparse
import json
import os
import random
import resource
import selectors
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tool"))
import serve_support  # noqa: E402

STREAMS = 100
SLOW_EVERY = 10  # every tenth stream reads slowly
SLOW_READ_BYTES = 4096
SLOW_READ_PERIOD_S = 0.5
BURST_CONNECTIONS = 2000
BURST_PERIOD_S = 15.0  # the default
BURST_READ_S = 2.0
RECONNECT_S = 1.0
CONTROL_THREADS = 2
CONTROL_PAUSE_S = 0.05
SAMPLE_PERIOD_S = 10.0
MIB = 1024 * 1024


def resident_bytes(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


class Load:
    """Every part of the load, each on a thread of its own until stop is set; counts what it saw."""

    def __init__(self, server, burst_period):
        self.server = server
        self.burst_period = burst_period
        self.port = server.port
        self.slots = sorted(server.cameras())
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.counts = {"stream_bytes": 0, "stream_connects": 0, "burst_connections": 0, "burst_answers": 0,
                       "control_requests": 0}
        self.failures = {}  # what a control request met beside an answer below 500 or a 503, by kind

    def count(self, key, value=1):
        with self.lock:
            self.counts[key] += value

    def failed(self, kind):
        with self.lock:
            self.failures[kind] = self.failures.get(kind, 0) + 1

    def streams(self):
        selector = selectors.DefaultSelector()
        due = {index: 0.0 for index in range(STREAMS)}  # when a closed stream connects again
        open_streams = {}  # index -> (socket, slow, next read)

        def connect(index):
            slow = index % SLOW_EVERY == 0
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if slow:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SLOW_READ_BYTES)
            try:
                sock.settimeout(5)
                sock.connect(("127.0.0.1", self.port))
                sock.sendall(b"GET /api/cameras/%d/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" %
                             self.slots[index % len(self.slots)])
                sock.setblocking(False)
            except OSError:
                sock.close()
                due[index] = time.monotonic() + RECONNECT_S
                return
            open_streams[index] = [sock, slow, 0.0]
            selector.register(sock, selectors.EVENT_READ, index)
            self.count("stream_connects")

        def drop(index):
            sock = open_streams.pop(index)[0]
            selector.unregister(sock)
            sock.close()
            due[index] = time.monotonic() + RECONNECT_S

        while not self.stop.is_set():
            now = time.monotonic()
            for index in range(STREAMS):
                if index not in open_streams and due[index] <= now:
                    connect(index)
            for key, _ in selector.select(timeout=0.1):
                index = key.data
                sock, slow, next_read = open_streams[index]
                if slow and time.monotonic() < next_read:
                    continue
                try:
                    data = sock.recv(SLOW_READ_BYTES if slow else 1 << 20)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:
                    drop(index)
                    continue
                open_streams[index][2] = time.monotonic() + SLOW_READ_PERIOD_S
                self.count("stream_bytes", len(data))
            if any(slow for _, slow, _ in open_streams.values()):
                time.sleep(0.001)  # slow readers that are not due keep the selector ready
        for index in list(open_streams):
            drop(index)

    def bursts(self):
        request = b"GET /api/server HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
        while not self.stop.wait(self.burst_period):
            sockets = []
            for _ in range(BURST_CONNECTIONS):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setblocking(False)
                try:
                    sock.connect_ex(("127.0.0.1", self.port))
                except OSError:
                    sock.close()
                    continue
                sockets.append(sock)
            self.count("burst_connections", len(sockets))
            selector = selectors.DefaultSelector()
            for sock in sockets:
                selector.register(sock, selectors.EVENT_WRITE)
            end = time.monotonic() + BURST_READ_S
            while time.monotonic() < end and selector.get_map():
                for key, events in selector.select(timeout=0.1):
                    sock = key.fileobj
                    try:
                        if events & selectors.EVENT_WRITE:
                            sock.send(request)
                            selector.modify(sock, selectors.EVENT_READ)
                        elif sock.recv(65536).startswith(b"HTTP/1.1 "):
                            self.count("burst_answers")
                            selector.unregister(sock)
                        else:
                            selector.unregister(sock)
                    except OSError:
                        selector.unregister(sock)
            for sock in sockets:
                sock.close()
            selector.close()

    def control(self, seed):
        rng = random.Random(seed)
        while not self.stop.is_set():
            slot = rng.choice(self.slots)
            path = "/api/cameras/%d/" % slot
            choice = rng.randrange(6)
            try:
                if choice == 0:
                    status, _, _ = self.server.request("PUT", path + "features/Gain", {"value": rng.uniform(0, 10)})
                elif choice == 1:
                    status, _, _ = self.server.request("PUT", path + "features/ExposureTime",
                                                       {"value": rng.uniform(2000, 20000)})
                elif choice == 2:
                    status, _, _ = self.server.request("POST", path + "trigger")
                elif choice == 3:
                    status, _, _ = self.server.request("GET", path + "frame.png?download=1")
                elif choice == 4:
                    status, _, _ = self.server.request("GET", path + "frame.jpg?width=%d" % rng.randrange(64, 2048))
                else:
                    status, _, _ = self.server.request("GET", "/api/cameras")
                self.count("control_requests")
                if status >= 500 and status != 503:
                    self.failed("%d %s" % (status, ("Gain", "ExposureTime", "trigger", "png", "jpeg", "list")[choice]))
            except OSError as error:
                self.failed(type(error).__name__)
            time.sleep(CONTROL_PAUSE_S)

    def run(self):
        threads = [threading.Thread(target=self.streams), threading.Thread(target=self.bursts)]
        threads += [threading.Thread(target=self.control, args=(seed,)) for seed in range(CONTROL_THREADS)]
        for thread in threads:
            thread.start()
        return threads


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--seconds", type=float, default=600.0, help="the load's length after the warm-up")
    parser.add_argument("--warm-up", type=float, default=30.0)
    parser.add_argument("--burst-period", type=float, default=BURST_PERIOD_S, help="seconds between bursts")
    parser.add_argument("--limit-mib", type=float, default=None,
                        help="fail when the end exceeds the warm-up by more than this")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, BURST_CONNECTIONS + STREAMS + 512), hard))

    server = serve_support.Server(os.path.abspath(args.tool))
    pid = server.process.pid
    samples = []
    try:
        started_mib = resident_bytes(pid) / MIB
        load = Load(server, args.burst_period)
        threads = load.run()
        time.sleep(args.warm_up)
        warm_mib = resident_bytes(pid) / MIB
        samples.append((0.0, warm_mib))
        begin = time.monotonic()
        while time.monotonic() - begin < args.seconds:
            time.sleep(min(SAMPLE_PERIOD_S, max(0.0, args.seconds - (time.monotonic() - begin))))
            samples.append((time.monotonic() - begin, resident_bytes(pid) / MIB))
            print("%6.0f s  %7.1f MiB  %d threads" % (samples[-1][0], samples[-1][1], thread_count(pid)),
                  flush=True)
        end_mib = samples[-1][1]
        threads_at_end = thread_count(pid)
        load.stop.set()
        for thread in threads:
            thread.join()
    finally:
        code, _, err = server.stop()
        assert code == 0, err

    result = {"seconds": args.seconds, "warm_up_seconds": args.warm_up, "streams": STREAMS,
              "burst_connections": BURST_CONNECTIONS, "rss_mib_started": round(started_mib, 1),
              "rss_mib_after_warm_up": round(warm_mib, 1), "rss_mib_end": round(end_mib, 1),
              "rss_mib_peak": round(max(mib for _, mib in samples), 1), "server_threads_end": threads_at_end,
              "load": load.counts, "control_failures": load.failures}
    print("resident: %.1f MiB started, %.1f after %.0f s warm-up, %.1f after %.0f s more (peak %.1f)" %
          (started_mib, warm_mib, args.warm_up, end_mib, args.seconds, result["rss_mib_peak"]))
    print(json.dumps(result))
    if args.limit_mib is not None and end_mib - warm_mib > args.limit_mib:
        print("grew by %.1f MiB, more than %.1f" % (end_mib - warm_mib, args.limit_mib))
        return 1
    return 0


if __name__ == "__main__":
    serve_support.enter_private_network(sys.argv)
    sys.exit(main())
