// The intensive care section: catheters, antibiotics and the unit's own figures.
import type { ReactNode } from "react";
import { format_date_full } from "../lib/turkish";
import { Empty, SectionFrame } from "./frame";
import { Table, td } from "./parts";
import type { Catheter, Ceiba, CeibaDrug } from "./records";
import { T } from "./texts";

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
          {ONE_DECIMAL.format(f.maxTemp)}°C — {f.isHigh ? c.high : c.normal} ({format_date_full(f.maxAt)})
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
