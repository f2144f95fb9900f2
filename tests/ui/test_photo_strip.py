"""The Session tab's photo strip under Xvfb: photos the pad sends (made by exiftool: one turned by
Orientation=6, one with camera settings) show as cells with their caption and upright pictures; a
click shows one on the tablet, and the pad keeps that photo's JPEG."""

import os
import re
import socket
import subprocess
import unittest
import uuid

import harness
from harness import PadLines, Studio, count_colour

CODE = re.compile(r"^Pairing code (\d{6})$")
RED = (255, 0, 0)
BLUE = (0, 0, 255)
CAPTION = "ƒ2.8 · 1/250s · ISO 400 · 35mm · C"


def photo(path, *convert_args, exif=()):
    subprocess.run(["convert", *convert_args, path], check=True)
    if exif:
        subprocess.run(["exiftool", "-q", "-overwrite_original", *exif, path], check=True)
    return path


class PhotoStrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def setUp(self):
        with socket.socket() as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("", 47821))
            except OSError:
                self.skipTest("another program listens on the link's port 47821")

    def code(self, studio):
        def current():
            return next((CODE.match(n.name).group(1) for n in studio.find(contains="Pairing code ", visible=False)
                         if CODE.match(n.name)), None)
        found = harness._wait(current, 20, 0.2)
        self.assertIsNotNone(found, harness.dump(studio))
        return found

    def pad(self, studio, *args):
        pad = PadLines([*args, "--host", "127.0.0.1", "--key-store", os.path.join(studio.home, "pad"),
                        "--timeout", "120"], studio.env)
        self.addCleanup(pad.close)
        return pad

    def test_cells_captions_upright_pictures_and_a_click(self):
        with Studio() as studio:
            photos = os.path.join(studio.home, "photos")
            os.makedirs(photos)
            # Landscape red | blue, turned a quarter clockwise by its tag: upright it is red over blue.
            turned = photo(os.path.join(photos, "turned.jpg"), "-size", "300x400", "xc:red", "-size", "300x400",
                           "xc:blue", "+append", exif=("-n", "-Orientation=6"))
            camera = photo(os.path.join(photos, "camera.jpg"), "-size", "600x400", "xc:lime",
                           exif=("-FNumber=2.8", "-ExposureTime=1/250", "-ISO=400", "-FocalLength=35", "-Model=C"))
            bundle = harness.ctl("bundle-create", os.path.join(studio.home, "lessons"), "Strip").splitlines()[-1]
            studio.start("--open", bundle.strip())
            studio.click_node(studio.wait_for(name="Session", role="push button", timeout=30))
            # The empty drop zone, a button that adds photos, until the lesson has a source.
            self.assertIsNotNone(studio.wait_for(name="Add Photos", role="push button", timeout=15),
                                 harness.dump(studio))
            studio.screenshot("strip-empty")

            ids = {"camera": str(uuid.uuid4()).upper(), "turned": str(uuid.uuid4()).upper()}
            first = self.pad(studio, "source", camera, "--id", ids["camera"], "--pairing-token", self.code(studio))
            self.assertIsNotNone(first.wait_line(lambda l: l == "done", 60), first.lines)
            first.process.wait(30)
            caption = studio.wait_for(name=CAPTION, timeout=20)
            self.assertIsNotNone(caption, harness.dump(studio))
            self.assertFalse(studio.find(name="Add Photos", role="push button"))
            studio.screenshot("strip-one-photo")

            second = self.pad(studio, "source", turned, "--id", ids["turned"])
            self.assertIsNotNone(second.wait_line(lambda l: l == "done", 60), second.lines)
            second.process.wait(30)
            self.assertTrue(harness._wait(lambda: len(studio.find(name="Show on iPad", role="push button")) == 2, 20))
            cells = sorted(studio.find(name="Show on iPad", role="push button"), key=lambda n: n.rect[0])
            camera_cell, turned_cell = cells
            # The turned photo stands upright: red above blue across the cell's picture.
            x, y = turned_cell.rect[0], turned_cell.rect[1]

            def upright():
                image = studio.screenshot()
                return (count_colour(image, (x + 4, y + 4, 20, 20), RED, 60) > 300
                        and count_colour(image, (x + 4, y + 58, 14, 12), BLUE, 60) > 100)
            self.assertTrue(harness._wait(upright, 15, 0.3), "the Orientation=6 photo upright")

            # A click on the camera photo: it becomes current (the ring) and reaches the tablet.
            saved = os.path.join(studio.home, "saved")
            watcher = self.pad(studio, "source", camera, "--id", str(uuid.uuid4()).upper(), "--save-images", saved,
                               "--await-images", "100")
            self.assertIsNotNone(watcher.wait_line(lambda l: l.startswith("paired"), 30), watcher.lines)
            studio.click_node(camera_cell)
            line = watcher.wait_line(lambda l: l.startswith("image " + ids["camera"].lower())
                                     or l.startswith("image " + ids["camera"]), 30)
            self.assertIsNotNone(line, watcher.lines)
            jpeg = line.split(" file=", 1)[1]
            import cv2
            picture = cv2.imread(jpeg)
            self.assertIsNotNone(picture)
            b, g, r = picture[picture.shape[0] // 2, picture.shape[1] // 2]
            self.assertTrue(g > 200 and r < 60 and b < 60, (b, g, r))
            self.assertTrue(harness._wait(lambda: count_colour(studio.screenshot(), (camera_cell.rect[0], camera_cell.rect[1], 3, 60),
                                                               (232, 255, 58), 40) > 60, 10, 0.3), "the ring")
            studio.screenshot("strip-current-ring")


if __name__ == "__main__":
    unittest.main()
