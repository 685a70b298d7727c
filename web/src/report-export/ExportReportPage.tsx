// The report page the export captures: every patient of the run in one document, with the side
// bar, the strips, the visit report sections, the static trend and the notes. Record texts render
// as text nodes; the notes go through the sanitiser.
import { FetchNotice, PanicBanner, ReportHeader, SectionFrame, Empty } from "../visit-report/frame";
import { header_model, notice_model } from "../visit-report/header";
import { group_results, reclassify } from "../visit-report/results";
import { is_obj, read_extras, read_meta, text, type Order } from "../visit-report/records";
import { T } from "../visit-report/texts";
import { trend_tests } from "../visit-report/trend";
import { useGanttPrefs } from "../visit-report/ganttStore";
import { TrendChart } from "../visit-report/TrendSection";
import { ClassicLayout, report_sections, TwoColLayout } from "../visit-report/VisitReport";
import type { ResultRow } from "../visit-report/results";
import { notes_md_to_html, tr_date_time } from "./notes";
import type { ExportPatient, ExportRequest } from "./types";

/** The element whose markup becomes the exported page's body. */
export const PRINT_ROOT_ATTR = "data-export-root";

export const UNASSIGNED_GROUP = "Birim atanmamış";

/** A unit name without its trailing parenthesised part. */
export const short_unit = (name: string): string => name.replace(/\s*\([^()]*\)\s*$/, "");

/** "{unit} Klinik Rapor" or "Nuvak Raporu", then " — " and the date. */
export function page_title(runRecord: unknown, date: string): string {
  const scope = is_obj(runRecord) && is_obj(runRecord.scope) ? runRecord.scope : null;
  const unit = scope ? text(scope.unit).trim() : "";
  return (unit ? `${unit} Klinik Rapor` : "Nuvak Raporu") + " — " + date;
}

/** The unit names line: one name, or the first and " + {n} daha"; else the scope's unit or "—". */
export function units_line(patients: readonly ExportPatient[], runRecord: unknown): string {
  const names: string[] = [];
  for (const p of patients) {
    const n = p.unit ? short_unit(p.unit.name) : "";
    if (n && !names.includes(n)) names.push(n);
  }
  if (names.length === 1) return names[0]!;
  if (names.length > 1) return `${names[0]} + ${names.length - 1} daha`;
  const scope = is_obj(runRecord) && is_obj(runRecord.scope) ? runRecord.scope : null;
  return (scope && text(scope.unit).trim()) || "—";
}

const meta_of = (p: ExportPatient) => (is_obj(p.meta) ? p.meta : {});
const entry_name = (p: ExportPatient) => text(p.name).trim() || text(meta_of(p).ad).trim() || "Hasta";

/** "oda/yatak" when both are present, else the room alone (never the bed alone). */
export function entry_room(p: ExportPatient): string {
  const m = meta_of(p);
  const oda = text(m.oda).trim();
  const yatak = text(m.yatak).trim();
  return oda && yatak ? `${oda}/${yatak}` : oda;
}

interface Keyed {
  key: string;
  p: ExportPatient;
}

function Entry({ k }: { k: Keyed }) {
  const room = entry_room(k.p);
  return (
    <li className="ex-entry" data-key={k.key}>
      <a href={`#hasta-${k.key}`}>
        <span>{entry_name(k.p)}</span>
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
                    {short_unit(u.name)} ({u.list.length})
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
  const tests = trend_tests(rows).filter((t) => t.chartable);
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
  const x = read_extras(k.p.visit);
  const moved = reclassify(x);
  const record = read_meta(k.p.meta ?? null);
  const trend = <StaticTrend rows={group_results(moved.labs)} orders={x.orders} admission={record.yatis} />;
  const sections = report_sections(k.p.visit, request.layout, record.yatis, trend);
  const Layout = request.layout === "two-col" ? TwoColLayout : ClassicLayout;
  const note = request.notes?.[k.p.id] ?? "";
  const room = entry_room(k.p);
  const report = (
    <div className="ex-report vr-report flex flex-col gap-3">
      <ReportHeader header={header_model(record, k.p.name)} />
      <PanicBanner notices={x.panikBildirimleri} />
      <Layout notice={<FetchNotice notice={notice_model(x.fetchHealth)} />} sections={sections} />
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
        <span className="ex-strip-name">{entry_name(k.p)}</span>
        {room && <span className="ex-room">{room}</span>}
        {link(next, "›", "Sonraki hasta")}
      </div>
      {note.trim() ? (
        <div className="ex-with-note">
          {report}
          <aside className="ex-note">
            <h2>Doktor Notu</h2>
            <div dangerouslySetInnerHTML={{ __html: notes_md_to_html(note) }} />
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
          {units_line(request.patients, request.runRecord)} • {request.patients.length} hasta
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
      <footer className="ex-foot">Nuvak ile üretildi — {tr_date_time(now)}</footer>
    </div>
  );
}
