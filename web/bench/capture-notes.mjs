// `node bench/capture-notes.mjs`: in Debian's Chromium, the capture preview's pattern scan and
// search over a 1 MiB capture beside one plain regular-expression pass over the same text, and
// the note's md → html → md over a 2,000-line note beside a plain DOMParser parse and
// serialisation of the same markup. Prints the median times and their ratios.
import { with_bench_page } from "./browser.mjs";

const REPS = Number(process.env.BENCH_REPS ?? 9);

await with_bench_page(
  "capture-notes",
  async (page) => {
    const run = (fn, kind, size, reps) =>
      page.evaluate(([f, k, n, r]) => globalThis.__bench[f](k, n, r), [fn, kind, size, reps]);
    console.log("                                        ours (ms)   plain (ms)   ratio");
    for (const [fn, size, label] of [
      ["preview", 1 << 20, "1 MiB capture: scan + search"],
      ["note", 2000, "2,000-line note: md → html → md"],
    ]) {
      await run(fn, "ours", size, 2);
      await run(fn, "plain", size, 2);
      const a = await run(fn, "ours", size, REPS);
      const b = await run(fn, "plain", size, REPS);
      console.log(
        `${label.padEnd(38)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}`,
      );
    }
  },
  null,
);
