// The only module that talks to the native shell. Page -> native: a JSON text
// {"id","cmd","args"}; native -> page: window.__kestrova.receive(message) with a
// reply {"id","ok","value"|"error"} or an event {"event","payload"}.

type Handler = (payload: unknown) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

interface ScriptMessageHandler {
  postMessage(text: string): void;
}

interface WebView2 {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kestrova?: ScriptMessageHandler } };
    chrome?: { webview?: WebView2 };
    __kestrova?: { receive(message: unknown): void };
  }
}

const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<Handler>>();
let nextId = 1;

function post(text: string): void {
  const webkit = window.webkit?.messageHandlers?.kestrova;
  if (webkit) {
    webkit.postMessage(text);
    return;
  }
  const webview = window.chrome?.webview;
  if (webview) {
    webview.postMessage(text);
    return;
  }
  throw new Error("native bridge is unavailable");
}

function receive(message: unknown): void {
  let data = message;
  if (typeof data === "string") {
    try {
      data = JSON.parse(data);
    } catch {
      return;
    }
  }
  if (data === null || typeof data !== "object") return;
  const record = data as Record<string, unknown>;
  if (typeof record.event === "string") {
    const handlers = listeners.get(record.event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler(record.payload);
      } catch (error) {
        console.error(error);
      }
    }
    return;
  }
  if (typeof record.id === "number") {
    const call = pending.get(record.id);
    if (!call) return;
    pending.delete(record.id);
    if (record.ok === true) call.resolve(record.value ?? null);
    else call.reject(typeof record.error === "string" ? record.error : "unknown error");
  }
}

window.__kestrova = { receive };
window.chrome?.webview?.addEventListener("message", (event) => receive(event.data));

/** How long a call waits for its reply before it fails; the slowest native answers (the key
 * check and the release check) are bounded well below it. */
export const REPLY_TIMEOUT_MS = 30_000;

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The text with each unpaired UTF-16 surrogate replaced by U+FFFD, as the native side reads only
 * well-formed text. */
export function wellFormed(text: string): string {
  const native = (text as { toWellFormed?: () => string }).toWellFormed;
  return typeof native === "function" ? native.call(text) : text.replace(LONE_SURROGATE, "\uFFFD");
}

function messageText(id: number, cmd: string, args: Record<string, unknown>): string {
  return JSON.stringify({ id, cmd, args }, (_key, value) => (typeof value === "string" ? wellFormed(value) : value));
}

/** Calls a native command or shell operation; rejects with the error text, also when no reply
 * comes within REPLY_TIMEOUT_MS unless the call is untimed. */
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  { untimed = false }: { untimed?: boolean } = {},
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const id = nextId++;
    let timer: number | undefined;
    const settle = () => {
      pending.delete(id);
      if (timer !== undefined) window.clearTimeout(timer);
    };
    pending.set(id, {
      resolve: (value) => {
        settle();
        resolve(value as T);
      },
      reject: (error) => {
        settle();
        reject(error);
      },
    });
    try {
      post(messageText(id, cmd, args));
    } catch (error) {
      settle();
      reject(error instanceof Error ? error.message : String(error));
      return;
    }
    if (!untimed) {
      timer = window.setTimeout(() => {
        timer = undefined;
        if (!pending.has(id)) return;
        pending.delete(id);
        reject(`no reply to ${cmd} within ${REPLY_TIMEOUT_MS / 1000} s`);
      }, REPLY_TIMEOUT_MS);
    }
  });
}

/** Subscribes to a broadcast event; the returned function releases the subscription. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry = handler as Handler;
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    current?.delete(entry);
    if (current && current.size === 0) listeners.delete(event);
  };
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export const shell = {
  appVersion: () => invoke<string>("plugin:app|version"),
  autostartIsEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
  autostartEnable: () => invoke<null>("plugin:autostart|enable"),
  autostartDisable: () => invoke<null>("plugin:autostart|disable"),
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
  outerPosition: () => invoke<PhysicalPosition>("plugin:window|outer_position"),
  scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
  setPosition: (x: number, y: number) => invoke<null>("plugin:window|set_position", { x, y }),
  hideWindow: () => invoke<null>("plugin:window|hide"),
  /** Focus gained (true) or lost (false) by the page's own window. */
  onFocusChanged: (handler: (focused: boolean) => void) =>
    listen<{ focused?: unknown }>("plugin:window|focus", (payload) => {
      if (payload && typeof payload.focused === "boolean") handler(payload.focused);
    }),
};
