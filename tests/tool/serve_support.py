# SPDX-License-Identifier: Apache-2.0
"""What the live view's tests share: a network namespace of the test's own, orvane-grab serve started and
stopped in it, HTTP requests to it, and the sizes inside PNG and JPEG bytes.

Every test process moves into a fresh network namespace (unshare --net, as root) before anything listens,
so the server and its clients meet on a loopback nobody else sees; that loopback also carries OTHER_ADDRESS,
an address that is not loopback, for the server beyond loopback. Without root the tests skip."""

import http.client
import json
import os
import re
import signal
import struct
import subprocess
import sys
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE
NAMESPACE_MARK = "ORVANE_SERVE_TEST_NAMESPACE"
START_TIMEOUT_S = 30
STOP_TIMEOUT_S = 30
OTHER_ADDRESS = "10.77.0.1"  # on the namespace's loopback device, yet no loopback address


def enter_private_network(argv):
    """Re-runs this script inside a network namespace of its own with loopback up; skips without root."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["ip", "address", "add", OTHER_ADDRESS + "/32", "dev", "lo"], check=True)
        return
    if os.geteuid() != 0:
        print("SKIP: the live view is tested only inside a network namespace of the test's own, "
              "which needs root (unshare --net)")
        sys.exit(SKIP)
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    sys.exit(subprocess.call(["unshare", "--net", "--", sys.executable] + argv, env=env))


class Server:
    """orvane-grab serve on 127.0.0.1 and a free port, its stdout read up to the address. Requests go to the
    address listened on (to 127.0.0.1 when that is every address) and carry the token the server printed."""

    def __init__(self, tool, args=(), listen="127.0.0.1:0"):
        host = listen.rsplit(":", 1)[0].strip("[]")
        self.address = "127.0.0.1" if host in ("0.0.0.0", "::", "localhost") else host
        self.process = subprocess.Popen([tool, "serve", "--listen", listen] + list(args),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.token = None
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("serve ended before serving: " + self.process.stderr.read())
            self.lines.append(line.rstrip("\n"))
            match = re.match(r"serving http://(\S+?):(\d+)/(#token=([0-9a-f]+))?$", self.lines[-1])
            if match:
                self.port = int(match.group(2))
                self.token = match.group(4)
                return
        raise RuntimeError("serve printed no address: %r" % self.lines)

    def stop(self):
        """Ctrl-C; answers the exit status and what serve printed after the address."""
        self.process.send_signal(signal.SIGINT)
        out, err = self.process.communicate(timeout=STOP_TIMEOUT_S)
        return self.process.returncode, out, err

    def connection(self, timeout=10):
        return http.client.HTTPConnection(self.address, self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, token=True):
        """One request on a connection of its own: (status, headers, body bytes); token=False sends none."""
        connection = self.connection()
        try:
            all_headers = dict(headers or {})
            if self.token and token:
                all_headers.setdefault("X-Orvane-Token", self.token)
            if body is not None and not isinstance(body, (bytes, str)):
                body = json.dumps(body)
                all_headers.setdefault("Content-Type", "application/json")
            if method in ("POST", "PUT") and body is None:
                body = b""
            connection.request(method, path, body=body, headers=all_headers)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def json(self, method, path, body=None, headers=None):
        status, _, data = self.request(method, path, body, headers)
        return status, json.loads(data)

    def cameras(self):
        status, cameras = self.json("GET", "/api/cameras")
        assert status == 200, cameras
        return {camera["slot"]: camera for camera in cameras}

    def wait_for(self, condition, timeout=10.0, step=0.05):
        """Polls until the condition answers something true; answers it, or None after the time-out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(step)
        return None


def png_size(data):
    """(width, height, colour type) from a PNG's header chunk."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    width, height, _, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, colour


def jpeg_size(data):
    """(width, height, components) from a JPEG's start-of-frame segment."""
    assert data[:2] == b"\xff\xd8", data[:2]
    at = 2
    while at + 4 <= len(data):
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if 0xC0 <= marker <= 0xC3:
            height, width, components = struct.unpack(">HHB", data[at + 5:at + 10])
            return width, height, components
        at += 2 + length
    raise AssertionError("no start-of-frame segment")


def write_replay_folder(folder, count, width, height):
    """A recording for the replay camera: grey PNG files, each a little brighter than the one before."""
    import zlib
    os.makedirs(folder, exist_ok=True)
    for index in range(count):
        rows = b"".join(b"\x00" + bytes([(index * 30 + x) % 256 for x in range(width)]) for _ in range(height))

        def chunk(kind, payload):
            return struct.pack(">I", len(payload)) + kind + payload + struct.pack(
                ">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
        with open(os.path.join(folder, "%06d.png" % index), "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
                      chunk(b"IEND", b""))
