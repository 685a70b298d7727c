// Rendering cost of the visit report of a long stay beside its floor: the same page put up with
// no framework and no work on the records, as one native copy of the report's own nodes (taken
// once, outside the timing). A copy of the nodes, not one innerHTML of the markup: the parser
// joins neighbouring texts into one node, and a text shaped as one piece can differ by a pixel
// from the same text shaped in two, so only the copy shows the very same page (the bench compares
// the two pages' pixels before it times them). Both are timed from the start of the render to the
// end of the layout that shows the page. Driven by ./visit-report.mjs through window.__bench.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import "../src/styles/index.css";
import { longStay, type FixturePatient } from "../test/visitReportFixtures";
import { VisitReport } from "../src/visit-report/VisitReport";

type Kind = "report" | "floor";

const stays = new Map<number, { patient: FixturePatient; page: DocumentFragment }>();

const report = (p: FixturePatient) => (
  <VisitReport patient={{ id: p.id, name: p.name, meta: p.meta, visit: p.visit }} layout="classic" />
);

// The report's place in the run viewer: a padded pane.
function newHost(): HTMLElement {
  const host = document.createElement("div");
  host.className = "p-3";
  document.getElementById("root")!.append(host);
  return host;
}

/** The stay's patient and a copy of the nodes the report shows for it. */
function stay(days: number) {
  let s = stays.get(days);
  if (!s) {
    const patient = longStay(days);
    const host = newHost();
    const root = createRoot(host);
    flushSync(() => root.render(report(patient)));
    const page = document.createDocumentFragment();
    for (const node of host.childNodes) page.append(node.cloneNode(true));
    root.unmount();
    host.remove();
    s = { patient, page };
    stays.set(days, s);
  }
  return s;
}

/** Puts up one kind's page of a stay in `host`; returns the report's root to take it down. */
function put(host: HTMLElement, kind: Kind, s: ReturnType<typeof stay>, root: Root | null): void {
  if (kind === "report") flushSync(() => root!.render(report(s.patient)));
  else host.append(s.page.cloneNode(true));
}

/** Median milliseconds of `reps` renders (mount, synchronous commit, layout) of one kind. */
function measure(days: number, kind: Kind, reps: number): number {
  const s = stay(days);
  const times: number[] = [];
  for (let i = 0; i < reps; i++) {
    const host = newHost();
    const root = kind === "report" ? createRoot(host) : null;
    const t0 = performance.now();
    put(host, kind, s, root);
    void host.offsetHeight; // the layout belongs to the cost of showing it
    times.push(performance.now() - t0);
    root?.unmount();
    host.remove();
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

let shown: { host: HTMLElement; root: Root | null } | null = null;

/** Leaves one kind's page of a stay up (for comparing the two by their pixels) in place of the
 *  last one; `null` only takes the last one down. */
function show(days: number, kind: Kind | null): void {
  shown?.root?.unmount();
  shown?.host.remove();
  shown = null;
  if (!kind) return;
  const host = newHost();
  const root = kind === "report" ? createRoot(host) : null;
  put(host, kind, stay(days), root);
  shown = { host, root };
}

Object.assign(window, { __bench: measure, __show: show });
document.getElementById("root")!.dataset.ready = "1";
