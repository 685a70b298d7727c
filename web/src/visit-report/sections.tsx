// The report's clinical sections, each fed by one view-model function of ./model. Record texts
// (reports, notes, messages, names) are text nodes, never markup.
import type { ReactNode } from "react";
import { formatDateFull, formatDateShort, formatDateTime } from "../lib/turkish";
import { Badge, CopyButton, Empty, SectionFrame } from "./frame";
import {
  cultureCards,
  examName,
  flagValue,
  imagingModel,
  labTable,
  normaliseResultText,
  noteDays,
  orderConsultations,
  screeningModel,
  splitFindings,
  susceptibilityTone,
  warningsMentionAllergy,
  type CultureCard,
  type CultureRecordView,
  type Flag,
  type ResultRow,
  type ViralPanel,
} from "./model";
import type {
  Catheter,
  Ceiba,
  CeibaDrug,
  ClinicalNote,
  Consultation,
  Extras,
  Order,
  PartHealth,
  Radiology,
} from "./records";
import { T } from "./texts";

const B = ({ children }: { children: ReactNode }) => <strong>{children}</strong>;

const FLAG_CLASS: Record<Flag, string> = {
  high: "vr-high font-bold text-lab-high-text bg-lab-high-bg rounded px-1",
  low: "vr-low font-bold text-lab-low-text bg-lab-low-bg rounded px-1",
  normal: "",
};

export function Value({ value, range, title }: { value: string; range: string; title?: string }) {
  const flag = flagValue(value, range);
  return (
    <span data-flag={flag} className={FLAG_CLASS[flag]} title={title}>
      {normaliseResultText(value)}
    </span>
  );
}

function Table(props: { head: readonly ReactNode[]; children: ReactNode; className?: string }) {
  return (
    <div className="overflow-x-auto">
      <table className={`w-full border-collapse text-sm ${props.className ?? ""}`}>
        <thead>
          <tr className="border-b border-border text-left text-xs text-text-muted">
            {props.head.map((h, i) => (
              <th key={i} className="px-2 py-1 font-semibold">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>{props.children}</tbody>
      </table>
    </div>
  );
}

const td = "border-b border-border px-2 py-1 align-top";

// ---- diagnoses, warnings, allergies ------------------------------------------------------------

export function DiagnosesSection({ list }: { list: Extras["diagnoses"] }) {
  if (list.length === 0) return null;
  return (
    <SectionFrame id="diagnoses" count={list.length}>
      <ul className="space-y-1">
        {list.map((d, i) => (
          <li key={i} className="flex items-baseline gap-2">
            {d.icdKod && (
              <span className="rounded bg-accent-tint px-1.5 font-mono text-xs font-semibold text-accent">
                {d.icdKod}
              </span>
            )}
            <span>{d.adi}</span>
          </li>
        ))}
      </ul>
    </SectionFrame>
  );
}

function Alarm(props: { title: string; children: ReactNode }) {
  return (
    <div className="rounded border-2 border-danger bg-danger-tint px-3 py-2">
      <div className="font-bold text-danger">{props.title}</div>
      <p>{props.children}</p>
    </div>
  );
}

function Skipped({ title }: { title: string }) {
  return (
    <Alarm title={title}>
      {T.skippedText[0]}
      <B>{T.skippedText[1]}</B>
      {T.skippedText[2]}
    </Alarm>
  );
}

export function WarningsSection({ list, health }: { list: string[]; health: PartHealth }) {
  const w = T.warnings;
  if (health === "failed") {
    return (
      <SectionFrame id="warnings" badge={<Badge tone="danger">⚠</Badge>}>
        <Alarm title={w.failedTitle}>
          {w.failedText[0]}
          <B>{w.failedText[1]}</B>
          {w.failedText[2]}
          <B>{w.failedText[3]}</B>
          {w.failedText[4]}
        </Alarm>
      </SectionFrame>
    );
  }
  if (health === "skipped") {
    return (
      <SectionFrame id="warnings" badge={<Badge tone="danger">⚠</Badge>}>
        <Skipped title={w.skippedTitle} />
      </SectionFrame>
    );
  }
  if (list.length === 0) {
    return (
      <SectionFrame id="warnings" badge={<Badge tone="muted">0</Badge>}>
        <Empty>{w.none}</Empty>
      </SectionFrame>
    );
  }
  return (
    <SectionFrame id="warnings" badge={<Badge tone="warning">{list.length}</Badge>}>
      <ul className="space-y-1">
        {list.map((x, i) => (
          <li key={i} className="vr-warning rounded border border-warning bg-warning-tint px-2 py-1">
            {x}
          </li>
        ))}
      </ul>
    </SectionFrame>
  );
}

export function AllergiesSection(props: { list: string[]; health: PartHealth; warnings: string[] }) {
  const a = T.allergies;
  const mentioned = warningsMentionAllergy(props.warnings);
  if (props.health === "failed") {
    return (
      <SectionFrame id="allergies" badge={<Badge tone="danger">⚠</Badge>}>
        <Alarm title={a.failedTitle}>
          {a.failedText[0]}
          <B>{a.failedText[1]}</B>
          {a.failedText[2]}
          <B>{a.failedText[3]}</B>
          {a.failedText[4]}
        </Alarm>
      </SectionFrame>
    );
  }
  if (props.health === "skipped") {
    return (
      <SectionFrame id="allergies" badge={<Badge tone="danger">⚠</Badge>}>
        <Skipped title={a.skippedTitle} />
      </SectionFrame>
    );
  }
  if (props.list.length === 0) {
    return mentioned ? (
      <SectionFrame id="allergies" badge={<Badge tone="danger">⚠</Badge>}>
        <p className="rounded border border-warning bg-warning-tint px-2 py-1">
          {a.crossCheck[0]}
          <B>{a.crossCheck[1]}</B>
          {a.crossCheck[2]}
        </p>
      </SectionFrame>
    ) : (
      <SectionFrame id="allergies" badge={<Badge tone="muted">0</Badge>}>
        <Empty>{a.none}</Empty>
      </SectionFrame>
    );
  }
  return (
    <SectionFrame id="allergies" badge={<Badge tone="danger">{props.list.length}</Badge>}>
      <ul className="space-y-1">
        {props.list.map((x, i) => (
          <li
            key={i}
            className="vr-allergy rounded border border-danger bg-danger-tint px-2 py-1 font-semibold text-danger"
          >
            {x}
          </li>
        ))}
      </ul>
      {mentioned && <p className="mt-1 text-xs text-warning">{a.alsoInWarnings}</p>}
    </SectionFrame>
  );
}

// ---- laboratory ---------------------------------------------------------------------------------

function EarlierCells({ row, earlier, columns }: { row: ResultRow; earlier: ResultRow["earlier"]; columns: number }) {
  return (
    <>
      {Array.from({ length: columns }, (_, i) => {
        const e = earlier[i];
        return (
          <td key={i} className={`${td} whitespace-nowrap`}>
            {e ? (
              <span title={formatDateTime(e.tarih)}>
                <Value value={e.sonuc} range={row.range} />
                <span className="block text-[10px] text-text-muted">{formatDateShort(e.tarih)}</span>
              </span>
            ) : (
              <span className="text-text-subtle">—</span>
            )}
          </td>
        );
      })}
    </>
  );
}

function latest_hint(row: ResultRow): string {
  const when = formatDateTime(row.tarih);
  return row.range.trim() ? `${row.range} — ${when}` : T.lab.dateHint + when;
}

export function LabSection({ rows, compact }: { rows: ResultRow[]; compact: boolean }) {
  const table = labTable(rows);
  if (!table) {
    return (
      <SectionFrame id="lab" count={0}>
        <Empty>{T.lab.empty}</Empty>
      </SectionFrame>
    );
  }
  const columns = compact ? 5 : 10;
  return (
    <SectionFrame id="lab" count={table.filter((t) => t.row).length}>
      <p className="mb-1 text-xs text-text-muted">{T.lab.note}</p>
      <Table head={[T.lab.test, T.lab.latest, ...Array.from({ length: columns }, (_, i) => String(i + 1))]}>
        {table.map(({ test, row, earlier }) =>
          row ? (
            <tr key={test} data-test={test}>
              <th scope="row" className={`${td} text-left font-semibold`}>
                {test}
              </th>
              <td className={`${td} whitespace-nowrap`} title={latest_hint(row)}>
                <Value value={row.sonuc} range={row.range} />
                <span className="block text-[10px] text-text-muted">{formatDateShort(row.tarih)}</span>
              </td>
              <EarlierCells row={row} earlier={earlier} columns={columns} />
            </tr>
          ) : (
            <tr key={test} data-test={test} title={T.lab.missingHint} className="text-text-subtle">
              <th scope="row" className={`${td} text-left font-normal`}>
                {test}
              </th>
              {Array.from({ length: columns + 1 }, (_, i) => (
                <td key={i} className={td}>
                  —
                </td>
              ))}
            </tr>
          ),
        )}
      </Table>
    </SectionFrame>
  );
}

// ---- cultures -----------------------------------------------------------------------------------

const STATUS_CLASS = {
  growth: "text-danger font-semibold",
  "no-growth": "text-success",
  pending: "text-text-muted",
  none: "text-text-muted",
} as const;

function PanicLines({ list }: { list: Extras["cultures"][number]["panik"] }) {
  return (
    <>
      {list.map((p, i) => (
        <div key={i} className="flex flex-wrap items-center gap-2 rounded bg-danger-tint px-2 py-1 text-danger">
          <span className="font-semibold">{T.panic.inCulture}</span>
          <span>{p.mesaj}</span>
          <span className="text-text-muted">{formatDateShort(p.tarih)}</span>
          <CopyButton text={p.mesaj} />
        </div>
      ))}
    </>
  );
}

function RecordDetails({ r }: { r: CultureRecordView }) {
  const c = r.culture;
  return (
    <div className="mt-1 space-y-1 pl-4">
      <PanicLines list={c.panik} />
      {c.mikroskopi.trim() && (
        <div>
          <span className="text-text-muted">{T.culture.microscopy}</span>
          {c.mikroskopi}
        </div>
      )}
      {c.organizmalar.map((o, i) => (
        <div key={i} className="vr-organism">
          <div className="font-semibold italic">
            {o.organizma}
            {o.koloni && <span className="font-normal not-italic text-text-muted"> ({o.koloni})</span>}
          </div>
          {o.antibiyogramlar.length === 0 ? (
            <Empty>{T.culture.noAntibiogram}</Empty>
          ) : (
            <Table head={[T.culture.antibiotic, T.culture.mic, T.culture.susceptibility]}>
              {o.antibiyogramlar.map((a, j) => {
                const tone = susceptibilityTone(a.duyarlilik);
                const cls = {
                  danger: "text-danger font-semibold",
                  warning: "text-warning font-semibold",
                  success: "text-success",
                  muted: "text-text-muted",
                }[tone];
                return (
                  <tr key={j}>
                    <td className={td}>{a.antibiyotik}</td>
                    <td className={`${td} font-mono`}>{a.sonuc}</td>
                    <td className={`${td} ${cls}`} data-tone={tone}>
                      {a.duyarlilik}
                    </td>
                  </tr>
                );
              })}
            </Table>
          )}
        </div>
      ))}
    </div>
  );
}

function RecordLine({ r }: { r: CultureRecordView }) {
  const line = (
    <span className="[&>*]:mr-2">
      <span className="font-semibold">{r.label}</span>
      <span className={STATUS_CLASS[r.status]} data-status={r.status}>
        {r.resultText}
      </span>
    </span>
  );
  if (!r.expandable) return <div className="vr-record py-0.5">{line}</div>;
  return (
    <details className="vr-record py-0.5">
      <summary className="cursor-pointer">{line}</summary>
      <RecordDetails r={r} />
    </details>
  );
}

function CardHeader({ card }: { card: CultureCard }) {
  return (
    <span className="[&>*]:mr-3">
      <span className={`font-semibold ${card.status === "growth" ? "text-danger" : ""}`}>{card.label}</span>
      <Badge tone="muted">{card.records.length}</Badge>
      {card.requestDate && (
        <span
          className="whitespace-nowrap text-xs text-text-muted"
          title={T.culture.requestHint + formatDateTime(card.requestDate)}
        >
          {T.culture.request}
          {formatDateShort(card.requestDate)}
        </span>
      )}
      {card.resultDate && (
        <span
          className="whitespace-nowrap text-xs text-text-muted"
          title={T.culture.resultHint + formatDateTime(card.resultDate)}
        >
          {T.culture.result}
          {formatDateShort(card.resultDate)}
        </span>
      )}
      <span className={STATUS_CLASS[card.status]} data-status={card.status}>
        {card.statusText}
      </span>
    </span>
  );
}

function CardView({ card }: { card: CultureCard }) {
  const tone = card.status === "growth" ? "border-danger" : "border-border";
  if (!card.grouped && card.records.length === 1) {
    return (
      <div data-card={card.category} className={`vr-card rounded border ${tone} px-3 py-2`}>
        <CardHeader card={card} />
        <RecordDetails r={card.records[0]} />
      </div>
    );
  }
  return (
    <details data-card={card.category} className={`vr-card rounded border ${tone} px-3 py-2`}>
      <summary className="cursor-pointer">
        <CardHeader card={card} />
      </summary>
      <div className="mt-1 space-y-0.5">
        {card.records.map((r, i) => (
          <RecordLine key={i} r={r} />
        ))}
      </div>
    </details>
  );
}

function ViralCard({ panel }: { panel: ViralPanel }) {
  const any = panel.positives > 0;
  return (
    <div
      data-card="viral-panel"
      className={`vr-card rounded border px-3 py-2 ${any ? "border-danger" : "border-border"}`}
    >
      <div className="mb-1 flex flex-wrap items-baseline gap-3">
        <span className="font-semibold">Solunum Yolu Viral Panel</span>
        <span className={any ? "font-semibold text-danger" : "text-success"}>
          {any ? T.culture.viralPositive(panel.positives) : T.culture.viralNegative(panel.rows.length)}
        </span>
      </div>
      <Table head={T.culture.viralCols}>
        {panel.rows.map((r, i) => (
          <tr
            key={i}
            data-growth={r.growth}
            className={
              r.growth === "positive" ? "bg-danger-tint text-danger" : r.growth === "negative" ? "text-success" : ""
            }
          >
            <td className={td}>{r.name}</td>
            <td className={`${td} font-semibold`}>{r.result}</td>
            <td className={`${td} whitespace-nowrap`} title={formatDateTime(r.date)}>
              {formatDateShort(r.date)}
            </td>
          </tr>
        ))}
      </Table>
    </div>
  );
}

export function CultureSection({ cultures }: { cultures: Extras["cultures"] }) {
  if (cultures.length === 0) {
    return (
      <SectionFrame id="culture">
        <Empty>{T.culture.empty}</Empty>
      </SectionFrame>
    );
  }
  const { cards, viral } = cultureCards(cultures);
  return (
    <SectionFrame id="culture" count={cultures.length}>
      <div className="space-y-2">
        {cards.map((c) => (
          <CardView key={c.key} card={c} />
        ))}
        {viral && <ViralCard panel={viral} />}
      </div>
    </SectionFrame>
  );
}

// ---- screening ----------------------------------------------------------------------------------

export function ScreeningSection({ results, compact }: { results: Extras["screening"]; compact: boolean }) {
  const m = screeningModel(results);
  if (m.antigen.length === 0 && m.rectal.length === 0) {
    return (
      <SectionFrame id="screening">
        <Empty>{T.screening.empty}</Empty>
      </SectionFrame>
    );
  }
  const columns = compact ? 5 : 10;
  return (
    <SectionFrame id="screening" count={m.antigen.length + m.rectal.length}>
      <h4 className="mb-1 text-xs font-semibold uppercase text-text-muted">{T.screening.antigen}</h4>
      {m.antigen.length === 0 ? (
        <Empty>{T.screening.antigenEmpty}</Empty>
      ) : (
        <Table head={[T.lab.test, T.lab.latest, ...Array.from({ length: columns }, (_, i) => String(i + 1))]}>
          {m.antigen.map((row, i) => (
            <tr key={i}>
              <th scope="row" className={`${td} text-left font-semibold`}>
                {row.name}
              </th>
              <td className={td} title={latest_hint(row)}>
                {splitFindings(row.sonuc).map((f, j) => (
                  <span key={j} className="block">
                    <Value value={f} range={row.range} />
                  </span>
                ))}
                <span className="block text-[10px] text-text-muted">{formatDateShort(row.tarih)}</span>
              </td>
              <EarlierCells row={row} earlier={row.earlier} columns={columns} />
            </tr>
          ))}
        </Table>
      )}
      <h4 className="mb-1 mt-3 text-xs font-semibold uppercase text-text-muted">{T.screening.rectal}</h4>
      {m.rectal.length === 0 ? (
        <Empty>{T.screening.rectalEmpty}</Empty>
      ) : (
        <ul className="space-y-1">
          {m.rectal.map((r, i) => (
            <li
              key={i}
              data-tone={r.tone}
              className={`flex flex-wrap gap-2 rounded border px-2 py-1 ${
                r.tone === "positive"
                  ? "border-danger bg-danger-tint text-danger"
                  : r.tone === "negative"
                    ? "border-success bg-success-tint text-success"
                    : "border-border"
              }`}
            >
              <span className="font-semibold">{r.name}</span>
              <span className="text-text-muted">{formatDateShort(r.date)}</span>
              <span>{r.result}</span>
            </li>
          ))}
        </ul>
      )}
    </SectionFrame>
  );
}

// ---- imaging ------------------------------------------------------------------------------------

function ImagingRecord({ r }: { r: Radiology }) {
  return (
    <details className="vr-imaging py-0.5">
      <summary className="cursor-pointer">
        <span className="text-text-muted">{formatDateFull(r.tarih)}</span>{" "}
        <span className="font-semibold" title={r.kodAdi}>
          {examName(r.kodAdi)}
        </span>{" "}
        {r.onayPersonel && <span className="text-xs text-text-muted">{r.onayPersonel}</span>}
      </summary>
      <div className="mt-1 space-y-1 pl-4">
        {r.istemAciklama.trim() && (
          <div>
            <span className="text-text-muted">{T.imaging.request}</span>
            {r.istemAciklama}
          </div>
        )}
        <p className="whitespace-pre-wrap">{r.raporPlain.trim() || "—"}</p>
      </div>
    </details>
  );
}

export function ImagingSection({ list }: { list: Radiology[] }) {
  const m = imagingModel(list);
  if (m.groups.length === 0) {
    return (
      <SectionFrame id="radiology">
        <Empty>{T.imaging.empty}</Empty>
      </SectionFrame>
    );
  }
  return (
    <SectionFrame id="radiology" count={m.groups.reduce((n, g) => n + g.records.length, 0)}>
      <p className="mb-2 text-xs text-text-muted">{m.summary}</p>
      {m.groups.map((g) => (
        <div key={g.modality} className="mb-2">
          <h4 className="font-semibold">
            {g.label} <Badge tone="muted">{g.records.length}</Badge>
          </h4>
          {g.subGroups
            ? g.subGroups.map((s) => (
                <div key={s.altTip} className="ml-2">
                  <h5 className="text-xs font-semibold text-text-muted">
                    {s.altTip} ({s.records.length})
                  </h5>
                  {s.records.map((r, i) => (
                    <ImagingRecord key={i} r={r} />
                  ))}
                </div>
              ))
            : g.records.map((r, i) => <ImagingRecord key={i} r={r} />)}
        </div>
      ))}
    </SectionFrame>
  );
}

// ---- orders, consultations, notes ---------------------------------------------------------------

export function OrdersSection({ list }: { list: Order[] }) {
  return (
    <SectionFrame id="order" count={list.length}>
      {list.length === 0 ? (
        <Empty>{T.orders.empty}</Empty>
      ) : (
        <Table head={T.orders.cols}>
          {list.map((o, i) => (
            <tr key={i}>
              <td className={td}>{o.ilacAdi}</td>
              <td className={td}>{o.doz}</td>
              <td className={td}>{o.gun ?? "—"}</td>
            </tr>
          ))}
        </Table>
      )}
    </SectionFrame>
  );
}

export function ConsultSection({ list }: { list: Consultation[] }) {
  if (list.length === 0) {
    return (
      <SectionFrame id="consult">
        <Empty>{T.consult.empty}</Empty>
      </SectionFrame>
    );
  }
  return (
    <SectionFrame id="consult" count={list.length}>
      <div className="space-y-2">
        {orderConsultations(list).map((c, i) => (
          <article
            key={i}
            data-answered={c.sonucAciklama.trim() ? "1" : "0"}
            className={`rounded border px-3 py-2 ${c.sonucAciklama.trim() ? "border-border" : "border-warning"}`}
          >
            <div className="flex flex-wrap gap-x-3">
              <span className="font-semibold">{c.birim}</span>
              <span>{c.doktor}</span>
              <span className="text-text-muted">{formatDateFull(c.tarih)}</span>
            </div>
            <div className="mt-1 grid gap-2 sm:grid-cols-2">
              <div className="rounded bg-bg-secondary px-2 py-1">
                <div className="text-xs font-semibold text-text-muted">{T.consult.request}</div>
                <p className="whitespace-pre-wrap">{c.istemSebebi}</p>
              </div>
              <div className="rounded bg-bg-secondary px-2 py-1">
                <div className="text-xs font-semibold text-text-muted">{T.consult.result}</div>
                <p className="whitespace-pre-wrap">{c.sonucAciklama}</p>
              </div>
            </div>
          </article>
        ))}
      </div>
    </SectionFrame>
  );
}

export function NotesSection({ list }: { list: ClinicalNote[] }) {
  if (list.length === 0) {
    return (
      <SectionFrame id="clinical-notes">
        <Empty>{T.notes.empty}</Empty>
      </SectionFrame>
    );
  }
  const days = noteDays(list);
  return (
    <SectionFrame id="clinical-notes" count={list.length}>
      <div className="space-y-1">
        {days.map((d, i) => (
          <details key={d.key} open={i === 0} className="vr-note-day rounded border border-border px-3 py-1">
            <summary className="cursor-pointer">
              <span className="font-semibold">{formatDateFull(d.date)}</span>{" "}
              <span className="text-text-muted">{T.notes.count(d.notes.length)}</span>{" "}
              <span className="text-xs text-text-muted">{d.doctors.join(", ")}</span>
            </summary>
            <div className="mt-1 space-y-2">
              {d.notes.map((n, j) => (
                <div key={j}>
                  {d.notes.length > 1 && <div className="text-xs font-semibold text-text-muted">{n.doktor}</div>}
                  <p className="whitespace-pre-wrap">{n.izlem}</p>
                </div>
              ))}
            </div>
          </details>
        ))}
      </div>
    </SectionFrame>
  );
}

// ---- intensive care -----------------------------------------------------------------------------

function Sub({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <div className="mt-2">
      <h4 className="text-xs font-semibold uppercase text-text-muted">{title}</h4>
      {children}
    </div>
  );
}

interface Course {
  startDate: string;
  endDate: string;
}

// Active rows in a table, ended ones folded away below it with their start and end dates in the
// last column.
function CourseBlock<R extends Course>(props: {
  active: R[];
  past: R[];
  texts: { none: string; title: string; noActive: string };
  cols: readonly string[];
  leading: (row: R) => ReactNode[];
}) {
  const { active, past, texts, cols, leading } = props;
  const c = T.ceiba;
  if (active.length === 0 && past.length === 0) return <Empty>{texts.none}</Empty>;
  const rows = (list: R[], last: (row: R) => ReactNode) =>
    list.map((row, i) => (
      <tr key={i}>
        {[...leading(row), last(row)].map((cell, j) => (
          <td key={j} className={td}>
            {cell}
          </td>
        ))}
      </tr>
    ));
  return (
    <Sub title={texts.title}>
      {active.length === 0 ? (
        <Empty>{texts.noActive}</Empty>
      ) : (
        <Table head={cols}>{rows(active, (row) => row.startDate)}</Table>
      )}
      {past.length > 0 && (
        <details className="mt-1">
          <summary className="cursor-pointer text-xs text-text-muted">{c.past(past.length)}</summary>
          <Table head={[...cols.slice(0, -1), c.dateCol]}>
            {rows(past, (row) => `${row.startDate} – ${row.endDate}`)}
          </Table>
        </details>
      )}
    </Sub>
  );
}

function CatheterBlock({ active, past }: { active: Catheter[]; past: Catheter[] }) {
  const c = T.ceiba;
  return (
    <CourseBlock
      active={active}
      past={past}
      texts={{ none: c.noCatheter, title: c.catheters(active.length), noActive: c.noActiveCatheter }}
      cols={c.catheterCols}
      leading={(k) => [k.name, k.days, k.area]}
    />
  );
}

function AntibioticBlock({ active, past }: { active: CeibaDrug[]; past: CeibaDrug[] }) {
  const c = T.ceiba;
  return (
    <CourseBlock
      active={active}
      past={past}
      texts={{ none: c.noAntibiotic, title: c.antibiotics(active.length), noActive: c.noActiveAntibiotic }}
      cols={c.antibioticCols}
      leading={(k) => [k.name, k.days]}
    />
  );
}

const ONE_DECIMAL = new Intl.NumberFormat("tr-TR", { minimumFractionDigits: 1, maximumFractionDigits: 1 });

export function CeibaSection({ ceiba }: { ceiba: Ceiba | null }) {
  if (!ceiba) return null;
  const c = T.ceiba;
  const f = ceiba.fever;
  const v = ceiba.ventilator;
  return (
    <SectionFrame id="ceiba">
      {f && f.maxTemp !== null ? (
        <p
          data-tone={f.isHigh ? "danger" : "success"}
          className={`rounded px-2 py-1 font-semibold ${f.isHigh ? "bg-danger-tint text-danger" : "bg-success-tint text-success"}`}
        >
          {f.isHigh ? "⚠" : "✓"}
          {c.feverLine}
          {ONE_DECIMAL.format(f.maxTemp)}°C — {f.isHigh ? c.high : c.normal} ({formatDateFull(f.maxAt)})
        </p>
      ) : (
        <Empty>{c.noFever}</Empty>
      )}
      <Sub title={c.ventilator}>
        {v ? (
          <dl className="grid grid-cols-3 gap-2">
            {[v.mode, v.fio2, v.peepSetting].map((x, i) => (
              <div key={i}>
                <dt className="text-xs text-text-muted">{c.ventCols[i]}</dt>
                <dd className="font-semibold">{x.trim() || "—"}</dd>
              </div>
            ))}
          </dl>
        ) : (
          <Empty>{c.noMeasure}</Empty>
        )}
      </Sub>
      <Sub title={c.vaso}>
        {ceiba.vasopressors.length === 0 ? (
          <Empty>{c.noVaso}</Empty>
        ) : (
          <ul>
            {ceiba.vasopressors.map((n, i) => (
              <li key={i}>• {n}</li>
            ))}
          </ul>
        )}
      </Sub>
      <CatheterBlock active={ceiba.activeCatheters} past={ceiba.pastCatheters} />
      <AntibioticBlock active={ceiba.activeAntibiotics} past={ceiba.pastAntibiotics} />
    </SectionFrame>
  );
}
