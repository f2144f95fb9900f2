"""An export the tablet asks for, as the window and the tray show it: glyphory-pad pairs by code
with the running application and asks for a video of a library lesson; while it renders, the
exports pill shows its ring and "1 exporting · N%" and the tray menu the row's status with Cancel;
once the video is delivered, the pill reads "1 ready" and the tray offers "Show in Files — …"."""

import json
import os
import re
import subprocess
import unittest

import harness
from harness import Studio, TrayHost, count_hue

CODE = "482913"


class Exports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def test_a_tablet_export_in_the_pill_and_the_tray(self):
        host = TrayHost()
        self.addCleanup(host.close)
        with Studio(settings={"pairingCode": CODE}) as studio:
            sample = harness.ctl("sample-lesson", studio.lessons, "--seconds", "3").splitlines()[-1].strip()
            with open(os.path.join(sample, "project.json")) as f:
                lesson_id = json.load(f)["id"]
            studio.start()
            host.wait_item()
            pad = subprocess.Popen(
                [os.environ["GLYPHORY_PAD"], "export", lesson_id, "--out", os.path.join(studio.home, "video.mp4"),
                 "--host", "127.0.0.1", "--key-store", os.path.join(studio.home, "pad"), "--pairing-token", CODE,
                 "--height", "720", "--timeout", "240"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=studio.env)
            self.addCleanup(pad.stdout.close)
            self.addCleanup(pad.kill)
            seen_rendering = False
            for line in pad.stdout:
                if "stage=rendering" not in line or seen_rendering:
                    continue
                pill = studio.wait_for(contains="exporting", role="push button")
                entries = [label for _, label, _ in host.entries()]
                if pill is None or not any("Rendering on Mac · " in e for e in entries):
                    continue  # the first report may still be on its way to the window
                self.assertRegex(pill.name, r"^1 exporting · \d+%$")
                if int(re.search(r"(\d+)%$", pill.name).group(1)) < 10:
                    continue  # the ring of the first few percent is only a handful of pixels
                seen_rendering = True
                image = studio.screenshot("export-rendering")
                self.assertGreater(count_hue(image, pill.rect, 60, 80), 20, "the lime ring")
                self.assertTrue(any(e.startswith("Cancel — ") for e in entries), entries)
            self.assertEqual(pad.wait(30), 0, studio.output())
            self.assertTrue(seen_rendering, "the render was seen in the pill and the tray")
            self.assertIsNotNone(studio.wait_for(name="1 ready", role="push button"))
            entries = harness._wait(
                lambda: [label for _, label, _ in host.entries() if label.startswith("Show in Files — ")], 10)
            self.assertTrue(entries and entries[0].endswith(" · 720p · 0:03"), host.entries())
            studio.screenshot("export-ready")


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        harness.close_desktop()
