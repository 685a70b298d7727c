// The pieces the report and the exported page share: the section frame, the header, the panic
// banner and the fetch-health notice. Record texts render as text nodes only.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { shell } from "../shell/adapter";
import { formatDateShort } from "../lib/turkish";
import type { HeaderModel, NoticeModel } from "./header";
import type { PanicNotice } from "./records";
import { COLLAPSE_ON_NARROW, SECTION_TITLES, T, type SectionId } from "./texts";

export const COPIED_MS = 1500;

/**
 * A collapsible section. The toggle is a checkbox with its label, not component state, so the
 * same markup opens and closes in the exported page without scripts. The section is the
 * checkbox's containing block: a visually hidden input placed against the page instead would
 * stretch the document below a scrolling report and let the whole window scroll into blank space.
 */
export function SectionFrame(props: {
  id: SectionId;
  count?: number;
  badge?: ReactNode;
  open?: boolean;
  children: ReactNode;
}) {
  const uid = useId();
  const narrow = COLLAPSE_ON_NARROW.includes(props.id);
  const badge =
    props.badge ??
    (props.count && props.count > 0 ? (
      <span className="rounded-full bg-bg-tertiary px-2 text-xs font-semibold text-text-muted">{props.count}</span>
    ) : null);
  return (
    <section
      data-section={props.id}
      data-collapse-narrow={narrow ? "1" : undefined}
      className="vr-section relative min-w-0 rounded-lg border border-border bg-bg shadow-card"
    >
      <input
        type="checkbox"
        id={uid}
        className="vr-toggle peer sr-only"
        defaultChecked={props.open ?? true}
        data-section-toggle={props.id}
      />
      <label
        htmlFor={uid}
        className="flex cursor-pointer select-none items-center gap-2 rounded-lg px-3 py-2 peer-focus-visible:ring-2 peer-focus-visible:ring-accent peer-checked:[&>.vr-chevron]:rotate-90"
      >
        <span aria-hidden="true" className="vr-chevron inline-block text-text-muted transition-transform">
          ▸
        </span>
        <span role="heading" aria-level={3} className="font-semibold">
          {SECTION_TITLES[props.id]}
        </span>
        {badge}
      </label>
      <div className="vr-body hidden px-3 pb-3 text-sm peer-checked:block">{props.children}</div>
    </section>
  );
}

/** A count badge in a tone (e.g. "⚠" in danger colours). */
export function Badge(props: { tone: "danger" | "warning" | "muted"; children: ReactNode }) {
  const tone = {
    danger: "bg-danger-tint text-danger",
    warning: "bg-warning-tint text-warning",
    muted: "bg-bg-tertiary text-text-muted",
  }[props.tone];
  return <span className={`rounded-full px-2 text-xs font-semibold ${tone}`}>{props.children}</span>;
}

export function ReportHeader({ header }: { header: HeaderModel }) {
  return (
    <header className="vr-header flex flex-wrap items-baseline gap-x-4 gap-y-1 rounded-lg border border-border bg-bg px-4 py-3 shadow-card">
      <h2 className="text-lg font-bold">{header.name}</h2>
      {header.room && (
        <span className="rounded bg-accent-tint px-2 py-0.5 text-sm font-semibold text-accent">{header.room}</span>
      )}
      {header.ageSex && (
        <span className="text-sm">
          <span className="text-text-muted">{T.header.ageSex}</span> {header.ageSex}
        </span>
      )}
      {header.unit && (
        <span className="text-sm">
          <span className="text-text-muted">{T.header.unit}</span> {header.unit}
        </span>
      )}
      {header.admission && (
        <span className="text-sm">
          <span className="text-text-muted">{T.header.admission}</span> {header.admission}
        </span>
      )}
    </header>
  );
}

async function copyText(text: string): Promise<void> {
  try {
    await shell.clipboard.writeText(text);
  } catch {
    // A webview without the asynchronous clipboard still copies a selected text.
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.append(area);
    area.select();
    const ok = document.execCommand("copy");
    area.remove();
    if (!ok) throw new Error("clipboard unavailable");
  }
}

export function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    <button
      type="button"
      title={T.panic.copyHint}
      className="rounded border border-danger px-2 py-0.5 text-xs font-semibold text-danger hover:bg-danger-tint focus-visible:ring-2 focus-visible:ring-accent"
      onClick={() =>
        copyText(text).then(
          () => {
            setCopied(true);
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), COPIED_MS);
          },
          () => setCopied(false),
        )
      }
    >
      {copied ? T.panic.copied : T.panic.copy}
    </button>
  );
}

export function PanicBanner({ notices }: { notices: readonly PanicNotice[] }) {
  if (notices.length === 0) return null;
  return (
    <div role="alert" className="vr-panic rounded-lg border-2 border-danger bg-danger-tint px-4 py-2 text-sm">
      <div className="font-bold text-danger">
        {T.panic.title} <Badge tone="danger">{notices.length}</Badge>
      </div>
      <ul className="mt-1 space-y-1">
        {notices.map((n, i) => (
          <li key={i} className="flex flex-wrap items-center gap-2">
            <span className="font-semibold">{n.tetkikAdi || n.materyal || "—"}</span>
            <span>{n.mesaj}</span>
            <span className="text-text-muted">{formatDateShort(n.tarih)}</span>
            <CopyButton text={n.mesaj} />
          </li>
        ))}
      </ul>
    </div>
  );
}

export function FetchNotice({ notice }: { notice: NoticeModel | null }) {
  if (!notice) return null;
  const tone = notice.danger ? "border-danger bg-danger-tint" : "border-warning bg-warning-tint";
  return (
    <div
      role="status"
      data-tone={notice.danger ? "danger" : "warning"}
      className={`vr-notice rounded-lg border-2 px-4 py-2 text-sm ${tone}`}
    >
      <div className={`font-bold ${notice.danger ? "text-danger" : "text-warning"}`}>
        {T.notice.title}
        {notice.danger && T.notice.dangerSuffix}
      </div>
      {notice.failed.length > 0 && (
        <div>
          <span className="font-semibold">{T.notice.failed}</span> {notice.failed.join(", ")}
        </div>
      )}
      {notice.skipped.length > 0 && (
        <div>
          <span className="font-semibold">{T.notice.skipped}</span> {notice.skipped.join(", ")}
        </div>
      )}
      <p className="mt-1 text-text-muted">{T.notice.note}</p>
    </div>
  );
}

/** A message in place of content (an empty section). */
export function Empty({ children }: { children: ReactNode }) {
  return <p className="text-text-muted italic">{children}</p>;
}
