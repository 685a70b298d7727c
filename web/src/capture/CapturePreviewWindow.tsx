// The window that shows a navigation recording exactly as it would be sent, lets the user scrub
// it of anything personal, and saves it back to the engine, whose own check has the last word.
// Only a successful save counts as a confirmation.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import { shell } from "../shell/adapter";
import { events } from "../shell/events";
import {
  findMatches,
  foldForSearch,
  historyRedo,
  historyReplaced,
  historyStart,
  historyTyped,
  historyUndo,
  replaceAll,
  replaceOne,
  scanPatterns,
  scrollFor,
  type History,
  type Range,
} from "./previewModel";
import { PREVIEW_TEXTS as T } from "./texts";

interface ReadAnswer {
  success?: boolean;
  capture?: unknown;
  error?: string;
}

interface WriteAnswer {
  success?: boolean;
  error?: string;
  code?: string;
  findings?: { hint?: string }[];
}

export function captureRequest<T>(msgType: string, payload: object): Promise<T> {
  return invoke_logged<T>("sidecar_request", { msgType, payload });
}

/** Closes this window; a failure to close is ignored (the user can close it by hand). */
function closeSelf(): Promise<void> {
  return shell.windows
    .current()
    .close()
    .catch(() => {});
}

const wrap = (i: number, n: number) => (n === 0 ? 0 : (i + n) % n);

const TOOL =
  "rounded-md border border-border bg-bg-secondary px-2 py-1 text-sm text-text hover:bg-bg-tertiary disabled:cursor-not-allowed disabled:opacity-50";
const INPUT =
  "min-w-0 rounded-md border border-border bg-bg px-2 py-1 text-sm text-text placeholder:text-text-subtle focus:border-accent focus:outline-none";

export function CapturePreviewWindow({ captureId }: { captureId: string }) {
  const [history, setHistory] = useState<History | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [replacement, setReplacement] = useState("");
  const [matchIndex, setMatchIndex] = useState(0);
  const [findingIndex, setFindingIndex] = useState(0);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    let current = true;
    setHistory(null);
    setLoadError(null);
    captureRequest<ReadAnswer>("capture.read", { captureId }).then(
      (r) => {
        if (!current) return;
        if (r && r.success && r.capture !== undefined) setHistory(historyStart(JSON.stringify(r.capture, null, 2)));
        else setLoadError(r?.error || T.readFailed);
      },
      (e) => current && setLoadError(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, [captureId]);

  const text = history?.text ?? null;
  const folded = useMemo(() => (text === null ? "" : foldForSearch(text)), [text]);
  const matches = useMemo(() => (text === null ? [] : findMatches(text, query, folded)), [text, query, folded]);
  const findings = useMemo(() => (text === null ? [] : scanPatterns(text)), [text]);
  const current = Math.min(matchIndex, Math.max(0, matches.length - 1));
  const finding = Math.min(findingIndex, Math.max(0, findings.length - 1));

  const goTo = (r: Range) => {
    const el = area.current;
    if (!el || text === null) return;
    el.focus();
    el.setSelectionRange(r.start, r.end);
    const lh = parseFloat(getComputedStyle(el).lineHeight);
    el.scrollTop = scrollFor(text, r.start, Number.isFinite(lh) ? lh : 16, el.clientHeight);
  };

  const stepMatch = (delta: number) => {
    if (matches.length === 0) return;
    const i = wrap(current + delta, matches.length);
    setMatchIndex(i);
    goTo(matches[i]);
  };

  const stepFinding = (delta: number) => {
    if (findings.length === 0) return;
    const i = wrap(finding + delta, findings.length);
    setFindingIndex(i);
    goTo(findings[i]);
  };

  const undo = () => setHistory((h) => (h ? historyUndo(h) : h));
  const redo = () => setHistory((h) => (h ? historyRedo(h) : h));

  const onAreaKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    const key = e.key.toLowerCase();
    if (key === "z" && !e.shiftKey) {
      e.preventDefault();
      undo();
    } else if (key === "y" || (key === "z" && e.shiftKey)) {
      e.preventDefault();
      redo();
    }
  };

  const replaceCurrent = () => {
    if (!history || matches.length === 0) return;
    setHistory(historyReplaced(history, replaceOne(history.text, matches[current], replacement)));
  };

  const replaceEvery = () => {
    if (!history || matches.length === 0) return;
    setHistory(historyReplaced(history, replaceAll(history.text, matches, replacement)));
  };

  const confirm = async () => {
    if (text === null) return;
    setActionError(null);
    let capture: unknown;
    try {
      capture = JSON.parse(text);
    } catch {
      setActionError(T.brokenJson);
      return;
    }
    setBusy(true);
    try {
      const r = await captureRequest<WriteAnswer>("capture.write", { captureId, capture });
      if (r && r.success) {
        // The opener counts a window that went without this event as not confirmed.
        // Tells the form's window that the engine accepted the reviewed capture.
        await shell.emit(events.capturePreviewConfirmed, { captureId });
        await closeSelf();
        return;
      }
      if (r && r.code === "PII_LINT_FAILED" && Array.isArray(r.findings)) {
        const hints = r.findings.map((f) => f?.hint ?? "").join(", ");
        setActionError(T.piiBefore + hints + T.piiAfter);
      } else {
        setActionError(r?.error || T.saveFailed);
      }
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const ready = history !== null && loadError === null;

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 bg-bg p-4 text-text">
      <header>
        <h1 className="text-lg font-semibold">{T.title}</h1>
        <p className="text-sm text-text-muted">{T.intro}</p>
      </header>
      <p className="rounded-md border border-dashed border-warning bg-warning-tint p-2 text-sm">
        Bu kayıt otomatik anonimleştirilir. Sadece ekran/servis yapısı yer alır, sayfa içeriği değil. Yine de bir{" "}
        <b>kişisel veri</b> (isim, TC, telefon, tarih vb.) görürseniz <b>göndermeyin</b> ya da ilgili satırı aşağıda{" "}
        <b>sildikten sonra onaylayın</b>. İçerik düzenlenebilir. Onayladığınızda son bir güvenlik taramasından geçer,
        kişisel veri kalırsa gönderilemez.
      </p>
      {ready && (
        <>
          <div role="toolbar" aria-label="Düzenleme" className="flex flex-wrap items-center gap-1.5">
            <button
              type="button"
              className={TOOL}
              title={T.undo}
              aria-label={T.undo}
              disabled={!history.undo.length}
              onClick={undo}
            >
              ↶
            </button>
            <button
              type="button"
              className={TOOL}
              title={T.redo}
              aria-label={T.redo}
              disabled={!history.redo.length}
              onClick={redo}
            >
              ↷
            </button>
            <div className="flex items-center gap-1">
              <input
                className={`${INPUT} w-40`}
                placeholder={T.search}
                aria-label={T.search}
                value={query}
                onChange={(e) => {
                  setQuery(e.target.value);
                  setMatchIndex(0);
                }}
                onKeyDown={(e) => {
                  if (e.key !== "Enter") return;
                  e.preventDefault();
                  stepMatch(e.shiftKey ? -1 : 1);
                }}
              />
              {query !== "" && (
                <span className="text-xs tabular-nums text-text-muted" data-testid="match-position">
                  {matches.length ? `${current + 1}/${matches.length}` : "0/0"}
                </span>
              )}
            </div>
            <button
              type="button"
              className={TOOL}
              title={T.prev}
              aria-label={T.prev}
              disabled={!matches.length}
              onClick={() => stepMatch(-1)}
            >
              ↑
            </button>
            <button
              type="button"
              className={TOOL}
              title={T.next}
              aria-label={T.next}
              disabled={!matches.length}
              onClick={() => stepMatch(1)}
            >
              ↓
            </button>
            <input
              className={`${INPUT} w-32`}
              placeholder={T.replacement}
              aria-label={T.replacement}
              value={replacement}
              onChange={(e) => setReplacement(e.target.value)}
            />
            <button
              type="button"
              className={TOOL}
              title={T.replaceHint}
              disabled={!matches.length}
              onClick={replaceCurrent}
            >
              {T.replace}
            </button>
            <button
              type="button"
              className={TOOL}
              title={T.replaceAllHint}
              disabled={!matches.length}
              onClick={replaceEvery}
            >
              {T.replaceAll + (matches.length ? ` (${matches.length})` : "")}
            </button>
          </div>
          <div className="flex items-center gap-2 text-sm" data-testid="scan-line">
            {findings.length === 0 ? (
              <>
                <span className="text-success">✓</span>
                <span className="text-text-muted">{T.clean}</span>
              </>
            ) : (
              <>
                <span className="rounded-full bg-warning-tint px-2 py-0.5 font-medium text-warning">
                  ! {findings.length}
                  {T.suspicious}
                </span>
                <button
                  type="button"
                  className={TOOL}
                  title={T.prevFinding}
                  aria-label={T.prevFinding}
                  onClick={() => stepFinding(-1)}
                >
                  ‹
                </button>
                <span className="tabular-nums">
                  {finding + 1} / {findings.length}
                </span>
                <button
                  type="button"
                  className={TOOL}
                  title={T.nextFinding}
                  aria-label={T.nextFinding}
                  onClick={() => stepFinding(1)}
                >
                  ›
                </button>
                <span className="text-text-muted">— {findings[finding].label}</span>
              </>
            )}
          </div>
        </>
      )}
      {loadError !== null ? (
        <p role="alert" className="flex-1 text-sm text-danger">
          {loadError}
        </p>
      ) : history === null ? (
        <p className="flex-1 text-sm text-text-muted">{T.loading}</p>
      ) : (
        <textarea
          ref={area}
          aria-label={T.title}
          spellCheck={false}
          className="min-h-0 flex-1 resize-none rounded-md border border-border bg-bg p-2 font-mono text-xs leading-4 text-text focus:border-accent focus:outline-none"
          value={history.text}
          onChange={(e) => {
            const value = e.target.value;
            setHistory((h) => (h ? historyTyped(h, value, Date.now()) : h));
          }}
          onKeyDown={onAreaKey}
        />
      )}
      {actionError && (
        <p role="alert" className="text-sm text-danger" data-testid="action-error">
          {actionError}
        </p>
      )}
      <footer className="flex justify-end gap-2">
        <button type="button" className={TOOL} onClick={() => void closeSelf()}>
          {T.close}
        </button>
        <button
          type="button"
          className="rounded-lg bg-accent px-4 py-2 text-sm font-medium text-on-accent hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50"
          disabled={busy || !ready}
          onClick={() => void confirm()}
        >
          {busy ? T.confirmBusy : T.confirm}
        </button>
      </footer>
    </div>
  );
}
