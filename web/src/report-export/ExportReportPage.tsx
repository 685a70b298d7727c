// The report page the export captures: every patient of the run in one document, with the side
// bar, the strips, the visit report sections, the static trend and the notes. Record texts render
// as text nodes; the notes go through the sanitiser.
import { FetchNotice, PanicBanner, ReportHeader, SectionFrame, Empty } from "../visit-report/frame";
import { headerModel, noticeModel } from "../visit-report/header";
import { groupResults, reclassify } from "../visit-report/results";
import { isObj, readExtras, readMeta, text, type Order } from "../visit-report/records";
import { T } from "../visit-report/texts";
import { trendTests } from "../visit-report/trend";
import { useGanttPrefs } from "../visit-report/ganttStore";
import { TrendChart } from "../visit-report/TrendSection";
import { ClassicLayout, reportSections, TwoColLayout } from "../visit-report/VisitReport";
import type { ResultRow } from "../visit-report/results";
import { notesMdToHtml, trDateTime } from "./notes";
import type { ExportPatient, ExportRequest } from "./types";

/** The element whose markup becomes the exported page's body. */
export const PRINT_ROOT_ATTR = "data-export-root";

export const UNASSIGNED_GROUP = "Birim atanmamış";

/** A unit name without its trailing parenthesised part. */
export const shortUnit = (name: string): string => name.replace(/\s*\([^()]*\)\s*$/, "");

/** "{unit} Klinik Rapor" or "Nuvak Raporu", then " — " and the date. */
export function page_title(runRecord: unknown, date: string): string {
  const scope = isObj(runRecord) && isObj(runRecord.scope) ? runRecord.scope : null;
  const unit = scope ? text(scope.unit).trim() : "";
  return (unit ? `${unit} Klinik Rapor` : "Nuvak Raporu") + " — " + date;
}

/** The unit names line: one name, or the first and " + {n} daha"; else the scope's unit or "—". */
export function unitsLine(patients: readonly ExportPatient[], runRecord: unknown): string {
  const names: string[] = [];
  for (const p of patients) {
    const n = p.unit ? shortUnit(p.unit.name) : "";
    if (n && !names.includes(n)) names.push(n);
  }
  if (names.length === 1) return names[0]!;
  if (names.length > 1) return `${names[0]} + ${names.length - 1} daha`;
  const scope = isObj(runRecord) && isObj(runRecord.scope) ? runRecord.scope : null;
  return (scope && text(scope.unit).trim()) || "—";
}

const metaOf = (p: ExportPatient) => (isObj(p.meta) ? p.meta : {});
const entryName = (p: ExportPatient) => text(p.name).trim() || text(metaOf(p).ad).trim() || "Hasta";

/** "oda/yatak" when both are present, else the room alone (never the bed alone). */
export function entryRoom(p: ExportPatient): string {
  const m = metaOf(p);
  const oda = text(m.oda).trim();
  const yatak = text(m.yatak).trim();
  return oda && yatak ? `${oda}/${yatak}` : oda;
}

interface Keyed {
  key: string;
  p: ExportPatient;
}

function Entry({ k }: { k: Keyed }) {
  const room = entryRoom(k.p);
  return (
    <li className="ex-entry" data-key={k.key}>
      <a href={`#hasta-${k.key}`}>
        <span>{entryName(k.p)}</span>
        {room && <span className="ex-room">{room}</span>}
      </a>
    </li>
  );
}

function SideBar({ keyed }: { keyed: Keyed[] }) {
  const units: { id: string; name: string; list: Keyed[] }[] = [];
  for (const k of keyed) {
    if (!k.p.unit) continue;
    let g = units.find((u) => u.id === k.p.unit!.id);
    if (!g) units.push((g = { id: k.p.unit.id, name: k.p.unit.name, list: [] }));
    g.list.push(k);
  }
  const loose = keyed.filter((k) => !k.p.unit);
  return (
    <nav className="ex-side">
      <input type="checkbox" id="ex-side-open" className="ex-side-toggle" />
      <label htmlFor="ex-side-open" className="ex-side-title">
        Hastalar ({keyed.length})
      </label>
      <ul>
        {units.length < 2
          ? keyed.map((k) => <Entry key={k.key} k={k} />)
          : [
              ...units.map((u) => (
                <li key={"u" + u.id}>
                  <div className="ex-group" title={u.name}>
                    {shortUnit(u.name)} ({u.list.length})
                  </div>
                  <ul>
                    {u.list.map((k) => (
                      <Entry key={k.key} k={k} />
                    ))}
                  </ul>
                </li>
              )),
              loose.length > 0 && (
                <li key="loose">
                  <div className="ex-group">
                    {UNASSIGNED_GROUP} ({loose.length})
                  </div>
                  <ul>
                    {loose.map((k) => (
                      <Entry key={k.key} k={k} />
                    ))}
                  </ul>
                </li>
              ),
            ]}
      </ul>
    </nav>
  );
}

/** The trend for the page: a "Tetkik:" selector and every chart, the first one shown. */
function StaticTrend({ rows, orders, admission }: { rows: ResultRow[]; orders: Order[]; admission: string }) {
  const prefs = useGanttPrefs();
  const tests = trendTests(rows).filter((t) => t.chartable);
  if (tests.length === 0)
    return (
      <SectionFrame id="lab-trend">
        <Empty>{T.trend.empty}</Empty>
      </SectionFrame>
    );
  return (
    <SectionFrame id="lab-trend">
      <label className="ex-trend-picker">
        {T.trend.staticPicker}
        <select data-trend-picker="" defaultValue={tests[0]!.key}>
          {tests.map((t) => (
            <option key={t.key} value={t.key}>
              {t.name} — {t.latest}
            </option>
          ))}
        </select>
      </label>
      {tests.map((t, i) => (
        <div key={t.key} className="ex-chart" data-chart={t.key} data-shown={i === 0 ? "1" : undefined}>
          <TrendChart test={t} orders={orders} prefs={prefs} admission={admission} variant="static" />
        </div>
      ))}
    </SectionFrame>
  );
}

function PatientSection(props: { k: Keyed; prev: Keyed | null; next: Keyed | null; request: ExportRequest }) {
  const { k, prev, next, request } = props;
  const x = readExtras(k.p.visit);
  const moved = reclassify(x);
  const record = readMeta(k.p.meta ?? null);
  const trend = <StaticTrend rows={groupResults(moved.labs)} orders={x.orders} admission={record.yatis} />;
  const sections = reportSections(k.p.visit, request.layout, record.yatis, trend);
  const Layout = request.layout === "two-col" ? TwoColLayout : ClassicLayout;
  const note = request.notes?.[k.p.id] ?? "";
  const room = entryRoom(k.p);
  const report = (
    <div className="ex-report vr-report flex flex-col gap-3">
      <ReportHeader header={headerModel(record, k.p.name)} />
      <PanicBanner notices={x.panikBildirimleri} />
      <Layout notice={<FetchNotice notice={noticeModel(x.fetchHealth)} />} sections={sections} />
    </div>
  );
  const link = (to: Keyed | null, symbol: string, label: string) => (
    <a
      href={to ? `#hasta-${to.key}` : undefined}
      data-key={to?.key}
      aria-label={label}
      title={label}
      aria-disabled={to ? undefined : "true"}
    >
      {symbol}
    </a>
  );
  return (
    <section id={`hasta-${k.key}`} data-patient-id={k.key} className="ex-patient">
      <div className="ex-strip">
        {link(prev, "‹", "Önceki hasta")}
        <span className="ex-strip-name">{entryName(k.p)}</span>
        {room && <span className="ex-room">{room}</span>}
        {link(next, "›", "Sonraki hasta")}
      </div>
      {note.trim() ? (
        <div className="ex-with-note">
          {report}
          <aside className="ex-note">
            <h2>Doktor Notu</h2>
            <div dangerouslySetInnerHTML={{ __html: notesMdToHtml(note) }} />
          </aside>
        </div>
      ) : (
        report
      )}
    </section>
  );
}

export function ExportReportPage({ request, now }: { request: ExportRequest; now: Date }) {
  const keyed = request.patients.map((p, i) => ({ key: `h${i + 1}`, p }));
  return (
    <div className="ex-page" {...{ [PRINT_ROOT_ATTR]: "" }}>
      <header className="ex-head">
        <h1>{page_title(request.runRecord, request.date)}</h1>
        <div className="ex-sub">
          {unitsLine(request.patients, request.runRecord)} • {request.patients.length} hasta
        </div>
      </header>
      <div className="ex-body">
        <SideBar keyed={keyed} />
        <main className="ex-main">
          {keyed.map((k, i) => (
            <PatientSection
              key={k.key}
              k={k}
              prev={keyed[i - 1] ?? null}
              next={keyed[i + 1] ?? null}
              request={request}
            />
          ))}
        </main>
      </div>
      <footer className="ex-foot">Nuvak ile üretildi — {trDateTime(now)}</footer>
    </div>
  );
}
