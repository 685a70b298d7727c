// The consultations and clinical notes sections as data: their order and the notes by day.
import { date_key, day_key } from "../lib/turkish";

export function order_consultations<T extends { tarih: string; sonucAciklama: string }>(list: readonly T[]): T[] {
  return list
    .map((c, i) => ({ c, i, open: c.sonucAciklama.trim() ? 1 : 0, k: date_key(c.tarih) }))
    .sort((a, b) => a.open - b.open || b.k - a.k || a.i - b.i)
    .map((x) => x.c);
}

export interface NoteDay<T> {
  key: string;
  date: string;
  notes: T[];
  doctors: string[];
}

/** Notes by day, newest day first; notes of a day newest first. */
export function note_days<T extends { tarih: string; doktor: string }>(list: readonly T[]): NoteDay<T>[] {
  const sorted = list
    .map((c, i) => ({ c, i, k: date_key(c.tarih) }))
    .sort((a, b) => b.k - a.k || a.i - b.i)
    .map((x) => x.c);
  const days = new Map<string, NoteDay<T>>();
  for (const note of sorted) {
    const d = day_key(note.tarih);
    const key = d === null ? "?" + note.tarih.trim() : String(d);
    let day = days.get(key);
    if (!day) {
      day = { key, date: note.tarih, notes: [], doctors: [] };
      days.set(key, day);
    }
    day.notes.push(note);
    const doc = note.doktor.trim();
    if (doc && !day.doctors.includes(doc)) day.doctors.push(doc);
  }
  return [...days.values()];
}
