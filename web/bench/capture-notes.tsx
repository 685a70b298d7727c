// The capture preview's pattern scan and case-folded search over a 1 MiB capture beside the same
// work done in plain passes (one regular-expression pass per pattern, one lower-casing and an
// indexOf walk), and the note's md → html → md over a 2,000-line
// note beside a plain DOMParser parse and serialisation of the same markup. Driven by
// ./capture-notes.mjs through window.__bench.
import { findMatches, PATTERNS, scanPatterns } from "../src/capture/previewModel";
import { markupToMd, mdToHtml } from "../src/notes/markdown";

const median = (times: number[]) => times.sort((a, b) => a - b)[Math.floor(times.length / 2)];

/** A capture of about `bytes` of JSON text, with a few suspicious values among the paths. */
function captureText(bytes: number): string {
  const requests = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const r = {
      method: i % 3 ? "GET" : "POST",
      path: `/api/Hasta/${i % 17 ? "{id}" : "10000000146"}/İşlem/liste?sayfa=${i}`,
      status: 200,
      ...(i % 997 === 0 ? { not: "ali.veli@example.com 01.02.2024" } : {}),
    };
    size += JSON.stringify(r).length + 6;
    requests.push(r);
  }
  return JSON.stringify(
    { host: "hbys.example", startedAt: "2024-05-06T10:00:00Z", finishedAt: "2024-05-06T10:09:00Z", requests },
    null,
    2,
  );
}

let sink = 0;

const PLAIN_PATTERNS = PATTERNS.map((p) => new RegExp(p.re.source, "g"));

/** The scan and the search in plain passes: each pattern in one native regular-expression pass,
 *  and the text lower-cased once, its dotted and dotless i of both cases made "i", then walked
 *  with indexOf. (The scan also leaves out the capture's own timestamps; this does not.) */
function plainScanAndSearch(text: string, query: string): number {
  let n = 0;
  for (const re of PLAIN_PATTERNS) n += (text.match(re) ?? []).length;
  const folded = text.replace(/[İIı]/g, "i").toLowerCase();
  for (let at = folded.indexOf(query); at >= 0; at = folded.indexOf(query, at + query.length)) n++;
  return n;
}

/** Median ms of the scan plus one search ("ours"), or the same in plain passes ("plain"). */
function preview(kind: "ours" | "plain", bytes: number, reps: number): number {
  const text = captureText(bytes);
  const times: number[] = [];
  for (let i = 0; i < reps; i++) {
    const t0 = performance.now();
    if (kind === "ours") sink += scanPatterns(text).length + findMatches(text, "işlem").length;
    else sink += plainScanAndSearch(text, "işlem");
    times.push(performance.now() - t0);
  }
  return median(times);
}

function noteText(lines: number): string {
  const out: string[] = [];
  for (let i = 0; i < lines; i++) {
    const k = i % 10;
    if (k === 0) out.push("");
    else if (k < 4) out.push(`${k === 3 ? "  " : ""}- madde **${i}** *önemli* __altı__`);
    else if (k < 6) out.push(`> alıntı ${i} ~~eski~~ \`kod\``);
    else if (k === 6) out.push("");
    else out.push(`Hasta ${i}: ateş yok, tansiyon normal, **kontrol** yarın.`);
  }
  return out.join("\n");
}

/** Median ms of md → html → md ("ours"), or a plain parse and serialisation of the markup. */
function note(kind: "ours" | "plain", lines: number, reps: number): number {
  const md = noteText(lines);
  const html = mdToHtml(md);
  const times: number[] = [];
  for (let i = 0; i < reps; i++) {
    const t0 = performance.now();
    if (kind === "ours") sink += markupToMd(mdToHtml(md)).length;
    else sink += new DOMParser().parseFromString(html, "text/html").body.innerHTML.length;
    times.push(performance.now() - t0);
  }
  return median(times);
}

(window as unknown as { __bench: unknown }).__bench = { preview, note, sink: () => sink };
document.getElementById("root")!.dataset.ready = "1";
