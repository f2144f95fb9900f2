"""Starts glyphory-studio under Xvfb on a small sample library and writes a picture of its window.

    screenshot.py FILE [--tab session|lessons|lesson]

GLYPHORY_STUDIO and GLYPHORY_CTL name the binaries (scripts/run --screenshot sets them)."""

import argparse
import os
import shutil
import subprocess
import sys

import harness


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--tab", choices=["session", "lessons", "lesson"], default="lessons")
    args = parser.parse_args()
    harness.desktop()
    try:
        with harness.Studio() as studio:
            # One complete sample lesson, and a few more listed beside it.
            sample = harness.ctl("sample-lesson", studio.lessons, "--seconds", "6").splitlines()[-1].strip()
            for n, title in enumerate(["Window light for portraits", "Reading a histogram", "Golden hour"]):
                studio.add_lesson(f"Lesson {n + 1}", title=title, created_at=819_000_000 - n * 86_400)
            studio.start(*(["--open", sample] if args.tab == "lesson" else []))
            studio.wait_for(name="4", role="label", timeout=30)  # the library was listed
            if args.tab == "lesson":
                # The preview loads once the window is active; the six-second lesson's length
                # shows when it has.
                import subprocess
                subprocess.run(["xdotool", "windowfocus", "--sync", studio.window], check=True)
                studio.wait_for(name="00:06", role="label", timeout=30)
            if args.tab == "session":
                studio.click_node(studio.wait_for(name="Session", role="push button"))
                studio.wait_for(name="Quillivant!", role="label")
            import cv2
            image = studio.screenshot()
            x, y, w, h = studio.geometry()
            if not cv2.imwrite(args.file, image[y:y + h, x:x + w]):
                sys.exit(f"could not write {args.file}")
            print(args.file)
    finally:
        harness.close_desktop()


if __name__ == "__main__":
    main()
