"""The link diagnostics window of `glyphory-studio --link-diagnostics`, under Xvfb: a new session
reads "No samples yet" and "never"; glyphory-pad paired over 127.0.0.1 with a clock-sync burst
makes the round trip and "Last sync" change and the chart draw its line; "Test link (200 msgs)"
reaches the pad as 200 testBurst messages."""

import os
import re
import socket
import subprocess
import unittest

import harness
from harness import PadLines, Studio, count_colour

CODE = re.compile(r"^Pairing code (\d{6})$")
LIME = (232, 255, 58)


class LinkDiagnostics(unittest.TestCase):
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

    def window_rect(self, studio):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(studio.process.pid),
                              "--name", "^Link Diagnostics$"], capture_output=True, text=True).stdout.split()
        self.assertTrue(out, "no diagnostics window")
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", out[0]],
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geo.split())
        return out[0], (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def shot(self, studio, name, rect):
        import cv2
        image = studio.screenshot()
        shots = os.environ.get("GLYPHORY_SHOTS")
        if shots:
            x, y, w, h = rect
            os.makedirs(shots, exist_ok=True)
            cv2.imwrite(os.path.join(shots, name + ".png"), image[y:y + h, x:x + w])
        return image

    def statistic(self, studio, label):
        """The value shown under a statistics label (the next text in the tree)."""
        names = [n.name for n in studio.nodes()]
        index = names.index(label)
        return names[index + 1]

    def test_samples_sync_and_test_burst(self):
        with Studio() as studio:
            studio.start("--link-diagnostics")
            self.assertIsNotNone(studio.wait_for(name="Recent events", timeout=20), studio.output()[-2000:])
            window, rect = self.window_rect(studio)
            self.assertIsNotNone(studio.wait_for(name="No samples yet"))
            self.assertEqual(self.statistic(studio, "Last sync"), "never")
            self.assertEqual(self.statistic(studio, "RTT"), "0.0 ms")
            self.assertTrue(studio.find(name="No transport") and studio.find(name="No peer"))
            self.assertFalse(studio.find(name="Mac address"), "a host-role link has no address field")
            self.shot(studio, "diagnostics-no-samples", rect)

            code = harness._wait(lambda: next((CODE.match(n.name).group(1) for n in studio.find(contains="Pairing code ", visible=False)
                                               if CODE.match(n.name)), None), 20, 0.2)
            self.assertIsNotNone(code, harness.dump(studio))
            pad = PadLines(["--host", "127.0.0.1", "--key-store", os.path.join(studio.home, "pad"),
                            "--pairing-token", code, "--name", "Test Pad", "--sync", "--count", "200",
                            "--timeout", "120"], studio.env)
            self.addCleanup(pad.close)
            self.assertIsNotNone(pad.wait_line(lambda l: l.startswith("paired")), pad.lines)
            self.assertIsNotNone(studio.wait_for(name="Connected", timeout=20), harness.dump(studio))
            self.assertIsNotNone(studio.wait_for(name="Test Pad"))
            # The snapshot follows once a second: the samples replace the empty chart.
            self.assertTrue(harness._wait(lambda: not studio.find(name="No samples yet"), 20, 0.2))
            self.assertTrue(harness._wait(lambda: self.statistic(studio, "Last sync") != "never", 20, 0.2))
            self.assertNotEqual(self.statistic(studio, "RTT"), "0.0 ms")
            chart = harness.locate(studio, name="RTT history", role="chart")
            self.assertIsNotNone(chart)
            image = self.shot(studio, "diagnostics-chart", rect)
            self.assertGreater(count_colour(image, chart.rect, LIME, 40), 20, "the chart's line")

            studio.click_node(harness.locate(studio, name="Test link (200 msgs)", role="push button"))
            self.assertEqual(pad.process.wait(60), 0, "\n".join(pad.lines[-20:]))
            bursts = [l for l in pad.lines if l.startswith("recv testBurst")]
            self.assertEqual(len(bursts), 200, "\n".join(pad.lines[-20:]))


if __name__ == "__main__":
    unittest.main()
