// "Olay Günlüğü": the module's event log, newest first, with the debug lines behind a switch,
// copy and clear, and a height the user drags and the panel remembers.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { shell } from "../shell/adapter";
import {
  clampPanelHeight,
  copyLine,
  readPanelSettings,
  useEventLog,
  writePanelSettings,
  type EventLogEntry,
  type EventSeverity,
  type PanelSettings,
} from "./eventLogStore";
import { T } from "./texts";

export const PANEL_VISIBLE_MAX = 80;
export const COLLAPSED_HEIGHT = 44;
export const COPIED_MS = 1500;

const MARK: Record<EventSeverity, { mark: string; cls: string }> = {
  alarm: { mark: "●", cls: "text-danger" },
  warning: { mark: "▲", cls: "text-warning" },
  success: { mark: "✓", cls: "text-success" },
  info: { mark: "○", cls: "text-text-muted" },
};

/** What the panel lists and counts for the debug switch. */
export function visibleEntries(entries: readonly EventLogEntry[], showDebug: boolean) {
  const visible = showDebug ? entries : entries.filter((e) => e.channel !== "debug");
  return { visible, hiddenDebug: entries.length - visible.length };
}

const tool =
  "rounded px-2 py-0.5 text-xs text-text-muted hover:bg-bg-tertiary hover:text-text focus-visible:outline-2 focus-visible:outline-accent";

export function EventLogPanel() {
  const entries = useEventLog((s) => s.entries);
  const clear = useEventLog((s) => s.clear);
  const [settings, setSettings] = useState<PanelSettings>(readPanelSettings);
  const [collapsed, setCollapsed] = useState(false);
  const [copied, setCopied] = useState(false);
  const drag = useRef<{ y: number; height: number } | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const update = (next: PanelSettings) => {
    setSettings(next);
    writePanelSettings(next);
  };

  const { visible, hiddenDebug } = visibleEntries(entries, settings.showDebug);
  const shown = visible.slice(0, PANEL_VISIBLE_MAX);

  const copy = () => {
    const text = visible.map(copyLine).join("\n");
    shell.clipboard.writeText(text).then(
      () => {
        setCopied(true);
        if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {
        /* a failed copy stays silent */
      },
    );
  };

  const onDragStart = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, height: settings.height };
  };
  const onDragMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    const height = clampPanelHeight(drag.current.height + (drag.current.y - e.clientY));
    if (height !== settings.height) update({ ...settings, height });
  };
  const onDragEnd = () => {
    drag.current = null;
  };

  return (
    <section
      className="relative flex flex-col overflow-hidden rounded-xl border border-border bg-bg"
      style={{ height: collapsed ? COLLAPSED_HEIGHT : settings.height }}
      aria-label={T.logTitle}
    >
      {!collapsed && (
        <div
          role="separator"
          aria-orientation="horizontal"
          aria-label={T.logResizeLabel}
          className="absolute inset-x-0 top-0 h-1.5 cursor-ns-resize hover:bg-accent-soft"
          onPointerDown={onDragStart}
          onPointerMove={onDragMove}
          onPointerUp={onDragEnd}
          onPointerCancel={onDragEnd}
        />
      )}
      <header className="flex h-11 shrink-0 items-center gap-2 border-b border-border px-3">
        <button
          type="button"
          className="flex items-center gap-2 text-sm font-semibold text-text focus-visible:outline-2 focus-visible:outline-accent"
          aria-expanded={!collapsed}
          onClick={() => setCollapsed((c) => !c)}
        >
          <span>{T.logTitle}</span>
          <span className="font-normal text-text-muted">{visible.length}</span>
          {!settings.showDebug && hiddenDebug > 0 && (
            <span className="font-normal text-text-subtle">{T.logHiddenDebug(hiddenDebug)}</span>
          )}
        </button>
        <div className="ml-auto flex items-center gap-1">
          <button
            type="button"
            className={`${tool} ${settings.showDebug ? "bg-accent-tint text-accent" : ""}`}
            aria-pressed={settings.showDebug}
            title={settings.showDebug ? T.logHideDebugTip : T.logShowDebugTip}
            onClick={() => update({ ...settings, showDebug: !settings.showDebug })}
          >
            {T.logDebug}
          </button>
          {entries.length > 0 && (
            <>
              <button type="button" className={tool} title={T.logCopyTip} onClick={copy}>
                {copied ? T.logCopied : T.logCopy}
              </button>
              <button type="button" className={tool} title={T.logClearTip} onClick={clear}>
                {T.logClear}
              </button>
            </>
          )}
        </div>
      </header>
      {!collapsed && (
        <ol className="min-h-0 flex-1 overflow-y-auto px-3 py-1.5 font-mono text-xs">
          {shown.length === 0 ? (
            <li className="py-2 text-text-muted">{settings.showDebug ? T.logEmptyWithDebug : T.logEmpty}</li>
          ) : (
            shown.map((e) => (
              <li
                key={e.id}
                className={`flex gap-2 py-0.5 ${e.channel === "debug" ? "opacity-60" : ""}`}
                title={e.channel === "debug" ? T.logDebug : undefined}
              >
                <span className="shrink-0 text-text-subtle">{e.time}</span>
                <span className={`shrink-0 ${MARK[e.severity].cls}`}>{MARK[e.severity].mark}</span>
                <span className="min-w-0 break-words text-text">{e.message}</span>
              </li>
            ))
          )}
        </ol>
      )}
    </section>
  );
}
