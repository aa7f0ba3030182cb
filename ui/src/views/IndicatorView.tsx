import { useEffect, useRef, useState } from "react";
import { listen, shell } from "../bridge";
import { commands } from "../commands";
import {
  QUIET_LEVEL,
  fade_out_delay,
  feedback_of,
  indicator_level,
  is_visible_phase,
  next_sound,
  waveform_heights,
} from "../logic/indicator";
import type { SoundKey } from "../logic/indicator";
import { InteractionSoundPlayer } from "../sounds";
import { DEFAULT_AUDIO_PREFERENCES, audio_preferences_of } from "../types";
import type { AudioPreferences, VoiceInputStatus } from "../types";
import { CheckIcon, CrossIcon, FeedbackIcon } from "./icons";

const ignore = () => undefined;


function statusOf(value: unknown): VoiceInputStatus {
  if (value && typeof value === "object" && typeof (value as VoiceInputStatus).phase === "string")
    return value as VoiceInputStatus;
  return { phase: "idle" };
}

export function IndicatorView() {
  const [status, setStatus] = useState<VoiceInputStatus | null>(null);
  const [visible, setVisible] = useState(false);
  const [level, setLevel] = useState(0);
  const [frame, setFrame] = useState(0);
  const [tooltipsReady, setTooltipsReady] = useState(false);
  const [audio, setAudio] = useState<AudioPreferences>(DEFAULT_AUDIO_PREFERENCES);
  const fadeTimer = useRef<number | undefined>(undefined);
  const phaseRef = useRef<string>("idle");
  const lastSound = useRef<SoundKey | null>(null);
  const player = useRef<InteractionSoundPlayer | null>(null);

  const phase = status?.phase ?? null;
  phaseRef.current = phase ?? "idle";

  useEffect(() => {
    let alive = true;
    const applyStatus = (next: VoiceInputStatus) => {
      if (!alive) return;
      window.clearTimeout(fadeTimer.current);
      fadeTimer.current = undefined;
      setStatus(next);
      setVisible(is_visible_phase(next.phase));
      const delay = fade_out_delay(next.phase);
      if (delay !== null) {
        fadeTimer.current = window.setTimeout(() => {
          fadeTimer.current = undefined;
          setVisible(false);
          shell.hideWindow().catch(ignore);
        }, delay);
      }
    };
    commands.get_audio_preferences()
      .then((value) => alive && setAudio(audio_preferences_of(value)))
      .catch(() => alive && setAudio(DEFAULT_AUDIO_PREFERENCES));
    commands.voice_input_get_status()
      .then((value) => applyStatus(statusOf(value)))
      .catch(() => applyStatus({ phase: "idle" }));
    const unlisteners = [
      listen("indicator-status", (payload) => applyStatus(statusOf(payload))),
      listen("audio-preferences-changed", (payload) => setAudio(audio_preferences_of(payload))),
      listen("voice-input-volume", (payload) => setLevel(indicator_level(payload))),
    ];
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || phaseRef.current !== "recording") return;
      event.preventDefault();
      event.stopPropagation();
      commands.voice_input_cancel().catch(ignore);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      alive = false;
      unlisteners.forEach((unlisten) => unlisten());
      window.removeEventListener("keydown", onKeyDown, true);
      window.clearTimeout(fadeTimer.current);
    };
  }, []);

  // The frame counter restarts whenever the phase or the level changes.
  useEffect(() => {
    if (phase !== "recording" || !(level > QUIET_LEVEL)) {
      setFrame(0);
      return;
    }
    let count = 0;
    let handle = requestAnimationFrame(function tick() {
      count += 1;
      setFrame(count);
      handle = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(handle);
  }, [phase, level]);

  useEffect(() => {
    if (phase === "recording") setTooltipsReady(false);
  }, [phase]);

  const soundEnabled = audio.interactionSoundEnabled === true;
  useEffect(() => {
    if (phase === null) return;
    const step = next_sound(phase, soundEnabled, lastSound.current);
    lastSound.current = step.last;
    if (step.play) {
      player.current ??= new InteractionSoundPlayer();
      player.current.play(step.play).catch(ignore);
    }
  }, [phase, soundEnabled]);

  if (!status || !visible || status.phase === "idle") return null;

  const feedback = feedback_of(status);
  const quiet = !(level > QUIET_LEVEL);
  const heights = waveform_heights(level, frame);

  return (
    <div className="voice-input-indicator-shell" aria-live="polite">
      <div className={`voice-input-indicator voice-input-indicator--${status.phase}`}>
        {status.phase === "recording" && (
          <div
            className={`voice-input-controls${tooltipsReady ? " voice-input-controls--tooltips-ready" : ""}`}
            onPointerMove={() => setTooltipsReady(true)}
          >
            <button
              type="button"
              className="voice-input-action voice-input-cancel"
              aria-label="取消"
              onClick={() => commands.voice_input_cancel().catch(ignore)}
            >
              <CrossIcon />
              <span className="voice-input-tooltip">取消</span>
            </button>
            <div className={`voice-input-waveform${quiet ? " voice-input-waveform--quiet" : ""}`}>
              {heights.map((height, i) => (
                <span key={i} className="voice-input-wave-bar" style={{ height: `${height}px` }} />
              ))}
            </div>
            <button
              type="button"
              className="voice-input-action voice-input-complete"
              aria-label="完成"
              onClick={() => commands.voice_input_toggle().catch(ignore)}
            >
              <CheckIcon />
              <span className="voice-input-tooltip voice-input-tooltip--complete">
                完成<span className="voice-input-tooltip-key">Right Alt</span>
              </span>
            </button>
          </div>
        )}
        {(status.phase === "transcribing" || status.phase === "polishing") && (
          <span className="voice-input-thinking">Thinking</span>
        )}
        {feedback && (
          <div className={`voice-input-feedback voice-input-feedback--${feedback.kind}`}>
            <FeedbackIcon kind={feedback.kind} />
            <span className="voice-input-feedback-label">{feedback.label}</span>
          </div>
        )}
      </div>
    </div>
  );
}
