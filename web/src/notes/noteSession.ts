// The save discipline of one note editor: which patient's note is loaded, what is unsaved, and
// the writes, at most one in flight, in edit order, each for the patient whose text it is.
// Notes are irreplaceable clinical writing: a note that could not be read is never written over.
import { LocalDataApi } from "../lib/localData";
import { errorText, ui_logger } from "../lib/uiLog";

export const AUTOSAVE_MS = 1500;

export interface NoteState {
  patientId: string | null;
  /** The note as last converted from the editor. */
  current: string;
  /** The note as the storage holds it. */
  saved: string;
  loaded: boolean;
  /** Why the note could not be read; nothing is written for this patient meanwhile. */
  readError: string | null;
  saving: boolean;
  /** Time of day of the last save in this view (Turkish form). */
  savedAt: string | null;
  /** Counts finished loads, so the view knows when to replace the editor's content. */
  loadSeq: number;
}

export interface NoteStorage {
  read(patientId: string): Promise<string | null>;
  write(patientId: string, text: string): Promise<unknown>;
}

const nativeStorage: NoteStorage = {
  read: (id) => LocalDataApi.noteRead(id),
  write: (id, text) => LocalDataApi.noteWrite(id, text),
};

const timeOfDay = (d: Date) => d.toLocaleTimeString("tr-TR");

export class NoteSession {
  private state: NoteState = {
    patientId: null,
    current: "",
    saved: "",
    loaded: false,
    readError: null,
    saving: false,
    savedAt: null,
    loadSeq: 0,
  };
  private listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inflight: Promise<void> | null = null;
  private generation = 0;

  private lastWriteError = "";

  /** `onLostEdit` hears of an edit that could not be written when the editor moved to another
   *  patient: the text is no longer on screen, so the failure must not pass silently. */
  constructor(
    private storage: NoteStorage = nativeStorage,
    private onLostEdit: (error: string) => void = () => {},
  ) {}

  get = (): NoteState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<NoteState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  /** Edits are only taken while a note is loaded, so this is never true for an unread note. */
  get dirty(): boolean {
    return this.state.current !== this.state.saved;
  }

  /** Shows `patientId`'s note: the previous patient's pending edit is written first, to them. */
  async open(patientId: string): Promise<void> {
    const gen = ++this.generation;
    // Read-only while the leaving patient's edit is written, so no keystroke lands in between.
    if (this.state.loaded) this.set({ loaded: false });
    const leaving = this.state.patientId;
    await this.flush();
    if (leaving !== null && leaving !== patientId && this.dirty) this.onLostEdit(this.lastWriteError);
    if (gen !== this.generation) return;
    this.set({ patientId, loaded: false, readError: null, savedAt: null, current: "", saved: "" });
    await this.load(gen, patientId);
  }

  /** Reads the note of the current patient again after a failed read. */
  retry(): Promise<void> {
    const id = this.state.patientId;
    if (id === null) return Promise.resolve();
    const gen = ++this.generation;
    this.set({ readError: null });
    return this.load(gen, id);
  }

  private async load(gen: number, patientId: string): Promise<void> {
    let text: string | null;
    try {
      text = await this.storage.read(patientId);
    } catch (e) {
      if (gen !== this.generation) return;
      ui_logger.warn("notes", `note read failed: ${errorText(e)}`);
      this.set({ readError: errorText(e), loaded: false });
      return;
    }
    // An answer for a patient that is no longer shown changes nothing.
    if (gen !== this.generation) return;
    const note = text ?? "";
    this.set({ current: note, saved: note, loaded: true, readError: null, loadSeq: this.state.loadSeq + 1 });
  }

  /** An edit in the editor: the converted note, saved 1.5 s after the last one. */
  edit(md: string): void {
    if (!this.state.loaded) return;
    this.set({ current: md });
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, AUTOSAVE_MS);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Writes a pending edit now; resolves once the storage has it (or the write failed). */
  async flush(): Promise<void> {
    this.cancelTimer();
    if (!this.dirty) return;
    await this.settled();
    if (!this.dirty) return;
    try {
      await this.write();
    } catch (e) {
      // Logged by write(); the status keeps showing the note as unsaved.
      this.lastWriteError = errorText(e);
    }
  }

  /** "Kaydet": only with an unsaved loaded note; a failure is thrown for the caller to show. */
  async save(): Promise<void> {
    if (!this.state.loaded || !this.dirty) return;
    this.cancelTimer();
    await this.settled();
    if (!this.dirty) return;
    await this.write();
  }

  private async settled(): Promise<void> {
    if (this.inflight) await this.inflight.catch(() => {});
  }

  private write(): Promise<void> {
    const { patientId, current } = this.state;
    if (patientId === null) return Promise.resolve();
    this.set({ saving: true });
    const run = (async () => {
      try {
        await this.storage.write(patientId, current);
        if (this.state.patientId === patientId) this.set({ saved: current, savedAt: timeOfDay(new Date()) });
      } catch (e) {
        ui_logger.warn("notes", `note write failed: ${errorText(e)}`);
        throw e;
      } finally {
        this.set({ saving: false });
      }
    })();
    this.inflight = run;
    return run;
  }
}
