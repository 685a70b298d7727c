import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AlarmPlayer, PLAYBACK_FAILED, SOUND_NOT_FOUND, useAlarmSound, type PlayerEnv } from "./player";
import { findSound } from "./sounds";
import type { SoundSettings } from "./types";

class FakeAudio {
  volume = 1;
  currentTime = 0;
  paused = true;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  error: { code: number } | null = null;
  constructor(
    public src: string,
    private readonly outcome: () => Promise<void>,
  ) {}
  play(): Promise<void> {
    this.paused = false;
    return this.outcome();
  }
  pause(): void {
    this.paused = true;
  }
  end(): void {
    this.paused = true;
    this.onended?.();
  }
  /** The element's own failure after play() answered (an output that went away, a bad file). */
  fail(code: number): void {
    this.paused = true;
    this.error = { code };
    this.onerror?.();
  }
}

let created: FakeAudio[];
let outcome: () => Promise<void>;
let env: PlayerEnv;
let playing: boolean[];
let failures: boolean[];

beforeEach(() => {
  vi.useFakeTimers();
  created = [];
  playing = [];
  failures = [];
  outcome = () => Promise.resolve();
  env = {
    createAudio: (url) => {
      const a = new FakeAudio(url, () => outcome());
      created.push(a);
      return a as unknown as HTMLAudioElement;
    },
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  };
});
afterEach(() => vi.useRealTimers());

const player = () =>
  new AlarmPlayer(
    (on) => playing.push(on),
    env,
    (on) => failures.push(on),
  );
const klasik = findSound("klasik-alarm")!.url;

/** Play times in seconds from the first play, over `seconds` of fake time. */
function playTimes(p: AlarmPlayer, settings: SoundSettings, seconds: number): number[] {
  const start = Date.now();
  const times: number[] = [];
  const before = env.createAudio;
  env.createAudio = (url) => {
    times.push((Date.now() - start) / 1000);
    return before(url);
  };
  p.play(settings);
  vi.advanceTimersByTime(seconds * 1000);
  return times;
}

describe("alarm sound player", () => {
  it.each([
    ["once", { soundId: "klasik-alarm", playMode: "once" }, 20, [0]],
    [
      "periodic 3 s × 5",
      { soundId: "klasik-alarm", playMode: "periodic", periodicIntervalSec: 3, periodicCount: 5 },
      60,
      [0, 3, 6, 9, 12],
    ],
    [
      "interval 0.2 as 0.5",
      { soundId: "klasik-alarm", playMode: "periodic", periodicIntervalSec: 0.2, periodicCount: 4 },
      10,
      [0, 0.5, 1, 1.5],
    ],
    ["interval absent as 3", { soundId: "klasik-alarm", playMode: "periodic", periodicCount: 2 }, 10, [0, 3]],
    ["silent", { soundId: "klasik-alarm", playMode: "silent" }, 10, []],
  ] as [string, SoundSettings, number, number[]][])("%s", (_name, settings, seconds, expected) => {
    const p = player();
    expect(playTimes(p, settings, seconds)).toEqual(expected);
  });

  it("repeats until stopped with a count of 0, then rewinds and drops the element", () => {
    const p = player();
    const times = playTimes(
      p,
      { soundId: "klasik-alarm", playMode: "periodic", periodicIntervalSec: 1, periodicCount: 0 },
      30,
    );
    expect(times).toHaveLength(31);
    const last = created.at(-1)!;
    last.currentTime = 0.7;
    p.stop();
    expect([last.paused, last.currentTime, p.isPlaying]).toEqual([true, 0, false]);
    vi.advanceTimersByTime(10_000);
    expect(created).toHaveLength(31);
  });

  it("keeps one element: each play stops the one before", () => {
    const p = player();
    playTimes(p, { soundId: "klasik-alarm", playMode: "periodic", periodicIntervalSec: 1, periodicCount: 3 }, 5);
    expect(created.map((a) => a.paused)).toEqual([true, true, false]);
    expect(created.every((a) => a.src === klasik)).toBe(true);
  });

  it("marks playing until the last sound of a series ends", () => {
    const p = player();
    p.play({ soundId: "klasik-alarm", playMode: "periodic", periodicIntervalSec: 1, periodicCount: 2 });
    created[0].end();
    expect(p.isPlaying).toBe(true);
    vi.advanceTimersByTime(5000);
    expect(p.isPlaying).toBe(true);
    created[1].end();
    expect(p.isPlaying).toBe(false);
    expect(playing).toEqual([true, false]);
  });

  it.each([
    ["the last of two ends before the next tick", 2, 3000],
    ["a series of one", 1, 0],
  ])("clears the playing mark when %s", (_n, count, wait) => {
    const p = player();
    p.play({ soundId: "klasik-alarm", playMode: "periodic", periodicIntervalSec: 3, periodicCount: count });
    vi.advanceTimersByTime(wait);
    expect(created).toHaveLength(count);
    created.at(-1)!.end();
    expect(p.isPlaying).toBe(false);
    vi.advanceTimersByTime(10_000);
    expect(created).toHaveLength(count);
  });

  it("logs an unknown id and plays nothing", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const p = player();
    p.play({ soundId: "yok-boyle-ses" });
    expect(created).toHaveLength(0);
    expect(p.isPlaying).toBe(false);
    expect(warn).toHaveBeenCalledWith(SOUND_NOT_FOUND + "yok-boyle-ses");
  });

  it("logs a failed playback and clears the playing mark", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failure = new DOMException("denied", "NotAllowedError");
    outcome = () => Promise.reject(failure);
    const p = player();
    p.play({ soundId: "klasik-alarm", playMode: "once" });
    expect(p.isPlaying).toBe(true);
    await vi.runAllTimersAsync();
    expect(p.isPlaying).toBe(false);
    expect(warn).toHaveBeenCalledWith(PLAYBACK_FAILED, failure);
  });

  it.each<[string, (p: AlarmPlayer) => Promise<void>]>([
    [
      "play() is refused",
      async (p) => {
        outcome = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
        p.play({ soundId: "klasik-alarm", playMode: "once" });
        await vi.runAllTimersAsync();
      },
    ],
    [
      "the element fails after it started",
      async (p) => {
        p.play({ soundId: "klasik-alarm", playMode: "once" });
        await vi.runAllTimersAsync();
        created[0].fail(4);
      },
    ],
    [
      "the sound is unknown",
      async (p) => {
        p.play({ soundId: "yok-boyle-ses" });
        await vi.runAllTimersAsync();
      },
    ],
  ])("says the sound failed when %s, until the next alarm plays or it stops", async (_name, ring) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const p = player();
    await ring(p);
    expect([p.hasFailed, p.isPlaying]).toEqual([true, false]);
    expect(failures).toEqual([true]);
    outcome = () => Promise.resolve();
    p.play({ soundId: "klasik-alarm", playMode: "once" });
    await vi.runAllTimersAsync();
    expect(p.hasFailed).toBe(false);
    p.stop();
    expect(failures).toEqual([true, false]);
  });

  it("a failure of a series' later sound is said; the next sound that starts takes it back", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const p = player();
    p.play({ soundId: "klasik-alarm", playMode: "periodic", periodicIntervalSec: 1, periodicCount: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(p.hasFailed).toBe(false);
    outcome = () => Promise.reject(new DOMException("no device", "NotSupportedError"));
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.hasFailed).toBe(true);
    outcome = () => Promise.resolve();
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.hasFailed).toBe(false);
    expect(failures).toEqual([true, false]);
  });

  it.each([
    [70, 0.7],
    [0, 0],
    [100, 1],
    [150, 1],
    [-20, 0],
    [undefined, 0.7],
  ])("volume %s plays at %s", (volume, expected) => {
    player().play({ soundId: "klasik-alarm", volume });
    expect(created[0].volume).toBe(expected);
  });

  it("stops when its component unmounts", () => {
    const { result, unmount } = renderHook(() => useAlarmSound(env));
    act(() => result.current.play({ soundId: "klasik-alarm", playMode: "periodic", periodicCount: 0 }));
    expect(result.current.isPlaying).toBe(true);
    unmount();
    expect(created[0].paused).toBe(true);
    vi.advanceTimersByTime(30_000);
    expect(created).toHaveLength(1);
  });
});
