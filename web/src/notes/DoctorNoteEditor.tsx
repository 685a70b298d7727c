// The doctor's free-text note about one patient: a small rich-text editor over the webview's
// editing commands, stored as Markdown, saved on its own shortly after typing stops, on leaving
// the editor or its window and when another patient is chosen.
import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type Ref,
} from "react";
import { errorText } from "../lib/uiLog";
import { sanitizeHtml } from "../lib/sanitize";
import { htmlToMd, mdToHtml } from "./markdown";
import { NoteSession, type NoteStorage } from "./noteSession";
import { NOTE_TEXTS as T } from "./texts";

export interface DoctorNoteEditorHandle {
  /** Writes a pending edit now; the caller awaits it before the editor's window goes. */
  flush(): Promise<void>;
}

export interface DoctorNoteEditorProps {
  patientId: string;
  patientName?: string | null;
  /** Fill the height given instead of a minimum of 120 px. */
  fill?: boolean;
  ref?: Ref<DoctorNoteEditorHandle>;
  /** Where notes are read and written (the native storage unless a test says otherwise). */
  storage?: NoteStorage;
}

type Command =
  | "bold"
  | "italic"
  | "underline"
  | "strikeThrough"
  | "insertUnorderedList"
  | "insertOrderedList"
  | "indent"
  | "outdent"
  | "undo"
  | "redo"
  | "quote";

interface Pressed {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strikeThrough: boolean;
  insertUnorderedList: boolean;
  insertOrderedList: boolean;
  quote: boolean;
}

const NOTHING_PRESSED: Pressed = {
  bold: false,
  italic: false,
  underline: false,
  strikeThrough: false,
  insertUnorderedList: false,
  insertOrderedList: false,
  quote: false,
};

type ToolItem = { cmd: Command; label: string; hint: string; className?: string } | "sep";

const TOOLS: ToolItem[] = [
  { cmd: "bold", label: "B", hint: "Kalın (Ctrl+B)", className: "font-bold" },
  { cmd: "italic", label: "I", hint: "İtalik (Ctrl+I)", className: "italic" },
  { cmd: "underline", label: "U", hint: "Altı çizili (Ctrl+U)", className: "underline" },
  { cmd: "strikeThrough", label: "S", hint: "Üstü çizili", className: "line-through" },
  "sep",
  { cmd: "insertUnorderedList", label: "•", hint: "Madde listesi" },
  { cmd: "insertOrderedList", label: "1.", hint: "Numaralı liste" },
  { cmd: "indent", label: "→", hint: "Girinti artır (Tab)" },
  { cmd: "outdent", label: "←", hint: "Girinti azalt (Shift+Tab)" },
  "sep",
  { cmd: "quote", label: "❝", hint: "Alıntı" },
  "sep",
  { cmd: "undo", label: "↶", hint: "Geri al (Ctrl+Z)" },
  { cmd: "redo", label: "↷", hint: "İleri al (Ctrl+Y)" },
];

// The webviews answer these from the selection; execCommand is deprecated but is what both
// WebKitGTK and Chromium implement for contenteditable.
function isQuote(): boolean {
  const v = String(document.queryCommandValue("formatBlock") ?? "").toLowerCase();
  return v === "blockquote" || v === "<blockquote>";
}

function readPressed(): Pressed {
  const q = (c: string) => {
    try {
      return document.queryCommandState(c);
    } catch {
      return false;
    }
  };
  return {
    bold: q("bold"),
    italic: q("italic"),
    underline: q("underline"),
    strikeThrough: q("strikeThrough"),
    insertUnorderedList: q("insertUnorderedList"),
    insertOrderedList: q("insertOrderedList"),
    quote: isQuote(),
  };
}

export function DoctorNoteEditor({ patientId, patientName, fill = false, ref, storage }: DoctorNoteEditorProps) {
  const [session] = useState(() => new NoteSession(storage, (error) => window.alert(T.saveFailed + error)));
  const state = useSyncExternalStore(session.subscribe, session.get);
  const area = useRef<HTMLDivElement>(null);
  const [pressed, setPressed] = useState<Pressed>(NOTHING_PRESSED);
  const [empty, setEmpty] = useState(true);

  useImperativeHandle(ref, () => ({ flush: () => session.flush() }), [session]);

  useEffect(() => {
    void session.open(patientId);
  }, [session, patientId]);

  // Leaving the view writes what is pending.
  useEffect(() => () => void session.flush(), [session]);

  // So does the window losing focus or being hidden: the webview does not tell the focused
  // editor when a click goes to another window.
  useEffect(() => {
    const flush = () => void session.flush();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") flush();
    };
    window.addEventListener("blur", flush);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("blur", flush);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [session]);

  // A loaded note replaces the editor's content once, as sanitised markup.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.innerHTML = sanitizeHtml(mdToHtml(session.get().current));
    setEmpty(session.get().current === "");
  }, [session, state.loadSeq, state.patientId]);

  const changed = useCallback(() => {
    const el = area.current;
    if (!el) return;
    const body = new DOMParser().parseFromString(el.innerHTML, "text/html").body;
    const md = htmlToMd(body);
    setEmpty(md === "");
    session.edit(md);
  }, [session]);

  useEffect(() => {
    const onSelection = () => {
      const el = area.current;
      const sel = document.getSelection();
      if (!el || !sel || sel.rangeCount === 0 || !el.contains(sel.anchorNode)) return;
      setPressed(readPressed());
    };
    document.addEventListener("selectionchange", onSelection);
    return () => document.removeEventListener("selectionchange", onSelection);
  }, []);

  const run = (cmd: Command) => {
    const el = area.current;
    if (!el || !session.get().loaded) return;
    if (document.activeElement !== el) el.focus();
    if (cmd === "quote") document.execCommand("formatBlock", false, isQuote() ? "p" : "blockquote");
    else document.execCommand(cmd, false);
    changed();
    requestAnimationFrame(() => setPressed(readPressed()));
  };

  const saveByHand = async () => {
    try {
      await session.save();
    } catch (e) {
      window.alert(T.saveFailed + errorText(e));
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const mod = (e.ctrlKey || e.metaKey) && !e.altKey;
    const key = e.key.toLowerCase();
    let cmd: Command | "save" | null = null;
    if (mod) {
      if (e.shiftKey && key === "z") cmd = "redo";
      else if (key === "b") cmd = "bold";
      else if (key === "i") cmd = "italic";
      else if (key === "u") cmd = "underline";
      else if (key === "s") cmd = "save";
      else if (key === "z") cmd = "undo";
      else if (key === "y") cmd = "redo";
    } else if (e.key === "Tab" && !e.altKey && !e.ctrlKey) {
      cmd = e.shiftKey ? "outdent" : "indent";
    }
    if (!cmd) return;
    e.preventDefault();
    if (cmd === "save") void saveByHand();
    else run(cmd);
  };

  const status = state.saving
    ? { text: T.saving, hint: undefined }
    : state.loaded && session.dirty
      ? { text: T.unsaved, hint: T.unsavedHint }
      : state.savedAt
        ? { text: T.savedPrefix + state.savedAt, hint: T.savedHint }
        : null;
  const name = patientName?.trim() || "—";
  const canSave = state.loaded && session.dirty && !state.saving;

  return (
    <section className={`flex flex-col gap-2 ${fill ? "h-full min-h-0" : ""}`} aria-label={T.title}>
      {/* In a narrow drawer the status and the button move to a line of their own together,
          rather than the title breaking or the name shrinking to a letter or two. */}
      <header className="flex flex-wrap items-center gap-x-2 gap-y-1">
        <h3 className="whitespace-nowrap text-sm font-semibold text-text">{T.title}</h3>
        <span className="min-w-0 truncate text-sm text-text-muted">— {name}</span>
        <span className="ml-auto flex items-center gap-2 whitespace-nowrap">
          <span className="text-xs text-text-muted" title={status?.hint} data-testid="note-status">
            {status?.text}
          </span>
          <button
            type="button"
            className="rounded-md border border-border bg-bg-secondary px-2 py-1 text-xs text-text hover:bg-bg-tertiary disabled:cursor-not-allowed disabled:opacity-50"
            title={T.saveHint}
            disabled={!canSave}
            onClick={() => void saveByHand()}
          >
            {state.saving ? T.saveBusy : T.save}
          </button>
        </span>
      </header>
      <div role="toolbar" aria-label="Biçimlendirme" className="flex flex-wrap items-center gap-1">
        {TOOLS.map((t, i) =>
          t === "sep" ? (
            <span key={`sep${i}`} aria-hidden className="mx-1 h-4 w-px bg-border" />
          ) : (
            <button
              key={t.cmd}
              type="button"
              title={t.hint}
              aria-label={t.hint}
              aria-pressed={t.cmd in pressed ? pressed[t.cmd as keyof Pressed] : undefined}
              disabled={!state.loaded}
              // The editor keeps the focus and its selection.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => run(t.cmd)}
              className={`min-w-7 rounded-md px-1.5 py-0.5 text-sm text-text hover:bg-bg-tertiary disabled:cursor-not-allowed disabled:opacity-50 aria-pressed:bg-accent-tint aria-pressed:text-accent ${t.className ?? ""}`}
            >
              {t.label}
            </button>
          ),
        )}
      </div>
      {state.readError !== null && (
        <div
          role="alert"
          className="flex items-center gap-2 rounded-md border border-danger bg-danger-tint p-2 text-sm text-danger"
        >
          <span>{T.readFailed + state.readError}</span>
          <button
            type="button"
            className="ml-auto shrink-0 whitespace-nowrap rounded-md border border-border bg-bg px-2 py-1 text-xs text-text"
            onClick={() => void session.retry()}
          >
            {T.retry}
          </button>
        </div>
      )}
      <div className={`relative ${fill ? "min-h-0 flex-1" : ""}`}>
        {empty && state.loaded && (
          <div aria-hidden className="pointer-events-none absolute left-3 top-2 text-sm text-text-subtle">
            {T.placeholder}
          </div>
        )}
        <div
          ref={area}
          role="textbox"
          aria-multiline="true"
          aria-label={T.title}
          aria-placeholder={T.placeholder}
          aria-busy={!state.loaded && state.readError === null}
          contentEditable={state.loaded}
          suppressContentEditableWarning
          spellCheck={false}
          onInput={changed}
          onBlur={() => void session.flush()}
          onKeyDown={onKeyDown}
          onPaste={(e) => {
            e.preventDefault();
            document.execCommand("insertText", false, e.clipboardData.getData("text/plain"));
            changed();
          }}
          className={`note-editor overflow-auto rounded-md border border-border bg-bg px-3 py-2 text-sm text-text focus:border-accent focus:outline-none ${
            fill ? "h-full" : "min-h-[120px]"
          } ${state.loaded ? "" : "bg-bg-secondary text-text-muted"}`}
        />
      </div>
    </section>
  );
}
