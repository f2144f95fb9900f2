"""The look options and the Session tab's export card in the real window: a library lesson with a
camera movie opened (with --open, so it is also the session's lesson); "Tall 9:16" written into
the lesson and the tall camera tiles offered; a stage background chosen and then removed with
Black; the pen-tap popover's text; then on the Session tab "Render Video…" renders the lesson,
checked with ffprobe."""

import json
import os
import re
import subprocess
import unittest

import harness
from harness import Studio, count_colour
from test_lesson_screen import sample_with_camera, jq, activate

POPOVER = ("Lowers the click of the Pencil tip by about 20\u201335 dB (roughly 90\u201398% quieter) for a moment "
           "each time the Pencil touches or leaves the screen. The dip lasts about 80 ms, with a short fade back. "
           "The amount varies with the sound\u2019s frequency; it also softens scratching while writing.")
LIME = (232, 255, 58)


def settled(studio, name, role, timeout=20):
    """The node, its rectangle asked of the element, once it has stopped moving (a wheel scroll
    glides for a moment)."""
    last = [None]

    def still():
        found = harness.locate(studio, name=name, role=role, timeout=1)
        rect = found.rect if found and found.rect[2] > 0 else None
        same = rect is not None and rect == last[0]
        last[0] = rect
        return found if same else None
    return harness._wait(still, timeout, 0.1)


class LookOptions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def scroll_options(self, studio, clicks, button=5):
        """Scrolls the options column (5 down, 4 up)."""
        column = studio.wait_for(name="Format", role="heading")
        x, y = column.centre
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y + 40), "click", "--repeat", str(clicks),
                        str(button)], check=True)

    def test_format_background_popover_and_session_render(self):
        with Studio() as studio:
            bundle = sample_with_camera(studio)
            project = os.path.join(bundle, "project.json")
            studio.start("--open", bundle)
            activate(studio)
            tall = studio.wait_for(name="Tall 9:16", role="push button", timeout=60)
            self.assertIsNotNone(tall, harness.dump(studio))
            self.assertIsNotNone(studio.wait_for(name="Big Cam!", role="push button", timeout=30))
            shot = studio.screenshot("look-wide")
            # The selected stage style wears the accent border.
            chosen = [t for t in studio.find(role="push button") if t.name in ("Flat", "Open book", "Dolly")]
            self.assertEqual(len(chosen), 3)
            self.assertGreater(max(count_colour(shot, t.rect, LIME, 20) for t in chosen), 60)

            studio.click_node(tall)
            self.assertTrue(harness._wait(lambda: jq(".aspect", project) == '"tall"', 20, 0.1), jq(".", project))
            self.assertEqual(subprocess.run(["jq", "-r", ".aspect", project], capture_output=True, text=True)
                             .stdout.strip(), "tall")
            self.assertIsNotNone(studio.wait_for(name="Cam top", role="push button", timeout=30), harness.dump(studio))
            for name in ("Cam bottom", "Top left", "Top right", "Bottom left", "Bottom right", "Framed",
                         "Edge to edge"):
                self.assertTrue(studio.find(name=name, role="push button"), name)
            self.assertFalse(studio.find(name="Big Cam!", role="push button"), "the wide spots are gone")
            studio.screenshot("look-tall")
            studio.click_node(studio.wait_for(name="Cam top", role="push button"))
            self.assertTrue(harness._wait(lambda: jq(".tallLayout", project) == '"camTop"', 20, 0.1))
            self.assertIsNotNone(studio.wait_for(contains="pick a floating spot", timeout=20))
            studio.screenshot("look-tall-camtop")

            # The background well sits lower in the column.
            sand = studio.wait_for(name="Sand", role="push button")
            studio.click_node(sand)
            self.assertTrue(harness._wait(lambda: jq(".stageBackground", project) == '"#E9E2D6"', 20, 0.1),
                            jq(".", project))
            studio.screenshot("look-sand")
            studio.click_node(studio.wait_for(name="Black", role="push button"))
            self.assertTrue(harness._wait(lambda: jq('has("stageBackground")', project) == "false", 20, 0.1),
                            jq(".", project))

            # Down the column: shadows, the pen-tap switch and its popover.
            self.scroll_options(studio, 15)
            studio.screenshot("look-lower")
            studio.click_node(settled(studio, "About Reduce pen taps", "push button"))
            text = studio.wait_for(name=POPOVER, timeout=10)
            self.assertIsNotNone(text, harness.dump(studio))
            studio.screenshot("look-popover")
            studio.key("Escape")

            # The Session tab: the lesson is open there too; its export card is the right column's
            # last, below the fold: scroll to it, then render the lesson at 1080 lines.
            studio.click_node(studio.wait_for(name="Session", role="push button"))
            pairing = studio.wait_for(name="iPad pairing", role="heading", timeout=20)
            self.assertIsNotNone(pairing, harness.dump(studio))
            x, y = pairing.centre
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y + 100), "click", "--repeat", "20", "5"],
                           check=True)
            render = settled(studio, "Render Video…", "push button")
            self.assertIsNotNone(render, harness.dump(studio))
            studio.click_node(settled(studio, "1080p", "push button"))
            studio.screenshot("session-export-idle")
            studio.click_node(render)
            # The status lines grow the card below the fold: scroll along.
            subprocess.run(["xdotool", "click", "--repeat", "10", "5"], check=True)
            studio.screenshot("session-export-rendering")
            done = studio.wait_for(contains="Rendered ", timeout=300, visible=False)
            self.assertIsNotNone(done, studio.output()[-3000:])
            studio.screenshot("session-export-done")
            found = re.match(r"Rendered (\d+) frames -> (.+)$", done.name)
            self.assertIsNotNone(found, done.name)
            self.assertGreater(int(found.group(1)), 0)
            movie = os.path.join(found.group(2), "lesson.mp4")
            probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", movie],
                                              capture_output=True, text=True, check=True).stdout)
            streams = {s["codec_type"]: s for s in probe["streams"]}
            # The renderer writes HEVC wherever the encoder takes the size, H.264 otherwise.
            self.assertIn(streams["video"]["codec_name"], ("h264", "hevc"))
            # The lesson is tall now: 1080 is its short side.
            video = streams["video"]
            self.assertEqual((video["width"], video["height"]), (1080, 1920))
            self.assertEqual(streams["audio"]["codec_name"], "aac")


if __name__ == "__main__":
    unittest.main()
