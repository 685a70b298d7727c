// Rendering cost of the visit report beside a plain list that renders one text row per record of
// the same data. Driven by ./visit-report.mjs through window.__bench.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { long_stay } from "../test/visitReportFixtures";
import { VisitReport } from "../src/visit-report/VisitReport";

function PlainList({ extras }: { extras: Record<string, unknown> }) {
  const rows = Object.entries(extras).flatMap(([key, list]) =>
    Array.isArray(list) ? list.map((r, i) => <li key={`${key}-${i}`}>{JSON.stringify(r)}</li>) : [],
  );
  return <ul>{rows}</ul>;
}

/** Median milliseconds of `reps` renders (mount, synchronous commit, layout) of one kind. */
function measure(days: number, kind: "report" | "plain", reps: number): number {
  const p = long_stay(days);
  const times: number[] = [];
  for (let i = 0; i < reps; i++) {
    const host = document.createElement("div");
    document.getElementById("root")!.append(host);
    const root = createRoot(host);
    const t0 = performance.now();
    flushSync(() =>
      root.render(
        kind === "report" ? (
          <VisitReport patient={{ id: p.id, name: p.name, meta: p.meta, visit: p.visit }} layout="classic" />
        ) : (
          <PlainList extras={p.visit.extras} />
        ),
      ),
    );
    void host.offsetHeight; // the layout belongs to the cost of showing it
    times.push(performance.now() - t0);
    root.unmount();
    host.remove();
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

(window as unknown as { __bench: typeof measure }).__bench = measure;
document.getElementById("root")!.dataset.ready = "1";
