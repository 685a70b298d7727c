// The alarm sound player: one audio element at a time, played once or repeated on a timer.
// `useAlarmSound` wraps it for components; the player itself has no React in it.
import { useEffect, useMemo, useRef, useState } from "react";
import { findSound } from "./sounds";
import type { SoundSettings } from "./types";

export const SOUND_NOT_FOUND = "[useAlarmSound] sound not found: ";
export const PLAYBACK_FAILED = "[useAlarmSound] playback failed:";

export const DEFAULT_VOLUME = 70;
export const DEFAULT_INTERVAL_SEC = 3;
export const MIN_INTERVAL_SEC = 0.5;

/** What the player needs of its surroundings, replaceable in tests. */
export interface PlayerEnv {
  createAudio: (url: string) => HTMLAudioElement;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

const browserEnv: PlayerEnv = {
  createAudio: (url) => new Audio(url),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

export function clampVolume(volume: number | undefined): number {
  const v = (volume ?? DEFAULT_VOLUME) / 100;
  if (Number.isNaN(v)) return DEFAULT_VOLUME / 100;
  return Math.min(1, Math.max(0, v));
}

export function repeatIntervalSec(sec: number | undefined): number {
  if (sec === undefined || !Number.isFinite(sec)) return DEFAULT_INTERVAL_SEC;
  return Math.max(MIN_INTERVAL_SEC, sec);
}

export function repeatCount(count: number | undefined): number {
  if (count === undefined || !Number.isFinite(count)) return 0;
  return Math.max(0, count);
}

export class AlarmPlayer {
  private audio: HTMLAudioElement | null = null;
  private timer: unknown = null;
  private plays = 0;
  private playing = false;
  private failedNow = false;

  constructor(
    private readonly onPlayingChange: (playing: boolean) => void = () => {},
    private readonly env: PlayerEnv = browserEnv,
    /** Whether the sound of the alarm ringing now could not be played (no sound, no device, or
     *  the device refused); the alarm rings on, and the doctor must be told it is silent. */
    private readonly onFailedChange: (failed: boolean) => void = () => {},
  ) {}

  get isPlaying(): boolean {
    return this.playing;
  }

  get hasFailed(): boolean {
    return this.failedNow;
  }

  play(settings: SoundSettings): void {
    this.stop();
    if (settings.playMode === "silent") return;
    const sound = findSound(settings.soundId);
    if (!sound) {
      console.warn(SOUND_NOT_FOUND + settings.soundId);
      this.setFailed(true);
      return;
    }
    const volume = clampVolume(settings.volume);
    const interval = repeatIntervalSec(settings.periodicIntervalSec);
    const count = repeatCount(settings.periodicCount);

    this.setPlaying(true);
    this.playOnce(sound.url, volume);
    this.plays = 1;
    // The timer goes as soon as the last sound starts: that sound plays to its end, and its end
    // clears the playing mark (which it leaves alone while more sounds are to come).
    if (settings.playMode === "periodic" && count !== 1) {
      this.timer = this.env.setInterval(() => {
        this.plays += 1;
        this.playOnce(sound.url, volume);
        if (count > 0 && this.plays >= count) this.clearTimer();
      }, interval * 1000);
    }
  }

  stop(): void {
    this.dropAudio();
    this.clearTimer();
    this.plays = 0;
    this.setPlaying(false);
    this.setFailed(false);
  }

  private playOnce(url: string, volume: number): void {
    this.dropAudio();
    const audio = this.env.createAudio(url);
    audio.volume = volume;
    audio.onended = () => {
      if (this.audio === audio && this.timer === null) this.setPlaying(false);
    };
    // A sound that cannot be loaded or decoded, or an output that fails while playing, ends here
    // rather than in play()'s answer.
    audio.onerror = () => this.failed(audio, audio.error);
    this.audio = audio;
    let started: Promise<void> | undefined;
    try {
      started = audio.play();
    } catch (e) {
      this.failed(audio, e);
      return;
    }
    started?.then(
      () => {
        if (this.audio === audio) this.setFailed(false);
      },
      (e: unknown) => this.failed(audio, e),
    );
  }

  private failed(audio: HTMLAudioElement, e: unknown): void {
    console.warn(PLAYBACK_FAILED, e);
    if (this.audio !== audio) return;
    this.setPlaying(false);
    this.setFailed(true);
  }

  private dropAudio(): void {
    const audio = this.audio;
    if (!audio) return;
    this.audio = null;
    audio.onended = null;
    audio.onerror = null;
    audio.pause();
    audio.currentTime = 0;
  }

  private clearTimer(): void {
    if (this.timer === null) return;
    this.env.clearInterval(this.timer);
    this.timer = null;
  }

  private setPlaying(on: boolean): void {
    if (this.playing === on) return;
    this.playing = on;
    this.onPlayingChange(on);
  }

  private setFailed(on: boolean): void {
    if (this.failedNow === on) return;
    this.failedNow = on;
    this.onFailedChange(on);
  }
}

export interface AlarmSoundControls {
  play: (settings: SoundSettings) => void;
  stop: () => void;
  isPlaying: boolean;
  /** The sound of the alarm ringing now could not be played. */
  failed: boolean;
}

/** A player for one component; it stops when the component unmounts. */
export function useAlarmSound(env?: PlayerEnv): AlarmSoundControls {
  const [isPlaying, setIsPlaying] = useState(false);
  const [failed, setFailed] = useState(false);
  const player = useRef<AlarmPlayer | null>(null);
  if (player.current === null) player.current = new AlarmPlayer(setIsPlaying, env, setFailed);
  useEffect(() => {
    const p = player.current!;
    return () => p.stop();
  }, []);
  const p = player.current;
  const controls = useMemo(() => ({ play: (s: SoundSettings) => p.play(s), stop: () => p.stop() }), [p]);
  return { ...controls, isPlaying, failed };
}
