# SPDX-License-Identifier: Apache-2.0
"""orvane-grab serve's JSON API through HTTP, as scripts and the page use it: every endpoint, every error,
hostile requests, the read-only and token modes, and Ctrl-C. The server serves the default emulated bench
(two MVS and two Galaxy cameras) inside a network namespace of the test's own.

    serve_api_test.py ORVANE_GRAB [unittest arguments]"""

import http.client
import json
import re
import resource
import signal
import socket
import sys
import time
import unittest

import serve_support
from serve_support import Server, jpeg_size, png_size

TOOL = None
SERVER = None

# The default bench in slot order: type, width, height, colour.
BENCH = [("mvs", 2448, 2048, False), ("mvs", 1920, 1200, True), ("galaxy", 2448, 2048, False),
         ("galaxy", 1920, 1200, True)]
FEATURE_SLOT = 0   # features and the region
TRIGGER_SLOT = 1   # trigger mode
START_SLOT = 2     # start and stop
PICTURE_SLOT = 3   # pictures and streams
DISPLAY_RATE = 10  # the default
STREAM_LIMIT = 32  # streams served at once
BODY_LIMIT = 64 * 1024  # bytes of a request's body
OTHER = serve_support.OTHER_ADDRESS


def setUpModule():
    global SERVER
    SERVER = Server(TOOL)
    # Every camera delivers before the tests look.
    assert SERVER.wait_for(lambda: all(c["frames"] > 2 for c in SERVER.cameras().values()), timeout=20)


def tearDownModule():
    code, out, err = SERVER.stop()
    assert code == 0, (code, out, err)


def error_of(data):
    error = json.loads(data)
    assert set(error) == {"code", "name", "message"}, error
    return error


class Endpoints(unittest.TestCase):
    def test_server_and_camera_list(self):
        status, server = SERVER.json("GET", "/api/server")
        self.assertEqual(status, 200)
        self.assertEqual(server["read_only"], False)
        self.assertEqual(server["token_required"], False)
        self.assertEqual(server["display_rate"], DISPLAY_RATE)
        first = SERVER.cameras()
        self.assertEqual(sorted(first), [0, 1, 2, 3])
        for slot, (kind, width, height, _) in enumerate(BENCH):
            camera = first[slot]
            self.assertEqual(set(camera), {"slot", "type", "serial", "grabbing", "width", "height", "fps",
                                           "frame_id", "lost_frames", "frames", "result", "result_name"})
            self.assertEqual((camera["type"], camera["width"], camera["height"]), (kind, width, height))
            self.assertTrue(camera["grabbing"])
            self.assertGreater(camera["fps"], 1.0)
        # Frames go on: counts and ids grow.
        later = SERVER.wait_for(lambda: (lambda c: c if all(c[s]["frames"] > first[s]["frames"] for s in c) else None)(
            SERVER.cameras()))
        self.assertIsNotNone(later)
        self.assertGreater(later[0]["frame_id"], first[0]["frame_id"])

    def test_jpeg_full_and_scaled(self):
        for slot, (_, width, height, colour) in enumerate(BENCH):
            status, headers, data = SERVER.request("GET", "/api/cameras/%d/frame.jpg" % slot)
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], "image/jpeg")
            self.assertEqual(jpeg_size(data), (width, height, 3 if colour else 1))
            self.assertGreater(int(headers["X-Frame-Id"]), 0)
            status, _, small = SERVER.request("GET", "/api/cameras/%d/frame.jpg?width=320" % slot)
            self.assertEqual(status, 200)
            self.assertEqual(jpeg_size(small)[:2], (320, height * 320 // width))

    def test_png_full_resolution_lossless(self):
        for slot, (_, width, height, colour) in enumerate(BENCH):
            status, headers, data = SERVER.request("GET", "/api/cameras/%d/frame.png" % slot)
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], "image/png")
            self.assertEqual(png_size(data), (width, height, 2 if colour else 0))
            self.assertNotIn("Content-Disposition", headers)
        _, headers, _ = SERVER.request("GET", "/api/cameras/0/frame.png?download=1")
        self.assertRegex(headers["Content-Disposition"], r'^attachment; filename="slot0_mvs_\d+\.png"$')

    def test_stream_parts_come_at_the_display_rate_and_change(self):
        connection = SERVER.connection()
        connection.request("GET", "/api/cameras/%d/stream?width=256" % PICTURE_SLOT)
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "multipart/x-mixed-replace; boundary=orvaneframe")
        parts = read_parts(response, seconds=2.0)
        connection.close()
        # 10 a second at most, one to spare for the first.
        self.assertGreaterEqual(len(parts), 8)
        self.assertLessEqual(len(parts), 2 * DISPLAY_RATE + 2)
        ids = [part[0] for part in parts]
        self.assertEqual(ids, sorted(set(ids)), "each part a newer frame")
        self.assertEqual(jpeg_size(parts[0][1])[:2], (256, 1200 * 256 // 1920))

    def test_a_slow_stream_client_gets_the_newest_frames_not_a_queue(self):
        # A small receive buffer: full-size pictures the client does not read pile up on the server's side.
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.settimeout(10)
        raw.connect(("127.0.0.1", SERVER.port))
        connection = SERVER.connection()
        connection.sock = raw
        connection.request("GET", "/api/cameras/%d/stream" % PICTURE_SLOT)
        response = connection.getresponse()
        seen = []
        for _ in range(5):
            seen.append(read_parts(response, count=1)[0][0])
            time.sleep(0.5)
        connection.close()
        gaps = [b - a for a, b in zip(seen, seen[1:])]
        # The camera makes about 15 frames in half a second; the display rate sends one in 3. A queue would
        # hand out every part in turn, 3 frames apart; the first gap is the part already on its way.
        self.assertTrue(all(gap > 6 for gap in gaps[1:]), seen)
        self.assertLess(SERVER.cameras()[PICTURE_SLOT]["frame_id"] - seen[-1], 40, "the last part was recent")

    def test_features_carry_kind_access_range_and_value(self):
        status, features = SERVER.json("GET", "/api/cameras/%d/features" % FEATURE_SLOT)
        self.assertEqual(status, 200)
        by_name = {feature["name"]: feature for feature in features}
        exposure = by_name["ExposureTime"]
        self.assertEqual(exposure["kind"], "float")
        self.assertTrue(exposure["writable"])
        self.assertLess(exposure["min"], exposure["value"])
        self.assertGreater(exposure["max"], exposure["value"])
        self.assertEqual(by_name["Width"]["kind"], "integer")
        self.assertFalse(by_name["Width"]["writable"], "locked while grabbing")
        self.assertIn("On", by_name["TriggerMode"]["entries"])
        self.assertIsNone(by_name["UserSetLoad"]["value"])
        self.assertFalse(by_name["DeviceTemperature"]["writable"])

    def test_feature_put_sets_and_reads_back(self):
        path = "/api/cameras/%d/features/" % FEATURE_SLOT
        status, answer = SERVER.json("PUT", path + "Gain", {"value": 6})
        self.assertEqual((status, answer["name"], answer["value"]), (200, "Gain", 6.0))
        status, answer = SERVER.json("PUT", path + "AcquisitionFrameRateEnable", {"value": True})
        self.assertEqual((status, answer["value"]), (200, True))
        status, answer = SERVER.json("PUT", path + "UserSetLoad", {"value": None})
        self.assertEqual(status, 200)
        status, features = SERVER.json("GET", "/api/cameras/%d/features" % FEATURE_SLOT)
        values = {f["name"]: f["value"] for f in features}
        self.assertEqual(values["Gain"], 0.0, "the power-up value again")
        self.assertEqual(values["TriggerMode"], "On", "a camera powers up waiting for its trigger")
        self.assertEqual(SERVER.json("PUT", path + "TriggerMode", {"value": "Off"})[0], 200)

    def test_feature_put_errors(self):
        cases = [  # feature, body, status, name
            ("NoSuchFeature", {"value": 1}, 404, "FEATURE_UNKNOWN"),
            ("ExposureTime", {"value": "bright"}, 400, "FEATURE_KIND_MISMATCH"),
            ("ExposureTime", {"value": -5.0}, 400, "FEATURE_OUT_OF_RANGE"),
            ("TriggerMode", {"value": "Sometimes"}, 400, "FEATURE_OUT_OF_RANGE"),
            ("TriggerMode", {"value": 1}, 400, "FEATURE_KIND_MISMATCH"),
            ("Width", {"value": 1.5}, 400, "FEATURE_KIND_MISMATCH"),
            ("Width", {"value": 1024}, 409, "FEATURE_NOT_WRITABLE"),  # locked while grabbing
            ("AcquisitionFrameRateEnable", {"value": "yes"}, 400, "FEATURE_KIND_MISMATCH"),
            ("UserSetLoad", {"value": 1}, 400, "FEATURE_KIND_MISMATCH"),
            ("Gain", b"{not json", 400, "BAD_JSON"),
            ("Gain", b"[1, 2]", 400, "BAD_JSON"),
            ("Gain", {"volume": 3}, 400, "BAD_JSON"),
        ]
        for name, body, status, error in cases:
            with self.subTest(name=name, body=body):
                got, _, data = SERVER.request("PUT", "/api/cameras/%d/features/%s" % (FEATURE_SLOT, name), body)
                self.assertEqual((got, error_of(data)["name"]), (status, error), data)
        # A read-only feature is refused as such while grabbing too: stopping would not help.
        got, _, data = SERVER.request("PUT", "/api/cameras/%d/features/DeviceTemperature" % START_SLOT,
                                      {"value": 20.0})
        self.assertEqual((got, error_of(data)["code"]), (403, -97963), data)

    def test_region_is_set_while_stopped_and_cuts_the_frame(self):
        path = "/api/cameras/%d/" % FEATURE_SLOT
        self.assertEqual(SERVER.json("POST", path + "stop")[0], 200)
        try:
            for name, value in (("Width", 1024), ("Height", 512), ("OffsetX", 64)):
                status, answer = SERVER.json("PUT", path + "features/" + name, {"value": value})
                self.assertEqual((status, answer.get("value")), (200, value), answer)
            status, answer = SERVER.json("PUT", path + "features/Width", {"value": 1020})
            self.assertEqual((status, answer["name"]), (400, "FEATURE_OUT_OF_RANGE"), "not on the increment")
            status, answer = SERVER.json("PUT", path + "features/DeviceTemperature", {"value": 20.0})
            self.assertEqual((status, answer["name"]), (403, "FEATURE_NOT_WRITABLE"), "read-only when stopped")
            self.assertEqual(SERVER.json("POST", path + "start")[0], 200)
            size = SERVER.wait_for(lambda: (lambda c: c if (c["width"], c["height"]) == (1024, 512) else None)(
                SERVER.cameras()[FEATURE_SLOT]))
            self.assertIsNotNone(size, SERVER.cameras()[FEATURE_SLOT])
            _, _, data = SERVER.request("GET", path + "frame.png")
            self.assertEqual(png_size(data)[:2], (1024, 512))
        finally:
            SERVER.request("POST", path + "stop")
            SERVER.request("PUT", path + "features/UserSetLoad", {"value": None})
            SERVER.request("PUT", path + "features/TriggerMode", {"value": "Off"})
            SERVER.request("POST", path + "start")
            SERVER.wait_for(lambda: SERVER.cameras()[FEATURE_SLOT]["width"] == 2448)

    def test_trigger_makes_one_frame_in_trigger_mode(self):
        path = "/api/cameras/%d/" % TRIGGER_SLOT
        self.assertEqual(SERVER.json("PUT", path + "features/TriggerSource", {"value": "Software"})[0], 200)
        self.assertEqual(SERVER.json("PUT", path + "features/TriggerMode", {"value": "On"})[0], 200)
        try:
            before = wait_still(TRIGGER_SLOT)
            status, camera = SERVER.json("POST", path + "trigger")
            self.assertEqual(status, 200)
            self.assertEqual(camera["slot"], TRIGGER_SLOT)
            after = SERVER.wait_for(lambda: (lambda c: c if c["frames"] > before["frames"] else None)(
                SERVER.cameras()[TRIGGER_SLOT]))
            self.assertIsNotNone(after)
            time.sleep(0.5)
            settled = SERVER.cameras()[TRIGGER_SLOT]
            self.assertEqual(settled["frames"], before["frames"] + 1, "one trigger, one frame")
            self.assertEqual(settled["frame_id"], before["frame_id"] + 1)
        finally:
            SERVER.request("PUT", path + "features/TriggerMode", {"value": "Off"})

    def test_stop_ends_frames_and_start_resumes_them(self):
        path = "/api/cameras/%d/" % START_SLOT
        status, camera = SERVER.json("POST", path + "stop")
        self.assertEqual((status, camera["grabbing"]), (200, False))
        stopped = wait_still(START_SLOT)
        self.assertFalse(stopped["grabbing"])
        self.assertEqual(SERVER.json("POST", path + "stop")[0], 200, "stopping twice is no error")
        status, camera = SERVER.json("POST", path + "start")
        self.assertEqual((status, camera["grabbing"]), (200, True))
        self.assertIsNotNone(SERVER.wait_for(lambda: SERVER.cameras()[START_SLOT]["frames"] > stopped["frames"]))


def read_parts(response, seconds=None, count=None):
    """(frame id, JPEG bytes) of multipart parts, for some seconds or up to a count."""
    parts = []
    end = time.monotonic() + (seconds or 30)
    while time.monotonic() < end and (count is None or len(parts) < count):
        line = response.fp.readline()
        if not line:
            break
        if line.strip() != b"--orvaneframe":
            continue
        headers = {}
        while True:
            header = response.fp.readline().strip()
            if not header:
                break
            key, value = header.decode().split(": ", 1)
            headers[key] = value
        data = response.fp.read(int(headers["Content-Length"]))
        parts.append((int(headers["X-Frame-Id"]), data))
    return parts


def wait_still(slot):
    """The camera's numbers once no frame came for half a second."""
    last = SERVER.cameras()[slot]
    for _ in range(40):
        time.sleep(0.5)
        now = SERVER.cameras()[slot]
        if now["frames"] == last["frames"]:
            return now
        last = now
    raise AssertionError("frames never stopped: %r" % last)


class Errors(unittest.TestCase):
    def test_unknown_slots_and_paths_answer_404_as_json(self):
        cases = [("GET", "/api/cameras/9/frame.jpg", "SLOT_UNAVAILABLE"),
                 ("GET", "/api/cameras/4/features", "SLOT_UNAVAILABLE"),
                 ("GET", "/api/cameras/-1/frame.png", "SLOT_UNAVAILABLE"),
                 ("GET", "/api/cameras/abc/stream", "SLOT_UNAVAILABLE"),
                 ("GET", "/api/cameras/99999999999999999999/frame.jpg", "SLOT_UNAVAILABLE"),
                 ("POST", "/api/cameras/9/trigger", "SLOT_UNAVAILABLE"),
                 ("PUT", "/api/cameras/7/features/Gain", "SLOT_UNAVAILABLE"),
                 ("GET", "/api/nothing", "NOT_FOUND"),
                 ("GET", "/api/cameras/0/frame.gif", "NOT_FOUND"),
                 ("DELETE", "/api/cameras/0", "NOT_FOUND")]
        for method, path, name in cases:
            with self.subTest(path=path):
                status, _, data = SERVER.request(method, path, {"value": 1} if method == "PUT" else None)
                self.assertEqual((status, error_of(data)["name"]), (404, name), data)
        _, _, data = SERVER.request("GET", "/api/cameras/9/frame.jpg")
        self.assertEqual(error_of(data)["code"], -100001)

    def test_bad_picture_widths_answer_400(self):
        for width in ("0", "-3", "abc", "1e3", "99999", ""):
            with self.subTest(width=width):
                status, _, data = SERVER.request("GET", "/api/cameras/0/frame.jpg?width=" + width)
                self.assertEqual((status, error_of(data)["name"]), (400, "BAD_WIDTH"))

    def test_bodies_the_server_refuses_unread(self):
        cases = [  # headers, body, status, name
            ({"Content-Length": str(10 ** 9)}, b"", 413, "PAYLOAD_TOO_LARGE"),
            ({"Transfer-Encoding": "chunked"}, b"5\r\nhello\r\n0\r\n\r\n", 411, "LENGTH_REQUIRED"),
            ({"Content-Encoding": "gzip", "Content-Length": "4"}, b"\x1f\x8b\x08\x00", 415, "UNSUPPORTED_ENCODING"),
            ({"Content-Length": "12abc"}, b"", 400, "BAD_REQUEST"),
            ({}, None, 411, "LENGTH_REQUIRED"),
            # A body's length named twice, alike or not, is not guessed at.
            ([("Content-Length", "11"), ("Content-Length", "12")], b'{"value":0} ', 400, "BAD_REQUEST"),
            ([("Content-Length", "11"), ("Content-Length", "11")], b'{"value":0}', 400, "BAD_REQUEST"),
        ]
        for headers, body, status, name in cases:
            with self.subTest(headers=headers):
                pairs = headers.items() if isinstance(headers, dict) else headers
                reply = raw_exchange(b"PUT /api/cameras/0/features/Gain HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                     b"".join(b"%s: %s\r\n" % (k.encode(), v.encode()) for k, v in pairs) +
                                     b"\r\n" + (body or b""))
                self.assertTrue(reply.startswith(b"HTTP/1.1 %d " % status), reply[:200])
                self.assertIn(b'"name":"%s"' % name.encode(), reply)
        # At the limit a body is taken; one byte over it is refused from the head alone, before the body
        # comes (a server that waited for it would answer nothing within the time-out).
        base = '{"value": 0.0, "pad": ""}'
        exact = base.replace('""', '"%s"' % ("x" * (BODY_LIMIT - len(base))))
        self.assertEqual(len(exact), BODY_LIMIT)
        self.assertEqual(SERVER.request("PUT", "/api/cameras/0/features/Gain", exact,
                                        {"Content-Type": "application/json"})[0], 200)
        reply = raw_exchange(b"PUT /api/cameras/0/features/Gain HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             b"Content-Length: %d\r\n\r\n" % (BODY_LIMIT + 1), timeout=4)
        self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply[:200])

    def test_path_traversal_reaches_no_file(self):
        for path in ("/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/api/cameras/0/../../../etc/passwd",
                     "//etc/passwd", "/app.js/..%2f..%2fetc%2fpasswd", "/index.html", "/app.js%00.html",
                     "/api/cameras/0/frame.jpg/../../../../etc/shadow", "/%5c..%5c..%5cetc%5cpasswd"):
            with self.subTest(path=path):
                reply = raw_exchange(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                self.assertRegex(reply[:12], rb"^HTTP/1.1 4\d\d")
                self.assertNotIn(b"root:", reply)

    def test_malformed_heads_answer_4xx(self):
        heads = [b"GARBAGE\r\n\r\n", b"GET\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n", b"\x00\x01\x02\xff\r\n\r\n",
                 b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                 b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"b" * 20000 + b"\r\n\r\n",
                 b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Many: header\r\n" * 2000 + b"\r\n"]
        for head in heads:
            with self.subTest(head=head[:40]):
                reply = raw_exchange(head)
                self.assertRegex(reply[:12], rb"^HTTP/1.1 4\d\d", reply[:200])
        self.assertGreater(SERVER.cameras()[0]["fps"], 1.0, "the cameras did not notice")

    def test_only_this_servers_names_and_page_may_ask(self):
        port = SERVER.port
        allowed = ["localhost:%d" % port, "LocalHost:%d" % port, "LOCALHOST", "127.0.0.1", "127.0.0.1:%d" % port,
                   "127.3.2.1:80", "[::1]:%d" % port, "[::1]"]
        refused = ["cameras.example:8080", "127.0.0.1.attacker.example", "127.0.0.1.attacker.example:%d" % port,
                   "localhost.attacker.example", "127.0.0.1:80abc", "127.0.0.1:+80", "127.0.0.1:-1",
                   "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:80:80", "[::1]evil", "[::1]:8x",
                   "[localhost]:80", "[::1", "", ":%d" % port]
        for host in allowed + refused:
            with self.subTest(host=host):
                reply = raw_exchange(b"GET /api/server HTTP/1.1\r\nHost: %s\r\n\r\n" % host.encode())
                if host in allowed:
                    self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:200])
                else:
                    self.assertTrue(reply.startswith(b"HTTP/1.1 403 "), reply[:200])
                    self.assertIn(b'"name":"HOST_NOT_ALLOWED"', reply)
        for head in (b"GET /api/server HTTP/1.1\r\n\r\n",
                     b"GET /api/server HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: cameras.example\r\n\r\n"):
            with self.subTest(head=head):
                self.assertTrue(raw_exchange(head).startswith(b"HTTP/1.1 403 "), "no Host, or two")
        for headers in ({"Origin": "http://attacker.example"}, {"Sec-Fetch-Site": "cross-site"},
                        {"Origin": "http://127.0.0.1:%d.attacker.example" % port},
                        {"Origin": "http://127.0.0.1:%d0" % port}, {"Origin": "https://127.0.0.1:%d" % port}):
            status, _, data = SERVER.request("POST", "/api/cameras/%d/start" % START_SLOT, headers=headers)
            self.assertEqual((status, error_of(data)["name"]), (403, "CROSS_ORIGIN"), headers)
        own = {"Origin": "http://127.0.0.1:%d" % SERVER.port}
        self.assertEqual(SERVER.request("POST", "/api/cameras/%d/start" % START_SLOT, headers=own)[0], 200)

    def test_every_answer_keeps_the_page_to_itself(self):
        for path in ("/", "/app.js", "/api/cameras", "/api/cameras/0/frame.jpg"):
            _, headers, _ = SERVER.request("GET", path)
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
            self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
            self.assertEqual(headers["Cache-Control"], "no-store")
        _, headers, page = SERVER.request("GET", "/")
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        self.assertIn(b'<script src="/app.js"', page)
        self.assertNotIn(b"http://", page.replace(b"http://www.w3.org", b""), "the page fetches nothing elsewhere")


def raw_exchange(data, timeout=10):
    """Sends bytes as they are and answers what comes back until the server closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", SERVER.port), timeout=timeout) as connection:
        try:
            connection.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        reply = b""
        try:
            while True:
                head, _, body = reply.partition(b"\r\n\r\n")
                length = re.search(rb"\r\nContent-Length: (\d+)", head)
                if _ and length and len(body) >= int(length.group(1)):
                    break
                chunk = connection.recv(65536)
                if not chunk:
                    break
                reply += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return reply


def request_via(server, address, host):
    """A GET of /api/server sent to the address, with that Host and the server's token: (status, body)."""
    connection = http.client.HTTPConnection(address, server.port, timeout=10)
    try:
        connection.request("GET", "/api/server", headers={"Host": host, "X-Orvane-Token": server.token or ""})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


class Load(unittest.TestCase):
    def test_thousands_of_connections_leave_cameras_and_server_well(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = min(hard, 4200)
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
        before = SERVER.cameras()
        sockets = []
        try:
            for _ in range(min(3000, wanted - 200)):
                try:
                    sockets.append(socket.create_connection(("127.0.0.1", SERVER.port), timeout=5))
                except OSError:
                    break
            self.assertGreaterEqual(len(sockets), 1000)
            # Answers come while they are open: served, or refused at once with 503, never a hang.
            refused = 0
            for _ in range(5):
                try:
                    status, _, data = SERVER.request("GET", "/api/server")
                    self.assertIn(status, (200, 503))
                    refused += status == 503
                except (ConnectionResetError, http.client.RemoteDisconnected, BrokenPipeError):
                    refused += 1
        finally:
            for connection in sockets:
                connection.close()
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        self.assertIsNotNone(SERVER.wait_for(lambda: SERVER.request("GET", "/api/server")[0] == 200, timeout=30))
        after = SERVER.cameras()
        for slot in after:
            self.assertGreater(after[slot]["frames"], before[slot]["frames"], "slot %d kept grabbing" % slot)

    def test_a_head_dripped_byte_by_byte_is_cut_off(self):
        with socket.create_connection(("127.0.0.1", SERVER.port), timeout=5) as connection:
            connection.sendall(b"GET /api/server HTTP/1.1\r\n")
            started = time.monotonic()
            closed = False
            for _ in range(40):  # at most 20 s; the server allows 10 s for a request
                try:
                    connection.sendall(b"X")
                    connection.settimeout(0.5)
                    if connection.recv(4096) == b"":
                        closed = True
                        break
                except socket.timeout:
                    continue
                except (ConnectionResetError, BrokenPipeError):
                    closed = True
                    break
                else:
                    closed = True  # an answer (400) ends it too
                    break
            self.assertTrue(closed, "the dripping connection was never cut off")
            self.assertLess(time.monotonic() - started, 20)


class Modes(unittest.TestCase):
    def test_read_only_serves_pictures_only(self):
        server = Server(TOOL, ["--read-only", "--sn", "mvs:MVS-EMU-GIGE-001"])
        try:
            self.assertTrue(server.wait_for(lambda: server.cameras()[0]["frames"] > 0, timeout=20))
            self.assertIn("read-only: pictures only, no features, no changes", server.lines)
            self.assertEqual(server.json("GET", "/api/server")[1]["read_only"], True)
            self.assertEqual(server.request("GET", "/api/cameras/0/frame.jpg")[0], 200)
            for method, path in (("GET", "/api/cameras/0/features"), ("POST", "/api/cameras/0/stop"),
                                 ("PUT", "/api/cameras/0/features/Gain"), ("POST", "/api/cameras/0/trigger")):
                status, _, data = server.request(method, path, {"value": 1} if method == "PUT" else None)
                self.assertEqual((status, error_of(data)["name"]), (403, "READ_ONLY"), path)
            self.assertTrue(server.cameras()[0]["grabbing"])
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_beyond_loopback_every_api_request_needs_the_printed_token(self):
        server = Server(TOOL, ["--sn", "galaxy:GX-EMU-MONO-0001"], listen=OTHER + ":0")
        try:
            self.assertRegex(server.token or "", r"^[0-9a-f]{32}$")
            self.assertTrue(any(line.startswith("access token: " + server.token) for line in server.lines))
            for path in ("/", "/app.js", "/app.css"):  # the page itself asks for nothing
                self.assertEqual(server.request("GET", path, token=False)[0], 200, path)
            for method, path in (("GET", "/api/server"), ("GET", "/api/cameras"), ("GET", "/api/cameras/0/frame.jpg"),
                                 ("GET", "/api/cameras/0/frame.png?download=1"), ("GET", "/api/cameras/0/stream"),
                                 ("GET", "/api/cameras/0/features"), ("PUT", "/api/cameras/0/features/Gain"),
                                 ("POST", "/api/cameras/0/stop"), ("GET", "/api/nothing"), ("POST", "/")):
                status, headers, data = server.request(method, path, {"value": 1} if method == "PUT" else None,
                                                       token=False)
                self.assertEqual((status, error_of(data)["name"]), (401, "TOKEN_REQUIRED"), path)
                self.assertEqual(headers["WWW-Authenticate"], "Bearer")
            for headers in ({"X-Orvane-Token": "0" * 32}, {"Authorization": "Bearer " + server.token[:-1]},
                            {"X-Orvane-Token": server.token + "0"}, {"Authorization": server.token}):
                status, _, data = server.request("POST", "/api/cameras/0/stop", headers=headers, token=False)
                self.assertEqual((status, error_of(data)["name"]), (401, "TOKEN_REQUIRED"), headers)
            self.assertEqual(server.json("GET", "/api/server")[1]["token_required"], True)
            self.assertTrue(server.cameras()[0]["grabbing"], "no refused request changed anything")
            self.assertTrue(server.wait_for(lambda: server.request("GET", "/api/cameras/0/frame.jpg")[0] == 200))
            self.assertEqual(server.request("POST", "/api/cameras/0/stop")[0], 200)
            self.assertEqual(server.request("POST", "/api/cameras/0/start", token=False,
                                            headers={"Authorization": "Bearer " + server.token})[0], 200)
        finally:
            self.assertEqual(server.stop()[0], 0)
        # Read-only beyond loopback guards its pictures with a token too.
        server = Server(TOOL, ["--read-only", "--sn", "galaxy:GX-EMU-MONO-0001"], listen=OTHER + ":0")
        try:
            self.assertRegex(server.token or "", r"^[0-9a-f]{32}$")
            self.assertEqual(server.request("GET", "/api/cameras/0/frame.jpg", token=False)[0], 401)
            self.assertTrue(server.wait_for(lambda: server.request("GET", "/api/cameras/0/frame.jpg")[0] == 200))
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_beyond_loopback_the_host_must_name_the_address_asked_or_an_allowed_name(self):
        server = Server(TOOL, ["--sn", "galaxy:GX-EMU-MONO-0001", "--allow-host", "LinePC"], listen=OTHER + ":0")
        port = server.port
        try:
            cases = [(OTHER, 200), ("%s:%d" % (OTHER, port), 200), ("linepc:%d" % port, 200), ("LINEPC", 200),
                     ("cameras.example:%d" % port, 403), ("127.0.0.1:%d" % port, 403), ("localhost:%d" % port, 403),
                     (OTHER + ".attacker.example", 403), ("linepc.attacker.example", 403), ("%s:80x" % OTHER, 403)]
            for host, status in cases:
                with self.subTest(host=host):
                    self.assertEqual(request_via(server, OTHER, host)[0], status)
        finally:
            self.assertEqual(server.stop()[0], 0)
        # On every address, the address each connection came to (or localhost over loopback).
        server = Server(TOOL, ["--sn", "galaxy:GX-EMU-MONO-0001"], listen="0.0.0.0:0")
        port = server.port
        try:
            cases = [(OTHER, OTHER, 200), (OTHER, "127.0.0.1", 403), (OTHER, "localhost", 403),
                     ("127.0.0.1", "localhost:%d" % port, 200), ("127.0.0.1", "127.0.0.1:%d" % port, 200),
                     ("127.0.0.1", OTHER, 403), ("127.0.0.1", "cameras.example", 403)]
            for address, host, status in cases:
                with self.subTest(address=address, host=host):
                    self.assertEqual(request_via(server, address, host)[0], status)
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_streams_are_served_up_to_their_limit(self):
        server = Server(TOOL, ["--sn", "mvs:MVS-EMU-GIGE-001"])
        streams = []

        def open_stream():
            connection = server.connection()
            connection.request("GET", "/api/cameras/0/stream?width=64")
            response = connection.getresponse()
            if response.status == 200:
                streams.append(response)  # the stream's socket lives as long as its response
                return True
            error = error_of(response.read())
            connection.close()
            return error["name"]

        try:
            self.assertTrue(server.wait_for(lambda: server.cameras()[0]["frames"] > 0, timeout=20))
            for _ in range(STREAM_LIMIT):
                self.assertIs(open_stream(), True)
            self.assertEqual(open_stream(), "TOO_MANY_STREAMS")
            streams.pop().close()  # one gone: one more comes in
            self.assertIs(server.wait_for(lambda: open_stream() is True), True)
            self.assertEqual(open_stream(), "TOO_MANY_STREAMS")
        finally:
            for response in streams:
                response.close()
            self.assertEqual(server.stop()[0], 0)

    def test_ctrl_c_stops_grabbing_and_disconnects(self):
        server = Server(TOOL, ["--sn", "mvs:MVS-EMU-USB-0002"])
        connection = server.connection()
        connection.request("GET", "/api/cameras/0/stream")
        response = connection.getresponse()
        read_parts(response, count=1)
        code, out, err = server.stop()  # with a stream open
        self.assertEqual(code, 0, err)
        self.assertIn("stopping: acquisition ends, every camera is disconnected", out)
        connection.close()

    def test_sigterm_and_a_ctrl_c_before_serving_stop_it_too(self):
        server = Server(TOOL, ["--sn", "mvs:MVS-EMU-GIGE-001"])
        server.process.send_signal(signal.SIGTERM)  # as a service manager stops it
        out, err = server.process.communicate(timeout=serve_support.STOP_TIMEOUT_S)
        self.assertEqual(server.process.returncode, 0, err)
        self.assertIn("stopping: acquisition ends, every camera is disconnected", out)

        # Ctrl-C while the cameras connect, before the server listens: it stops as soon as it serves, rather
        # than serving on with the stop lost.
        process = serve_support.subprocess.Popen(
            [TOOL, "serve", "--listen", "127.0.0.1:0", "--sn", "mvs:MVS-EMU-GIGE-001", "--sn",
             "galaxy:GX-EMU-MONO-0001", "--sn", "mvs:MVS-EMU-USB-0002"],
            stdout=serve_support.subprocess.PIPE, stderr=serve_support.subprocess.PIPE, text=True)
        first = process.stdout.readline()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=serve_support.STOP_TIMEOUT_S)
        self.assertTrue(first.startswith("connected mvs camera MVS-EMU-GIGE-001"), first)
        self.assertEqual(process.returncode, 0, err)
        self.assertIn("stopping: acquisition ends, every camera is disconnected", out)

    def test_unknown_cameras_and_bad_listen_addresses_are_named(self):
        server_run = serve_support.subprocess.run(
            [TOOL, "serve", "--sn", "mvs:NO-SUCH", "--listen", "127.0.0.1:0"], capture_output=True, text=True,
            timeout=60)
        self.assertEqual(server_run.returncode, 1)
        self.assertIn("connecting mvs camera \"NO-SUCH\" into slot 0 failed", server_run.stderr)
        self.assertIn("no camera to serve", server_run.stderr)
        # Refused as usage before any camera is connected: no address of this machine, a name, no port.
        for listen in ("127.0.0.1", "127.0.0.1:99999", ":80", "127.0.0.1:http", "127.0.0.1:-0",
                       "cameras.example:8080", "10.99.0.1:8080", "256.1.1.1:80", "[::1:80"):
            with self.subTest(listen=listen):
                run = serve_support.subprocess.run([TOOL, "serve", "--sn", "mvs:MVS-EMU-GIGE-001", "--listen", listen],
                                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("--listen", run.stderr.splitlines()[0])
                self.assertNotIn("connected", run.stdout)
        for allowed in ("linepc:8080", "[::1]", "", "line pc"):
            with self.subTest(allowed=allowed):
                run = serve_support.subprocess.run([TOOL, "serve", "--allow-host", allowed], capture_output=True,
                                                   text=True, timeout=60)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("--allow-host", run.stderr.splitlines()[0])
        # A port taken by another program is told before any camera is connected too.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            listen = "127.0.0.1:%d" % taken.getsockname()[1]
            run = serve_support.subprocess.run([TOOL, "serve", "--sn", "mvs:MVS-EMU-GIGE-001", "--listen", listen],
                                               capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("cannot listen on " + listen, run.stderr)
        self.assertNotIn("connected", run.stdout)


if __name__ == "__main__":
    serve_support.enter_private_network(sys.argv)
    TOOL = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
