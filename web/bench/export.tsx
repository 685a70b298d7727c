// Cost of masking the captured page of a run, beside one plain pass over the same markup that
// replaces the same texts (one regular expression of them all, longest first). Driven by
// ./export.mjs through window.__bench.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { anonymise, rankedTexts } from "../src/report-export/anonymise";
import { ExportReportPage } from "../src/report-export/ExportReportPage";
import type { ExportPatient } from "../src/report-export/types";
import { completePatient, FIXTURE_UNIT } from "../test/visitReportFixtures";
import { passTimes } from "./passes";

const FIRST = ["Elif", "Can", "Ayşe", "Mehmet", "Zeynep", "Ali", "Fatma", "Emre"];
const LAST = ["Karadağ", "Öztürk", "Yılmaz", "Demir", "Şahin", "Çelik", "Aydın", "Kaya"];

/** `n` patients of the complete record, each with a name, national id, birth date and doctor. */
function patients(n: number): ExportPatient[] {
  return Array.from({ length: n }, (_, i) => {
    const p = completePatient();
    const name = `${FIRST[i % FIRST.length]} ${LAST[Math.floor(i / FIRST.length) % LAST.length]} ${i}`;
    return {
      id: `p${i}`,
      name,
      unit: FIXTURE_UNIT,
      visit: p.visit,
      meta: {
        ...p.meta,
        ad: name,
        oda: String(300 + i),
        tckimlik: String(10000000000 + i * 7919),
        dogumTarihi: `19${50 + (i % 40)}-0${1 + (i % 9)}-1${i % 10}`,
        doktor: `Dr. ${LAST[i % LAST.length]} Hekim`,
      },
    };
  });
}

const captured = new Map<number, { markup: string; list: ExportPatient[] }>();

function capture(n: number) {
  const hit = captured.get(n);
  if (hit) return hit;
  const list = patients(n);
  const host = document.createElement("div");
  document.getElementById("root")!.append(host);
  const root = createRoot(host);
  flushSync(() =>
    root.render(
      <ExportReportPage
        request={{
          runId: "r",
          title: "r",
          runRecord: null,
          date: "2026-03-14",
          patients: list,
          anonymise: true,
          layout: "classic",
        }}
        now={new Date(0)}
      />,
    ),
  );
  const out = { markup: host.innerHTML, list };
  root.unmount();
  host.remove();
  captured.set(n, out);
  return out;
}

/** The plain form of the masking: every text the patients' rules give, found by one regular
 *  expression of them all (longest first) in one replace pass. */
function plainMask(markup: string, list: readonly ExportPatient[]): string {
  const maskOf = new Map<string, string>();
  for (const { text, mask } of rankedTexts(list)) if (!maskOf.has(text)) maskOf.set(text, mask);
  const pattern = [...maskOf.keys()]
    .sort((a, b) => b.length - a.length)
    .map((t) => t.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&"))
    .join("|");
  return markup.replace(new RegExp(pattern, "g"), (m) => maskOf.get(m)!);
}

/**
 * Median milliseconds of one pass of one kind over the page of `n` patients (timed in runs of
 * passes: the page's clock is coarse beside the smaller pages).
 */
function measure(n: number, kind: "anonymise" | "plain", reps: number): { ms: number; bytes: number } {
  const { markup, list } = capture(n);
  let sink = 0;
  const pass = () => {
    sink += (kind === "anonymise" ? anonymise(markup, list) : plainMask(markup, list)).length;
  };
  const times = passTimes(pass, reps);
  return { ms: times[Math.floor(times.length / 2)]!, bytes: sink > 0 ? markup.length : 0 };
}

(window as unknown as { __bench: typeof measure }).__bench = measure;
document.getElementById("root")!.dataset.ready = "1";
