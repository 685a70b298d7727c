// `node bench/export.mjs`: masks the captured report page of a run of 15, 60 and 120 patients in
// Debian's Chromium, beside one plain regular-expression pass replacing the same texts, and
// prints the median times and their ratio per run size, so the growth of the ratio shows. The two
// run in interleaved rounds (each round: the median of five timings of each).
import { with_bench_page } from "./browser.mjs";
import { benchResults, interleavedRounds, median, spread, withinLimit } from "./results.mjs";

const SIZES = [15, 60, 120];
const ROUNDS = Number(process.env.BENCH_REPS ?? 15);
const results = benchResults("web_export");

await with_bench_page("export", async (page) => {
  const run = (n, kind, reps) =>
    withinLimit(
      page.evaluate(([k, c, r]) => globalThis.__bench(k, c, r), [n, kind, reps]),
      `export ${n} ${kind}`,
    );
  console.log("patients   page (KB)   anonymise (ms)   plain pass (ms)   ratio   spread");
  for (const n of SIZES) {
    const rounds = await interleavedRounds(
      ROUNDS,
      (r) => run(n, "anonymise", r),
      (r) => run(n, "plain", r),
      { reps: 5 },
    );
    const masked = rounds.ours.map((r) => r.ms);
    const plain = rounds.plain.map((r) => r.ms);
    const bytes = rounds.ours.at(-1).bytes;
    results.addRounds(`export_anonymise/anonymise/${n}`, masked, `export_anonymise/plain/${n}`, plain);
    const a = median(masked);
    const b = median(plain);
    console.log(
      `${String(n).padStart(8)}   ${(bytes / 1024).toFixed(0).padStart(9)}   ${a.toFixed(2).padStart(14)}   ${b.toFixed(2).padStart(15)}   ${(a / b).toFixed(1).padStart(5)}   ${spread(masked, plain)}`,
    );
  }
});
results.write();
