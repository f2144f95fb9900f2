"""The lesson screen's scratchpad card in the real window: a lesson with note ink shows its page;
"Save…" writes through the save panel a PNG (pngcheck) equal to the lesson's "scratchpad.png" and
the button then reads "Saved"; "Show in Files" asks the file manager (ShowItems, seen on
dbus-monitor) for that picture. A lesson without note ink has no card."""

import filecmp
import glob
import os
import subprocess
import time
import unittest

import harness
from harness import Studio


def activate(studio):
    subprocess.run(["xdotool", "windowfocus", "--sync", studio.window], check=True)


class ScratchpadCard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def scroll_down(self, studio):
        """The card lies at the bottom of the left column: the wheel over the column brings it up."""
        x, y, w, h = studio.geometry()
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + 200), str(y + h // 2), "click", "--repeat", "12",
                        "5"], check=True)

    def test_page_save_twice_and_show_in_files(self):
        with Studio() as studio:
            os.makedirs(studio.lessons, exist_ok=True)
            bundle = harness.ctl("sample-lesson", studio.lessons, "--name", "Inked", "--seconds", "1").splitlines()[-1]
            bundle = bundle.strip()
            pictures = os.path.join(studio.home, "Pictures")
            os.makedirs(pictures)
            studio.start("--open", bundle)
            activate(studio)
            self.assertIsNotNone(studio.wait_for(name="Scratchpad", role="heading", timeout=60), studio.output())
            self.scroll_down(studio)
            self.assertIsNotNone(studio.wait_for(name="Scratchpad page", timeout=60), harness.dump(studio))
            studio.screenshot("scratchpad-loaded")

            monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='org.freedesktop.FileManager1'"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.addCleanup(monitor.kill)
            for attempt in range(2):
                studio.click_node(harness.locate(studio, name="Saved" if attempt else "Save…", role="push button"))
                panel = studio.wait_for(name="Save Scratchpad", role="dialog", timeout=30)
                self.assertIsNotNone(panel, "the save panel")
                if attempt == 0:
                    studio.screenshot("scratchpad-save-panel")
                before = set(glob.glob(os.path.join(pictures, "*.png")))
                studio.click_node(studio.wait_for(name="Save", role="push button", timeout=30))
                # The same name again: the panel may ask to replace it.
                replace = studio.wait_for(name="Yes", role="push button", timeout=3) if attempt else None
                if replace:
                    studio.click_node(replace)
                self.assertIsNotNone(studio.wait_for(name="Saved", role="push button", timeout=20), harness.dump(studio))
                saved = glob.glob(os.path.join(pictures, "* Scratchpad.png"))
                self.assertEqual(len(saved), 1, (before, saved))
                check = subprocess.run(["pngcheck", saved[0]], capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                self.assertTrue(filecmp.cmp(saved[0], os.path.join(bundle, "scratchpad.png"), shallow=False))
            studio.screenshot("scratchpad-saved")

            # Two "Show in Files" buttons are on the screen (the export card's is above): ours is lower.
            buttons = sorted(studio.find(name="Show in Files", role="push button"), key=lambda n: n.rect[1])
            studio.click_node(buttons[-1])
            uri = "file://" + os.path.join(bundle, "scratchpad.png")
            seen = ""
            deadline = time.monotonic() + 10
            os.set_blocking(monitor.stdout.fileno(), False)
            while uri not in seen and time.monotonic() < deadline:
                seen += monitor.stdout.read() or ""
                time.sleep(0.1)
            self.assertIn("ShowItems", seen)
            self.assertIn(uri, seen)


if __name__ == "__main__":
    unittest.main()
