"""The main window as a person meets it, under Xvfb: Lessons first with its count and Refresh, the
brand on the Session tab, the window's title and minimum size, the red banner for a missing lessons
drive, the storage sheet from the More menu, a lesson opened from the command line, and a closed
window quitting where no tray can bring it back."""

import getpass
import os
import subprocess
import time
import unittest

import harness
from harness import Studio, count_colour, count_hue

LIME_HUES = (60, 80)  # the lime family: lime, its deep shade, antialiased edges
RED = (250, 59, 69)


class MainWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def test_lessons_first_then_the_brand_on_the_session_tab(self):
        with Studio() as studio:
            for n in range(3):
                studio.add_lesson(f"Lesson {n}", title=f"Lesson number {n}")
            studio.start()
            self.assertIsNotNone(studio.wait_for(name="Lessons", role="heading"), "title pill reads Lessons")
            self.assertIsNotNone(studio.wait_for(name="3", role="label"), "the count chip")
            self.assertIsNotNone(studio.wait_for(name="Refresh", role="push button"))
            self.assertIn('"Quillivant!"', studio.xprop("WM_NAME"))
            self.assertIn("minimum size: 900 by 600", studio.xprop("WM_NORMAL_HINTS"))
            studio.screenshot("lessons-three")

            studio.click_node(studio.wait_for(name="Session", role="push button"))
            wordmark = studio.wait_for(name="Quillivant!", role="label")
            self.assertIsNotNone(wordmark, "the brand in the title pill")
            self.assertFalse(studio.find(name="Refresh"), "Refresh is a Lessons-tab button")
            self.assertFalse(studio.find(name="3", role="label"), "the count chip is a Lessons-tab chip")
            image = studio.screenshot("session-brand")
            # The wordmark's bang mark is the lime in the centred pill (the selected tab is far
            # left, outside the probe).
            x, y, w, h = studio.geometry()
            pill = (x + w // 2 - 120, y + 8, 240, 52)
            self.assertGreater(count_hue(image, pill, *LIME_HUES), 8)
            studio.click_node(studio.wait_for(name="Lessons", role="push button"))
            self.assertIsNotNone(studio.wait_for(name="Lessons", role="heading"))
            self.assertEqual(count_hue(studio.screenshot(), pill, *LIME_HUES), 0, "no brand on Lessons")

    def test_a_missing_lessons_drive_shows_the_red_banner(self):
        folder = f"/media/{getpass.getuser()}/GlyphoryUiMissing/Lessons"
        self.assertFalse(os.path.exists(os.path.dirname(folder)))
        with Studio(lessons=folder) as studio:
            started = time.monotonic()
            studio.start()
            banner = studio.wait_for(role="alert", timeout=10)
            self.assertIsNotNone(banner)
            self.assertLess(time.monotonic() - started, 2 + 30)  # the window's own start included
            self.assertEqual(banner.name, "Lesson drive not connected: " + folder)
            image = studio.screenshot("drive-banner")
            self.assertGreater(count_colour(image, banner.rect, RED, 40), 50, "red banner text")
        self.assertFalse(os.path.exists(os.path.dirname(folder)), "nothing was made on the missing drive")

    def test_the_banner_comes_within_two_seconds_of_the_drive_going(self):
        # The application runs in a mount namespace of its own with a drive mounted under /media
        # (nothing outside it sees the mounts); the drive is then unmounted there.
        drive = f"/media/{getpass.getuser()}/GlyphoryUiDrive"
        with Studio(lessons=drive + "/Lessons") as studio:
            script = (f"mount -t tmpfs media /media && mkdir -p {drive} && mount -t tmpfs drive {drive} "
                      f"&& mkdir {drive}/Lessons && exec \"$0\" \"$@\"")
            try:
                studio.start(wrapper=["unshare", "-m", "--propagation", "private", "sh", "-c", script])
            except RuntimeError as e:
                self.skipTest(f"no private mount namespace here: {e}")
            self.assertIsNotNone(studio.wait_for(name="Lessons", role="heading"))
            self.assertFalse(studio.find(role="alert"), "the drive is there")
            subprocess.run(["nsenter", "-t", str(studio.process.pid), "-m", "umount", drive], check=True)
            gone = time.monotonic()
            banner = studio.wait_for(role="alert", timeout=10)
            seconds = time.monotonic() - gone
            self.assertIsNotNone(banner)
            self.assertEqual(banner.name, f"Lesson drive not connected: {drive}/Lessons")
            # The watch looks every 2 s; reading the accessibility tree takes a moment too.
            self.assertLess(seconds, 2.8)

    def test_more_then_storage_shows_both_folders_usage(self):
        with Studio() as studio:
            studio.add_lesson("Backlight", title="Backlight")
            studio.start()
            studio.click_node(studio.wait_for(name="More", role="push button"))
            studio.click_node(studio.wait_for(name="Storage…"))
            self.assertIsNotNone(studio.wait_for(name="Lessons folder"))
            self.assertIsNotNone(studio.wait_for(name="Exports folder"))
            usage = harness._wait(lambda: len(studio.find(contains=" free on drive")) >= 2, 20, 0.2)
            studio.screenshot("storage-sheet")
            self.assertTrue(usage, [n.name for n in studio.nodes()])
            studio.key("Escape")
            self.assertTrue(harness._wait(lambda: not studio.find(name="Lessons folder"), 5))

    def test_open_shows_the_lesson_on_the_lesson_tab(self):
        with Studio() as studio:
            bundle = studio.add_lesson("Opened", title="Window light for portraits")
            studio.start("--open", bundle)
            self.assertIsNotNone(studio.wait_for(name="Window light for portraits", role="heading"))
            tab = studio.wait_for(name="Lesson", role="push button")
            self.assertIn("selected", tab.states)
            self.assertIsNotNone(studio.wait_for(name="Window light for portraits", role="panel"),
                                 "the lesson's screen, not the live preview")
            studio.screenshot("opened-lesson")

    def test_the_count_chip_from_an_empty_library_to_five_hundred_lessons(self):
        with Studio() as studio:
            studio.start()
            self.assertIsNotNone(studio.wait_for(name="0", role="label"), "an empty library counts 0")
            studio.screenshot("lessons-empty")
        with Studio() as studio:
            for n in range(500):
                studio.add_lesson(f"Lesson {n:03}", created_at=819_000_000 - n * 3_600)
            studio.start()
            self.assertIsNotNone(studio.wait_for(name="500", role="label", timeout=60))
            studio.screenshot("lessons-500")

    def test_a_long_title_is_cut_short_inside_the_pill(self):
        title = "A very long lesson title about window light, reflectors and the golden hour " * 3
        with Studio() as studio:
            bundle = studio.add_lesson("Long", title=title.strip())
            studio.start("--open", bundle)
            heading = studio.wait_for(name=title.strip(), role="heading")
            self.assertIsNotNone(heading)
            lesson_tab = studio.wait_for(name="Lesson", role="push button")
            more = studio.wait_for(name="More", role="push button")
            x, _, w, _ = heading.rect
            self.assertGreater(x, lesson_tab.rect[0] + lesson_tab.rect[2], "clear of the tabs")
            self.assertLess(x + w, more.rect[0], "clear of the buttons")
            studio.screenshot("long-title")

    def test_closing_the_window_without_a_tray_quits(self):
        with Studio() as studio:
            studio.start()
            self.assertIsNotNone(studio.wait_for(name="Lessons", role="heading"))
            studio.close_window()
            self.assertEqual(studio.wait_exit(20), 0,
                             studio.output() + studio.xprop("WM_PROTOCOLS") + studio.xprop("WM_NAME"))


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        harness.close_desktop()
