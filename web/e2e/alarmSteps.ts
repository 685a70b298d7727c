// Steps of the alarm tests: rule documents as the native writer writes them, the user's rule
// file, the application opened without a click, the module's page, and the media elements the
// page played.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import type { Page } from "playwright-core";
import { consultationModule } from "./appSteps";
import type { Rig } from "./rig";

export { WAIT } from "./appSteps";

/** Chromium lets media play without a user gesture, as the application's window does. */
export const AUTOPLAY = "--autoplay-policy=no-user-gesture-required";

// Every media element whose play() is called, so the test reads the real element's state.
const KEEP_PLAYED = `(() => {
  const kept = [];
  Object.defineProperty(window, "__played", { value: kept });
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (!kept.includes(this)) kept.push(this);
    return play.call(this);
  };
})();`;

export type Json = Record<string, unknown>;

/** A rule as the native writer writes it: every key, in its order. */
export function ruleDoc(fields: Json): Json {
  return {
    id: "",
    name: "",
    enabled: true,
    conditions: [],
    sound: "klasik-alarm",
    volume: 70,
    playMode: "once",
    periodicIntervalSec: 3,
    periodicCount: 5,
    showOverlay: true,
    color: "#4f8ef7",
    schedule: { type: "always" },
    ...fields,
  };
}

export interface Played {
  path: string;
  volume: number;
  paused: boolean;
  currentTime: number;
  error: number | null;
}

/** The media elements the page played, in the order of their first play. */
export const played = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __played: HTMLMediaElement[] }).__played.map((a) => ({
      path: new URL(a.src).pathname,
      volume: a.volume,
      paused: a.paused,
      currentTime: a.currentTime,
      error: a.error ? a.error.code : null,
    })),
  ) as Promise<Played[]>;

export const moduleOf = consultationModule;
export const editorOf = (page: Page) => page.getByRole("region", { name: "Bildirim Kuralları" });
export const overlay = (page: Page) => page.getByRole("dialog").filter({ has: page.getByText("Bildirim tetiklendi") });

export function alarmSteps(rig: Rig) {
  const rulesPath = (userId: string) => rig.app("data", "users", userId, "alarm-rules.json");
  return {
    rulesPath,
    placeRules(userId: string, rules: Json[]): void {
      const path = join(rig.native.home, rulesPath(userId));
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, JSON.stringify({ rules }));
    },
    /** The user's rule file with the ids blanked, as text: keys in the order they are written. */
    storedRules(userId: string): string {
      const doc = rig.readJson<{ rules: Json[] }>(rulesPath(userId));
      return JSON.stringify({ rules: doc.rules.map((r) => ({ ...r, id: "" })) }, null, 2);
    },
    expectedRules: (...rules: Json[]) => JSON.stringify({ rules: rules.map((r) => ruleDoc(r)) }, null, 2),
    /** Opens the application without a click; the KVKK notice is acknowledged and tracking is on. */
    openApp(userId: string, nightDuty = false): Promise<Page> {
      return rig.open("/", {
        before: async (p) => {
          await p.addInitScript({ content: KEEP_PLAYED });
          await p.addInitScript(
            ([id, duty]) => {
              localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2");
              localStorage.setItem("nuvak.night-duty:" + id, JSON.stringify({ state: { enabled: duty }, version: 0 }));
              localStorage.setItem(
                "nuvak.consultation-tracker",
                JSON.stringify({ state: { enabled: true, intervalSecs: 600 }, version: 0 }),
              );
            },
            [userId, nightDuty] as const,
          );
        },
      });
    },
    /** The module's page through the main menu (dispatched, so an alarm window over it does not
     *  stand in the way). */
    async showModule(page: Page): Promise<void> {
      await page
        .getByRole("navigation", { name: "Ana menü" })
        .getByRole("button", { name: "Konsültasyon Bildirimi" })
        .dispatchEvent("click");
      await moduleOf(page).waitFor();
    },
  };
}
