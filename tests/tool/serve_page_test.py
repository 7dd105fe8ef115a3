# SPDX-License-Identifier: Apache-2.0
"""The live view's page in a real headless browser (Debian's chromium through chromium-driver and
python3-selenium), against orvane-grab serve on the default emulated bench inside a network namespace of the
test's own: tiles appear and their pictures change, the exposure slider changes the camera's ExposureTime
and the picture's brightness, the trigger button makes one frame in trigger mode, a snapshot downloads a PNG
of the frame's size, nine cameras stay live, and beyond loopback the page opened with the printed token shows
pictures. Saves a screenshot of the page.

    serve_page_test.py ORVANE_GRAB OUTPUT_DIR [unittest arguments]

ORVANE_LIVE_VIEW_SCREENSHOT=docs/live-view.png also writes the screenshot there (the live view page's)."""

import glob
import os
import shutil
import sys
import tempfile
import time
import unittest

import serve_support
from serve_support import Server, png_size

TOOL = None
OUTPUT = None
SERVER = None
BROWSER = None
DOWNLOADS = None
PROFILE = None

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
WINDOW = (1500, 1100)
WAIT_S = 20
EXPOSURE_SLOT = 0  # MVS, monochrome 2448 x 2048
TRIGGER_SLOT = 2   # Galaxy, monochrome
SNAPSHOT_SLOT = 3  # Galaxy, colour 1920 x 1200


def setUpModule():
    global SERVER, BROWSER, DOWNLOADS, PROFILE
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    SERVER = Server(TOOL)
    PROFILE = tempfile.mkdtemp(prefix="orvane-page-profile-")
    DOWNLOADS = tempfile.mkdtemp(prefix="orvane-page-downloads-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + PROFILE, "--window-size=%d,%d" % WINDOW):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
    options.add_experimental_option("prefs", {"download.default_directory": DOWNLOADS,
                                              "download.prompt_for_download": False})
    BROWSER = webdriver.Chrome(service=Service(DRIVER), options=options)
    BROWSER.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": DOWNLOADS})
    open_page(SERVER, 4)


def open_page(server, tiles):
    """Loads the server's page and waits until its tiles are there."""
    BROWSER.get("http://127.0.0.1:%d/" % server.port)
    until(lambda: BROWSER.execute_script("return document.body.dataset.ready === 'true'"), "the page started")
    until(lambda: len(BROWSER.find_elements("css selector", ".tile")) == tiles, "%d tiles" % tiles)


def tearDownModule():
    if BROWSER is not None:
        BROWSER.quit()
    if SERVER is not None:
        code, out, err = SERVER.stop()
        assert code == 0, (code, out, err)
    for folder in (PROFILE, DOWNLOADS):
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def until(condition, what, timeout=WAIT_S):
    value = SERVER.wait_for(condition, timeout=timeout, step=0.1)
    if not value:
        raise AssertionError("timed out waiting until " + what)
    return value


def tile(slot):
    return BROWSER.find_element("css selector", ".tile[data-slot='%d']" % slot)


def tile_data(slot, key):
    return BROWSER.execute_script("return document.querySelector(\".tile[data-slot='%d']\").dataset[arguments[0]]"
                                  % slot, key)


def mean_after_new_pictures(slot, pictures=3):
    """The picture's mean brightness once the tile has shown a few more pictures."""
    start = int(tile_data(slot, "pictures") or 0)
    until(lambda: int(tile_data(slot, "pictures") or 0) >= start + pictures, "slot %d showed new pictures" % slot)
    return float(tile_data(slot, "mean"))


def feature(slot, name):
    status, features = SERVER.json("GET", "/api/cameras/%d/features" % slot)
    assert status == 200, features
    return {f["name"]: f for f in features}[name]


class Page(unittest.TestCase):
    def test_a_tile_per_camera_with_a_picture_that_changes(self):
        tiles = BROWSER.find_elements("css selector", ".tile")
        self.assertEqual(len(tiles), 4)
        for slot, (kind, width, height) in enumerate([("mvs", 2448, 2048), ("mvs", 1920, 1200),
                                                      ("galaxy", 2448, 2048), ("galaxy", 1920, 1200)]):
            title = tile(slot).find_element("css selector", ".title").text
            self.assertIn("slot %d · %s · " % (slot, kind), title)
            until(lambda: tile(slot).find_element("css selector", ".size").text == "%d×%d" % (width, height),
                  "slot %d shows its size" % slot)
            self.assertRegex(tile(slot).find_element("css selector", ".fps").text, r"^\d+\.\d fps$")
            first = tile_data(slot, "pictureFrame")
            until(lambda: tile_data(slot, "pictureFrame") not in (None, first), "slot %d's picture changed" % slot)
            self.assertRegex(tile(slot).find_element("css selector", ".frame-id").text, r"^frame \d+$")
            # Lost frames are the camera's count (a slow build may lose some at start).
            self.assertRegex(tile(slot).find_element("css selector", ".lost").text, r"^lost \d+$")
            # The histogram is drawn from the picture: the bench's pattern is neither black nor white.
            self.assertTrue(0.0 < float(tile_data(slot, "mean")) < 255.0)

    def test_the_exposure_slider_sets_exposure_and_brightness(self):
        before = mean_after_new_pictures(EXPOSURE_SLOT)
        self.assertEqual(feature(EXPOSURE_SLOT, "ExposureTime")["value"], 5000.0)
        slider = tile(EXPOSURE_SLOT).find_element("css selector", "input.exposure")
        # Half the exposure: the slider's position for 2500 us, as a user drags it there.
        BROWSER.execute_script("""
            const slider = arguments[0];
            const min = Number(slider.dataset.min), max = Number(slider.dataset.max);
            const log = min > 0 && max / min > 100;
            const fraction = log ? Math.log(2500 / min) / Math.log(max / min) : (2500 - min) / (max - min);
            slider.value = String(Math.round(fraction * 1000));
            slider.dispatchEvent(new Event('input'));
            slider.dispatchEvent(new Event('change'));""", slider)
        set_to = until(lambda: (lambda v: v if abs(v - 5000.0) > 1 else None)(
            feature(EXPOSURE_SLOT, "ExposureTime")["value"]), "ExposureTime changed")
        self.assertAlmostEqual(set_to / 2500.0, 1.0, delta=0.02)
        after = mean_after_new_pictures(EXPOSURE_SLOT, pictures=5)
        self.assertAlmostEqual(after / before, set_to / 5000.0, delta=0.06)
        self.assertIn(tile(EXPOSURE_SLOT).find_element("css selector", ".exposure-value").text,
                      (str(int(round(set_to))), str(set_to)))

    def test_the_trigger_button_makes_one_frame_in_trigger_mode(self):
        controls = tile(TRIGGER_SLOT)
        from selenium.webdriver.support.ui import Select
        Select(controls.find_element("css selector", "select.trigger-source")).select_by_value("Software")
        until(lambda: feature(TRIGGER_SLOT, "TriggerSource")["value"] == "Software", "the source is Software")
        Select(tile(TRIGGER_SLOT).find_element("css selector", "select.trigger-mode")).select_by_value("On")
        until(lambda: feature(TRIGGER_SLOT, "TriggerMode")["value"] == "On", "trigger mode is on")
        button = until(lambda: (lambda b: b if b.is_enabled() else None)(
            tile(TRIGGER_SLOT).find_element("css selector", "button.trigger")), "the trigger button is enabled")
        frames = still_frames(TRIGGER_SLOT)
        button.click()
        until(lambda: SERVER.cameras()[TRIGGER_SLOT]["frames"] > frames, "a frame came")
        time.sleep(1.0)
        self.assertEqual(SERVER.cameras()[TRIGGER_SLOT]["frames"], frames + 1, "one click, one frame")
        until(lambda: tile_data(TRIGGER_SLOT, "frames") == str(frames + 1), "the tile counts it")
        Select(tile(TRIGGER_SLOT).find_element("css selector", "select.trigger-mode")).select_by_value("Off")
        until(lambda: feature(TRIGGER_SLOT, "TriggerMode")["value"] == "Off", "free run again")

    def test_a_snapshot_downloads_the_full_frame_as_png(self):
        tile(SNAPSHOT_SLOT).find_element("css selector", "button.snapshot").click()
        files = until(lambda: [f for f in glob.glob(os.path.join(DOWNLOADS, "*.png"))
                               if os.path.getsize(f) > 0], "the PNG was downloaded")
        self.assertEqual(os.path.basename(files[0]), "slot3_GX-EMU-COLOR-0002.png")
        with open(files[0], "rb") as data:
            self.assertEqual(png_size(data.read()), (1920, 1200, 2))

    def test_zz_screenshot(self):
        # Last (by name): the page as the other tests left it, every tile live.
        for slot in range(4):
            mean_after_new_pictures(slot, pictures=1)
        path = os.path.join(OUTPUT, "live-view.png")
        self.assertTrue(BROWSER.save_screenshot(path))
        with open(path, "rb") as data:
            self.assertEqual(png_size(data.read())[0], WINDOW[0])
        wanted = os.environ.get("ORVANE_LIVE_VIEW_SCREENSHOT")
        if wanted:
            shutil.copyfile(path, wanted)


def still_frames(slot):
    last = SERVER.cameras()[slot]["frames"]
    for _ in range(40):
        time.sleep(0.5)
        now = SERVER.cameras()[slot]["frames"]
        if now == last:
            return now
        last = now
    raise AssertionError("slot %d never stopped making frames" % slot)


class NineCameras(unittest.TestCase):
    def test_nine_tiles_stay_live(self):
        from selenium import webdriver  # noqa: F401  (the module's browser is reused)
        folder = tempfile.mkdtemp(prefix="orvane-page-replay-")
        try:
            serve_support.write_replay_folder(folder, 8, 320, 240)
            replays = []
            for index in range(5):
                own = os.path.join(folder, "camera%d" % index)
                shutil.copytree(folder, own, ignore=shutil.ignore_patterns("camera*"))
                replays += ["--sn", "replay:" + own]
            nine = Server(TOOL, ["--sn", "mvs:MVS-EMU-GIGE-001", "--sn", "mvs:MVS-EMU-USB-0002", "--sn",
                                 "galaxy:GX-EMU-MONO-0001", "--sn", "galaxy:GX-EMU-COLOR-0002"] + replays)
            try:
                for slot in range(4, 9):  # replay cameras start on line 0: free run for the test
                    nine.request("PUT", "/api/cameras/%d/features/TriggerMode" % slot, {"value": "Off"})
                open_page(nine, 9)
                counts = {slot: int(tile_data(slot, "pictures") or 0) for slot in range(9)}
                time.sleep(3.0)
                for slot in range(9):
                    self.assertGreaterEqual(int(tile_data(slot, "pictures") or 0), counts[slot] + 5,
                                            "slot %d kept showing new pictures" % slot)
                # And the page still answers a click at once.
                tile(8).find_element("css selector", ".start-stop").click()
                until(lambda: nine.cameras()[8]["grabbing"] is False, "slot 8 stopped", timeout=5)
            finally:
                self.assertEqual(nine.stop()[0], 0)
                open_page(SERVER, 4)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class BeyondLoopback(unittest.TestCase):
    def test_the_page_opened_with_the_printed_token_shows_pictures(self):
        server = Server(TOOL, ["--sn", "galaxy:GX-EMU-MONO-0001"], listen=serve_support.OTHER_ADDRESS + ":0")
        try:
            BROWSER.get("http://%s:%d/#token=%s" % (server.address, server.port, server.token))
            until(lambda: BROWSER.execute_script("return document.body.dataset.ready === 'true'"), "the page started")
            start = int(tile_data(0, "pictures") or 0)
            until(lambda: int(tile_data(0, "pictures") or 0) >= start + 3, "pictures came with the token")
            self.assertNotIn("token", BROWSER.current_url, "the token left the address bar")
        finally:
            self.assertEqual(server.stop()[0], 0)
            open_page(SERVER, 4)


def skip_without_browser():
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("SKIP: python3-selenium is not installed (scripts/ensure-packages --build installs it)")
        sys.exit(serve_support.SKIP)
    for program, package in ((CHROMIUM, "chromium"), (DRIVER, "chromium-driver")):
        if not os.path.exists(program):
            print("SKIP: %s is missing (Debian package %s)" % (program, package))
            sys.exit(serve_support.SKIP)


if __name__ == "__main__":
    skip_without_browser()
    serve_support.enter_private_network(sys.argv)
    TOOL = sys.argv[1]
    OUTPUT = sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
