import { afterEach, describe, expect, it, vi } from "vitest";
import { REPLY_TIMEOUT_MS, invoke, listen, shell, wellFormed } from "../../src/bridge";
import { commands } from "../../src/commands";

const posted: string[] = [];
function installWebKit() {
  window.webkit = { messageHandlers: { kestrova: { postMessage: (text: string) => posted.push(text) } } };
}
const lastCall = () => JSON.parse(posted.at(-1) ?? "null");
const receive = (message: unknown) => window.__kestrova?.receive(message);

afterEach(() => {
  delete window.webkit;
  delete window.chrome;
  posted.length = 0;
});

describe("bridge", () => {
  it("posts calls and resolves replies given as objects or texts", async () => {
    installWebKit();
    const first = invoke("get_hotkey");
    const second = shell.setPosition(10, 20);
    const [a, b] = posted.map((text) => JSON.parse(text));
    expect(a).toMatchObject({ cmd: "get_hotkey", args: {} });
    expect(b).toMatchObject({ cmd: "plugin:window|set_position", args: { x: 10, y: 20 } });
    expect(a.id).not.toBe(b.id);
    receive(JSON.stringify({ id: b.id, ok: true, value: null }));
    receive({ id: a.id, ok: true, value: "right_alt" });
    await expect(first).resolves.toBe("right_alt");
    await expect(second).resolves.toBeNull();
  });

  it("rejects with the error text and ignores unknown or malformed replies", async () => {
    installWebKit();
    const call = invoke("set_hotkey", { value: "" });
    const { id } = lastCall();
    receive({ id: id + 1000, ok: true, value: 1 });
    receive("not json");
    receive(null);
    receive({ id, ok: false, error: "hotkey cannot be empty" });
    await expect(call).rejects.toBe("hotkey cannot be empty");
  });

  it("uses WebView2 when WebKit is absent", async () => {
    const sent: unknown[] = [];
    window.chrome = { webview: { postMessage: (text: unknown) => sent.push(text), addEventListener: () => undefined } };
    const call = invoke("voice_input_cancel");
    const { id } = JSON.parse(sent[0] as string);
    receive({ id, ok: true, value: null });
    await expect(call).resolves.toBeNull();
  });

  it("sends unpaired surrogates as U+FFFD and keeps pairs", () => {
    installWebKit();
    invoke("set_secret", { name: "asr_api_key", value: "a\ud800b\udc00\ud83d\ude00\ud83d" });
    expect(posted[0]).not.toMatch(/\\u[dD][89a-fA-F]/);
    expect(lastCall().args.value).toBe("a\ufffdb\ufffd\ud83d\ude00\ufffd");
    expect(wellFormed("\udc00\ud800")).toBe("\ufffd\ufffd");
  });

  it("fails a call whose reply does not come in time, except a voice input toggle", async () => {
    vi.useFakeTimers();
    try {
      installWebKit();
      const check = invoke("check_latest_release");
      const toggle = commands.voice_input_toggle();
      let toggled = false;
      toggle.then(() => (toggled = true), () => (toggled = true));
      const [checkId, toggleId] = posted.map((text) => JSON.parse(text).id);
      vi.advanceTimersByTime(REPLY_TIMEOUT_MS - 1);
      receive({ id: checkId + 100, ok: true, value: null });
      vi.advanceTimersByTime(1);
      await expect(check).rejects.toBe("no reply to check_latest_release within 30 s");
      receive({ id: checkId, ok: true, value: { ok: true } });
      vi.advanceTimersByTime(10 * REPLY_TIMEOUT_MS);
      await Promise.resolve();
      expect(toggled).toBe(false);
      receive({ id: toggleId, ok: true, value: null });
      await expect(toggle).resolves.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("fails without a native side", async () => {
    await expect(invoke("get_hotkey")).rejects.toBe("native bridge is unavailable");
  });

  it("delivers events to current listeners only", () => {
    const seen: unknown[] = [];
    const unlisten = listen("voice-input-volume", (level) => seen.push(level));
    const focus: boolean[] = [];
    const unfocus = shell.onFocusChanged((focused) => focus.push(focused));
    receive({ event: "voice-input-volume", payload: 0.5 });
    receive(JSON.stringify({ event: "voice-input-volume", payload: 0.25 }));
    receive({ event: "indicator-status", payload: { phase: "idle" } });
    receive({ event: "plugin:window|focus", payload: { focused: false } });
    unlisten();
    unfocus();
    receive({ event: "voice-input-volume", payload: 1 });
    receive({ event: "plugin:window|focus", payload: { focused: true } });
    expect(seen).toEqual([0.5, 0.25]);
    expect(focus).toEqual([false]);
  });
});
