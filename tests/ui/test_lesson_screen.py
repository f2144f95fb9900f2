"""The lesson screen in the real window: a library lesson with a camera movie opened on the
Lesson tab (with --open; the window is made active, as the preview loads only then), its preview
loaded and played, the camera dragged (the saved crop moves the other way), an export run to
"Saved" and checked with ffprobe, "Show in Files" asking the file manager for the movie, and the
preview stopped when the user leaves the tab."""

import json
import os
import subprocess
import time
import unittest

import harness
from harness import Studio, count_colour


def sample_with_camera(studio, seconds=1):
    """A sample lesson in the library with a plain magenta camera movie."""
    bundle = harness.ctl("sample-lesson", studio.lessons, "--seconds", str(seconds)).splitlines()[-1].strip()
    os.makedirs(os.path.join(bundle, "video"), exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    f"color=c=0xFF00FF:size=640x360:rate=24:duration={seconds}", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", os.path.join(bundle, "video", "selfie.mp4")], check=True)
    path = os.path.join(bundle, "project.json")
    with open(path) as f:
        project = json.load(f)
    project["videoPath"] = "video/selfie.mp4"
    # Zoomed in, so the crop has room to move (at zoom 1 the picture fills its spot exactly).
    project["selfieCrop"] = {"zoom": 2, "cx": 0.5, "cy": 0.5}
    with open(path, "w") as f:
        json.dump(project, f)
    return bundle


def jq(expression, path):
    return subprocess.run(["jq", "-c", expression, path], capture_output=True, text=True, check=True).stdout.strip()


def activate(studio):
    subprocess.run(["xdotool", "windowfocus", "--sync", studio.window], check=True)


class LessonScreen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def test_preview_drag_export_reveal_and_leave(self):
        with Studio() as studio:
            bundle = sample_with_camera(studio)
            studio.start("--open", bundle)
            activate(studio)
            studio.screenshot("lesson-loading")

            pan = studio.wait_for(name="Pan camera video", timeout=60)
            self.assertIsNotNone(pan, studio.output())
            self.assertIsNotNone(studio.wait_for(name="Camera", role="heading"), "the camera section shows")
            studio.wait_for(name="Preview · low res", timeout=5)
            self.assertTrue(studio.find(name="00:01", role="label"), "the duration")
            shot = studio.screenshot("lesson-loaded")
            export = studio.wait_for(name="Export", role="push button")
            self.assertGreater(count_colour(shot, export.rect, (232, 255, 58), 12), 100)

            # Dragging right moves the crop's centre left: the picture follows the hand.
            x, y = pan.centre
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1",
                            "mousemove", "--sync", str(x + 50), str(y), "mousemove", "--sync", str(x + 100), str(y),
                            "mouseup", "1"], check=True)
            project = os.path.join(bundle, "project.json")
            moved = harness._wait(lambda: float(jq(".selfieCrop.cx", project)) < 0.5, 20, 0.2)
            self.assertTrue(moved, jq(".selfieCrop", project))
            self.assertEqual(float(jq(".selfieCrop.cy", project)), 0.5)
            studio.screenshot("lesson-dragged")

            play = studio.wait_for(name="Play lesson", role="push button")
            studio.click_node(play)
            # A one-second lesson: it plays (Pause shows) or has already played to its end.
            played = harness._wait(lambda: studio.find(name="Pause lesson", role="push button")
                                   or len(studio.find(name="00:01", role="label")) == 2, 20, 0.05)
            self.assertTrue(played, studio.output())
            studio.screenshot("lesson-playing")
            for button in studio.find(name="Pause lesson", role="push button"):  # a one-second lesson may have ended
                studio.click_node(button)

            # The export runs on this machine and ends in "Saved" (a one-second lesson: 2160 lines
            # are slow to render).
            monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='org.freedesktop.FileManager1'"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.addCleanup(monitor.kill)
            studio.click_node(studio.wait_for(name="Export", role="push button"))
            self.assertIsNotNone(studio.wait_for(contains="Rendering on Mac", timeout=120), studio.output())
            studio.screenshot("lesson-exporting")
            self.assertIsNotNone(studio.wait_for(name="Saved", timeout=480), studio.output())
            studio.screenshot("lesson-saved")
            name = studio.find(contains="mac-2160p")[0].name
            movie = subprocess.run(["find", studio.home, "-name", name], capture_output=True,
                                   text=True).stdout.split()[0]
            probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", movie],
                                              capture_output=True, text=True, check=True).stdout)
            codecs = {s["codec_type"]: s for s in probe["streams"]}
            # The renderer writes 2160 lines as HEVC, smaller heights as H.264.
            self.assertIn(codecs["video"]["codec_name"], ("h264", "hevc"))
            self.assertEqual(codecs["video"]["height"], 2160)
            self.assertEqual(codecs["audio"]["codec_name"], "aac")

            # The file's buttons lie below the fold of the left column: scroll it.
            sx, sy = studio.wait_for(name="Saved").centre
            subprocess.run(["xdotool", "mousemove", "--sync", str(sx), str(sy), "click", "--repeat", "6", "5"],
                           check=True)
            studio.click_node(studio.wait_for(name="Show in Files", role="push button"))
            uri = "file://" + movie
            seen = ""
            deadline = time.monotonic() + 10
            os.set_blocking(monitor.stdout.fileno(), False)
            while uri not in seen and time.monotonic() < deadline:
                seen += monitor.stdout.read() or ""
                time.sleep(0.1)
            self.assertIn("ShowItems", seen)
            self.assertIn(uri, seen)

            # Leaving the tab while it plays stops the preview: back on it, a new screen loads the
            # lesson afresh, paused at its start.
            studio.click_node(studio.wait_for(name="Play lesson", role="push button"))
            studio.click_node(studio.wait_for(name="Session", role="push button"))
            self.assertTrue(harness._wait(lambda: not studio.find(name="Pan camera video"), 10))
            studio.click_node(studio.wait_for(name="Lesson", role="push button"))
            self.assertIsNotNone(studio.wait_for(name="Pan camera video", timeout=60))
            self.assertTrue(studio.find(name="Play lesson", role="push button"))
            self.assertEqual(len(studio.find(name="00:00", role="label")), 1, "the time is back at the start")

    def test_a_project_that_cannot_be_read_says_so(self):
        with Studio() as studio:
            bundle = studio.add_lesson("Broken", title="Broken lesson")
            studio.start("--open", bundle)
            activate(studio)
            self.assertIsNotNone(studio.wait_for(name="Broken lesson", role="panel"))
            with open(os.path.join(bundle, "project.json"), "w") as f:
                f.write("{ not json")
            # The read happens as the screen shows: leave and come back.
            studio.click_node(studio.wait_for(name="Session", role="push button"))
            studio.click_node(studio.wait_for(name="Lesson", role="push button"))
            alert = studio.wait_for(role="alert", timeout=20)
            shot = studio.screenshot("lesson-error")
            self.assertIsNotNone(alert, [n for n in studio.nodes() if n.role == "label"])
            self.assertFalse(studio.find(name="Camera", role="heading"), "no camera declared")
            # Nothing can be exported until the project is read: the button is dimmed.
            export = studio.wait_for(name="Export", role="push button")
            self.assertEqual(count_colour(shot, export.rect, (232, 255, 58), 12), 0)


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        harness.close_desktop()
