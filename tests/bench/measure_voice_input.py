#!/usr/bin/env python3
"""Measures a voice input with the real program in the virtual desktop session:

  1. our share of the latency: the second Right Alt release to the recognition request at the
     stand-in, and the polish reply leaving the stand-in to the text in the target window (the
     stand-in answers at once, so its own time stays out);
  2. the idle cost: CPU of the program and every process it started over 10 s, and their PSS;
  3. the audio lost at the start of a recording: a click train played into the virtual microphone
     from the first Right Alt press, found again in the WAV that the stand-in received.

  scripts/desktop-session python3 tests/bench/measure_voice_input.py [--build build] [--runs 5]

A measuring script, not a test: it prints a table and writes it to BUILD/artifacts/measures.txt.
A part that cannot run (a piece of the road not working) is reported as such, with what failed."""

import argparse
import ctypes
import fcntl
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
try:
    import voice_input_e2e as e2e  # the e2e helpers: stand-in, program, target window, keyring, screen
except ImportError as error:
    raise SystemExit("needs the end-to-end helpers of tests/e2e/voice_input_e2e.py: %s" % error)

# Fixed waits of the paste sequence before the V key goes down, with no modifier held: after the
# focus change 30 ms, settle 30 + 40 ms, after the Ctrl press 20 ms (the 10 ms after V follow it).
PASTE_FIXED_WAITS_MS = 30 + 30 + 40 + 20
LATENCY_TARGET_MS = 200
IDLE_SECONDS = 10.0
CPU_TARGET = 1.0        # percent of one core
PSS_TARGET_MB = 200.0
LOST_TARGET_MS = 100.0

RATE = 48000            # the virtual microphone's sink runs at 48 kHz stereo float
CLICK_MS = 1
CLICKS = 40
F_SETPIPE_SZ = 1031
FIRST_GAP_MS = 20       # gap i (between click i and i+1) is FIRST_GAP_MS + i ms: each gap names its click


def log(*parts):
    print("[measure %s]" % time.strftime("%H:%M:%S"), *parts, flush=True)


# --- the clocks ------------------------------------------------------------------------------

def key(action, name="ralt"):
    """Sends a key action through the XTest driver; the wall time of the event as the driver saw
    it (its own clock after the X server had the event), or ours right after it returned."""
    out = e2e.run([e2e.CONFIG["xtest"], name, action]).stdout.split()
    after = time.time()
    try:
        return float(out[-1]), "driver"
    except (IndexError, ValueError):
        return after, "script"


class FileWatch:
    """Wall times at which a file was replaced or written, from inotify on its folder."""
    IN_CLOSE_WRITE, IN_MOVED_TO = 0x8, 0x80

    def __init__(self, path):
        self.name = os.path.basename(path).encode()
        self.times = []
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(0)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.path.dirname(path).encode(),
                                                 self.IN_CLOSE_WRITE | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            now = time.time()
            at = 0
            while at + 16 <= len(data):
                _, _, _, size = struct.unpack_from("iIII", data, at)
                if data[at + 16:at + 16 + size].rstrip(b"\0") == self.name:
                    self.times.append(now)
                at += 16 + size

    def first_after(self, t):
        return next((x for x in self.times if x > t), None)


# --- the program's processes -------------------------------------------------------------------

def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except (OSError, IndexError):
                continue
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def cpu_ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return None


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# --- sound into the virtual microphone --------------------------------------------------------

def click_times_ms():
    t, times = 0, []
    for i in range(CLICKS):
        times.append(t)
        t += FIRST_GAP_MS + i
    return times


def click_train():
    """The click train as raw stereo float32 at RATE."""
    frames = [0.0] * (RATE * (click_times_ms()[-1] + 50) // 1000)
    for t in click_times_ms():
        start = RATE * t // 1000
        for k in range(RATE * CLICK_MS // 1000):
            frames[start + k] = 0.8
    return b"".join(struct.pack("<ff", v, v) for v in frames)


class Player:
    """A stream into the virtual microphone that is open before the press and plays silence in
    real time, so that the signal goes out when asked without the start-up of a new stream."""
    CHUNK_MS = 5

    def __init__(self):
        self.proc = subprocess.Popen(["pacat", "--playback", "--device=" + os.environ["KESTROVA_VMIC_SINK"],
                                      "--latency-msec=10", "--raw", "--format=float32le", "--rate=%d" % RATE,
                                      "--channels=2", "--client-name=kestrova-measure"],
                                     stdin=subprocess.PIPE)
        # A small pipe and no catching up keep silence from queueing in front of the signal.
        fcntl.fcntl(self.proc.stdin.fileno(), F_SETPIPE_SZ, 4096)
        self.pending = None
        self.started_at = None
        self.done = threading.Event()
        self.stopping = False
        self.thread = threading.Thread(target=self._feed, daemon=True)
        self.thread.start()

    def _feed(self):
        # Silence goes out at about real time (an underrun in silence does no harm); the signal
        # is written in one go, so that the server never runs dry in the middle of it.
        silence = bytes(RATE * self.CHUNK_MS // 1000 * 8)
        fd = self.proc.stdin.fileno()
        while not self.stopping:
            try:
                if self.pending is not None:
                    data, self.pending = self.pending, None
                    self.started_at = time.time()
                    view = memoryview(data)
                    while view:
                        view = view[os.write(fd, view):]
                    self.done.set()
                else:
                    os.write(fd, silence)
                    time.sleep(self.CHUNK_MS / 1000)
            except OSError:
                return

    def play(self, data):
        self.done.clear()
        self.started_at = None
        self.pending = data

    def latency_ms(self):
        """Buffer plus sink latency of our stream as the audio server reports it."""
        out = e2e.run(["pactl", "list", "sink-inputs"]).stdout
        block, total = None, None
        for line in out.splitlines() + ["Sink Input #end"]:
            line = line.strip()
            if line.startswith("Sink Input #"):
                if block and 'application.name = "kestrova-measure"' in block["text"]:
                    total = block["usec"] / 1000
                block = {"text": "", "usec": 0}
            elif block is not None:
                block["text"] += line + "\n"
                if line.startswith(("Buffer Latency:", "Sink Latency:")):
                    block["usec"] += float(line.split(":")[1].split()[0])
        return total

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=5)
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def find_train(path):
    """Where the recording starts within the click train, in ms (negative: before the train)."""
    with wave.open(path) as w:
        rate = w.getframerate()
        raw = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
    threshold = 0.3 * 32767
    onsets, last = [], -10 ** 9
    for i, s in enumerate(samples):
        if abs(s) > threshold:
            if i - last > rate * 5 // 1000:
                onsets.append(i)
            last = i
    onsets = [o for o in onsets if o > rate * 3 // 1000]  # a click cut by the start has no true onset
    times = click_times_ms()
    offsets = []
    for a, b in zip(onsets, onsets[1:]):
        gap = (b - a) * 1000 / rate
        i = round(gap) - FIRST_GAP_MS
        if 0 <= i < CLICKS - 1 and abs(gap - (FIRST_GAP_MS + i)) < 0.5:
            offsets.append(times[i] - a * 1000 / rate)
    if len(offsets) < 3:
        raise AssertionError("the click train was not found in the recording (%d clicks seen)" % len(onsets))
    return statistics.median(offsets), len(samples) * 1000 / rate


# --- the measures ------------------------------------------------------------------------------

class Measures:
    def __init__(self, args):
        self.args = args
        self.rows = []      # (section, name, value, target or note)
        self.failures = []  # (section, what failed)
        self.stand_in = None
        self.app = None

    def row(self, section, name, value, note=""):
        self.rows.append((section, name, value, note))

    def fail(self, section, text):
        log("FAILED", section + ":", text)
        self.failures.append((section, text))

    def program_log(self):
        path = os.path.join(e2e.CONFIG["artifacts"], "kestrova-measure.log")
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()[-6:]
            return " | ".join(lines)
        except OSError:
            return ""

    def start(self):
        self.stand_in = e2e.StandIn("--dump-wav", os.path.join(e2e.CONFIG["work"], "wav"))
        self.app = e2e.Kestrova(e2e.ready_profile("measure"), "measure")
        e2e.find_window("^Kestrova$", timeout=30)
        try:
            e2e.wait_for(lambda: e2e.tray_state() == 2, 40, "tray state 2 after the start-up key check")
        except AssertionError as error:
            self.fail("start-up", "%s (tray state %r; requests at the stand-in: %s)"
                      % (error, e2e.tray_state(), [e.get("kind") for e in self.stand_in.requests()]))

    def idle(self):
        section = "idle"
        time.sleep(3.0)  # let the start-up work settle
        before = {pid: cpu_ticks(pid) for pid in process_tree(self.app.proc.pid)}
        t0 = time.monotonic()
        time.sleep(IDLE_SECONDS)
        elapsed = time.monotonic() - t0
        pids = process_tree(self.app.proc.pid)
        ticks = 0
        for pid in pids:
            now = cpu_ticks(pid)
            if now is not None:
                ticks += now - (before.get(pid) or 0)
        cpu = 100.0 * ticks / os.sysconf("SC_CLK_TCK") / elapsed
        names = {}
        total_kb = 0
        for pid in pids:
            kb = pss_kb(pid)
            total_kb += kb
            names.setdefault(process_name(pid), []).append(kb)
        self.row(section, "CPU, %d processes, %.0f s" % (len(pids), elapsed), "%.2f %% of a core" % cpu,
                 "target < %.0f %%: %s" % (CPU_TARGET, "met" if cpu < CPU_TARGET else "MISSED"))
        self.row(section, "PSS, all processes", "%.1f MB" % (total_kb / 1024),
                 "target < %.0f MB: %s" % (PSS_TARGET_MB, "met" if total_kb / 1024 < PSS_TARGET_MB else "MISSED"))
        for name, kbs in sorted(names.items(), key=lambda kv: -sum(kv[1])):
            self.row(section, "  PSS of %s x%d" % (name, len(kbs)), "%.1f MB" % (sum(kbs) / 1024))

    def one_voice_input(self, target, watch, play):
        """Runs one voice input into the target; returns the key-up time, its clock and the
        stand-in's log of the run."""
        self.stand_in.reset()
        self.stand_in.script([{"text": e2e.TRANSCRIPT}, {"text": e2e.POLISHED}])
        key("tap")
        time.sleep(0.3)
        play()
        time.sleep(0.2)
        up, clock = key("tap")
        try:
            e2e.wait_for(lambda: self.stand_in.requests("asr"), 20, "the recognition request")
        except AssertionError:
            raise AssertionError("no recognition request within 20 s of the second Right Alt release (tray state %r; "
                                 "program log: %s)" % (e2e.tray_state(), self.program_log()))
        asr = self.stand_in.requests("asr")[0]
        if asr.get("status") != 200:
            raise AssertionError("the recognition request was refused: %s" % asr.get("audio", asr.get("error_code")))
        try:
            e2e.wait_for(lambda: watch.first_after(up) and target.text().endswith(e2e.POLISHED), 20,
                         "the polished text in the target window")
        except AssertionError:
            chat = self.stand_in.requests("chat")
            raise AssertionError("the text did not reach the target window (polish requests: %d, clipboard: %r, "
                                 "target: %r) %r" % (len(chat), e2e.clipboard_text(), target.text(), self.stand_in.requests()))
        return up, clock, self.stand_in.requests()

    def latency(self):
        section = "latency"
        target = e2e.Target("target-measure")
        try:
            target.activate()
            watch = FileWatch(target.out)
            upload, between, delivery, ours, clocks = [], [], [], [], set()
            for n in range(self.args.runs):
                up, clock, entries = self.one_voice_input(target, watch, lambda: e2e.play_speech())
                clocks.add(clock)
                asr = next(e for e in entries if e.get("kind") == "asr")
                chat = next(e for e in entries if e.get("kind") == "chat")
                if "received_at" not in asr or "replied_at" not in chat:
                    raise AssertionError("the stand-in's log has no received_at / replied_at times")
                shown = watch.first_after(up)
                upload.append((asr["received_at"] - up) * 1000)
                between.append((chat["received_at"] - asr["replied_at"]) * 1000)
                delivery.append((shown - chat["replied_at"]) * 1000)
                ours.append(upload[-1] + delivery[-1] - PASTE_FIXED_WAITS_MS)
                log("run %d: key-up->asr %.1f ms, asr reply->polish %.1f ms, polish reply->text %.1f ms"
                    % (n + 1, upload[-1], between[-1], delivery[-1]))
                time.sleep(1.5)  # the indicator hides one second after the final phase
            med = statistics.median
            spread = lambda v: "median of %d (%.0f..%.0f)" % (len(v), min(v), max(v))
            self.row(section, "key-up -> recognition request received", "%.1f ms" % med(upload), spread(upload))
            self.row(section, "polish reply sent -> text in the target", "%.1f ms" % med(delivery), spread(delivery))
            self.row(section, "  of which fixed paste waits", "%d ms" % PASTE_FIXED_WAITS_MS, "30+30+40+20 before V")
            self.row(section, "our share (both, without the fixed waits)", "%.1f ms" % med(ours),
                     "target < %d ms: %s" % (LATENCY_TARGET_MS, "met" if med(ours) < LATENCY_TARGET_MS else "MISSED"))
            self.row(section, "recognition reply -> polish request received", "%.1f ms" % med(between), spread(between))
            self.row(section, "key-up clock", "/".join(sorted(clocks)), "driver: the XTest driver's own clock")
        finally:
            target.close()

    def audio_lost(self):
        section = "audio lost"
        target = e2e.Target("target-audio")
        player = Player()
        try:
            target.activate()
            watch = FileWatch(target.out)
            time.sleep(0.5)  # the stream is running
            train = click_train()
            lost, starts, lengths = [], [], []
            for n in range(self.args.runs):
                self.stand_in.reset()
                self.stand_in.script([{"text": e2e.TRANSCRIPT}, {"text": e2e.POLISHED}])
                press, _ = key("down")
                player.play(train)
                time.sleep(0.06)
                release, _ = key("up")
                player.done.wait(timeout=10)
                time.sleep(0.3)
                up, _ = key("tap")
                e2e.wait_for(lambda: self.stand_in.requests("asr"), 20, "the recognition request")
                audio = self.stand_in.requests("asr")[0].get("audio", {})
                if "dump_file" not in audio:
                    raise AssertionError("the stand-in kept no WAV (%s)" % audio)
                offset, length = find_train(audio["dump_file"])
                playback = player.latency_ms() or 0.0
                # Sound at the microphone at the press is train position (press - start - playback latency).
                start_vs_press = offset + (player.started_at - press) * 1000 + playback
                lost.append(max(0.0, offset))
                starts.append(start_vs_press)
                lengths.append(length)
                log("run %d: recording starts %.1f ms into the train (%.1f ms after the press, release +%.0f ms, "
                    "playback latency %.1f ms); WAV %.0f ms" % (n + 1, offset, start_vs_press, (release - press) * 1000,
                                                                playback, length))
                e2e.wait_for(lambda: watch.first_after(up), 20, "the text of the run")
                time.sleep(1.5)
            med = statistics.median
            self.row(section, "click train missing at the start", "%.1f ms" % med(lost),
                     "median of %d; target < %.0f ms: %s" % (len(lost), LOST_TARGET_MS,
                                                            "met" if med(lost) < LOST_TARGET_MS else "MISSED"))
            self.row(section, "recording start after the press", "%.1f ms" % med(starts),
                     "key held 60 ms; includes the playback latency")
        finally:
            player.stop()
            target.close()

    def report(self):
        width = max([len(r[1]) for r in self.rows] + [20])
        lines = ["Kestrova voice input measures (%s, %s)" % (time.strftime("%Y-%m-%d %H:%M"), os.uname().nodename), ""]
        lines.append("%-12s %-*s %-18s %s" % ("section", width, "measure", "value", "note"))
        lines.append("-" * (width + 60))
        for section, name, value, note in self.rows:
            lines.append("%-12s %-*s %-18s %s" % (section, width, name, value, note))
        if self.failures:
            lines += ["", "Not measured:"]
            lines += ["  %s: %s" % f for f in self.failures]
        text = "\n".join(lines) + "\n"
        print(text)
        out = os.path.join(self.args.build, "artifacts", "measures.txt")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)
        log("written to", out)


def origin_of(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("KESTROVA_DEFAULT_AI_BASE_URL:"):
                url = line.split("=", 1)[1].strip()
                if url.startswith("http://127."):
                    return url.split("/compatible-mode")[0]
    raise SystemExit("the build's KESTROVA_DEFAULT_AI_BASE_URL is not a loopback stand-in")


def configure(build, artifacts, work_prefix):
    """Points the end-to-end helpers at a build's program, stand-in and tools, and at a folder for
    what the run leaves behind."""
    tools = {"kestrova": "src/app/kestrova", "stand_in": "tests/stand_in/kestrova_stand_in",
             "target": "tests/integration/paste_target_window", "xtest": "tests/e2e/xtest_key"}
    e2e.CONFIG.update({k: os.path.join(build, v) for k, v in tools.items()})
    missing = [v for v in tools.values() if not os.access(os.path.join(build, v), os.X_OK)]
    if missing:
        raise SystemExit("not built: " + ", ".join(missing))
    e2e.CONFIG["origin"] = origin_of(build)
    e2e.CONFIG["artifacts"] = artifacts
    e2e.CONFIG["work"] = tempfile.mkdtemp(prefix=work_prefix)
    os.makedirs(artifacts, exist_ok=True)
    geometry = e2e.run(["xdotool", "getdisplaygeometry"]).stdout.split()
    e2e.CONFIG["screen"] = (int(geometry[0]), int(geometry[1]))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    if not os.environ.get("KESTROVA_VMIC_SINK"):
        print("run inside scripts/desktop-session", file=sys.stderr)
        return 2
    configure(args.build, os.path.join(args.build, "artifacts", "measures"), "kestrova-measure-")

    m = Measures(args)
    try:
        m.start()
        for section, step in (("idle", m.idle), ("latency", m.latency), ("audio lost", m.audio_lost)):
            try:
                step()
            except Exception as error:  # a part of the road that does not work yet: report it
                m.fail(section, "%s (%s)" % (error, traceback.format_exc().strip().splitlines()[-3].strip()))
    finally:
        if m.app:
            m.app.stop()
        if m.stand_in:
            m.stand_in.stop()
        m.report()
    return 0


if __name__ == "__main__":
    sys.exit(main())
