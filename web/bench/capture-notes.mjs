// `node bench/capture-notes.mjs`: in Debian's Chromium, the capture preview's pattern scan and
// search over a 1 MiB capture beside the same work in plain passes (a regular-expression pass per
// pattern, one lower-casing and an indexOf walk), and the note's md → html → md over a 2,000-line
// note beside a plain DOMParser parse and serialisation of the same markup. Each pair runs in interleaved rounds (each round: the median
// of three runs of each); prints the median times, their ratios and the spread of the rounds'
// ratios.
import { with_bench_page } from "./browser.mjs";
import { benchResults, interleavedRounds, median, spread, withinLimit } from "./results.mjs";

const ROUNDS = Number(process.env.BENCH_REPS ?? 9);
const results = benchResults("web_capture_notes");

await with_bench_page(
  "capture-notes",
  async (page) => {
    const run = (fn, kind, size, reps) =>
      withinLimit(
        page.evaluate(([f, k, n, r]) => globalThis.__bench[f](k, n, r), [fn, kind, size, reps]),
        `capture-notes ${fn} ${kind}`,
      );
    console.log("                                        ours (ms)   plain (ms)   ratio   spread");
    for (const [fn, size, label, row] of [
      ["preview", 1 << 20, "1 MiB capture: scan + search", "capture_preview"],
      ["note", 2000, "2,000-line note: md → html → md", "note_round_trip"],
    ]) {
      const { ours, plain } = await interleavedRounds(
        ROUNDS,
        (r) => run(fn, "ours", size, r),
        (r) => run(fn, "plain", size, r),
      );
      results.addRounds(`${row}/ours/${size}`, ours, `${row}/plain/${size}`, plain);
      const a = median(ours);
      const b = median(plain);
      console.log(
        `${label.padEnd(38)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}   ${spread(ours, plain)}`,
      );
    }
  },
  null,
);
results.write();
