// The laboratory trend chart (hand-written SVG: the axis rules are exact and the exported page needs
// plain markup) with the drug timeline under it.
import { Fragment, useEffect, useRef, useState } from "react";
import { formatDateShort, formatDateTime } from "../lib/turkish";
import { Empty, SectionFrame } from "./frame";
import { rangeBounds, type ResultRow } from "./results";
import type { Order } from "./records";
import { T } from "./texts";
import { useGanttPrefs, useGanttStore } from "./ganttStore";
import {
  dayText,
  drugBars,
  drugMenu,
  MIN_POINTS,
  tickLabel,
  trendArrow,
  trendTests,
  valueAxis,
  type DrugBar,
  type DrugMenuEntry,
  type GanttPrefs,
  type TrendTest,
} from "./trend";
import { Select } from "../components/Select";

const W = 640;
const H = 200;
const L = 52;
const R = 12;
const TOP = 10;
const BOTTOM = 24;
export const MAX_BARS = 10;

function Chart({ test }: { test: TrendTest }) {
  const pts = test.points;
  const axis = valueAxis(
    pts.map((p) => p.value),
    test.range,
  );
  const t0 = pts[0].ms;
  const span = Math.max(pts[pts.length - 1].ms - t0, 1);
  const x = (ms: number) => L + ((ms - t0) / span) * (W - L - R);
  const y = (v: number) => TOP + (1 - (v - axis.min) / (axis.max - axis.min)) * (H - TOP - BOTTOM);
  const b = rangeBounds(test.range);
  const bandTop = y(Math.min(b.high ?? axis.max, axis.max));
  const bandBottom = y(Math.max(b.low ?? axis.min, axis.min));
  const hasBand = b.low !== null || b.high !== null;
  return (
    <svg viewBox={`0 0 ${W} ${H}`} className="vr-chart w-full" role="img" aria-label={test.name}>
      {hasBand && (
        <rect
          data-band=""
          x={L}
          y={bandTop}
          width={W - L - R}
          height={Math.max(bandBottom - bandTop, 0)}
          className="fill-success-tint"
        />
      )}
      {/* Rules, points and labels sit straight in the chart, without a group each: every day of
          a long stay would otherwise add one more element. */}
      {axis.ticks.map((t) => (
        <Fragment key={t}>
          <line x1={L} x2={W - R} y1={y(t)} y2={y(t)} className="stroke-border" strokeWidth={0.5} />
          <text x={L - 4} y={y(t) + 4} textAnchor="end" className="fill-text-muted text-[12px]">
            {tickLabel(t)}
          </text>
        </Fragment>
      ))}
      <polyline
        points={pts.map((p) => `${x(p.ms)},${y(p.value)}`).join(" ")}
        fill="none"
        className="stroke-accent"
        strokeWidth={2}
      />
      {pts.map((p, i) => (
        <Fragment key={i}>
          <circle cx={x(p.ms)} cy={y(p.value)} r={4} className="fill-accent">
            <title>{`${p.text} — ${formatDateTime(p.tarih)}`}</title>
          </circle>
          {(i === 0 || i === pts.length - 1 || pts.length <= 8) && (
            <text
              x={x(p.ms)}
              y={H - 6}
              textAnchor={i === 0 ? "start" : i === pts.length - 1 ? "end" : "middle"}
              className="fill-text-muted text-[12px]"
            >
              {formatDateShort(p.tarih)}
            </text>
          )}
        </Fragment>
      ))}
    </svg>
  );
}

function barHint(b: DrugBar): string {
  return [
    `${b.generic} — ${b.drug}`,
    b.dose ? T.drugs.lastDose + b.dose : "",
    dayText(b.day),
    b.beforeAdmission ? T.drugs.beforeAdmission : "",
  ]
    .filter(Boolean)
    .join("\n");
}

function Timeline({ bars, selected, isStatic }: { bars: DrugBar[]; selected: boolean; isStatic: boolean }) {
  if (!selected) return <Empty>{T.drugs.nothingSelected}</Empty>;
  if (bars.length === 0) return null;
  const shown = bars.slice(0, MAX_BARS);
  const left = (L / W) * 100;
  const width = ((W - L - R) / W) * 100;
  return (
    <div className="vr-timeline mt-1">
      <div className="vr-timeline-heading text-xs font-semibold text-text-muted">{T.drugs.heading}</div>
      {shown.map((b, i) => (
        <div key={i} className="relative h-5">
          <div
            data-bar={b.generic}
            data-generic={isStatic ? b.generic : undefined}
            data-drug={isStatic ? b.drug : undefined}
            data-dose={isStatic ? b.dose : undefined}
            data-day={isStatic ? (b.day ?? "") : undefined}
            data-before={b.beforeAdmission ? "1" : undefined}
            title={isStatic ? undefined : barHint(b)}
            className="absolute top-0.5 flex h-4 min-w-1 items-center overflow-hidden whitespace-nowrap rounded bg-discovery-tint px-1 text-[10px] text-discovery ring-1 ring-discovery"
            style={{ left: `${left + b.from * width}%`, width: `${Math.max((b.to - b.from) * width, 0.5)}%` }}
          >
            {b.beforeAdmission && <span className="mr-1 text-warning">{T.drugs.beforeAdmission}</span>}
            {b.generic}
          </div>
        </div>
      ))}
      {bars.length > MAX_BARS && <div className="text-xs text-text-muted">{T.drugs.more(bars.length - MAX_BARS)}</div>}
    </div>
  );
}

function MenuGroup({
  title,
  list,
  onToggle,
}: {
  title: string;
  list: DrugMenuEntry[];
  onToggle: (d: DrugMenuEntry) => void;
}) {
  return (
    <div className="mb-2">
      <div className="text-xs font-semibold uppercase text-text-muted">{title}</div>
      {list.length === 0 ? (
        <Empty>{T.drugs.none}</Empty>
      ) : (
        list.map((d) => (
          <label key={d.key} className="flex cursor-pointer items-center gap-2 py-0.5">
            <input type="checkbox" checked={d.visible} onChange={() => onToggle(d)} />
            <span>{d.name}</span>
            <span className="text-xs text-text-muted">×{d.count}</span>
          </label>
        ))
      )}
    </div>
  );
}

function DrugMenu({ orders, prefs }: { orders: Order[]; prefs: GanttPrefs }) {
  const [open, setOpen] = useState(false);
  const toggle = useGanttStore((s) => s.toggle);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const esc = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", esc);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", esc);
    };
  }, [open]);
  const menu = drugMenu(orders, prefs);
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        title={T.drugs.menuHint}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="rounded border border-border bg-bg-secondary px-2 py-0.5 text-xs hover:bg-bg-tertiary focus-visible:ring-2 focus-visible:ring-accent"
      >
        {T.drugs.menu(menu.shown, menu.total)}
      </button>
      {open && (
        <div
          role="group"
          aria-label={T.drugs.menuHint}
          className="absolute right-0 z-10 mt-1 max-h-80 w-72 overflow-y-auto rounded border border-border bg-bg p-2 text-sm shadow-card"
        >
          <MenuGroup title={T.drugs.antibiotics} list={menu.antibiotics} onToggle={toggle} />
          <MenuGroup title={T.drugs.others} list={menu.others} onToggle={toggle} />
        </div>
      )}
    </div>
  );
}

function Summary({ test }: { test: TrendTest }) {
  const arrow = trendArrow(test.points);
  const tone = arrow ? { danger: "text-danger", success: "text-success", muted: "text-text-muted" }[arrow.tone] : "";
  return (
    <span className="text-xs">
      {test.range.trim() && (
        <span className="text-text-muted">
          {T.trend.ref}
          {test.range}{" "}
        </span>
      )}
      <span className="font-semibold">{test.latest}</span>{" "}
      {arrow && (
        <span className={`font-bold ${tone}`} data-arrow={arrow.symbol}>
          {arrow.symbol}
        </span>
      )}
    </span>
  );
}

/**
 * One test's chart with its drug timeline. The static variant (for the exported page) has no menu
 * and shows the timeline whenever it has bars, each bar's details as data attributes.
 */
export function TrendChart(props: {
  test: TrendTest;
  orders: Order[];
  prefs: GanttPrefs;
  /** The admission date (`yatis`); empty when unknown. */
  admission: string;
  variant?: "static";
}) {
  const isStatic = props.variant === "static";
  const bars = drugBars(props.orders, props.test.points, props.prefs, props.admission);
  const anySelected = drugMenu(props.orders, props.prefs).shown > 0;
  return (
    // Drawn at about its own size: stretched across a wide page the labels would grow with it.
    <div className="vr-trend-chart max-w-3xl" data-test={props.test.name}>
      <Chart test={props.test} />
      {isStatic
        ? bars.length > 0 && <Timeline bars={bars} selected isStatic />
        : props.orders.length > 0 && <Timeline bars={bars} selected={anySelected} isStatic={false} />}
    </div>
  );
}

export function LabTrendSection({
  rows,
  orders,
  admission,
}: {
  rows: ResultRow[];
  orders: Order[];
  admission: string;
}) {
  const prefs = useGanttPrefs();
  const tests = trendTests(rows);
  const chartable = tests.filter((t) => t.chartable);
  const [chosen, setChosen] = useState<string | null>(null);
  if (chartable.length === 0) {
    return (
      <SectionFrame id="lab-trend">
        <Empty>{T.trend.empty}</Empty>
      </SectionFrame>
    );
  }
  const test = chartable.find((t) => t.key === chosen) ?? chartable[0];
  return (
    <SectionFrame id="lab-trend">
      <div className="mb-1 flex flex-wrap items-center gap-3">
        <label className="flex items-center gap-1 text-xs text-text-muted">
          {T.trend.picker}
          <Select look="compact" value={test.key} onChange={(e) => setChosen(e.target.value)}>
            {tests.map((t) => (
              <option
                key={t.key}
                value={t.key}
                disabled={!t.chartable}
                title={t.chartable ? undefined : T.trend.tooFew(t.points.length, MIN_POINTS)}
              >
                {t.name} — {t.chartable ? t.latest : T.trend.noData}
              </option>
            ))}
          </Select>
        </label>
        <Summary test={test} />
        <span className="flex-1" />
        {orders.length > 0 && <DrugMenu orders={orders} prefs={prefs} />}
      </div>
      <TrendChart test={test} orders={orders} prefs={prefs} admission={admission} />
    </SectionFrame>
  );
}
