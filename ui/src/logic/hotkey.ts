import { replaceWhiteSpace, trimText } from "./text";

export interface HotkeyKeyEvent {
  key: string;
  code?: string;
  location?: number;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const RIGHT_LOCATION = 2;
const MODIFIER_KEYS = new Set(["control", "shift", "alt", "meta"]);
const ARROWS: Record<string, string> = {
  arrowup: "up",
  arrowdown: "down",
  arrowleft: "left",
  arrowright: "right",
};
// Unshifted characters by physical key, so Shift+1 records "shift+1".
const UNSHIFTED_BY_CODE: Record<string, string> = {
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Backquote: "`",
  Comma: ",",
  Period: ".",
  Slash: "/",
};

function unshifted_key(event: HotkeyKeyEvent): string {
  const code = event.code ?? "";
  if (!event.shiftKey) return event.key;
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1].toLowerCase();
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  return UNSHIFTED_BY_CODE[code] ?? event.key;
}

/** The hotkey text of a key event, or null for a modifier pressed alone. */
export function key_to_hotkey(event: HotkeyKeyEvent): string | null {
  if (
    (event.key === "Alt" && event.location === RIGHT_LOCATION) ||
    event.key === "AltGraph" ||
    event.code === "AltRight"
  ) {
    return "right_alt";
  }
  const raw = unshifted_key(event).toLowerCase();
  let name: string;
  if (MODIFIER_KEYS.has(raw)) return null;
  if (raw === " ") name = "space";
  // The hotkey normaliser reads "-" as a separator, so both signs get names.
  else if (raw === "-") name = "minus";
  else if (raw === "+") name = "plus";
  else if (raw in ARROWS) name = ARROWS[raw];
  else if (raw.length === 1) name = raw;
  else name = replaceWhiteSpace(raw, "_");
  if (name === "") return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("ctrl");
  if (event.shiftKey) parts.push("shift");
  if (event.altKey) parts.push("alt");
  if (event.metaKey) parts.push("meta");
  if (!parts.includes(name)) parts.push(name);
  return parts.join("+");
}

const LABELS: Record<string, string> = {
  right_alt: "Right-Alt",
  ctrl: "Ctrl",
  shift: "Shift",
  alt: "Alt",
  meta: "Meta",
  space: "Space",
  up: "Up",
  down: "Down",
  left: "Left",
  right: "Right",
};

export function hotkey_label(hotkey: string): string {
  return hotkey
    .split("+")
    .filter((part) => part !== "")
    .map((part) => LABELS[part] ?? part.toUpperCase())
    .join("-");
}

const RIGHT_ALT_FORMS = new Set(["rightalt", "alt_right", "right_alt", "ralt"]);

/** The stored hotkey in the form key_to_hotkey produces, for the in-window release check. */
export function normalize_hotkey_for_match(hotkey: string): string {
  const compact = replaceWhiteSpace(trimText(hotkey), "").toLowerCase();
  if (RIGHT_ALT_FORMS.has(compact.replace(/-/g, "_"))) return "right_alt";
  return compact
    .replace(/-/g, "+")
    .split("+")
    .filter((part) => part !== "")
    .join("+");
}
