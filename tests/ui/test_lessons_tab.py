"""The Lessons tab as a person meets it, under Xvfb: the empty panel; cards of at least 260
points named by their titles (an untitled lesson by its date), the Incomplete and Exported
badges; Move to Trash into the freedesktop Trash; Move to Trash refused for the lesson that
records; Save Scratchpad as PNG… through the save panel, and its alert for a lesson without ink;
rename by double-clicking the title."""

import filecmp
import json
import os
import subprocess
import time
import unittest

import harness
from harness import Studio

# Tuesday 4 March 2025, 15:07 UTC, in seconds since 2001-01-01.
TUE_4_MAR_1507 = 1741100820 - 978307200


def project(bundle):
    with open(os.path.join(bundle, "project.json")) as f:
        return json.load(f)


def edit_project(bundle, change):
    data = project(bundle)
    change(data)
    with open(os.path.join(bundle, "project.json"), "w") as f:
        json.dump(data, f, indent=2)


def short_lesson(studio, name):
    """A lesson whose only recording is 0.4 s of narration."""
    bundle = studio.add_lesson(name, title=name, duration=0.4)
    os.makedirs(os.path.join(bundle, "audio"), exist_ok=True)
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", os.path.join(bundle, "audio", "short.wav"),
                    "trim", "0", "0.4"], check=True)

    def change(p):
        p["duration"] = 0.4
        p["audioSegments"] = [{"path": "audio/short.wav", "startT": 0}]
    edit_project(bundle, change)
    return bundle


def inked_lesson(studio, name):
    """A small complete lesson with note-page ink (so it has a scratchpad)."""
    os.makedirs(studio.lessons, exist_ok=True)
    made = harness.ctl("sample-lesson", studio.lessons, "--name", name, "--seconds", "2").splitlines()[-1]
    edit_project(made, lambda p: p.update(title=name))
    return made


def menu_entry(studio, card_title, entry):
    """Opens the card's "More actions" menu and returns the entry (None when it is not there)."""
    card = studio.wait_for(name=card_title, role="panel", timeout=40)
    assert card is not None, f"no card {card_title!r}"
    buttons = [b for b in studio.find(name="More actions", role="push button")
               if inside(b.rect, card.rect)]
    assert buttons, "the card's actions button"
    studio.click_node(buttons[0])
    return studio.wait_for(name=entry, role="menu item", timeout=30)


def inside(inner, outer):
    x, y, w, h = inner
    X, Y, W, H = outer
    return X <= x and Y <= y and x + w <= X + W and y + h <= Y + H


class LessonsTab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def studio(self):
        studio = Studio()
        studio.env["TZ"] = "UTC"
        self.addCleanup(studio.close)
        return studio

    def test_an_empty_library_shows_the_empty_panel(self):
        studio = self.studio()
        studio.start()
        self.assertIsNotNone(studio.wait_for(name="No lessons yet", role="heading", timeout=30))
        self.assertTrue(studio.find(contains="lessons appear here automatically"))
        studio.screenshot("lessons-empty")

    def test_cards_titles_badges_and_columns(self):
        studio = self.studio()
        studio.add_lesson("Untitled", created_at=TUE_4_MAR_1507)
        short_lesson(studio, "Cut short")
        exported = studio.add_lesson("Shipped", title="Shipped")
        with open(os.path.join(exported, "lesson.mp4"), "wb") as f:
            f.write(b"\0")
        studio.add_lesson("Long", title="A very long lesson title that keeps going well past the width "
                                        "of one card so that it has to wrap onto further lines")
        studio.start()
        date = studio.wait_for(name="Tue 4 Mar · 3:07 pm", role="panel", timeout=20)
        self.assertIsNotNone(date, "an untitled lesson is named by its date")
        cards = [studio.wait_for(name=t, role="panel", timeout=30) for t in ("Cut short", "Shipped")]
        self.assertTrue(all(cards))
        for card in studio.find(role="panel"):
            if card.name in ("Tue 4 Mar · 3:07 pm", "Cut short", "Shipped"):
                self.assertGreaterEqual(card.rect[2], 260, card)
        self.assertTrue(studio.find(name="Incomplete", role="label"))
        self.assertTrue(studio.find(name="Exported", role="label"))
        self.assertTrue(studio.find(name="0:00 · 0 photos", role="label"))
        studio.screenshot("lessons-four")

        # Qt 6.4 does not say "disabled" over AT-SPI: a click on the entry must do nothing.
        entry = menu_entry(studio, "Cut short", "Export…")
        self.assertIsNotNone(entry)
        studio.screenshot("lessons-menu")
        studio.click_node(entry)
        time.sleep(1)
        self.assertTrue(studio.find(name="Lessons", role="heading"), "nothing to export in 0.4 s: no Preview")

    def test_move_to_trash_puts_the_bundle_in_the_trash(self):
        studio = self.studio()
        bundle = studio.add_lesson("Goner", title="Goner")
        studio.add_lesson("Keeper", title="Keeper")
        studio.start()
        studio.click_node(menu_entry(studio, "Goner", "Move to Trash"))
        self.assertIsNotNone(studio.wait_for(name="Move this lesson to the Trash?", timeout=30))
        confirm = studio.wait_settled(name="Move to Trash", role="push button", timeout=30)
        self.assertIsNotNone(confirm, harness.dump(studio))
        studio.screenshot("lessons-trash-dialog")
        studio.click_node(confirm)
        if not harness._wait(lambda: not os.path.exists(bundle), 20):
            studio.screenshot("lessons-trash-still-there")
            self.fail("the bundle is still there; log:\n" + studio.output()[-3000:])
        self.assertTrue(harness._wait(lambda: not studio.find(name="Goner", role="panel"), 10), "the card goes")
        self.assertIsNotNone(studio.find(name="Keeper", role="panel"))
        listed = subprocess.run(["trash-list"], env=studio.env, capture_output=True, text=True)
        self.assertIn(bundle, listed.stdout)

    def test_the_recording_lesson_cannot_go_to_the_trash(self):
        studio = self.studio()
        bundle = studio.add_lesson("Live", title="Live")
        studio.start("--open", bundle, "--record")
        # The tab follows the open lesson; back to Lessons as a person would.
        tab = studio.wait_for(name="Lessons", role="push button", timeout=20)
        if tab is None:
            studio.screenshot("lessons-recording-start")
            self.fail("no Lessons tab; log:\n" + studio.output()[-2000:])
        studio.click_node(tab)
        if not harness._wait(lambda: studio.find(name="Recording", role="label"), 15):
            self.skipTest("the session could not record here:\n" + studio.output()[-2000:])
        # Items first laid out on a hidden tab report no rectangle over AT-SPI here: the first
        # card's thumbnail is where the grid starts, and a secondary click there is its menu.
        x, y, _, _ = studio.geometry()
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + 100), str(y + 150), "click", "3"], check=True)
        entry = studio.wait_for(name="Move to Trash", role="menu item", timeout=30)
        self.assertIsNotNone(entry)
        self.assertIn("Can't trash while recording",
                      harness.accessible_descriptions(studio, "Move to Trash", "menu item"))
        studio.screenshot("lessons-trash-refused")
        # Qt 6.4 does not say "disabled" over AT-SPI: a click on the entry must ask nothing.
        studio.click_node(entry)
        time.sleep(1)
        self.assertFalse(studio.find(name="Move this lesson to the Trash?"))
        self.assertTrue(os.path.exists(bundle))

    def test_save_scratchpad_as_png(self):
        studio = self.studio()
        inked = inked_lesson(studio, "Inked")
        studio.add_lesson("Plain", title="Plain")
        pictures = os.path.join(studio.home, "Pictures")
        os.makedirs(pictures, exist_ok=True)
        studio.start()

        studio.click_node(menu_entry(studio, "Plain", "Save Scratchpad as PNG…"))
        alert = studio.wait_for(name="This lesson's Scratchpad is empty.", timeout=20)
        self.assertIsNotNone(alert, "the alert only")
        studio.screenshot("lessons-scratchpad-empty")
        studio.click_node(studio.wait_for(name="OK", role="push button", timeout=30))
        self.assertTrue(harness._wait(lambda: not studio.find(name="This lesson's Scratchpad is empty."), 5))

        studio.click_node(menu_entry(studio, "Inked", "Save Scratchpad as PNG…"))
        panel = studio.wait_for(name="Save Scratchpad as PNG", role="dialog", timeout=30)
        self.assertIsNotNone(panel, "the save panel")
        studio.screenshot("lessons-scratchpad-panel")
        # The panel suggests "<title> Scratchpad.png" in the pictures folder; Save takes it.
        studio.click_node(studio.wait_for(name="Save", role="push button", timeout=30))
        saved = os.path.join(pictures, "Inked Scratchpad.png")
        self.assertTrue(harness._wait(lambda: os.path.exists(saved), 20), os.listdir(pictures))
        check = subprocess.run(["pngcheck", saved], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertTrue(filecmp.cmp(saved, os.path.join(inked, "scratchpad.png"), shallow=False))

    def test_rename_by_double_clicking_the_title(self):
        studio = self.studio()
        bundle = studio.add_lesson("Named", title="Old name")
        studio.start()
        title = studio.wait_for(name="Old name", role="label", timeout=20)
        self.assertIsNotNone(title)
        harness.double_click(*title.centre)
        field = studio.wait_for(name="Lesson title", role="text", timeout=30)
        self.assertIsNotNone(field, "the rename sheet")
        studio.screenshot("lessons-rename-sheet")
        studio.key("ctrl+a")
        harness.type_text(studio, "Fresh name")
        studio.key("Return")
        read = lambda: subprocess.run(["jq", "-r", ".title", os.path.join(bundle, "project.json")],
                                      capture_output=True, text=True).stdout.strip()
        self.assertTrue(harness._wait(lambda: read() == "Fresh name", 10), read())
        self.assertIsNotNone(studio.wait_for(name="Fresh name", role="label", timeout=10))
        self.assertFalse(studio.find(name="Lesson title", role="text"), "the sheet closed")


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        harness.close_desktop()
