import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, PointerEvent as ReactPointerEvent } from "react";
import { shell } from "../bridge";
import { commands } from "../commands";
import { hotkey_label, key_to_hotkey } from "../logic/hotkey";
import { device_label, microphone_pulse_style } from "../logic/microphone";
import { header_text, setup_status } from "../logic/setup";
import { DEFAULT_HEADER_TEXT } from "../logic/status";
import { isBlank } from "../logic/text";
import { SettingsModel } from "../settings/model";
import type { SettingsState } from "../settings/model";
import { dialog_needed_height, Dialogs } from "./Dialogs";
import { ChartIcon, ChevronIcon, EyeIcon, QuestionIcon, ServiceLogo } from "./icons";

const SERVICE_CONSOLE_URL = "https://bailian.console.aliyun.com/?tab=model#/api-key";
const INTERACTIVE = "input, textarea, button, select, a, [contenteditable]:not([contenteditable='false'])";
const ignore = () => undefined;

function isInteractive(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(INTERACTIVE) !== null;
}

/** Prevents a press from taking the focus away from the key input. */
const keepFocus = (event: { preventDefault(): void }) => event.preventDefault();

function Switch({ on, onLabel, offLabel, onToggle }: { on: boolean; onLabel: string; offLabel: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      className={`settings-switch${on ? " active" : ""}`}
      aria-pressed={on}
      aria-label={on ? onLabel : offLabel}
      onClick={onToggle}
    >
      <span className="settings-switch-knob" />
    </button>
  );
}

/** How long the recorder waits for a key before it gives up and shows the current hotkey again. */
const RECORDER_LIMIT_MS = 10_000;
const COMBINING_MODIFIERS = new Set(["Control", "Alt", "Meta", "OS"]);

function ShortcutCapture({ model, hotkey, conflict }: { model: SettingsModel; hotkey: string; conflict: boolean }) {
  const [recording, setRecording] = useState(false);
  const swallowRelease = useRef(false);
  // Modifiers held while recording. A combination that another program holds never reaches the
  // page: only its modifiers go down and up again, with no key between.
  const held = useRef(new Set<string>());
  const combined = useRef(false);
  const label = hotkey_label(hotkey);

  useEffect(() => {
    held.current.clear();
    combined.current = false;
    if (!recording) return;
    const limit = window.setTimeout(() => setRecording(false), RECORDER_LIMIT_MS);
    return () => window.clearTimeout(limit);
  }, [recording]);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (!recording || event.key === "Tab") return;
    event.preventDefault();
    event.stopPropagation();
    swallowRelease.current = true;
    if (event.key === "Escape") {
      setRecording(false);
      return;
    }
    const value = key_to_hotkey(event.nativeEvent);
    if (value === null) {
      held.current.add(event.code || event.key);
      if (COMBINING_MODIFIERS.has(event.key)) combined.current = true;
      return;
    }
    setRecording(false);
    model.applyHotkey(value);
  };

  const onKeyUp = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (recording && held.current.delete(event.code || event.key) && held.current.size === 0 && combined.current) {
      event.preventDefault();
      event.stopPropagation();
      setRecording(false);
      model.hotkeyTakenElsewhere();
      return;
    }
    if (!swallowRelease.current) return;
    swallowRelease.current = false;
    event.preventDefault();
    event.stopPropagation();
  };

  const classes = ["settings-input", "settings-shortcut-capture", "settings-tooltip-trigger"];
  if (recording) classes.push("recording");
  if (conflict) classes.push("conflict");
  return (
    <button
      type="button"
      className={classes.join(" ")}
      aria-label="点击录制快捷键"
      data-tooltip="更改触发键"
      onClick={(event) => {
        event.currentTarget.focus();
        setRecording(true);
      }}
      onKeyDown={onKeyDown}
      onKeyUp={onKeyUp}
      onBlur={() => setRecording(false)}
    >
      {recording ? "按下新的快捷键" : label || "点击录制快捷键"}
    </button>
  );
}

interface Drag {
  pointerId: number;
  screenX: number;
  screenY: number;
  ready: boolean;
  x: number;
  y: number;
  scale: number;
}

function useDrag() {
  const drag = useRef<Drag | null>(null);

  const onPointerDown = (event: ReactPointerEvent<HTMLElement>) => {
    if (event.button !== 0 || isInteractive(event.target)) return;
    if (event.target instanceof Element && event.target.closest(".settings-info-modal")) return;
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // capture is a nicety; dragging works without it
    }
    const current: Drag = {
      pointerId: event.pointerId,
      screenX: event.screenX,
      screenY: event.screenY,
      ready: false,
      x: 0,
      y: 0,
      scale: 1,
    };
    drag.current = current;
    const scale = shell.scaleFactor().then(
      (value) => (typeof value === "number" && value > 0 ? value : window.devicePixelRatio || 1),
      () => window.devicePixelRatio || 1,
    );
    Promise.all([shell.outerPosition(), scale]).then(
      ([position, factor]) => {
        if (drag.current !== current || !position) return;
        current.x = position.x;
        current.y = position.y;
        current.scale = factor;
        current.ready = true;
      },
      () => {
        if (drag.current === current) drag.current = null;
      },
    );
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId || !current.ready) return;
    event.preventDefault();
    const x = Math.round(current.x + (event.screenX - current.screenX) * current.scale);
    const y = Math.round(current.y + (event.screenY - current.screenY) * current.scale);
    shell.setPosition(x, y).catch(ignore);
  };

  const onPointerEnd = (event: ReactPointerEvent<HTMLElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    drag.current = null;
  };

  return { onPointerDown, onPointerMove, onPointerUp: onPointerEnd, onPointerCancel: onPointerEnd };
}

/** Keeps the native window as tall as the header and body, or as the open dialog needs if that is more. */
function useFittedHeight(header: React.RefObject<HTMLElement | null>, body: React.RefObject<HTMLElement | null>, state: SettingsState) {
  const lastSent = useRef<number | null>(null);
  const measure = useRef(() => {
    if (!header.current || !body.current) return;
    const content = header.current.getBoundingClientRect().height + body.current.getBoundingClientRect().height;
    const card = body.current.parentElement;
    const height = Math.ceil(Math.max(content, card ? dialog_needed_height(card) : 0));
    if (!Number.isFinite(height)) return;
    if (lastSent.current !== null && Math.abs(height - lastSent.current) < 1) return;
    lastSent.current = height;
    commands.resize_settings_window({ height }).catch(ignore);
  });

  useEffect(() => {
    const observer = new ResizeObserver(() => measure.current());
    if (header.current) observer.observe(header.current);
    if (body.current) observer.observe(body.current);
    return () => observer.disconnect();
  }, [header, body]);

  const layoutKeys = [
    state.moreOpen,
    state.hasApiKey,
    state.voiceHealthStatus,
    state.apiKeyValid,
    state.fieldText,
    state.microphoneResult,
    state.hotkeyConflict,
    state.updateText,
    state.appVersion,
    state.ruleText,
    state.audio,
    state.devices,
    state.message,
    state.keyCheckCause,
    state.dialog,
    state.usageSummary,
    state.usageLoading,
  ];
  useEffect(() => {
    const frame = requestAnimationFrame(() => measure.current());
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, layoutKeys);
}

const KEYBOARD_NAVIGATION = "keyboard-navigation";

/** Focus rings show only while the keyboard moves the focus: a focus the window's activation or
 * the page's own focus calls give a button shows none (the browser counts those as keyboard focus). */
function useKeyboardFocusRings() {
  useEffect(() => {
    const root = document.documentElement;
    const onKey = (event: KeyboardEvent) => {
      if (!event.metaKey && !event.ctrlKey && !event.altKey) root.classList.add(KEYBOARD_NAVIGATION);
    };
    const clear = () => root.classList.remove(KEYBOARD_NAVIGATION);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", clear, true);
    window.addEventListener("focus", clear);
    window.addEventListener("blur", clear);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", clear, true);
      window.removeEventListener("focus", clear);
      window.removeEventListener("blur", clear);
      clear();
    };
  }, []);
}

/** The header's ✕: hides the settings window. */
export function HidePanelButton() {
  return (
    <button
      type="button"
      className="window-ghost-button"
      aria-label="隐藏面板"
      onClick={() => commands.dismiss_settings_window().catch(ignore)}
    >
      <span className="window-close-icon" />
    </button>
  );
}

export function SettingsView() {
  const [model] = useState(() => new SettingsModel());
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const keyInput = useRef<HTMLInputElement>(null);
  const header = useRef<HTMLElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const drag = useDrag();
  useFittedHeight(header, body, state);
  useKeyboardFocusRings();

  useEffect(() => {
    model.focusKeyField = () => keyInput.current?.focus();
    model.mount();
    const onKeyUp = (event: KeyboardEvent) => {
      if (model.handleHotkeyRelease(event)) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    window.addEventListener("keyup", onKeyUp);
    return () => {
      window.removeEventListener("keyup", onKeyUp);
      model.dispose();
    };
  }, [model]);

  const status = setup_status(
    state.hasApiKey,
    state.voiceHealthStatus,
    state.apiKeyValid,
    state.microphoneResult,
    state.keyCheckCause,
  );

  // Report the readiness tone after the first render and whenever it changes.
  useLayoutEffect(() => {
    commands.sync_voice_health_status({ status: status.tone }).catch(ignore);
  }, [status.tone]);

  const text = header_text(state.message, status, DEFAULT_HEADER_TEXT);
  const actionable = status.action !== "none";
  // The message's cause (an HTTP status, a network error) goes with it, for the eye and the ear.
  const detail = state.message !== DEFAULT_HEADER_TEXT && state.messageDetail !== "" ? state.messageDetail : "";
  const spoken = detail === "" ? text : `${text}：${detail}`;
  const statusClasses = ["panel-header-main", "settings-status-control"];
  if (actionable) statusClasses.push("actionable");
  if (state.testing) statusClasses.push("testing");
  if (state.microphoneMark) statusClasses.push("attention");
  const keyVisible = !isBlank(state.fieldText);

  const onContextMenu = (event: React.MouseEvent) => {
    if (!isInteractive(event.target)) event.preventDefault();
  };

  return (
    <main className={`settings-window${state.dialog ? " dialog-open" : ""}`} {...drag} onContextMenu={onContextMenu}>
      <header className="panel-window-header" ref={header}>
        <button
          type="button"
          className={statusClasses.join(" ")}
          aria-label={actionable ? `${spoken}，点击处理` : spoken}
          title={detail === "" ? undefined : detail}
          onClick={() => model.headerAction(status.action)}
        >
          <span className={`status-badge status-badge--${status.tone}`} role="status" aria-label={status.detail} title={status.detail}>
            <span className="status-dot" style={state.testing ? microphone_pulse_style(state.level) : undefined} />
          </span>
          <span className="settings-status-text">{text}</span>
        </button>
        <div className="panel-header-actions">
          <button
            type="button"
            className={`settings-icon-button settings-tooltip-trigger${state.moreOpen ? " active" : ""}`}
            aria-label="更多设置"
            aria-expanded={state.moreOpen}
            data-tooltip="更多设置"
            data-tooltip-side="bottom"
            onClick={() => model.toggleMore()}
          >
            <span className="settings-ellipsis" />
            <span className="settings-ellipsis" />
            <span className="settings-ellipsis" />
          </button>
          <HidePanelButton />
        </div>
      </header>
      <div className="panel-window-body settings-panel-content" ref={body}>
        <section className="settings-preferences" aria-label="设置">
          <div className="preference-list">
            <div className="settings-inline-field">
              <div className={`settings-secret-input${state.keyMark ? " needs-attention" : ""}`}>
                <input
                  ref={keyInput}
                  className="settings-input settings-secret-input-field"
                  type={state.keyShown ? "text" : "password"}
                  placeholder="Qwen API Key"
                  aria-label="Qwen API Key"
                  autoComplete="off"
                  spellCheck={false}
                  value={state.fieldText}
                  onChange={(event) => model.typeKey(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter" || event.key === "Escape") {
                      event.preventDefault();
                      event.currentTarget.blur();
                    }
                  }}
                  onBlur={() => model.saveApiKeyField()}
                />
                {keyVisible && (
                  <button
                    type="button"
                    className={`settings-secret-toggle${state.keyShown ? " active" : ""}`}
                    aria-label={state.keyShown ? "隐藏 Qwen API Key" : "显示 Qwen API Key"}
                    onMouseDown={keepFocus}
                    onPointerDown={keepFocus}
                    onClick={() => model.toggleKeyShown()}
                  >
                    <EyeIcon crossed={state.keyShown} />
                  </button>
                )}
                <button
                  type="button"
                  className="settings-qwen-link settings-tooltip-trigger"
                  aria-label="打开 Qwen 百炼控制台"
                  data-tooltip="阿里云百炼"
                  onMouseDown={keepFocus}
                  onPointerDown={keepFocus}
                  onClick={() => shell.openUrl(SERVICE_CONSOLE_URL).catch(ignore)}
                >
                  <ServiceLogo />
                </button>
              </div>
            </div>
          </div>
        </section>
        <section
          className={`settings-more-panel${state.moreOpen ? " open" : ""}`}
          aria-label="更多设置"
          aria-hidden={!state.moreOpen}
          inert={!state.moreOpen}
        >
          <div className="settings-more-panel-inner">
            <div className="preference-row settings-hotkey-row">
              <span className="preference-label">设置触发键</span>
              <div className="settings-hotkey-field">
                <ShortcutCapture model={model} hotkey={state.hotkey} conflict={state.hotkeyConflict} />
              </div>
            </div>
            <div className="settings-audio-section">
              <div className="preference-row settings-audio-row">
                <span className="preference-label">麦克风</span>
                <button
                  type="button"
                  className={`settings-audio-picker-button settings-tooltip-trigger${state.microphoneMark ? " needs-attention" : ""}`}
                  data-tooltip="选择麦克风"
                  onClick={() => model.openMicrophoneDialog()}
                >
                  <span className="settings-audio-picker-label">{device_label(state.audio, state.devices, state.devicesListed)}</span>
                  <ChevronIcon />
                </button>
              </div>
              <div className="preference-row settings-interaction-sound-row">
                <span className="preference-label">交互声音</span>
                <Switch
                  on={state.audio.interactionSoundEnabled === true}
                  onLabel="关闭交互声音"
                  offLabel="开启交互声音"
                  onToggle={() => model.toggleSound()}
                />
              </div>
            </div>
            <div className="preference-row settings-autostart-row">
              <span className="preference-label">开机启动</span>
              <Switch on={state.autostart} onLabel="关闭开机启动" offLabel="开启开机启动" onToggle={() => model.toggleAutostart()} />
            </div>
            <div className="preference-row settings-startup-hidden-row">
              <span className="preference-label">启动后隐藏面板</span>
              <Switch
                on={state.startupHidden}
                onLabel="关闭启动后隐藏面板"
                offLabel="开启启动后隐藏面板"
                onToggle={() => model.toggleStartupHidden()}
              />
            </div>
            <div className="settings-footer-actions">
              <div className="settings-footer-icon-actions">
                <button
                  type="button"
                  className="settings-footer-icon-button settings-tooltip-trigger"
                  aria-label="用量统计"
                  data-tooltip="用量统计"
                  onClick={() => model.openUsage()}
                >
                  <ChartIcon />
                </button>
                <button
                  type="button"
                  className="settings-footer-icon-button settings-tooltip-trigger"
                  aria-label="使用说明和隐私说明"
                  data-tooltip="说明"
                  onClick={() => model.openDialog("info")}
                >
                  <QuestionIcon />
                </button>
              </div>
            </div>
          </div>
        </section>
      </div>
      <Dialogs model={model} state={state} />
    </main>
  );
}
