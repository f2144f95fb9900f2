"""The tray entry under a tray host on the run's private session bus: its menu read over
com.canonical.dbusmenu, Quit chosen there, and a closed window kept reachable through the icon."""

import subprocess
import unittest

import harness
from harness import Studio, TrayHost


class Tray(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def setUp(self):
        self.host = TrayHost()

    def tearDown(self):
        self.host.close()

    def test_the_menu_and_quit_through_it(self):
        with Studio() as studio:
            studio.start()
            self.host.wait_item()
            labels = [(label, enabled) for _, label, enabled in self.host.entries()]
            self.assertEqual(labels, [("Start Recording", True), ("-", True), ("Elapsed: 00:00.0", False),
                                      ("-", True), ("Quit GlyphoryStudio", True)])
            self.host.click("Quit GlyphoryStudio")
            self.assertEqual(studio.wait_exit(20), 0, "an idle quit ends at once")

    def test_a_closed_window_hides_and_the_icon_brings_it_back(self):
        with Studio() as studio:
            studio.start()
            self.host.wait_item()
            studio.close_window()
            hidden = harness._wait(lambda: not studio._find_window(), 20, 0.1)
            self.assertTrue(hidden, "the window went away")
            self.assertIsNone(studio.process.poll(), "the application keeps running in the tray")
            self.host.activate()
            # Shown again (a closed window comes back as a new X window).
            self.assertTrue(harness._wait(studio._find_window, 20, 0.1), "the window is back")
            self.assertIsNotNone(studio.wait_for(name="Lessons", role="heading"))


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        harness.close_desktop()
