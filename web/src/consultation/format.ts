// How the module writes intervals, waiting times and times, and how it orders and colours rows.
import type { ConsultationView } from "./types";

/** "{m} dk {s} sn", "{m} dk" when the seconds are 0, "{s} sn" when the minutes are 0. */
export function intervalText(totalSecs: number): string {
  const m = Math.floor(totalSecs / 60);
  const s = totalSecs % 60;
  if (m === 0) return `${s} sn`;
  if (s === 0) return `${m} dk`;
  return `${m} dk ${s} sn`;
}

/** The detail dialog's waiting time: "{n} dk" below an hour, else "{h} sa" or "{h} sa {m} dk". */
export function waitingText(minutes: number): string {
  if (minutes < 60) return `${minutes} dk`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} sa` : `${h} sa ${m} dk`;
}

export type Tone = "danger" | "warning" | "muted";

/** The colour of a waiting time: danger from an hour, warning from half an hour. */
export function ageTone(ageMinutes: number): Tone {
  if (ageMinutes >= 60) return "danger";
  if (ageMinutes >= 30) return "warning";
  return "muted";
}

export const AGE_TEXT_CLASS: Record<Tone, string> = {
  danger: "text-danger",
  warning: "text-warning",
  muted: "text-text-muted",
};

export type TriageColour = "red" | "orange" | "yellow" | "green" | "muted";

const TRIAGE: Record<string, TriageColour> = {
  Kırmızı: "red",
  Turuncu: "orange",
  Sarı: "yellow",
  Yeşil: "green",
};

/** The triage colour the hospital system names; anything else is muted. */
export function triageColour(triage: string): TriageColour {
  return Object.hasOwn(TRIAGE, triage) ? TRIAGE[triage] : "muted";
}

export const TRIAGE_BORDER_CLASS: Record<TriageColour, string> = {
  red: "border-l-triage-red",
  orange: "border-l-triage-orange",
  yellow: "border-l-triage-yellow",
  green: "border-l-triage-green",
  muted: "border-l-border-strong",
};

export const TRIAGE_BG_CLASS: Record<TriageColour, string> = {
  red: "bg-triage-red",
  orange: "bg-triage-orange",
  yellow: "bg-triage-yellow",
  green: "bg-triage-green",
  muted: "bg-border-strong",
};

/** The longest-waiting request first; equal ages keep the stored order. */
export function sortByWaiting(items: readonly ConsultationView[]): ConsultationView[] {
  return [...items].sort((a, b) => b.ageMinutes - a.ageMinutes);
}

const CLOCK = new Intl.DateTimeFormat("tr-TR", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });

/** An instant as local hours and minutes; an unreadable instant as it came. */
export function clockText(iso: string): string {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? iso : CLOCK.format(t);
}
