import type { SoundKey } from "./logic/indicator";

interface Tone {
  frequency: number;
  offset: number;
  duration: number;
  peak: number;
}

const SETS: Record<SoundKey, Tone[]> = {
  start: [
    { frequency: 1240, offset: 0, duration: 0.055, peak: 0.078 },
    { frequency: 392, offset: 0.038, duration: 0.14, peak: 0.09 },
    { frequency: 525, offset: 0.15, duration: 0.22, peak: 0.105 },
  ],
  processing: [
    { frequency: 1720, offset: 0, duration: 0.045, peak: 0.078 },
    { frequency: 392, offset: 0.04, duration: 0.13, peak: 0.09 },
    { frequency: 294, offset: 0.15, duration: 0.22, peak: 0.108 },
  ],
};

// resume() may never settle where the web view refuses autoplay; never wait on it for long.
const RESUME_WAIT_MS = 300;

export class InteractionSoundPlayer {
  private context: AudioContext | null = null;

  async play(key: SoundKey): Promise<void> {
    const Context = window.AudioContext ?? (window as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Context) return;
    this.context ??= new Context();
    const context = this.context;
    if (context.state === "suspended") {
      await Promise.race([
        context.resume().catch(() => undefined),
        new Promise((resolve) => setTimeout(resolve, RESUME_WAIT_MS)),
      ]);
    }
    // Build the graph before reading the clock: the first triangle oscillator computes its wave
    // tables on this thread, and tones scheduled before that would start late, their beginnings lost.
    const voices = SETS[key].map((tone) => {
      const oscillator = context.createOscillator();
      oscillator.type = "triangle";
      const gain = context.createGain();
      oscillator.connect(gain).connect(context.destination);
      return { tone, oscillator, gain };
    });
    const t = context.currentTime;
    for (const { tone, oscillator, gain } of voices) {
      const start = t + tone.offset;
      const end = start + tone.duration;
      oscillator.frequency.setValueAtTime(tone.frequency, start);
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.linearRampToValueAtTime(tone.peak, start + 0.008);
      gain.gain.exponentialRampToValueAtTime(0.0001, end);
      oscillator.start(start);
      oscillator.stop(end);
    }
  }
}
