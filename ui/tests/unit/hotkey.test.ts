import { describe, expect, it } from "vitest";
import { hotkey_label, key_to_hotkey, normalize_hotkey_for_match } from "../../src/logic/hotkey";
import type { HotkeyKeyEvent } from "../../src/logic/hotkey";

const ev = (key: string, code = "", mods = "", location = 0): HotkeyKeyEvent => ({
  key,
  code,
  location,
  ctrlKey: mods.includes("c"),
  shiftKey: mods.includes("s"),
  altKey: mods.includes("a"),
  metaKey: mods.includes("m"),
});

describe("key_to_hotkey", () => {
  it.each<[HotkeyKeyEvent, string | null]>([
    [ev("K", "KeyK", "cs"), "ctrl+shift+k"],
    [ev("F8", "F8"), "f8"],
    [ev(" ", "Space", "c"), "ctrl+space"],
    [ev("Alt", "AltRight", "a", 2), "right_alt"],
    [ev("Alt", "", "ca", 2), "right_alt"],
    [ev("AltGraph", "AltRight", "ca"), "right_alt"],
    [ev("Alt", "AltLeft", "a", 1), null],
    [ev("Control", "ControlLeft", "c", 1), null],
    [ev("Shift", "ShiftLeft", "s", 1), null],
    [ev("Meta", "MetaLeft", "m", 1), null],
    [ev("!", "Digit1", "s"), "shift+1"],
    [ev("_", "Minus", "cs"), "ctrl+shift+minus"],
    [ev("-", "Minus", "c"), "ctrl+minus"],
    [ev("+", "NumpadAdd", "c"), "ctrl+plus"],
    [ev("+", "Equal", "cs"), "ctrl+shift+="],
    [ev("ArrowUp", "ArrowUp", "a"), "alt+up"],
    [ev("ArrowLeft", "ArrowLeft"), "left"],
    [ev("Enter", "Enter", "m"), "meta+enter"],
    [ev("Page Down", ""), "page_down"],
    [ev("5", "Digit5", "ca"), "ctrl+alt+5"],
  ])("%j -> %j", (event, expected) => {
    expect(key_to_hotkey(event)).toBe(expected);
  });
});

describe("hotkey_label", () => {
  it.each([
    ["ctrl+shift+k", "Ctrl-Shift-K"],
    ["right_alt", "Right-Alt"],
    ["alt+space", "Alt-Space"],
    ["meta++up", "Meta-Up"],
    ["f8", "F8"],
    ["", ""],
  ])("%j -> %j", (hotkey, label) => {
    expect(hotkey_label(hotkey)).toBe(label);
  });
});

describe("normalize_hotkey_for_match", () => {
  it.each([
    ["ctrl+shift+k", "ctrl+shift+k"],
    ["Ctrl-Shift-K", "ctrl+shift+k"],
    [" ctrl + shift + k ", "ctrl+shift+k"],
    ["Right-Alt", "right_alt"],
    ["RALT", "right_alt"],
    ["alt_right", "right_alt"],
    ["ctrl++minus", "ctrl+minus"],
  ])("%j -> %j", (hotkey, expected) => {
    expect(normalize_hotkey_for_match(hotkey)).toBe(expected);
  });
});
