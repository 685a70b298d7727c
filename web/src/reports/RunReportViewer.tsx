// One run's report: the patients of the run with their visit reports, the doctor's notes, the
// verification banner and the export. Shown in a modal of the main window or in its own window.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Button } from "../components/Button";
import { Tabs } from "../components/Tabs";
import { LocalDataApi } from "../lib/localData";
import { storageSet } from "../lib/storage";
import { DoctorNoteEditor, type DoctorNoteEditorHandle } from "../notes/DoctorNoteEditor";
import { ReportExportDialog } from "../report-export/ReportExportDialog";
import { shell } from "../shell/adapter";
import { isObj, text } from "../visit-report/records";
import { VisitReport, type ReportLayout } from "../visit-report/VisitReport";
import {
  clamp,
  keepSelection,
  LAYOUT_KEY,
  LAYOUTS,
  NOTES_COLLAPSED_KEY,
  NOTES_RANGE,
  NOTES_WIDTH_KEY,
  patientName,
  readLayout,
  readNotesCollapsed,
  readNotesWidth,
  readSidebarCollapsed,
  readSidebarWidth,
  roomChip,
  SIDEBAR_COLLAPSED_KEY,
  SIDEBAR_RANGE,
  SIDEBAR_WIDTH_KEY,
  sortPatients,
  storeFlag,
  storeNumber,
  unitTabs,
  unitsText,
  verificationFailures,
  viewerTitle,
  visitUnit,
  type ViewerPatient,
} from "./model";

export const VIEWER_TEXT = {
  loading: "Rapor yükleniyor...",
  loadFailed: (e: unknown) => `Rapor yüklenemedi: ${e}`,
  close: "Kapat",
  export: "⤓ Dışa aktar",
  exportHint: "HTML olarak dışa aktar (anonimleştirme seçenekli)",
  fullScreen: "⛶ Tam ekran",
  fullScreenHint: "Tam ekran",
  shrink: "⤡ Küçült",
  shrinkHint: "Pencere boyutunda göster",
  newWindow: "⧉ Yeni pencere",
  newWindowHint: "Bağımsız pencerede aç",
  mock: "Mock veriyle karşılaştırma",
  details: (n: number) => `Detay (${n})`,
  hide: "Gizle",
  patients: (n: number) => `Hastalar (${n})`,
  hideList: "Listeyi gizle",
  openList: "Hasta listesini aç",
  listDivider: "Sürükleyerek liste genişliğini değiştir",
  prev: "← Önceki",
  next: "Sonraki →",
  noPrev: "Önceki hasta yok",
  noNext: "Sonraki hasta yok",
  keys: "←/→ klavye ile gez",
  choose: "Hasta seçin",
  notes: "Notlar",
  openNotes: "Notları aç",
  hideNotes: "Notları gizle",
  notesDivider: "Sürükleyerek not paneli genişliğini değiştir",
} as const;

/** The attribute the page root carries while a report is shown. */
export const KVKK_ATTR = "data-kvkk-report";

export interface RunReportViewerProps {
  runId: string;
  mode: "modal" | "window";
  fullScreen?: boolean;
  onToggleFullScreen?: () => void;
  onOpenWindow?: () => void;
  onClose: () => void;
}

interface Loaded {
  meta: unknown;
  patients: ViewerPatient[];
}

/** `withIndex`: names from the patient index first; the report's own window has no index and
 *  reads each name from the patient's record. */
async function loadRun(runId: string, withIndex: boolean): Promise<Loaded> {
  const meta = await LocalDataApi.runReadMeta(runId);
  const ids = (await LocalDataApi.runReadPatientIds(runId)) ?? [];
  const index = withIndex ? await LocalDataApi.indexRead() : null;
  const read = await Promise.all(
    ids.map(async (id) => {
      const [visit, pmeta] = await Promise.all([
        LocalDataApi.patientReadVisit(id, runId),
        LocalDataApi.patientReadMeta(id),
      ]);
      return { id, visit, meta: pmeta };
    }),
  );
  const patients = read
    .filter((p) => p.visit !== null && p.visit !== undefined)
    .map((p) => ({
      id: p.id,
      name: patientName(index, p.id, p.meta),
      visit: p.visit,
      meta: p.meta,
      unit: visitUnit(p.visit),
    }));
  return { meta, patients: sortPatients(patients) };
}

function inTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return true;
  return el.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/** Drags a divider: a guide line follows the pointer and the width is stored on release. */
function useDivider(
  range: { min: number; max: number },
  key: Parameters<typeof storeNumber>[0],
  from: "left" | "right",
) {
  const [guide, setGuide] = useState<number | null>(null);
  const start = (e: React.MouseEvent, width: number, setWidth: (w: number) => void) => {
    e.preventDefault();
    const x0 = e.clientX;
    let next = width;
    const body = document.body.style;
    const before = body.userSelect;
    body.userSelect = "none";
    const move = (m: MouseEvent) => {
      next = clamp(width + (from === "left" ? m.clientX - x0 : x0 - m.clientX), range);
      setGuide(m.clientX);
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      body.userSelect = before;
      setGuide(null);
      setWidth(next);
      storeNumber(key, next);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };
  const line = guide !== null && (
    <div className="pointer-events-none fixed inset-y-0 z-50 w-0.5 bg-accent" style={{ left: guide }} />
  );
  return { start, line };
}

function LayoutPicker({ layout, onChange }: { layout: ReportLayout; onChange: (l: ReportLayout) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const current = LAYOUTS.find((l) => l.id === layout)!;
  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => box.current && !box.current.contains(e.target as Node) && setOpen(false);
    const esc = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    document.addEventListener("keydown", esc, true);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("keydown", esc, true);
    };
  }, [open]);
  return (
    <div className="relative" ref={box}>
      <Button
        variant="secondary"
        className="!px-2 !py-1"
        title={`Yerleşim: ${current.name}`}
        onClick={() => setOpen((o) => !o)}
      >
        ▦ {current.name} ▾
      </Button>
      {open && (
        <ul
          className="absolute right-0 z-20 mt-1 w-64 rounded-lg border border-border bg-bg p-1 shadow-card"
          role="menu"
        >
          {LAYOUTS.map((l) => (
            <li key={l.id}>
              <button
                type="button"
                role="menuitem"
                className="flex w-full flex-col rounded px-2 py-1 text-left hover:bg-bg-secondary"
                onClick={() => {
                  storageSet("local", LAYOUT_KEY, l.id);
                  onChange(l.id);
                  setOpen(false);
                }}
              >
                <span className="font-medium">
                  {l.id === layout ? "✓ " : ""}
                  {l.name}
                </span>
                <span className="text-xs text-text-muted">{l.description}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function VerificationBanner({ runId }: { runId: string }) {
  const [v, setV] = useState<unknown>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let live = true;
    LocalDataApi.verificationRead(runId).then(
      (r) => live && setV(r),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [runId]);
  if (!isObj(v)) return null;
  const failures = verificationFailures(v);
  const ok = Number(v.failed) === 0;
  return (
    <div
      className={`mx-3 mt-2 rounded-lg border px-3 py-2 text-sm ${ok ? "border-success bg-success-tint" : "border-warning bg-warning-tint"}`}
      data-verification={ok ? "ok" : "failed"}
    >
      <div className="flex items-center gap-3">
        <span className="font-semibold">{text(v.summary)}</span>
        <span className="text-xs text-text-muted">{VIEWER_TEXT.mock}</span>
        <span className="flex-1" />
        {failures.length > 0 && (
          <Button variant="link" onClick={() => setOpen((o) => !o)}>
            {open ? VIEWER_TEXT.hide : VIEWER_TEXT.details(failures.length)}
          </Button>
        )}
      </div>
      {open && (
        <ul className="mt-1 flex flex-col gap-0.5 text-xs">
          {failures.map((f, i) => (
            <li key={i}>
              <span className="mr-2 rounded bg-bg px-1 font-semibold">{f.verdict}</span>
              {f.line}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The label of a folded list, written down its rail. WebKitGTK lays a button's own text out
 *  horizontally whatever its writing mode, so the vertical text is a span of its own inside. */
function RailLabel({ children }: { children: ReactNode }) {
  return <span className="inline-block whitespace-nowrap [writing-mode:vertical-rl]">{children}</span>;
}

function PatientListPane(props: { list: ViewerPatient[]; selected: string | null; onSelect: (id: string) => void }) {
  const [collapsed, setCollapsed] = useState(readSidebarCollapsed);
  const [width, setWidth] = useState(readSidebarWidth);
  const divider = useDivider(SIDEBAR_RANGE, SIDEBAR_WIDTH_KEY, "left");
  const collapse = (c: boolean) => {
    setCollapsed(c);
    storeFlag(SIDEBAR_COLLAPSED_KEY, c);
  };
  if (collapsed) {
    return (
      <button
        type="button"
        className="w-8 border-r border-border bg-bg-secondary text-xs"
        title={VIEWER_TEXT.openList}
        onClick={() => collapse(false)}
      >
        <RailLabel>◀ {VIEWER_TEXT.patients(props.list.length)}</RailLabel>
      </button>
    );
  }
  return (
    <>
      <nav
        className="flex flex-none flex-col overflow-hidden border-r border-border"
        style={{ width }}
        data-patient-list=""
      >
        <div className="flex items-center justify-between px-2 py-1 text-sm font-semibold">
          {VIEWER_TEXT.patients(props.list.length)}
          <button type="button" title={VIEWER_TEXT.hideList} onClick={() => collapse(true)}>
            ◀
          </button>
        </div>
        <ul className="flex-1 overflow-auto">
          {props.list.map((p) => {
            const chip = roomChip(p);
            return (
              <li key={p.id}>
                <button
                  type="button"
                  aria-current={p.id === props.selected}
                  data-patient={p.id}
                  className={`flex w-full items-center gap-2 px-2 py-1 text-left text-sm ${p.id === props.selected ? "bg-accent-tint font-semibold" : "hover:bg-bg-secondary"}`}
                  onClick={() => props.onSelect(p.id)}
                >
                  <span className="flex-1 truncate">{p.name ?? "—"}</span>
                  {chip ? (
                    <span className="shrink-0 rounded bg-bg-tertiary px-1 text-xs">{chip}</span>
                  ) : (
                    // A long id gives way to the name: the doctor reads the name first.
                    <span className="max-w-[40%] truncate text-[10px] text-text-muted">{p.id}</span>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      </nav>
      <div
        className="w-1 flex-none cursor-col-resize bg-border hover:bg-accent"
        title={VIEWER_TEXT.listDivider}
        onMouseDown={(e) => divider.start(e, width, setWidth)}
      />
      {divider.line}
    </>
  );
}

function NotesDrawer(props: { patient: ViewerPatient; editor: React.RefObject<DoctorNoteEditorHandle | null> }) {
  const [collapsed, setCollapsed] = useState(readNotesCollapsed);
  const [width, setWidth] = useState(readNotesWidth);
  const divider = useDivider(NOTES_RANGE, NOTES_WIDTH_KEY, "right");
  const collapse = (c: boolean) => {
    setCollapsed(c);
    storeFlag(NOTES_COLLAPSED_KEY, c);
  };
  const name = (isObj(props.patient.meta) && text(props.patient.meta.ad).trim()) || props.patient.name;
  if (collapsed) {
    return (
      <button
        type="button"
        className="w-8 border-l border-border bg-bg-secondary text-xs"
        title={VIEWER_TEXT.openNotes}
        onClick={() => collapse(false)}
      >
        <RailLabel>▼ {VIEWER_TEXT.notes}</RailLabel>
      </button>
    );
  }
  return (
    <>
      <div
        className="w-1 flex-none cursor-col-resize bg-border hover:bg-accent"
        title={VIEWER_TEXT.notesDivider}
        onMouseDown={(e) => divider.start(e, width, setWidth)}
      />
      {divider.line}
      <aside className="flex flex-none flex-col overflow-hidden" style={{ width }} data-notes-drawer="">
        <div className="flex items-center justify-between px-2 py-1 text-sm font-semibold">
          {VIEWER_TEXT.notes}
          <button type="button" title={VIEWER_TEXT.hideNotes} onClick={() => collapse(true)}>
            ▶
          </button>
        </div>
        <div className="flex min-h-0 flex-1 flex-col px-2 pb-2">
          <DoctorNoteEditor
            key={props.patient.id}
            ref={props.editor}
            patientId={props.patient.id}
            patientName={name}
            fill
          />
        </div>
      </aside>
    </>
  );
}

export function RunReportViewer(props: RunReportViewerProps) {
  const { runId, mode } = props;
  const [state, setState] = useState<{ runId: string; data?: Loaded; error?: string } | null>(null);
  const [layout, setLayout] = useState<ReportLayout>(readLayout);
  const [unit, setUnit] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const editor = useRef<DoctorNoteEditorHandle | null>(null);

  useEffect(() => {
    let live = true;
    loadRun(runId, mode !== "window").then(
      (data) => live && setState({ runId, data }),
      (e) => live && setState({ runId, error: String(e) }),
    );
    return () => {
      live = false;
    };
  }, [runId, mode]);

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute(KVKK_ATTR, "1");
    return () => root.removeAttribute(KVKK_ATTR);
  }, []);

  // Whatever closes the viewer waits for the note being typed to be written.
  const closeRef = useRef(props.onClose);
  closeRef.current = props.onClose;
  const close = async () => {
    try {
      await editor.current?.flush();
    } finally {
      closeRef.current();
    }
  };
  const closeFn = useRef(close);
  closeFn.current = close;

  // The window's own close button asks first, so the note is written before the window goes.
  useEffect(() => {
    if (mode !== "window") return;
    const pending = shell.windows.current().onCloseRequested(() => void closeFn.current());
    return () => {
      pending.then((u) => u()).catch(() => {});
    };
  }, [mode]);

  const data = state?.runId === runId ? state.data : undefined;
  const all = useMemo(() => data?.patients ?? [], [data]);
  const tabs = useMemo(() => unitTabs(all), [all]);
  const list = useMemo(
    () => (unit === null || tabs.length === 0 ? all : all.filter((p) => p.unit?.id === unit)),
    [all, unit, tabs],
  );
  const selected = keepSelection(list, picked);
  const at = list.findIndex((p) => p.id === selected);
  const patient = at >= 0 ? list[at]! : null;
  const prev = at > 0 ? list[at - 1]! : null;
  const next = at >= 0 && at < list.length - 1 ? list[at + 1]! : null;

  // One listener for the window's life, reading what the last render shows: the arrow keys work
  // from the moment the patients are on screen, not only once an effect has caught up.
  const arrows = useRef({ prev, next, exporting });
  arrows.current = { prev, next, exporting };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
      const { prev, next, exporting } = arrows.current;
      if (inTextField(document.activeElement) || exporting) return;
      const to = e.key === "ArrowLeft" ? prev : next;
      if (!to) return;
      e.preventDefault();
      setPicked(to.id);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const headerButtons: ReactNode = mode === "modal" && (
    <>
      <Button
        variant="secondary"
        className="!px-2 !py-1"
        title={props.fullScreen ? VIEWER_TEXT.shrinkHint : VIEWER_TEXT.fullScreenHint}
        onClick={props.onToggleFullScreen}
      >
        {props.fullScreen ? VIEWER_TEXT.shrink : VIEWER_TEXT.fullScreen}
      </Button>
      <Button
        variant="secondary"
        className="!px-2 !py-1"
        title={VIEWER_TEXT.newWindowHint}
        onClick={async () => {
          await editor.current?.flush().catch(() => {});
          props.onOpenWindow?.();
        }}
      >
        {VIEWER_TEXT.newWindow}
      </Button>
      <Button variant="secondary" className="!px-2 !py-1" onClick={() => void close()}>
        {VIEWER_TEXT.close}
      </Button>
    </>
  );

  if (state?.runId === runId && state.error !== undefined) {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-sm" data-report-viewer="">
        <p className="text-danger">{VIEWER_TEXT.loadFailed(state.error)}</p>
        <Button variant="secondary" onClick={() => void close()}>
          {VIEWER_TEXT.close}
        </Button>
      </div>
    );
  }
  if (!data) {
    return (
      <div className="flex flex-1 items-center justify-center p-6 text-sm text-text-muted" data-report-viewer="">
        {VIEWER_TEXT.loading}
      </div>
    );
  }

  const date = text(isObj(data.meta) ? data.meta.startedAt : "").slice(0, 10);
  const automationId = isObj(data.meta) ? text(data.meta.automationId) : "";
  return (
    <div className="flex min-h-0 w-full flex-1 flex-col" data-report-viewer="">
      <header className="flex flex-wrap items-center gap-3 border-b border-border px-3 py-2">
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-lg font-semibold">{viewerTitle(data.meta)}</h2>
          <p className="text-xs text-text-muted">
            {unitsText(all, data.meta)} • {all.length} hasta
          </p>
        </div>
        <LayoutPicker layout={layout} onChange={setLayout} />
        <Button
          variant="secondary"
          className="!px-2 !py-1"
          title={VIEWER_TEXT.exportHint}
          onClick={() => setExporting(true)}
        >
          {VIEWER_TEXT.export}
        </Button>
        {headerButtons}
      </header>
      <VerificationBanner runId={runId} />
      {tabs.length > 0 && (
        <Tabs
          look="pill"
          arrowKeys={false}
          className="px-3 pt-2"
          selected={unit}
          onSelect={setUnit}
          tabs={tabs.map((t) => ({ id: t.id, label: `${t.label} (${t.count})` }))}
        />
      )}
      <div className="flex min-h-0 flex-1">
        <PatientListPane list={list} selected={selected} onSelect={setPicked} />
        <main className="flex min-w-0 flex-1 flex-col overflow-auto">
          {patient ? (
            <>
              <div className="sticky top-0 z-10 flex items-center gap-3 border-b border-border bg-bg px-3 py-1 text-sm">
                <Button
                  variant="secondary"
                  className="!px-2 !py-0.5"
                  disabled={!prev}
                  title={prev ? "← " + (prev.name ?? prev.id) : VIEWER_TEXT.noPrev}
                  onClick={() => prev && setPicked(prev.id)}
                >
                  {VIEWER_TEXT.prev}
                </Button>
                <span data-position="">
                  {at + 1} / {list.length}
                </span>
                <Button
                  variant="secondary"
                  className="!px-2 !py-0.5"
                  disabled={!next}
                  title={next ? (next.name ?? next.id) + " →" : VIEWER_TEXT.noNext}
                  onClick={() => next && setPicked(next.id)}
                >
                  {VIEWER_TEXT.next}
                </Button>
                <span className="text-xs text-text-muted">{VIEWER_TEXT.keys}</span>
              </div>
              <div className="p-3">
                <VisitReport
                  patient={{ id: patient.id, name: patient.name, meta: patient.meta, visit: patient.visit }}
                  layout={layout}
                />
              </div>
            </>
          ) : (
            <p className="p-6 text-sm text-text-muted">{VIEWER_TEXT.choose}</p>
          )}
        </main>
        {patient && <NotesDrawer patient={patient} editor={editor} />}
      </div>
      {exporting && (
        <ReportExportDialog
          runId={runId}
          defaultFileName={`rapor-${automationId || "run"}-${date}`}
          patients={all.map((p) => ({ id: p.id, name: p.name, meta: p.meta, unit: p.unit, visit: p.visit }))}
          runRecord={data.meta}
          date={date}
          layout={layout}
          onClose={() => setExporting(false)}
        />
      )}
    </div>
  );
}
