#!/usr/bin/env python3
"""A long day of voice inputs: the real program in the virtual desktop session runs N voice inputs
against the provider stand-in, each pasted into a target window, and the memory of each of its
processes is read every few inputs.

  scripts/desktop-session python3 tests/bench/voice_soak.py [--build build] [--inputs 300]
      [--every 10] [--no-accessibility] [--sounds] [--silent] [--artifacts DIR]

Prints, every --every inputs, PSS, RSS and private memory of the program's own process, the web
process and the network process (with file descriptors and threads), and at the end each
process's growth per 100 inputs after the first 20 (the slope of a least-squares line through the readings from input 20
on). The table also goes to voice_soak.txt in --artifacts (default BUILD/artifacts/soak), with the
program's log. A measuring script, not a test.

--no-accessibility starts the program with NO_AT_BRIDGE=1 (no accessibility bridge); by default
the bridge is on, as on a desktop with a screen reader bus. --sounds switches the interaction
sounds on. --silent records silence instead of a tone, so the microphone level stays 0. PSS
swings while other WebKit programs on the machine share library pages; the private memory does
not."""

import argparse
import json
import math
import os
import struct
import subprocess
import sys
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "bench"))
import voice_input_e2e as e2e  # noqa: E402  the stand-in, program, target window and keyring helpers
from measure_voice_input import configure, key, process_tree  # noqa: E402

SKIP_INPUTS = 20  # start-up caches and the first garbage collections settle over these
PROCESSES = ("kestrova", "WebKitWebProcess", "WebKitNetworkProcess")


def log(*parts):
    print("[soak %s]" % time.strftime("%H:%M:%S"), *parts, flush=True)


def tone_file(path, seconds=0.6, rate=48000):
    """A rising and falling tone loud enough for the level meter: stands in for a short phrase."""
    frames = []
    n = int(seconds * rate)
    for i in range(n):
        envelope = math.sin(math.pi * i / n)
        v = int(0.5 * envelope * 32767 * math.sin(2 * math.pi * 330 * i / rate))
        frames.append(struct.pack("<hh", v, v))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(frames))
    return path


def program_name(pid):
    """The executable's name (the kernel's short name cuts WebKit's at 15 characters)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return "?"


def memory(pid):
    """PSS, RSS and private memory (kB), open file descriptors and threads of one process."""
    out = {"pss": 0, "rss": 0, "private": 0, "fds": 0, "threads": 0}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    out["pss"] = int(line.split()[1])
                elif line.startswith("Rss:"):
                    out["rss"] = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    out["private"] += int(line.split()[1])
        out["fds"] = len(os.listdir("/proc/%d/fd" % pid))
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    out["threads"] = int(line.split()[1])
    except OSError:
        pass
    return out


def rss_by_mapping(pid):
    """RSS (kB) of one process by kind of mapping: each library, the malloc heap, anonymous
    memory, shared-memory files; with the number of mappings of each."""
    rss, count, name = {}, {}, None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                if line[:1] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                    fields = line.split()
                    name = fields[5] if len(fields) > 5 else "[anonymous]"
                    if name.startswith("/") and not name.startswith(("/memfd:", "/dev/shm/")):
                        name = os.path.basename(name) if ".so" in name else "[other files]"
                    elif name.startswith("/memfd:"):
                        name = "[memfd]"
                    count[name] = count.get(name, 0) + 1
                elif line.startswith("Rss:") and name:
                    rss[name] = rss.get(name, 0) + int(line.split()[1])
    except OSError:
        pass
    return rss, count


def reading(root):
    """Memory of the program's processes by name (summed when a name occurs twice)."""
    by_name = {}
    for pid in process_tree(root):
        name = program_name(pid)
        if name not in PROCESSES:
            continue
        m = memory(pid)
        total = by_name.setdefault(name, {"pss": 0, "rss": 0, "private": 0, "fds": 0, "threads": 0, "count": 0})
        for k in m:
            total[k] += m[k]
        total["count"] += 1
        if name == "WebKitWebProcess":
            total["mappings"] = rss_by_mapping(pid)
    return by_name


def slope_per_100(points):
    """Least-squares slope of (inputs, kB) as MB per 100 inputs."""
    if len(points) < 2:
        return float("nan")
    mx = sum(x for x, _ in points) / len(points)
    my = sum(y for _, y in points) / len(points)
    sxx = sum((x - mx) ** 2 for x, _ in points)
    if sxx == 0:
        return float("nan")
    sxy = sum((x - mx) * (y - my) for x, y in points)
    return sxy / sxx * 100 / 1024


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Soak:
    def __init__(self, args):
        self.args = args
        self.readings = []  # (inputs done, {name: memory})
        self.lines = []

    def out(self, line):
        self.lines.append(line)
        print(line, flush=True)

    def start(self):
        self.stand_in = e2e.StandIn()
        profile = e2e.ready_profile("soak")
        if self.args.sounds:
            path = os.path.join(profile, "data", "Kestrova", "preferences.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump({"startupHiddenPanel": False,
                           "audio": {"inputDeviceName": None, "interactionSoundEnabled": True}}, f)
        self.app = e2e.Kestrova(profile, "soak", accessibility=self.args.accessibility)
        e2e.find_window("^Kestrova$", timeout=30)
        e2e.wait_for(lambda: e2e.tray_state() == 2, 40, "tray state 2 after the start-up key check")
        self.target = e2e.Target("target-soak")
        self.target.activate()
        self.tone = tone_file(os.path.join(e2e.CONFIG["work"], "tone.wav"))

    def one_input(self, n):
        self.stand_in.reset()
        self.stand_in.script([{"text": e2e.TRANSCRIPT}, {"text": e2e.POLISHED}])
        before = self.target.text().count(e2e.POLISHED)
        key("tap")
        time.sleep(0.25)
        if self.args.silent:
            time.sleep(0.6)
        else:
            subprocess.run(["paplay", "--device=" + os.environ["KESTROVA_VMIC_SINK"], self.tone], check=True, timeout=30)
        time.sleep(0.15)
        key("tap")
        e2e.wait_for(lambda: self.target.text().count(e2e.POLISHED) > before, 30,
                     "the text of voice input %d in the target window" % n)
        # The indicator fades out 1.2 s after "pasted" and the window hides after 1 s.
        time.sleep(1.6)

    def measure(self, done):
        r = reading(self.app.proc.pid)
        self.readings.append((done, r))
        cells = []
        for name in PROCESSES:
            m = r.get(name)
            if m:
                cells.append("%s PSS %6.1f RSS %6.1f private %6.1f MB fd %3d thr %3d"
                             % (name, m["pss"] / 1024, m["rss"] / 1024, m["private"] / 1024, m["fds"], m["threads"]))
        self.out("%4d  %s  load %s" % (done, " | ".join(cells), load_average()))

    def report(self):
        self.out("")
        self.out("growth per 100 inputs after the first %d (least squares over the readings from input %d on):"
                 % (SKIP_INPUTS, SKIP_INPUTS))
        for name in PROCESSES:
            for k in ("pss", "rss", "private"):
                points = [(done, r[name][k]) for done, r in self.readings if done >= SKIP_INPUTS and name in r]
                if points:
                    first, last = points[0][1] / 1024, points[-1][1] / 1024
                    self.out("  %-22s %-7s %+7.2f MB per 100  (%.1f MB at input %d, %.1f MB at input %d)"
                             % (name, k.upper(), slope_per_100(points), first, points[0][0], last, points[-1][0]))
        # Where the web process grew: its RSS by kind of mapping, first reading after the warm-up
        # against the last.
        start = next(((d, r) for d, r in self.readings if d >= SKIP_INPUTS and "WebKitWebProcess" in r), None)
        end = self.readings[-1]
        if start and "WebKitWebProcess" in end[1] and start[0] != end[0]:
            (rss0, n0), (rss1, n1) = start[1]["WebKitWebProcess"]["mappings"], end[1]["WebKitWebProcess"]["mappings"]
            grown = sorted(((rss1.get(k, 0) - rss0.get(k, 0), k) for k in set(rss0) | set(rss1)), reverse=True)
            self.out("web process RSS by mapping, input %d -> %d (largest changes):" % (start[0], end[0]))
            for delta, k in [g for g in grown if g[0]][:6] + [g for g in grown if g[0] < 0][-2:]:
                self.out("  %-28s %+8.1f MB  (%d -> %d mappings)" % (k, delta / 1024, n0.get(k, 0), n1.get(k, 0)))
        path = os.path.join(e2e.CONFIG["artifacts"], "voice_soak.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(self.lines) + "\n")
        log("written to", path)

    def run(self):
        self.out("Kestrova voice soak, %d inputs, accessibility bridge %s, sounds %s, %s, %s, %d cores, load %s"
                 % (self.args.inputs, "on" if self.args.accessibility else "off", "on" if self.args.sounds else "off",
                    "silence" if self.args.silent else "a tone",
                    time.strftime("%Y-%m-%d %H:%M"), os.cpu_count(), load_average()))
        time.sleep(3)
        self.measure(0)
        for n in range(1, self.args.inputs + 1):
            self.one_input(n)
            if n % self.args.every == 0 or n == SKIP_INPUTS:
                self.measure(n)
        self.report()

    def stop(self):
        for part in ("target", "app", "stand_in"):
            obj = getattr(self, part, None)
            if obj:
                try:
                    obj.close() if part == "target" else obj.stop()
                except Exception as error:  # keep stopping the rest
                    log("stopping", part, "failed:", error)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--inputs", type=int, default=300)
    p.add_argument("--every", type=int, default=10)
    p.add_argument("--no-accessibility", dest="accessibility", action="store_false")
    p.add_argument("--sounds", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--artifacts")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    if not os.environ.get("KESTROVA_VMIC_SINK"):
        print("run inside scripts/desktop-session", file=sys.stderr)
        return 2
    configure(args.build, os.path.abspath(args.artifacts or os.path.join(args.build, "artifacts", "soak")),
              "kestrova-soak-")
    soak = Soak(args)
    try:
        soak.start()
        soak.run()
    finally:
        soak.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
