#!/usr/bin/env python3
"""The whole voice input, end to end: the real program in the virtual desktop session, driven
through the X server as a user would, against the provider stand-in.

Run by ctest inside scripts/desktop-session. Every wait is bounded."""

import array
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

CONFIG = {}  # filled from the command line in main()

SERVICE = "school.orbalin.kestrova"
KEY = "sk-e2e-0123456789abcdef"
TRANSCRIPT = "嗯今天下午三点开会讨论发布计划"
POLISHED = "今天下午三点开会，讨论发布计划。"
SENTENCE = "今天下午三点开会，讨论发布计划。"

# Inner disc colours of the four tray states.
TRAY_COLOURS = {0: (142, 142, 147), 1: (255, 159, 10), 2: (88, 214, 141), 3: (255, 69, 58)}


def log(*parts):
    print("[e2e %s]" % time.strftime("%H:%M:%S"), *parts, flush=True)


def run(cmd, check=True, timeout=30, **kw):
    return subprocess.run(cmd, check=check, timeout=timeout, capture_output=True, text=True, **kw)


def wait_for(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError("timed out after %.0f s waiting for %s (last: %r)" % (timeout, what, last))


# --- the screen -----------------------------------------------------------------------------

def screenshot(name):
    path = os.path.join(CONFIG["artifacts"], name + ".png")
    run(["import", "-window", "root", path])
    return path


def not_blank(path):
    out = run(["convert", path, "-format", "%[fx:standard_deviation]", "info:"]).stdout.strip()
    return float(out) > 0.01


def region_pixels(path, x, y, w, h):
    out = run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "txt:-"]).stdout
    pixels = []
    for line in out.splitlines()[1:]:
        try:
            rgb = line.split("(")[1].split(")")[0].split(",")
            pixels.append(tuple(int(float(v)) for v in rgb[:3]))
        except (IndexError, ValueError):
            continue
    return pixels


def tray_state():
    """The state whose inner disc colour covers most of the tray area at the bottom right."""
    path = os.path.join(CONFIG["work"], "tray.png")
    run(["import", "-window", "root", path])
    width, height = CONFIG["screen"]
    pixels = region_pixels(path, width - 160, height - 40, 160, 40)
    counts = {}
    for state, colour in TRAY_COLOURS.items():
        counts[state] = sum(1 for p in pixels if all(abs(p[i] - colour[i]) <= 12 for i in range(3)))
    best = max(counts, key=counts.get)
    return best if counts[best] >= 20 else None


def tray_icon_centre():
    """Centre of the tray icon: the bounding box of its disc colours."""
    path = os.path.join(CONFIG["work"], "tray.png")
    run(["import", "-window", "root", path])
    width, height = CONFIG["screen"]
    x0, y0, w, h = width - 160, height - 40, 160, 40
    pixels = region_pixels(path, x0, y0, w, h)
    xs, ys = [], []
    for i, p in enumerate(pixels):
        if any(all(abs(p[k] - c[k]) <= 12 for k in range(3)) for c in TRAY_COLOURS.values()):
            xs.append(x0 + i % w)
            ys.append(y0 + i // w)
    assert xs, "no tray icon found"
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def find_window(name, min_width=0, timeout=20):
    """A visible window with this name (the tray icon's embedded window is named too: skip small ones)."""
    def search():
        r = run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
        for wid in r.stdout.split():
            if window_geometry(wid)[2] >= min_width:
                return wid
        return None
    return wait_for(search, timeout, "a visible window named %r" % name)


def window_geometry(wid):
    out = run(["xdotool", "getwindowgeometry", "--shell", wid]).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def click(x, y, button=1):
    run(["xdotool", "mousemove", "--sync", str(x), str(y)])
    run(["xdotool", "click", str(button)])


def right_alt():
    run([CONFIG["xtest"], "ralt", "tap"])


def escape():
    run([CONFIG["xtest"], "escape", "tap"])


def clipboard_text():
    r = run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=5)
    return r.stdout if r.returncode == 0 else None


# --- a window's own image ----------------------------------------------------------------------

class WindowImage:
    """A window's own pixels, premultiplied RGBA as the X server holds them (a clear pixel is
    0,0,0,0); kept as a PNG among the artifacts."""

    def __init__(self, wid, name):
        pam = os.path.join(CONFIG["work"], name + ".pam")
        run([CONFIG["window_image"], wid, pam])
        self.path = os.path.join(CONFIG["artifacts"], name + ".png")
        run(["convert", pam, self.path])
        with open(pam, "rb") as f:
            raw = f.read()
        header, self.data = raw.split(b"ENDHDR\n", 1)
        fields = dict(line.split(" ", 1) for line in header.decode().splitlines()[1:])
        self.width, self.height = int(fields["WIDTH"]), int(fields["HEIGHT"])

    def pixel(self, x, y):
        i = (y * self.width + x) * 4
        return tuple(self.data[i:i + 4])

    def stray_pixels(self, boxes, margin):
        """Pixels outside every box (x0, y0, x1, y1, exclusive ends) that are not clear: within
        margin=(left, top, right, bottom) of the first box only a faint dark shadow may show,
        farther out nothing at all."""
        x0, y0, x1, y1 = boxes[0]
        ml, mt, mr, mb = margin
        stray = []
        for y in range(self.height):
            for x in range(self.width):
                if any(bx0 <= x < bx1 and by0 <= y < by1 for bx0, by0, bx1, by1 in boxes):
                    continue
                r, g, b, a = self.pixel(x, y)
                if a == 0:
                    continue
                near = x0 - ml <= x < x1 + mr and y0 - mt <= y < y1 + mb
                if near and a <= 0xA0 and max(r, g, b) <= 8:
                    continue  # the pill's shadow
                stray.append((x, y, r, g, b, a))
        return stray

    def solid_box(self, x, y):
        """The bounding box (x0, y0, x1, y1, exclusive ends) of the opaque pixels connected to (x, y)."""
        seen, todo = set(), [(x, y)]
        while todo:
            px, py = todo.pop()
            if (px, py) in seen or not (0 <= px < self.width and 0 <= py < self.height):
                continue
            if self.pixel(px, py)[3] < 0xE0:
                continue
            seen.add((px, py))
            todo += [(px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)]
        if not seen:
            return None
        xs, ys = [p[0] for p in seen], [p[1] for p in seen]
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

def indicator_window(pid, timeout=10):
    def search():
        r = run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        for wid in r.stdout.split():
            if window_geometry(wid)[2:] == (190, 120):
                return wid
        return None
    return wait_for(search, timeout, "the indicator window")


# --- the pages, read as a screen reader does ----------------------------------------------------

PAGE_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_reader.py")


def page_nodes(pid, frame=None):
    """The showing accessible nodes of the program's windows (only the window titled frame, when
    given), each with the title of its window; none while the tree cannot be read."""
    # The system python has the GObject bindings; the test runner's python may not.
    cmd = ["/usr/bin/python3", PAGE_READER, "--pid", str(pid)] + (["--frame", frame] if frame else [])
    r = run(cmd, check=False, timeout=30)
    try:
        windows = json.loads(r.stdout) if r.returncode == 0 else []
    except ValueError:
        windows = []
    return [dict(n, frame=w["frame"]) for w in windows for n in w["nodes"] if n["showing"]]


def node_named(nodes, name, role=None):
    for n in nodes:
        if n["name"] == name and (role is None or n["role"] == role) and n["w"] > 0 and n["h"] > 0:
            return n
    return None


def texts(nodes):
    return [t for n in nodes for t in (n["name"], n["text"]) if t]


def header_of(nodes):
    """The accessible name of the settings header's status control: the header text, followed by
    "，点击处理" while pressing it does something."""
    for i, n in enumerate(nodes):
        if n["role"] == "header":
            for m in nodes[i + 1:]:
                if m["depth"] <= n["depth"] or m["frame"] != n["frame"]:
                    break
                if m["role"] == "push button":
                    return m["name"]
    return None


def indicator_of(nodes):
    """What the indicator pill shows: its buttons while recording, else its label."""
    pill = [n for n in nodes if n["frame"] != "Kestrova"]
    buttons = [n["name"] for n in pill if n["role"] == "push button"]
    if buttons:
        return "+".join(buttons)
    labels = [n["text"] for n in pill if n["text"]]
    return labels[-1] if labels else None


def changes(values):
    """The values without repeats in a row and without gaps (None)."""
    out = []
    for v in values:
        if v is not None and (not out or out[-1] != v):
            out.append(v)
    return out


def in_order(seen, expected):
    rest = iter(seen)
    return all(any(v == e for v in rest) for e in expected)


def usage_minutes(audio_ms):
    """Audio time as the usage dialog writes it: whole minutes as they are, else one decimal
    below ten minutes and whole minutes from ten up."""
    minutes = audio_ms / 60000
    if minutes != int(minutes):
        minutes = math.floor(minutes * (10 if minutes < 10 else 1) + 0.5) / (10 if minutes < 10 else 1)
    return "%s 分钟" % (int(minutes) if minutes == int(minutes) else minutes)


def usage_money(amount):
    return "¥%.*f" % (2 if amount >= 1 else 4, amount)


def click_node(node):
    click(node["x"] + node["w"] // 2, node["y"] + node["h"] // 2)


class PageWatch:
    """Reads the program's windows a few times a second in the background and keeps each reading."""

    def __init__(self, pid):
        self.pid = pid
        self.readings = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.readings.append(page_nodes(self.pid))
            self._stop.wait(0.15)

    def seen(self, view):
        return changes(view(nodes) for nodes in list(self.readings))

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=60)


# --- audio into the virtual microphone ---------------------------------------------------------

def speech_file():
    path = os.path.join(CONFIG["work"], "speech.wav")
    if not os.path.exists(path):
        run(["espeak-ng", "-v", "cmn", "-s", "150", "-w", path, SENTENCE])
    return path


def play_speech(wait=True):
    proc = subprocess.Popen(["paplay", "--device=" + os.environ["KESTROVA_VMIC_SINK"], speech_file()])
    if wait:
        proc.wait(timeout=30)
    return proc


def speech_seconds():
    out = run(["soxi", "-D", speech_file()]).stdout.strip()
    return float(out)


# --- the keyring ---------------------------------------------------------------------------

def stored_key():
    r = run(["secret-tool", "lookup", "service", SERVICE, "account", "asr_api_key"], check=False)
    return r.stdout if r.returncode == 0 else None


def store_key(value):
    # The program looks its keys up under its own schema name.
    subprocess.run(["secret-tool", "store", "--label=Kestrova asr_api_key", "xdg:schema", "com.halvorn.kestrova.Credential",
                    "service", SERVICE, "account", "asr_api_key"], input=value, text=True, check=True, timeout=30)


def clear_keys():
    for account in ("asr_api_key", "polish_api_key"):
        run(["secret-tool", "clear", "service", SERVICE, "account", account], check=False)


# --- the provider stand-in ---------------------------------------------------------------------

class StandIn:
    def __init__(self, *options):
        origin = CONFIG["origin"]
        self.origin = origin
        ready = os.path.join(CONFIG["work"], "stand-in.ready")
        self.log = open(os.path.join(CONFIG["artifacts"], "stand-in.log"), "w")
        self.proc = subprocess.Popen([CONFIG["stand_in"], "--listen", origin.split("//")[1], "--key", KEY,
                                      "--ready-file", ready, "--asr-text", TRANSCRIPT, *options],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(ready) or self.proc.poll() is not None, 20, "the stand-in to listen")
        assert self.proc.poll() is None, "the stand-in did not start"

    def _call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def script(self, steps):
        self._call("/__control/script", steps)

    def reset(self):
        self._call("/__control/reset", {})

    def requests(self, kind=None):
        entries = self._call("/__control/requests")
        return [e for e in entries if kind is None or e.get("kind") == kind]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()


# --- the program ---------------------------------------------------------------------------

class Kestrova:
    def __init__(self, profile, name, accessibility=True):
        self.profile = profile
        self.env = dict(os.environ)
        if accessibility:
            self.env.pop("NO_AT_BRIDGE", None)  # its pages are read over the accessibility bus
        else:
            self.env["NO_AT_BRIDGE"] = "1"
        self.env["XDG_DATA_HOME"] = os.path.join(profile, "data")
        self.env["XDG_CONFIG_HOME"] = os.path.join(profile, "config")
        self.log = open(os.path.join(CONFIG["artifacts"], "kestrova-%s.log" % name), "w")
        self.proc = subprocess.Popen([CONFIG["kestrova"]], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)

    @property
    def data_folder(self):
        return os.path.join(self.profile, "data", "Kestrova")

    def usage_lines(self):
        path = os.path.join(self.data_folder, "usage-events.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def settings_window(self):
        return find_window("^Kestrova$", min_width=200)

    def settings_page(self):
        return page_nodes(self.proc.pid, "Kestrova")

    def header(self):
        return header_of(self.settings_page())

    def wait_for_node(self, name, role=None, timeout=20):
        """A showing node of the settings page that has kept its place for two readings (the page
        animates panels open)."""
        last = [None]

        def settled():
            node = node_named(self.settings_page(), name, role)
            before, last[0] = last[0], node
            return node if node and before and all(node[k] == before[k] for k in "xywh") else None
        return wait_for(settled, timeout, "the page's %r" % name)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.log.close()
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            criticals = [line for line in f if re.search(r"\b(Gdk|Gtk|GLib|GLib-GObject)-CRITICAL", line)]
        assert not criticals, "%s printed: %s" % (self.log.name, criticals[:3])


class Target:
    """A GTK window with a text view; its text lands in a file on every change."""

    def __init__(self, name, desktop=False):
        self.out = os.path.join(CONFIG["work"], name + ".txt")
        if os.path.exists(self.out):
            os.remove(self.out)
        cmd = [CONFIG["target"], "--title", name, "--out", self.out] + (["--desktop"] if desktop else [])
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        self.wid = str(int(self.proc.stdout.readline().strip()))

    def activate(self):
        run(["xdotool", "windowactivate", "--sync", self.wid], check=False)
        wait_for(lambda: run(["xdotool", "getactivewindow"], check=False).stdout.strip() == self.wid, 10,
                 "the target window to be active")

    def text(self):
        if not os.path.exists(self.out):
            return ""
        with open(self.out, encoding="utf-8") as f:
            return f.read()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Terminal:
    """A terminal emulator from Debian's packages running `cat` into a file, in a UTF-8 locale; its
    line discipline hands every key on at once, so the file shows what reached the terminal."""

    def __init__(self, program, name):
        self.out = os.path.join(CONFIG["work"], name + ".txt")
        if os.path.exists(self.out):
            os.remove(self.out)
        shell = "stty -icanon; exec cat > '%s'" % self.out
        if program == "xterm":
            cmd = ["xterm", "-u8", "-T", name, "-e", "sh", "-c", shell]
        else:
            cmd = [program, "--no-remote", "--title=" + name, "--command=sh -c \"%s\"" % shell]
        env = dict(os.environ, LC_ALL="C.UTF-8")
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wid = wait_for(lambda: (run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                                         check=False).stdout.split() or [None])[0], 20, "the %s window" % program)
        wait_for(lambda: os.path.exists(self.out), 20, "the shell in %s" % program)

    activate = Target.activate

    def text(self):
        with open(self.out, encoding="utf-8", errors="replace") as f:
            return f.read()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def iconic(wid):
    return "Iconic" in run(["xprop", "-id", wid, "WM_STATE"], check=False).stdout


def microphone_name():
    """The display name of the virtual microphone, as the program names the default device."""
    out = run(["pactl", "list", "sources"]).stdout
    current = None
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Name: "):
            current = line[6:]
        elif line.startswith("Description: ") and current == "vmic":
            return line[13:]
    raise AssertionError("no virtual microphone")


def ready_profile(name):
    """A profile whose key is stored and whose microphone check passed on the virtual microphone."""
    profile = os.path.join(CONFIG["work"], "profile-" + name)
    shutil.rmtree(profile, ignore_errors=True)
    os.makedirs(os.path.join(profile, "data", "Kestrova"))
    with open(os.path.join(profile, "data", "Kestrova", "voice-health.json"), "w", encoding="utf-8") as f:
        json.dump({"microphone_passed_at": int(time.time()), "microphone_device_name": microphone_name()}, f,
                  ensure_ascii=False)
    clear_keys()
    store_key(KEY)
    return profile


def start_ready(test, name, preferences=None):
    """Starts Kestrova on a ready profile, with `preferences` as its preferences file if given;
    the start-up key check turns the tray green."""
    profile = ready_profile(name)
    if preferences is not None:
        with open(os.path.join(profile, "data", "Kestrova", "preferences.json"), "w", encoding="utf-8") as f:
            json.dump(preferences, f)
    app = Kestrova(profile, name)
    test.addCleanup(app.stop)
    wait_for(lambda: tray_state() == 2, 40, "tray state 2 after the start-up key check")
    return app


def record(text_to_play=True):
    right_alt()
    time.sleep(0.8)
    if text_to_play:
        play_speech()
    time.sleep(0.4)
    right_alt()


class EndToEnd(unittest.TestCase):
    stand_in = None

    @classmethod
    def setUpClass(cls):
        cls.stand_in = StandIn()

    @classmethod
    def tearDownClass(cls):
        cls.stand_in.stop()

    def setUp(self):
        self.stand_in.reset()

    def test_0_indicator_frames_show_only_the_current_pill(self):
        """The indicator window's own image after each phase change and while its tooltips move
        between the buttons: nothing but the current pill, its shadow and its one tooltip."""
        app = start_ready(self, "frames")
        target = Target("target-frames")
        self.addCleanup(target.close)
        target.activate()
        self.stand_in.script([{"text": TRANSCRIPT, "delay_ms": 2500},
                              {"text": POLISHED, "delay_ms": 2500,
                               "usage": {"prompt_tokens": 120, "completion_tokens": 30, "total_tokens": 150}}])
        # The pill's shadow (0 5px 14px) reaches 14 px past it, 5 px lower.
        shadow = (15, 10, 15, 20)

        def expect_clean(name, size, inside=()):
            """The pill, found as the opaque shape around the window's centre line, has the size
            of this phase (width None: any); nothing else shows but its shadow and the opaque
            shapes around the points `inside`. Answers the pill's box and those shapes' boxes."""
            image = WindowImage(wid, "frame-" + name)
            pill = image.solid_box(95, 75)
            self.assertIsNotNone(pill, "%s: no pill in %s" % (name, image.path))
            width, height = pill[2] - pill[0], pill[3] - pill[1]
            if size[0] is not None:
                self.assertLessEqual(abs(width - size[0]), 2, "%s: pill %r in %s" % (name, pill, image.path))
            self.assertLessEqual(abs(height - size[1]), 3, "%s: pill %r in %s" % (name, pill, image.path))
            shapes = [image.solid_box(x, y) for x, y in inside]
            self.assertNotIn(None, shapes, "%s: nothing at %r in %s" % (name, inside, image.path))
            # Its anti-aliased edge reaches a pixel past the opaque shape.
            edge = (pill[0] - 1, pill[1] - 1, pill[2] + 1, pill[3] + 1)
            stray = image.stray_pixels([edge] + shapes, shadow)
            self.assertEqual(stray[:5], [], "%s: %d stray pixels in %s" % (name, len(stray), image.path))
            return pill, shapes

        right_alt()
        wid = indicator_window(app.proc.pid)
        x0, y0, _, _ = window_geometry(wid)
        time.sleep(0.8)
        recording, _ = expect_clean("recording", (132, 38))
        # Over the complete button, then over the cancel button: each shows its tooltip 10 px
        # above the pill (the complete button's ends 10 px right of the button, the cancel
        # button's is centred on it), and only that one.
        mid = (recording[1] + recording[3]) // 2
        complete_x, cancel_x = recording[2] - 4 - 15, recording[0] + 4 + 15
        tip_y = recording[1] - 10 - 4

        def expect_tooltip(name, x):
            run(["xdotool", "mousemove", "--sync", str(x0 + x), str(y0 + mid)])
            time.sleep(0.6)
            return expect_clean(name + "-tooltip", (132, 38), [(x, tip_y)])[1][0]

        tip = expect_tooltip("complete", complete_x)
        self.assertLessEqual(abs(tip[2] - (complete_x + 25)), 2, "the complete tooltip %r" % (tip,))
        tip = expect_tooltip("cancel", cancel_x)
        self.assertLessEqual(abs((tip[0] + tip[2]) / 2 - cancel_x), 2, "the cancel tooltip %r" % (tip,))
        run(["xdotool", "mousemove", "--sync", "10", "10"])
        time.sleep(0.4)
        expect_clean("recording-again", (132, 38))
        play_speech()
        right_alt()
        wait_for(lambda: self.stand_in.requests("asr"), 20, "the recognition request")
        asked = time.monotonic()
        time.sleep(0.6)
        expect_clean("transcribing", (116, 38))
        time.sleep(max(0.0, asked + 3.2 - time.monotonic()))
        expect_clean("polishing", (116, 38))
        wait_for(lambda: target.text() == POLISHED, 30, "the polished text in the target window")
        time.sleep(0.3)
        pasted, _ = expect_clean("pasted", (None, 34))
        self.assertLess(pasted[2] - pasted[0], 116, "the pasted pill is narrower than the one before")

    def test_1_first_run_to_pasted_text(self):
        clear_keys()
        profile = os.path.join(CONFIG["work"], "profile-first")
        shutil.rmtree(profile, ignore_errors=True)
        app = Kestrova(profile, "first")
        self.addCleanup(app.stop)

        # Fresh start: no data folder, no key, tray state 0.
        wid = app.settings_window()
        wait_for(lambda: tray_state() == 0, 30, "tray state 0")
        # The page paints a moment after the window maps (later on a busy machine).
        wait_for(lambda: not_blank(screenshot("01-fresh-start")), 20, "the painted settings page")
        self.assertFalse(os.path.exists(app.data_folder) and os.listdir(app.data_folder))
        wait_for(lambda: app.header() == "请填写 API Key，点击处理", 20, "the header asking for the key")

        # Type the key into the page's key field and leave it, as a user would.
        click_node(app.wait_for_node("Qwen API Key", "password text"))
        run(["xdotool", "type", "--delay", "20", KEY])
        run(["xdotool", "key", "Tab"])
        wait_for(lambda: stored_key() == KEY, 20, "the key in the keyring")
        wait_for(lambda: self.stand_in.requests("chat"), 20, "the key check request")
        check = self.stand_in.requests("chat")[0]
        self.assertEqual(check["authorization"], "Bearer " + KEY)

        # No stored microphone check: the page starts its automatic microphone test.
        wait_for(lambda: tray_state() == 1, 20, "tray state 1 (test the microphone)")
        screenshot("02-microphone-test")
        player = None
        headers = []
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and "已就绪" not in headers:
            if player is None or player.poll() is not None:
                player = play_speech(wait=False)
            headers.append(app.header())
            time.sleep(0.1)
        if player and player.poll() is None:
            player.wait(timeout=30)
        self.assertIn("已就绪", headers, "the page reported the microphone test")
        # The message gives way to the product name, shown only while the status is good.
        wait_for(lambda: app.header() == "Kestrova", 10, "the header of a good status")
        self.assertEqual(tray_state(), 2, "the microphone test passed and the tray turned green")
        screenshot("03-ready")

        # A voice input into the focused target window.
        target = Target("target-first")
        self.addCleanup(target.close)
        target.activate()
        self.stand_in.reset()
        # Each phase lasts long enough for the page readings (a few per second, slower on a busy
        # machine) to see it.
        self.stand_in.script([{"text": TRANSCRIPT, "delay_ms": 3000},
                              {"text": POLISHED, "delay_ms": 3000,
                               "usage": {"prompt_tokens": 120, "completion_tokens": 30, "total_tokens": 150}}])
        watch = PageWatch(app.proc.pid)
        right_alt()
        time.sleep(0.8)
        screenshot("04-indicator-recording")
        play_speech()
        time.sleep(0.4)
        right_alt()
        wait_for(lambda: self.stand_in.requests("asr"), 20, "the recognition request")
        screenshot("05-indicator-transcribing")
        wait_for(lambda: target.text() == POLISHED, 30, "the polished text in the target window")
        screenshot("06-pasted")
        # The pages as they went along: the indicator's buttons, then its label; the settings
        # header names each phase.
        wait_for(lambda: "已粘贴" in watch.seen(indicator_of) and "已粘贴" in watch.seen(header_of), 10,
                 "the pasted result on both pages")
        watch.stop()
        indicator, headers = watch.seen(indicator_of), watch.seen(header_of)
        self.assertTrue(in_order(indicator, ["取消+完成", "Thinking", "已粘贴"]), indicator)
        self.assertTrue(in_order(headers, ["识别中", "整理中", "已粘贴"]), headers)

        asr = self.stand_in.requests("asr")[0]
        audio = asr["audio"]
        self.assertTrue(audio.get("valid_wav"), audio)
        if "sample_rate" in audio:
            self.assertEqual(audio["sample_rate"], 16000)
            self.assertEqual(audio["channels"], 1)
        if "duration_ms" in audio:
            self.assertGreater(audio["duration_ms"], speech_seconds() * 1000 - 200)
        chat = self.stand_in.requests("chat")
        self.assertEqual(len(chat), 1)
        messages = chat[0]["messages"]
        self.assertEqual(messages[0]["role"], "system")
        self.assertEqual(chat[0]["model"], "qwen-plus")
        self.assertIn(TRANSCRIPT, json.dumps(messages, ensure_ascii=False))

        lines = wait_for(lambda: app.usage_lines(), 10, "a usage line")
        self.assertEqual(len(lines), 1)
        self._check_usage_dialog(app, wid, lines[0])
        with open(os.path.join(app.data_folder, "voice-health.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["microphone_device_name"], microphone_name())

    def _check_usage_dialog(self, app, wid, line):
        """The usage dialog, opened from the settings page as a user would, counts today's one
        voice input with the figures of its usage line."""
        run(["xdotool", "windowactivate", "--sync", wid], check=False)
        if not node_named(app.settings_page(), "用量统计"):
            click_node(app.wait_for_node("更多设置", "push button"))
        click_node(app.wait_for_node("用量统计", "push button"))
        receipt = app.wait_for_node("用量摘要")
        dialog = node_named(app.settings_page(), "用量统计", "dialog")
        run(["xdotool", "mousemove", "--sync", str(dialog["x"] + 8), str(dialog["y"] + 8)])  # off the tooltip
        time.sleep(0.5)
        screenshot("08-usage-dialog")

        minutes = usage_minutes(line["audioMs"])
        self.assertEqual(receipt["text"].split("\n"),
                         ["今日估算费用", usage_money(line["totalCostCny"]), "语音时长", minutes,
                          "输出字数", "%d 字" % len(POLISHED), "调用次数", "1 次"])
        nodes = app.settings_page()
        self.assertTrue(node_named(nodes, "调用次数，1 次，PLUS 1 · FLASH 0"), texts(nodes))
        costs = node_named(nodes, "费用明细")
        self.assertEqual(costs["text"].split("\n"),
                         ["语音识别 · " + minutes, usage_money(line["asrCostCny"]),
                          "文本整理 · 150 tokens", usage_money(line["polishCostCny"])])

    def test_2_polish_down_pastes_the_raw_transcript(self):
        app = start_ready(self, "polish-down")
        target = Target("target-polish-down")
        self.addCleanup(target.close)
        target.activate()
        self.stand_in.script([{"text": TRANSCRIPT}, {"status": 503, "error_code": "ServiceUnavailable",
                                                     "error_message": "down"}])
        record()
        wait_for(lambda: target.text() == TRANSCRIPT, 30, "the raw transcript in the target window")
        self.assertEqual(len(wait_for(lambda: app.usage_lines(), 10, "a usage line")), 1)

    def test_3_recognition_401_marks_the_key_invalid(self):
        app = start_ready(self, "asr-401")
        target = Target("target-401")
        self.addCleanup(target.close)
        target.activate()
        self.stand_in.reset()  # forget the start-up key check
        self.stand_in.script([{"status": 401, "error_code": "invalid_api_key",
                               "error_message": "Incorrect API key provided."}])
        record()
        # A scripted status is answered before the request is read, so it is logged without a kind.
        wait_for(lambda: self.stand_in.requests(), 20, "the recognition request")
        wait_for(lambda: tray_state() == 3, 20, "tray state 3 (error)")
        time.sleep(1.0)
        self.assertEqual(target.text(), "")
        self.assertEqual(app.usage_lines(), [])
        self.assertEqual(len(self.stand_in.requests()), 1, "no polish request after a failed recognition")

    def test_3a_service_failure_then_a_good_reply(self):
        # A failure of the service is not the microphone's: the next Right Alt records as usual.
        app = start_ready(self, "asr-500")
        target = Target("target-500")
        self.addCleanup(target.close)
        target.activate()
        self.stand_in.reset()  # forget the start-up key check
        self.stand_in.script([{"status": 500, "error_code": "InternalError", "error_message": "internal"},
                              {"text": TRANSCRIPT}, {"text": POLISHED}])
        record()
        wait_for(lambda: self.stand_in.requests(), 20, "the failed recognition request")
        header = wait_for(lambda: (app.header() or "").startswith("识别失败") and app.header(), 20,
                          "the header naming the failed recognition")
        self.assertEqual(header, "识别失败：HTTP 500")
        self.assertEqual(target.text(), "")
        time.sleep(1.5)  # the indicator hides a second after the failure
        target.activate()
        record()
        wait_for(lambda: target.text() == POLISHED, 30, "the polished text of the second voice input")
        self.assertEqual(len(self.stand_in.requests("asr")), 1, "the second recording was recognised")
        self.assertNotIn(app.header(), ("没有声音", "没有声音，点击处理"))
        wait_for(lambda: tray_state() == 2, 10, "tray state 2 after the good reply")

    def test_3b_started_while_the_provider_is_unreachable(self):
        # A key check that reaches nobody is a failed check, not an invalid key; checking again
        # once the provider answers makes voice input ready.
        type(self).stand_in.stop()
        try:
            app = Kestrova(ready_profile("provider-down"), "provider-down")
            self.addCleanup(app.stop)
            headers = []

            def failed_check():
                headers.append(app.header() or "")
                return headers[-1].startswith("检测失败")
            wait_for(failed_check, 40, "the header of a failed key check")
            wait_for(lambda: tray_state() == 3, 20, "tray state 3")
            app.wait_for_node("检测失败，点击处理", "push button")
            self.assertFalse([h for h in headers if "无效" in h], headers)
        finally:
            type(self).stand_in = StandIn()
        # Press the header as a user would, with the settings window in front.
        for _ in range(3):
            run(["xdotool", "windowactivate", "--sync", app.settings_window()], check=False)
            click_node(app.wait_for_node("检测失败，点击处理", "push button"))
            try:
                wait_for(lambda: self.stand_in.requests("chat"), 5, "the second key check")
                break
            except AssertionError:
                screenshot("3b-header-pressed")
        wait_for(lambda: self.stand_in.requests("chat"), 5, "the second key check")
        wait_for(lambda: app.header() == "Kestrova", 20, "the header of a good status")
        wait_for(lambda: tray_state() == 2, 20, "tray state 2")

    def test_4_escape_while_recording_delivers_nothing(self):
        app = start_ready(self, "escape")
        target = Target("target-escape")
        self.addCleanup(target.close)
        target.activate()
        right_alt()
        time.sleep(0.8)
        play_speech()
        escape()
        time.sleep(2.0)
        self.assertEqual(self.stand_in.requests("asr"), [])
        self.assertEqual(target.text(), "")
        self.assertEqual(app.usage_lines(), [])

    def test_5_desktop_in_front_leaves_the_text_on_the_clipboard(self):
        app = start_ready(self, "desktop")
        target = Target("target-desktop")
        self.addCleanup(target.close)
        target.activate()
        self.stand_in.script([{"text": TRANSCRIPT, "delay_ms": 2500}, {"text": POLISHED}])
        record()
        # The desktop comes to the front while the text is being recognised.
        desktop = Target("desktop", desktop=True)
        self.addCleanup(desktop.close)
        desktop.activate()
        wait_for(lambda: clipboard_text() == POLISHED, 30, "the polished text on the clipboard")
        time.sleep(1.0)
        self.assertEqual(target.text(), "")
        self.assertEqual(len(app.usage_lines()), 1)

    def test_6_quit_from_the_tray_menu_during_a_recording(self):
        app = start_ready(self, "quit")
        target = Target("target-quit")
        self.addCleanup(target.close)
        target.activate()
        right_alt()
        time.sleep(0.8)
        cx, cy = tray_icon_centre()
        click(cx, cy, button=3)
        time.sleep(1.0)
        screenshot("07-tray-menu")
        menu = wait_for(lambda: self._tray_menu_window(app.proc.pid), 10, "the tray-menu window")
        mx, my, mw, mh = window_geometry(menu)
        click(mx + mw // 2, my + 41)
        app.proc.wait(timeout=15)
        self.assertEqual(app.proc.returncode, 0)
        self.assertEqual(app.usage_lines(), [])
        self.assertEqual(self.stand_in.requests("asr"), [])

    def test_7_quit_at_any_moment(self):
        """Quit from the tray menu whatever is pending: the process ends with 0 within a second, and a
        voice input cut short pastes nothing and writes no usage line."""
        cases = [
            ("recognition-held", [{"text": TRANSCRIPT, "delay_ms": 20000}], "asr", 0),
            ("polish-held", [{"text": TRANSCRIPT}, {"text": POLISHED, "delay_ms": 20000}], "chat", 0),
            ("after-pasted", [{"text": TRANSCRIPT}, {"text": POLISHED}], None, 1),
        ]
        for name, steps, held_kind, usage_lines in cases:
            with self.subTest(name):
                self.stand_in.reset()
                app = start_ready(self, "quit-" + name)
                target = Target("target-quit-" + name)
                self.addCleanup(target.close)
                target.activate()
                self.stand_in.script(steps)
                record()
                if held_kind:
                    wait_for(lambda: self.stand_in.requests(held_kind), 30, "the held %s request" % held_kind)
                else:
                    # The indicator's auto-hide is still pending a moment after the final phase.
                    wait_for(lambda: target.text() == POLISHED, 30, "the polished text in the target")
                code, seconds = self._quit_from_tray_menu(app)
                self.assertEqual(code, 0)
                self.assertLess(seconds, 1.0)
                self._assert_clean_exit(app)
                time.sleep(0.5)
                self.assertEqual(len(app.usage_lines()), usage_lines)
                if held_kind:
                    self.assertEqual(target.text(), "")

        with self.subTest("key-check-held"):
            self.stand_in.reset()
            self.stand_in.script([{"delay_ms": 20000}])
            app = Kestrova(ready_profile("quit-key-check"), "quit-key-check")
            self.addCleanup(app.stop)
            wait_for(lambda: self.stand_in.requests(), 40, "the start-up key check")
            wait_for(lambda: tray_state() is not None, 20, "the tray icon")
            code, seconds = self._quit_from_tray_menu(app)
            self.assertEqual(code, 0)
            self.assertLess(seconds, 1.0)
            self._assert_clean_exit(app)

    def test_8_terminals_get_their_own_paste_keys(self):
        """xterm pastes with Shift+Insert (the primary selection), lxterminal with Ctrl+Shift+V: the
        text arrives whole, and the key typed after it arrives as typed (a stray Ctrl+V would have
        quoted it)."""
        app = start_ready(self, "terminals")
        for program in ("xterm", "lxterminal"):
            with self.subTest(program):
                terminal = Terminal(program, "terminal-" + program)
                self.addCleanup(terminal.close)
                terminal.activate()
                self.stand_in.script([{"text": TRANSCRIPT}, {"text": POLISHED}])
                lines = len(app.usage_lines())
                record(text_to_play=False)
                wait_for(lambda: terminal.text() == POLISHED, 30, "the polished text in %s" % program)
                run(["xdotool", "key", "--delay", "40", "x", "Return"])
                wait_for(lambda: terminal.text() == POLISHED + "x\n", 10, "the typed key after the text")
                self.assertEqual(app.usage_lines()[lines]["result"], "pasted")
                terminal.close()

    def test_9_right_alt_held_while_the_text_is_pasted(self):
        """Right Alt goes down 50 ms after the stop and stays down for 1.5 s, as when the next
        dictation starts at once: the text still lands, and the next two voice inputs land in the
        same window as pasted."""
        app = start_ready(self, "held")
        target = Target("target-held")
        self.addCleanup(target.close)
        target.activate()
        right_alt()
        time.sleep(0.8)
        right_alt()
        time.sleep(0.05)
        run([CONFIG["xtest"], "ralt", "down"])
        held_at = time.monotonic()
        wait_for(lambda: target.text() == TRANSCRIPT, 1.4, "the text pasted while Right Alt is held")
        time.sleep(max(0.0, held_at + 1.5 - time.monotonic()))
        run([CONFIG["xtest"], "ralt", "up"])  # starts the next voice input
        time.sleep(0.8)
        right_alt()
        wait_for(lambda: target.text() == TRANSCRIPT * 2, 30, "the second text")
        record(text_to_play=False)
        wait_for(lambda: target.text() == TRANSCRIPT * 3, 30, "the third text")
        self.assertEqual([line["result"] for line in app.usage_lines()], ["pasted"] * 3)

    def test_9a_storm_of_right_alt_presses(self):
        """100 presses of Right Alt at random intervals of 20-300 ms: every recognised text is in
        the window, and none is reported pasted that is not there."""
        import random
        seed = int(time.time())
        log("storm seed", seed)
        rnd = random.Random(seed)
        app = start_ready(self, "storm")
        target = Target("target-storm")
        self.addCleanup(target.close)
        target.activate()
        for _ in range(100):
            right_alt()
            time.sleep(rnd.uniform(0.02, 0.3))
        # A recording left running by the last press is cancelled; then the last delivery ends.
        time.sleep(1.0)
        # Our release and press of the held key around each paste left it as the user did: up.
        self.assertEqual(run([CONFIG["xtest"], "ralt", "state"]).stdout.strip(), "up")
        escape()
        count = [-1]

        def settled():
            before, count[0] = count[0], len(app.usage_lines())
            return before == count[0]
        wait_for(settled, 30, "the last delivery", interval=2.0)
        lines = app.usage_lines()
        results = [line["result"] for line in lines]
        log("storm results", {r: results.count(r) for r in set(results)})
        self.assertGreater(len(lines), 0)
        # Every recognised text reached the delivery.
        self.assertEqual(len(self.stand_in.requests("asr")), len(lines))
        # The target was in front throughout: nothing is left on the clipboard only, nothing fails.
        self.assertEqual(set(results), {"pasted"}, results)
        self.assertEqual(target.text().count(TRANSCRIPT), results.count("pasted"))
        self.assertEqual(target.text(), TRANSCRIPT * results.count("pasted"))

    def test_9b_target_minimised_during_recognition(self):
        """The target minimised while the text is being recognised is not restored: the text stays
        on the clipboard and the voice input ends as copied."""
        app = start_ready(self, "minimised")
        target = Target("target-minimised")
        self.addCleanup(target.close)
        target.activate()
        self.stand_in.script([{"text": TRANSCRIPT, "delay_ms": 2500}, {"text": POLISHED}])
        record(text_to_play=False)
        run(["xdotool", "windowminimize", "--sync", target.wid])
        wait_for(lambda: app.usage_lines(), 30, "a usage line")
        self.assertEqual(app.usage_lines()[0]["result"], "copied")
        self.assertEqual(clipboard_text(), POLISHED)
        time.sleep(0.5)
        self.assertTrue(iconic(target.wid), "the target was restored")
        self.assertEqual(target.text(), "")

    def test_9c_first_interaction_sound_plays_whole(self):
        """With interaction sounds on, the start sound of the first recording after a launch reaches
        the speaker whole, as later ones do: three overlapping tones, the first high one included."""
        start_ready(self, "sound", {"audio": {"inputDeviceName": None, "interactionSoundEnabled": True}})
        target = Target("target-sound")
        self.addCleanup(target.close)
        target.activate()
        for attempt in ("first", "second"):
            heard = self._speaker_during(lambda: (right_alt(), time.sleep(1.2), escape()), attempt)
            # Above -65 dBFS the set lasts about 320 ms; its first tone (1240 Hz) about 35 ms.
            self.assertTrue(0.29 <= heard["length"] <= 0.40, "%s sound: %r" % (attempt, heard))
            self.assertGreaterEqual(heard["high"], 0.025, "%s sound: %r" % (attempt, heard))
            self.assertLessEqual(heard["longest_gap"], 0.015, "%s sound: %r" % (attempt, heard))
            time.sleep(1.5)  # the cancelled pill fades out

    def test_9d_tray_menu_frames_after_hovering(self):
        """The tray menu's own image with its first item hovered is the same after the pointer has
        gone up and down the items: a repaint leaves nothing of the frames before (the menu's
        translucent body and rounded edges do not darken)."""
        app = start_ready(self, "menu-frames")
        cx, cy = tray_icon_centre()
        click(cx, cy, button=3)
        menu = wait_for(lambda: self._tray_menu_window(app.proc.pid), 10, "the tray-menu window")
        mx, my, mw, mh = window_geometry(menu)

        def hover(y, pause):
            run(["xdotool", "mousemove", "--sync", str(mx + mw // 2), str(my + y)])
            time.sleep(pause)

        hover(8, 1.0)
        before = WindowImage(menu, "menu-hovered-first")
        for _ in range(3):
            for y in range(5, mh - 5, 6):
                hover(y, 0.08)
        hover(mh // 2 + 12, 0.3)
        hover(8, 1.0)
        after = WindowImage(menu, "menu-hovered-again")
        changed = [(x, y, before.pixel(x, y), after.pixel(x, y)) for y in range(before.height)
                   for x in range(before.width)
                   if max(abs(a - b) for a, b in zip(before.pixel(x, y), after.pixel(x, y))) > 2]
        self.assertEqual(changed[:5], [], "%d pixels changed: %s, %s" % (len(changed), before.path, after.path))

    def _speaker_during(self, action, name):
        """Records the session's speaker while `action` runs. Answers, for the first sound heard,
        its span above -65 dBFS, the longest quieter stretch inside it and how long it was above
        900 Hz, in 5 ms steps."""
        path = os.path.join(CONFIG["artifacts"], "speaker-%s.raw" % name)  # s16le, 48 kHz, mono
        # An idle null sink delivers its monitor in bursts; a stream of zeros keeps it in real time.
        zeros = subprocess.Popen(["pacat", "--playback", "--device=speaker", "--latency-msec=20", "--raw",
                                  "--format=s16le", "--rate=48000", "--channels=1", "/dev/zero"])
        with open(path, "wb") as out:
            capture = subprocess.Popen(["parec", "--device=speaker.monitor", "--format=s16le", "--rate=48000",
                                        "--channels=1", "--latency-msec=20"], stdout=out)
        try:
            # The monitor's first data can take seconds to come: act once it flows.
            wait_for(lambda: os.path.getsize(path) > 48000, 10, "the speaker's capture")
            action()
            time.sleep(1.5)
        finally:
            capture.terminate()
            capture.wait(timeout=10)
            zeros.terminate()
            zeros.wait(timeout=10)
        samples = array.array("h")
        with open(path, "rb") as f:
            data = f.read()
        samples.frombytes(data[:len(data) // 2 * 2])
        step, floor = 240, 32768 * 10 ** (-65 / 20)
        steps = []  # (loud, high) per 5 ms
        for i in range(0, len(samples) - step + 1, step):
            part = samples[i:i + step]
            crossings = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
            steps.append((max(abs(v) for v in part) > floor, crossings * 100 > 900))
        loud = [i for i, (on, _) in enumerate(steps) if on]
        if not loud:
            return {"length": 0.0, "longest_gap": 0.0, "high": 0.0, "file": path}
        first, last = loud[0], loud[0]
        for i in loud[1:]:  # a quiet stretch of 300 ms ends the first sound
            if i - last > 60:
                break
            last = i
        gap = longest = high = 0
        for on, is_high in steps[first:last + 1]:
            gap = 0 if on else gap + 1
            longest = max(longest, gap)
            high += on and is_high
        seconds = step / 48000
        return {"length": (last - first + 1) * seconds, "longest_gap": longest * seconds,
                "high": high * seconds, "file": path}

    def _quit_from_tray_menu(self, app):
        """Chooses 退出 in the real tray menu; answers the exit code and the seconds from the click."""
        cx, cy = tray_icon_centre()
        click(cx, cy, button=3)
        menu = wait_for(lambda: self._tray_menu_window(app.proc.pid), 10, "the tray-menu window")
        mx, my, mw, mh = window_geometry(menu)
        run(["xdotool", "mousemove", "--sync", str(mx + mw // 2), str(my + 41)])
        app.log.flush()
        app.output_before_quit = os.path.getsize(app.log.name)
        start = time.monotonic()
        run(["xdotool", "click", "1"])
        app.proc.wait(timeout=15)
        return app.proc.returncode, time.monotonic() - start

    def _assert_clean_exit(self, app):
        """Nothing printed from the quit on, and no window left."""
        with open(app.log.name, encoding="utf-8", errors="replace") as f:
            f.seek(app.output_before_quit)
            output = f.read()
        self.assertNotIn("CRITICAL", output)
        left = run(["xdotool", "search", "--pid", str(app.proc.pid)], check=False).stdout.split()
        self.assertEqual(left, [], "windows of the ended program")

    def _tray_menu_window(self, pid):
        r = run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        for wid in r.stdout.split():
            x, y, w, h = window_geometry(wid)
            if 90 <= w <= 130 and 50 <= h <= 80:
                return wid
        return None


def main():
    import argparse
    p = argparse.ArgumentParser()
    for name in ("kestrova", "stand-in", "target", "xtest", "window-image", "origin", "artifacts"):
        p.add_argument("--" + name, required=True)
    args, rest = p.parse_known_args()
    CONFIG.update({k.replace("-", "_"): v for k, v in vars(args).items()})
    os.makedirs(CONFIG["artifacts"], exist_ok=True)
    CONFIG["work"] = tempfile.mkdtemp(prefix="kestrova-e2e-")
    geometry = run(["xdotool", "getdisplaygeometry"]).stdout.split()
    CONFIG["screen"] = (int(geometry[0]), int(geometry[1]))
    if not os.environ.get("KESTROVA_VMIC_SINK"):
        print("run inside scripts/desktop-session", file=sys.stderr)
        return 2
    runner = unittest.TextTestRunner(verbosity=2, failfast=False)
    if rest:
        suite = unittest.defaultTestLoader.loadTestsFromNames(["EndToEnd." + name for name in rest],
                                                              sys.modules[__name__])
    else:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(EndToEnd)
    result = runner.run(suite)
    print("%d passed, %d failed" % (result.testsRun - len(result.failures) - len(result.errors),
                                     len(result.failures) + len(result.errors)))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
