"""The Session tab as a person meets it, under Xvfb: the pairing code read from the accessibility
tree and given to glyphory-pad over 127.0.0.1 (the peer chip, "Encrypted ✓", the next one-time
code), the code copied by triple-click and Ctrl+C, "New code" dropping the pad's link,
Ctrl+Shift+R starting and stopping a recording (the red dot), and a recording cut off by kill -9:
on the next start the tab offers it back, Restore opens it with its strokes and Discard leaves no
marker behind."""

import glob
import json
import os
import re
import signal
import socket
import subprocess
import unittest

import harness
from harness import PadLines, Studio, count_colour

RED = (250, 59, 69)
CODE = re.compile(r"^Pairing code (\d{6})$")


class SessionTab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.desktop()

    def setUp(self):
        # The application listens on the link's fixed port; the pad would reach whoever holds it.
        with socket.socket() as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("", 47821))
            except OSError:
                self.skipTest("another program listens on the link's port 47821")

    def require_port(self, studio):
        """Skips when another program, not this run's application, holds the link's port."""
        def holder():
            out = subprocess.run(["ss", "-ltnpH", "sport = :47821"], capture_output=True, text=True).stdout
            found = re.search(r"pid=(\d+)", out)
            return int(found.group(1)) if found else None
        pid = harness._wait(holder, 10, 0.1)
        if pid != studio.process.pid:
            self.skipTest(f"another program (pid {pid}) listens on the link's port 47821")

    def open_tab(self, studio, timeout=30):
        tab = studio.wait_for(name="Session", role="push button", timeout=timeout)
        if tab is None:
            studio.screenshot("session-tab-missing")
        self.assertIsNotNone(tab, studio.output()[-2000:])
        self.require_port(studio)
        studio.click_node(tab)
        self.assertIsNotNone(studio.wait_for(name="iPad pairing", role="heading"), harness.dump(studio))

    def code(self, studio, other_than=None):
        def current():
            node = next((n for n in studio.find(contains="Pairing code ") if CODE.match(n.name)), None)
            return node if node and CODE.match(node.name).group(1) != other_than else None
        node = harness._wait(current, 15, 0.1)
        self.assertIsNotNone(node, harness.dump(studio))
        return node, CODE.match(node.name).group(1)

    def pad(self, studio, code, *extra):
        pad = PadLines(["--host", "127.0.0.1", "--key-store", os.path.join(studio.home, "pad"),
                        "--pairing-token", code, "--name", "Test Pad", "--timeout", "120",
                        # stays connected: it waits for more messages than the host sends
                        "--count", "1000000", *extra], studio.env)
        self.addCleanup(pad.close)
        return pad

    def dot_is_red(self, studio, timer):
        x, y, w, h = timer
        return count_colour(studio.screenshot(), (x - 26, y, 26, h), RED, 12) > 40

    def test_pairing_copy_new_code_and_record(self):
        with Studio() as studio:
            studio.start()
            self.open_tab(studio)
            node, code = self.code(studio)
            self.assertFalse(studio.find(name="Encrypted ✓"))
            self.assertIsNotNone(studio.wait_for(name="Link: Searching", role="label"), "listening, nobody there")
            studio.screenshot("session-not-paired")

            # The code is selectable text: three clicks and Ctrl+C copy the six digits alone.
            harness.triple_click(*harness.locate(studio, name=node.name).centre)
            studio.key("ctrl+c")
            self.assertEqual(harness._wait(harness.clipboard, 10, 0.1), code)

            pad = self.pad(studio, code)
            self.assertIsNotNone(pad.wait_line(lambda l: l.startswith("paired encrypted=yes")), pad.lines)
            self.assertIsNotNone(studio.wait_for(name="Encrypted ✓", role="label", timeout=15), "\n".join(pad.lines))
            self.assertIsNotNone(studio.wait_for(name="Link: Connected", role="label"))
            self.assertGreaterEqual(len(studio.find(name="Test Pad", role="label")), 2, "pairing card and link row")
            _, next_code = self.code(studio, other_than=code)
            self.assertNotEqual(next_code, code, "a code pairs once")
            studio.screenshot("session-paired")

            # "New code": another code, and the pad's link drops.
            seen = len(pad.lines)
            studio.click_node(harness.locate(studio, name="New code", role="push button"))
            _, newer = self.code(studio, other_than=next_code)
            self.assertNotEqual(newer, next_code)
            dropped = harness._wait(lambda: any(l.startswith("state ") and l != "state connected"
                                                for l in pad.lines[seen:]), 15, 0.05)
            self.assertIsNotNone(dropped, pad.lines)

            # Ctrl+Shift+R records (the red dot, "Stop"), again stops.
            timer = harness.locate(studio, name="00:00.0", role="label").rect
            studio.key("ctrl+shift+r")
            self.assertIsNotNone(studio.wait_for(name="Stop", role="push button", timeout=15), harness.dump(studio))
            self.assertTrue(harness._wait(lambda: self.dot_is_red(studio, timer), 10, 0.2), "the red dot")
            studio.screenshot("session-recording")
            studio.key("ctrl+shift+r")
            self.assertIsNotNone(studio.wait_for(name="Record", role="push button", timeout=20))
            self.assertFalse(self.dot_is_red(studio, timer))

    def test_a_lesson_from_the_pad_is_announced_and_opened(self):
        title = "A very long lesson title that goes on and on about fractions, decimals and percentages"
        with Studio() as studio:
            parent = os.path.join(studio.home, "pad-lessons")
            bundle = harness.ctl("bundle-create", parent, "Fractions").splitlines()[-1].strip()
            with open(os.path.join(bundle, "project.json")) as f:
                project = json.load(f)
            project["title"] = title
            project["duration"] = 12.0
            with open(os.path.join(bundle, "project.json"), "w") as f:
                json.dump(project, f)
            studio.start()
            self.open_tab(studio)
            _, code = self.code(studio)
            pad = PadLines(["upload", bundle, "--host", "127.0.0.1", "--key-store", os.path.join(studio.home, "pad"),
                            "--pairing-token", code, "--timeout", "120"], studio.env)
            self.addCleanup(pad.close)
            banner = studio.wait_for(contains="New lesson from iPad: ", role="alert", timeout=60)
            self.assertIsNotNone(banner, "\n".join(pad.lines) + "\n" + harness.dump(studio))
            studio.screenshot("session-banner")
            studio.click_node(harness.locate(studio, name="Open", role="push button"))
            self.assertIsNotNone(studio.wait_for(name=title, role="heading", timeout=15), harness.dump(studio))
            self.assertEqual(banner.name, "New lesson from iPad: Fractions")
            self.assertFalse(studio.find(contains="New lesson from iPad: "))
            # Nothing to watch in it: the Session tab stays.
            self.assertIsNotNone(studio.wait_for(name="iPad pairing", role="heading"))
            studio.screenshot("session-long-title")

    def marker(self, studio):
        return glob.glob(os.path.join(studio.home, "**", "active-session.json"), recursive=True)

    def record_and_crash(self, studio, strokes):
        """Records (the pad drawing `strokes` strokes), waits for them in the journal, kills -9."""
        self.open_tab(studio)
        pad = None
        if strokes:
            script = os.path.join(studio.home, "strokes.txt")
            with open(script, "w") as f:
                for n in range(strokes):
                    f.write(f"{0.2 + 0.5 * n:.1f} stroke 0.2\n")
            _, code = self.code(studio)
            pad = PadLines(["live", "--script", script, "--host", "127.0.0.1", "--key-store",
                            os.path.join(studio.home, "pad"), "--pairing-token", code, "--timeout", "120"],
                           studio.env)
            self.addCleanup(pad.close)
            self.assertIsNotNone(pad.wait_line(lambda l: l.startswith("paired")), pad.lines)
        studio.key("ctrl+shift+r")
        self.assertIsNotNone(studio.wait_for(name="Stop", role="push button", timeout=15), harness.dump(studio))
        folder = studio.wait_for(role="label", contains=".glyphory").name
        if strokes:
            self.assertIsNotNone(pad.wait_line(lambda l: l == "done", 60), pad.lines)
            journal = os.path.join(folder, "journal.jsonl")

            def journaled():
                with open(journal) as f:
                    return sum('"stroke' in line for line in f) >= strokes
            self.assertTrue(harness._wait(lambda: os.path.exists(journal) and journaled(), 20, 0.1))
        self.assertTrue(self.marker(studio))
        studio.process.send_signal(signal.SIGKILL)
        studio.process.wait(10)
        return folder

    def restart(self, studio):
        """Starts the application again on the same folders. The accessibility registry may take a
        while to let go of the killed process, so the tab is looked for longer."""
        studio.start()
        self.open_tab(studio, timeout=90)

    def test_a_crashed_recording_is_offered_back(self):
        with Studio() as studio:
            studio.start()
            folder = self.record_and_crash(studio, strokes=2)
            name = os.path.basename(folder)

            self.restart(studio)
            title = studio.wait_for(name="Restore last session?", role="heading", timeout=15)
            self.assertIsNotNone(title, harness.dump(studio))
            message = studio.wait_for(contains="ended unexpectedly.", role="label")
            self.assertTrue(message.name.startswith("A recording started "), message.name)
            self.assertTrue(message.name.endswith(" ended unexpectedly.\n" + name), message.name)
            studio.screenshot("session-restore-alert")
            studio.click_node(harness.locate(studio, name="Restore", role="push button"))
            self.assertIsNotNone(studio.wait_for(name=folder, role="label", timeout=15), harness.dump(studio))
            strokes = studio.wait_for(name="2", role="label", timeout=15)
            self.assertIsNotNone(strokes, harness.dump(studio))
            self.assertFalse(studio.find(name="Restore last session?"))
            self.assertTrue(harness._wait(lambda: not self.marker(studio), 10, 0.1), "restored: marker gone")

            # Once more, and this time Discard: no marker file is left.
            self.record_and_crash(studio, strokes=0)
            self.restart(studio)
            self.assertIsNotNone(studio.wait_for(name="Restore last session?", role="heading", timeout=15))
            studio.click_node(harness.locate(studio, name="Discard", role="push button"))
            self.assertTrue(harness._wait(lambda: not studio.find(name="Restore last session?"), 10, 0.1))
            self.assertFalse(self.marker(studio))
            self.assertIsNotNone(studio.wait_for(name="No project yet", role="heading"))


if __name__ == "__main__":
    unittest.main()
