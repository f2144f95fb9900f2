"""The end-to-end harness: the real glyphory-studio on its own X display, session bus and user.

One `Desktop` per test run: an Xvfb display and a private session bus (which starts the
accessibility bus on demand). One `Studio` per case: a temporary HOME with its XDG folders and
settings, a fixture library made with glyphoryctl, the application started as a person would, and
the means to look at it: the accessibility tree (names, roles, states, rectangles), screenshots of
the whole screen with pixel probes, xprop, and xdotool for the mouse and keys.

The application is started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and nothing else of ours: it
carries no test switch.

Run from CTest with GLYPHORY_STUDIO and GLYPHORY_CTL naming the binaries; screenshots go to
GLYPHORY_SHOTS when it is set.
"""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

_desktop = None


def _wait(predicate, timeout, step=0.05):
    """Polls `predicate` until it gives a true value or `timeout` seconds pass; returns it."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class Desktop:
    """An Xvfb display and a private session bus for the whole run."""

    def __init__(self, width=1920, height=1080):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True)
        lines = bus.stdout.split()
        self.bus_address, self.bus_pid = lines[0], int(lines[1])
        os.environ["DISPLAY"] = self.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ["NO_AT_BRIDGE"] = "0"

    def close(self):
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.bus_pid, signal.SIGTERM)
        self.xvfb.terminate()
        self.xvfb.wait(10)


def desktop():
    global _desktop
    if _desktop is None:
        _desktop = Desktop()
    return _desktop


def close_desktop():
    global _desktop
    if _desktop is not None:
        _desktop.close()
        _desktop = None


def ctl(*args):
    """Runs glyphoryctl; returns its standard output without the last line feed."""
    run = subprocess.run([os.environ["GLYPHORY_CTL"], *map(str, args)], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"glyphoryctl {' '.join(map(str, args))}: {run.stderr}")
    return run.stdout.strip()


class Node:
    """One accessible element as read at one moment."""

    def __init__(self, role, name, rect, states):
        self.role, self.name, self.rect, self.states = role, name, rect, states

    @property
    def centre(self):
        x, y, w, h = self.rect
        return x + w // 2, y + h // 2

    def __repr__(self):
        return f"<{self.role} {self.name!r} {self.rect}>"


class Studio:
    """One run of the application over its own user folders."""

    def __init__(self, lessons=None, settings=None):
        self.home = tempfile.mkdtemp(prefix="glyphory-ui-")
        self.env = dict(os.environ)
        folders = {"HOME": "", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data",
                   "XDG_CACHE_HOME": "cache", "XDG_RUNTIME_DIR": "runtime"}
        for key, sub in folders.items():
            path = os.path.join(self.home, sub)
            os.makedirs(path, exist_ok=True)
            self.env[key] = path
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_QUICK_BACKEND": "software",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        })
        self.env.pop("GLYPHORY_TEST_HOME", None)
        self.lessons = lessons or os.path.join(self.home, "Videos", "GlyphoryStudio")
        values = {"macLessonsFolder": self.lessons}
        values.update(settings or {})
        conf = os.path.join(self.env["XDG_CONFIG_HOME"], "app.glyphory.studio")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "app.glyphory.studio.conf"), "w") as f:
            f.write("[General]\n")
            for key, value in values.items():
                f.write(f"{key}={value}\n")
        self.process = None
        self.window = None
        self._template = None

    # --- the fixture library

    def add_lesson(self, name, title=None, created_at=None, duration=42.0):
        """A lesson bundle "<name>.glyphory" in the lessons folder; returns its path.

        The first is made with glyphoryctl; the others are copies of it with their own id,
        title and creation date (seconds since 2001-01-01), which keeps big libraries quick."""
        os.makedirs(self.lessons, exist_ok=True)
        if self._template is None:
            parent = os.path.join(self.home, "template")
            self._template = ctl("bundle-create", parent, "Template").splitlines()[-1].strip()
        bundle = os.path.join(self.lessons, name + ".glyphory")
        shutil.copytree(self._template, bundle)
        path = os.path.join(bundle, "project.json")
        with open(path) as f:
            project = json.load(f)
        project["id"] = str(uuid.uuid4()).upper()
        project["name"] = name
        # The library lists only lessons with something recorded.
        project["duration"] = float(duration)
        if title is not None:
            project["title"] = title
        if created_at is not None:
            project["createdAt"] = float(created_at)
        with open(path, "w") as f:
            json.dump(project, f, indent=2)
        return bundle

    # --- the application

    def start(self, *args, window=True, wrapper=()):
        """Starts the application (through `wrapper`, a command that ends by exec'ing its
        arguments, so the process stays the same) and waits for its window."""
        self.log = open(os.path.join(self.home, "studio.log"), "w+")
        self.process = subprocess.Popen([*wrapper, os.environ["GLYPHORY_STUDIO"], *args], env=self.env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        if window:
            self.window = _wait(self._find_window, 30, 0.1)
            if not self.window:
                raise RuntimeError("no window appeared; log:\n" + self.output())
        return self

    def _find_window(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"glyphory-studio ended with {self.process.returncode}:\n" + self.output())
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid),
                              "--name", "^Quillivant!$"],
                             capture_output=True, text=True)
        ids = run.stdout.split()
        return ids[0] if ids else None

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        if hasattr(self, "log"):
            self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- what the window says of itself

    def xprop(self, prop):
        return subprocess.run(["xprop", "-id", self.window, prop], capture_output=True, text=True).stdout

    def geometry(self):
        """The window's rectangle on the screen (x, y, width, height)."""
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window],
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def nodes(self):
        """Every accessible element of the application, in tree order."""
        import pyatspi
        app = _wait(self._application, 20, 0.2)
        found = []

        def walk(node, depth):
            if node is None or depth > 60:
                return
            try:
                role = node.getRoleName()
                name = node.name or ""
                states = {pyatspi.stateToString(s) for s in node.getState().getStates()}
                try:
                    rect = tuple(node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
                except NotImplementedError:
                    rect = (0, 0, 0, 0)
            except Exception:
                return
            found.append(Node(role, name, rect, states))
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)

        if app is not None:
            app.clear_cache()
            walk(app, 0)
        return found

    def _application(self):
        import pyatspi
        desktop_node = pyatspi.Registry.getDesktop(0)
        # Nothing runs the accessibility event loop here, so cached children would never change.
        desktop_node.clear_cache()
        for i in range(desktop_node.childCount):
            app = desktop_node.getChildAtIndex(i)
            with contextlib.suppress(Exception):
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
        return None

    def find(self, name=None, role=None, contains=None, visible=True):
        """The elements with that exact name (or containing that text) and role."""
        hits = []
        for node in self.nodes():
            if name is not None and node.name != name:
                continue
            if contains is not None and contains not in node.name:
                continue
            if role is not None and node.role != role:
                continue
            # Some items report no rectangle (a painted item, a grouping); showing is what counts.
            if visible and "showing" not in node.states:
                continue
            hits.append(node)
        return hits

    def wait_for(self, timeout=10, **query):
        """The first element matching `query` once it shows, or None after `timeout` seconds."""
        hits = _wait(lambda: self.find(**query), timeout, 0.1)
        return hits[0] if hits else None

    def wait_settled(self, timeout=10, **query):
        """Like wait_for, once the element also stays put: a popup that is still opening reports
        places it is about to leave, and a click there lands on the modal shade instead."""
        last = None

        def settled():
            nonlocal last
            hits = self.find(**query)
            now = hits[0] if hits else None
            steady = now is not None and last is not None and now.rect == last.rect and now.rect[2] > 0
            last = now
            return now if steady else None

        return _wait(settled, timeout, 0.25)

    # --- a person's hands

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)

    def click_node(self, node):
        self.click(*node.centre)

    def close_window(self):
        """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
        from Xlib import X, display, protocol
        d = display.Display(os.environ["DISPLAY"])
        window = d.create_resource_object("window", int(self.window))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        # A round trip before the goodbye: the server may drop requests still unread when the
        # connection closes, and this one would then never reach the window (as XCloseDisplay
        # does for C clients).
        d.sync()
        d.close()

    def key(self, keys):
        # Real key presses (XTEST) into the focused window: Qt ignores sent (synthetic) key events.
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)
        subprocess.run(["xdotool", "key", keys], check=True)

    # --- pictures

    def screenshot(self, name=None):
        """The whole screen as a numpy array (BGR); also saved under GLYPHORY_SHOTS/<name>.png."""
        import cv2
        path = os.path.join(self.home, "screen.png")
        subprocess.run(["import", "-display", os.environ["DISPLAY"], "-window", "root", path], check=True)
        image = cv2.imread(path)
        shots = os.environ.get("GLYPHORY_SHOTS")
        if shots and name:
            os.makedirs(shots, exist_ok=True)
            x, y, w, h = self.geometry()
            cv2.imwrite(os.path.join(shots, name + ".png"), image[y:y + h, x:x + w])
        return image


def count_colour(image, rect, rgb, tolerance=40):
    """How many pixels of `rect` (x, y, w, h) lie within `tolerance` of `rgb` in every channel."""
    import numpy
    x, y, w, h = rect
    part = image[max(0, y):y + h, max(0, x):x + w].astype(int)
    b, g, r = part[..., 0], part[..., 1], part[..., 2]
    near = (abs(r - rgb[0]) <= tolerance) & (abs(g - rgb[1]) <= tolerance) & (abs(b - rgb[2]) <= tolerance)
    return int(numpy.count_nonzero(near))


def count_hue(image, rect, low, high, saturation=0.5, value=0.45):
    """How many pixels of `rect` have a hue between `low` and `high` degrees and at least the given
    saturation and value (0…1): a colour family, whatever the antialiasing did to its shade."""
    import cv2
    import numpy
    x, y, w, h = rect
    part = image[max(0, y):y + h, max(0, x):x + w]
    hsv = cv2.cvtColor(part, cv2.COLOR_BGR2HSV)  # hue in 0…180, the rest in 0…255
    hue, sat, val = hsv[..., 0].astype(float) * 2, hsv[..., 1] / 255.0, hsv[..., 2] / 255.0
    mask = (hue >= low) & (hue <= high) & (sat >= saturation) & (val >= value)
    return int(numpy.count_nonzero(mask))


class TrayHost:
    """A tray host on the run's session bus (tray_host.py), and the tray entry of the one
    application that registers with it, read and clicked over com.canonical.dbusmenu."""

    def __init__(self):
        here = os.path.dirname(os.path.abspath(__file__))
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "tray_host.py")],
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the tray host did not start")
        self.item = None

    def wait_item(self):
        """The registered item's (bus name, object path); blocks until one registers."""
        words = self.process.stdout.readline().split()
        if len(words) != 3 or words[0] != "item":
            raise RuntimeError(f"no tray item registered: {words}")
        self.item = (words[1], words[2])
        return self.item

    def _bus_object(self, path):
        import dbus
        return dbus.SessionBus().get_object(self.item[0], path)

    def _menu(self):
        import dbus
        props = dbus.Interface(self._bus_object(self.item[1]), dbus.PROPERTIES_IFACE)
        return dbus.Interface(self._bus_object(props.Get("org.kde.StatusNotifierItem", "Menu")),
                              "com.canonical.dbusmenu")

    def entries(self):
        """The menu's entries in order: (id, label, enabled); separators have the label "-"."""
        _, layout = self._menu().GetLayout(0, -1, [])
        found = []
        for child in layout[2]:
            entry_id, props = int(child[0]), child[1]
            label = "-" if props.get("type") == "separator" else str(props.get("label", ""))
            found.append((entry_id, label, bool(props.get("enabled", True))))
        return found

    def click(self, label):
        import dbus
        entry = next(e for e in self.entries() if e[1] == label)
        self._menu().Event(entry[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))

    def activate(self):
        """A plain click on the icon."""
        import dbus
        dbus.Interface(self._bus_object(self.item[1]), "org.kde.StatusNotifierItem").Activate(
            dbus.Int32(0), dbus.Int32(0))

    def close(self):
        self.process.kill()
        self.process.wait(10)
        self.process.stdout.close()


def dump(studio):
    """The application's accessibility tree as text, one element a line (role, name, rectangle,
    whether it shows): what a failed check prints to say what the window held."""
    return "\n".join(f"{n.role:<16} {n.name!r:<48} {n.rect} {'showing' if 'showing' in n.states else ''}"
                     for n in studio.nodes())


def clipboard():
    """The text of the display's clipboard (xclip), or "" when nobody owns it."""
    run = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=10)
    return run.stdout if run.returncode == 0 else ""


def triple_click(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", "3",
                    "--delay", "80", "1"], check=True)


class PadLines:
    """A glyphory-pad run whose output lines are collected as they come (a reader thread)."""

    def __init__(self, args, env):
        import threading
        self.lines = []
        self.process = subprocess.Popen([os.environ["GLYPHORY_PAD"], *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, env=env)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def wait_line(self, predicate, timeout=30):
        """The first line (from `start` on) that satisfies `predicate`, or None."""
        found = _wait(lambda: next((l for l in list(self.lines) if predicate(l)), None), timeout, 0.05)
        return found

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)


def locate(studio, name=None, role=None, contains=None, timeout=10):
    """Like Studio.wait_for, with the rectangle asked of the element itself: the application lists
    no Component interface for some items (buttons and text inside a screen) yet answers for them."""
    from gi.repository import Atspi

    def search():
        app = studio._application()
        if app is None:
            return None
        app.clear_cache()
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                node_name, node_role = node.name or "", node.getRoleName()
                showing = node.getState().contains(Atspi.StateType.SHOWING)
                if (showing and (name is None or node_name == name) and (role is None or node_role == role)
                        and (contains is None or contains in node_name)):
                    r = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
                    return Node(node_role, node_name, (r.x, r.y, r.width, r.height), {"showing"})
                stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
            except Exception:
                continue
        return None

    return _wait(search, timeout, 0.1)
def accessible_descriptions(studio, name, role=None):
    """The accessible descriptions of the elements with that name (and role), showing or not."""
    import pyatspi
    app = _wait(studio._application, 20, 0.2)
    found = []

    def walk(node, depth):
        if node is None or depth > 60:
            return
        try:
            if node.name == name and (role is None or node.getRoleName() == role):
                found.append(node.description or "")
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            return

    if app is not None:
        app.clear_cache()
        walk(app, 0)
    return found


def double_click(x, y):
    """Two clicks of the first button at (x, y), as quick as a person's double click."""
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", "2",
                    "--delay", "80", "1"], check=True)


def type_text(studio, text):
    """Types `text` into the focused window with real key presses."""
    subprocess.run(["xdotool", "windowfocus", "--sync", studio.window], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
