"""The Preview tab during a live session, end to end: glyphory-studio opens a lesson outside the
library (so the tab shows the live preview), glyphory-pad pairs over 127.0.0.1 as the tablet and,
once the recording starts from the tray, selects sources and streams a viewport, a magnifier,
strokes (a dashed one and a pointer), a video's playback and a web page's scroll. Screenshots are
probed: the empty state, the zoomed photo with its stroke and lens, dashes that move between two
shots, the video pane following the playback second, the web page's scrolled window, and a source
whose path leaves the lesson (nothing drawn, the window still answers)."""

import json
import os
import queue
import subprocess
import threading
import time
import unittest
import uuid

import harness
from harness import Studio, TrayHost, count_colour

CODE = "640213"
# One colour a second, in this order (BGR probes compare to these RGB values).
SECONDS = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 255, 255), (255, 0, 255),
           (0, 0, 255), (128, 128, 128), (255, 165, 0)]
FFMPEG_NAMES = ["black", "white", "red", "lime", "yellow", "cyan", "magenta", "blue", "gray", "orange"]


def new_id():
    return str(uuid.uuid4()).upper()


def lesson_outside_library(studio, with_sources=True):
    """A lesson in the home folder (not the library) with a photo, a video, a tiled web page and
    a source whose path leaves the lesson; returns (bundle, ids by kind)."""
    import cv2
    import numpy
    parent = os.path.join(studio.home, "outside")
    bundle = harness.ctl("bundle-create", parent, "Live").splitlines()[-1].strip()
    media = os.path.join(bundle, "media")
    os.makedirs(media, exist_ok=True)
    ids = {"photo": new_id(), "video": new_id(), "web": new_id(), "escape": new_id()}
    sources = []
    if with_sources:
        # 1600 x 1000: the left half orange, the right half blue.
        photo = numpy.zeros((1000, 1600, 3), numpy.uint8)
        photo[:, :800] = (0, 160, 255)
        photo[:, 800:] = (255, 0, 0)
        cv2.imwrite(os.path.join(media, "photo.png"), photo)
        filters = ";".join(f"color=c={c}:s=320x180:r=30:d=1[v{i}]" for i, c in enumerate(FFMPEG_NAMES))
        filters += ";" + "".join(f"[v{i}]" for i in range(10)) + "concat=n=10:v=1:a=0"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-filter_complex", filters, "-c:v", "libx264", "-pix_fmt",
                        "yuv420p", "-g", "15", os.path.join(media, "clip.mp4")], check=True)
        page = os.path.join(media, "page")
        os.makedirs(page)
        tiles = []
        for i, bgr in enumerate([(0, 0, 255), (0, 255, 0), (255, 0, 0)]):  # red, green, blue
            tile = numpy.zeros((1000, 800, 3), numpy.uint8)
            tile[:] = bgr
            cv2.imwrite(os.path.join(page, f"t{i}.png"), tile)
            tiles.append({"file": f"t{i}.png", "y": i * 1000.0, "height": 1000.0})
        with open(os.path.join(page, "index.json"), "w") as f:
            json.dump({"pageWidth": 800.0, "pageHeight": 3000.0, "scale": 1.0, "tiles": tiles}, f)
        secret = numpy.zeros((100, 100, 3), numpy.uint8)
        secret[:] = (0, 255, 255)
        cv2.imwrite(os.path.join(parent, "secret.png"), secret)
        sources = [
            {"id": ids["photo"], "path": "media/photo.png", "kind": "photo"},
            {"id": ids["video"], "path": "media/clip.mp4", "kind": "video", "durationSeconds": 10.0},
            {"id": ids["web"], "path": "media/page/index.json", "kind": "web", "pageWidth": 800.0,
             "pageHeight": 3000.0},
            {"id": ids["escape"], "path": "../secret.png", "kind": "photo"},
        ]
    path = os.path.join(bundle, "project.json")
    with open(path) as f:
        project = json.load(f)
    project["sources"] = sources
    with open(path, "w") as f:
        json.dump(project, f, indent=2)
    return bundle, ids


def pane(studio, name):
    node = studio.wait_for(name=name, timeout=20)
    if node is None or node.rect[2] <= 0:
        studio.screenshot("live-no-" + name.replace(" ", "-"))
        raise AssertionError(f"no {name} pane: " + repr(studio.find(contains="Live", visible=False))
                             + "\n" + studio.output()[-4000:])
    return node.rect


def shot_when(studio, check, timeout):
    """The first screenshot for which `check` holds, taken within `timeout` seconds; else None."""
    found = []

    def attempt():
        image = studio.screenshot()
        if check(image):
            found.append(image)
        return bool(found)
    harness._wait(attempt, timeout)
    return found[0] if found else None


def colour_at(image, x, y):
    b, g, r = image[y, x]
    return int(r), int(g), int(b)


def near(c, rgb, tolerance=60):
    return all(abs(a - b) <= tolerance for a, b in zip(c, rgb))


class Pad:
    """glyphory-pad live with its output lines collected as they come."""

    def __init__(self, studio, script):
        path = os.path.join(studio.home, "script.txt")
        with open(path, "w") as f:
            f.write(script)
        self.process = subprocess.Popen(
            [os.environ["GLYPHORY_PAD"], "live", "--script", path, "--host", "127.0.0.1", "--key-store",
             os.path.join(studio.home, "pad"), "--pairing-token", CODE, "--timeout", "120"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=studio.env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def wait_line(self, prefix, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.seen:
                if line.startswith(prefix):
                    self.seen.remove(line)
                    return line
            try:
                self.seen.append(self.lines.get(timeout=0.2))
            except queue.Empty:
                pass
        raise AssertionError(f"the pad never said {prefix!r}; it said {self.seen}")

    def close(self):
        self.process.kill()
        self.process.wait(10)
        self.process.stdout.close()


class LivePreview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def test_a_empty_lesson_shows_the_invitation(self):
        with Studio() as studio:
            bundle, _ = lesson_outside_library(studio, with_sources=False)
            studio.start("--open", bundle)
            self.assertIsNotNone(studio.wait_for(name="Import a photo and draw on the iPad", timeout=20))
            source, notes = pane(studio, "Live source"), pane(studio, "Live notes")
            # 0.65 and 0.35 of the row less its 12-point gap.
            self.assertAlmostEqual(source[2] / (source[2] + notes[2]), 0.65, delta=0.01)
            image = studio.screenshot("live-empty")
            x, y, w, h = notes
            # The note page: off-white paper, 3:4, in the middle of the notes pane.
            self.assertTrue(near(colour_at(image, x + w // 2, y + h // 2), (250, 247, 240), 8))

    def test_b_the_tablet_live(self):
        host = TrayHost()
        self.addCleanup(host.close)
        with Studio(settings={"pairingCode": CODE}) as studio:
            bundle, ids = lesson_outside_library(studio)
            studio.start("--open", bundle)
            host.wait_item()
            # Read while the window is idle: the tree answers slowly once the panes animate.
            x, y, w, h = pane(studio, "Live source")
            cx, cy = x + w // 2, y + h // 2
            script = "\n".join([
                f"0.3 select {ids['photo']}",
                "0.6 viewport",  # zoom 1.5 about (0.4, 0.6)
                "0.9 magnifier 0.55 0.45 0.08 2",
                "1.2 line 0.4 dashed",
                "2.0 line 0.4 pen pointer",
                f"6 select {ids['video']}",
                "6.3 videoPlayback",  # 3.5 s, playing
                f"12 select {ids['web']}",
                "12.3 webScroll",  # 420 down, 900 high
                f"15 select {ids['escape']}",
                "17 layout",
                "",
            ])
            pad = Pad(studio, script)
            self.addCleanup(pad.close)
            pad.wait_line("paired", 60)
            self.assertTrue(harness._wait(lambda: any(l == "Start Recording" for _, l, _ in host.entries()), 20),
                            host.entries())
            host.click("Start Recording")

            # The photo, zoomed 1.5 about (0.4, 0.6): orange at the centre, blue from 0.15 of the
            # picture's width to the right of it on; the lens rim over the blue side.
            pad.wait_line("line ", 30)
            image = shot_when(studio, lambda i: near(colour_at(i, cx, cy), (255, 160, 0), 40), 20)
            self.assertIsNotNone(image, "the photo at the pane's centre")
            shown = min(w / 1600, h / 1000) * 1600  # the picture's width in the pane
            self.assertTrue(near(colour_at(image, int(cx + 0.25 * 1.5 * shown), cy), (0, 0, 255)))
            lens_x, lens_y = cx + 1.5 * 0.15 * shown, cy - 1.5 * 0.15 * shown * 1000 / 1600
            radius = max(4, 0.08 * shown)
            self.assertGreater(count_colour(image, (int(lens_x - radius - 6), int(lens_y - 6), 12, 12),
                                            (190, 190, 255), 70), 0, "the lens rim")
            # The dashed stroke (white) across the middle, moving between two shots once the
            # pointer's trail has faded.
            pad.wait_line("line ", 30)
            band = (x, cy - int(0.2 * shown), w, int(0.4 * shown))
            self.assertIsNotNone(shot_when(studio, lambda i: count_colour(i, band, (255, 0, 0), 40) == 0, 10))
            first = studio.screenshot("live-photo-strokes-lens")
            self.assertGreater(count_colour(first, band, (255, 255, 255), 50), 50, "the dashed stroke")
            second = studio.screenshot()
            bx, by, bw, bh = band
            moved = (first[by:by + bh, bx:bx + bw] != second[by:by + bh, bx:bx + bw]).any(axis=2).sum()
            self.assertGreater(int(moved), 30, "the dashes march")

            # The video: 3.5 s into the clip and playing, so the colour of the second now shown.
            pad.wait_line("sent videoPlayback", 30)
            sent = time.monotonic()

            def playing_second():
                image = studio.screenshot()
                c = colour_at(image, cx, cy)
                second = 3.5 + time.monotonic() - sent
                for s in (int(second) - 1, int(second)):
                    if 0 <= s < 10 and near(c, SECONDS[s], 40):
                        return s, image
                return None
            first_second = harness._wait(playing_second, 10)
            self.assertIsNotNone(first_second, "a frame of the playback second")
            studio.screenshot("live-video")
            later = harness._wait(lambda: (lambda r: r if r and r[0] > first_second[0] else None)(playing_second()), 10)
            self.assertIsNotNone(later, "the pane follows the playback")

            # The web page scrolled to 420 with 900 visible: red above page point 1000, green below.
            pad.wait_line("sent webScroll", 30)

            def web(image):
                top = colour_at(image, cx, y + int(h * 0.2))
                bottom = colour_at(image, cx, y + int(h * 0.9))
                return near(top, (255, 0, 0)) and near(bottom, (0, 255, 0))
            self.assertIsNotNone(shot_when(studio, web, 20), "the scrolled window of the page")
            studio.screenshot("live-web")

            # A source whose path leaves the lesson: no picture, only the pane's fill.
            pad.wait_line("sent layout", 30)
            image = shot_when(studio, lambda i: near(colour_at(i, cx, cy), (28, 28, 33), 6), 20)
            self.assertIsNotNone(image, "nothing drawn for a path outside the lesson")
            self.assertEqual(count_colour(image, (x, y, w, h), (255, 255, 0), 30), 0)
            self.assertIsNotNone(studio.wait_for(name="Live notes"), "the window still answers")
            self.assertEqual(pad.process.wait(60), 0, studio.output())


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        harness.close_desktop()
