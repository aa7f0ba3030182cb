#!/usr/bin/python3
"""Reads a running program's windows as a screen reader does, over AT-SPI, and prints them as JSON:
one list per top-level window, {"frame": name, "nodes": [...]}, each node with its depth, role,
name, text, screen extents and whether it is showing.

  page_reader.py --pid PID [--frame NAME]

Runs with the system python3, which has the GObject bindings."""

import argparse
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

def node_text(acc):
    """The element's own text; embedded children show as U+FFFC there and are dropped."""
    try:
        if "Text" not in acc.get_interfaces():
            return ""
        return Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc)).replace("\ufffc", " ").strip()
    except Exception:  # an element that went away while it was read
        return ""


def walk(acc, depth, out):
    try:
        role = acc.get_role_name()
        name = acc.get_name() or ""
        states = acc.get_state_set()
        ext = acc.get_extents(Atspi.CoordType.SCREEN)
        count = acc.get_child_count()
    except Exception:
        return
    out.append({"depth": depth, "role": role, "name": name, "text": node_text(acc),
                "x": ext.x, "y": ext.y, "w": ext.width, "h": ext.height,
                "showing": states.contains(Atspi.StateType.SHOWING)})
    for i in range(count):
        try:
            child = acc.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--frame")
    args = p.parse_args()
    Atspi.set_timeout(3000, 10000)
    desktop = Atspi.get_desktop(0)
    windows = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != args.pid:
                continue
            frames = [app.get_child_at_index(k) for k in range(app.get_child_count())]
        except Exception:
            continue
        for frame in frames:
            if frame is None:
                continue
            name = frame.get_name() or ""
            if args.frame is not None and name != args.frame:
                continue
            nodes = []
            walk(frame, 0, nodes)
            windows.append({"frame": name, "nodes": nodes})
    json.dump(windows, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
