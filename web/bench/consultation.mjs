// `node bench/consultation.mjs`: in Debian's Chromium, one "consultation:updated" payload applied
// to 5,000 stored requests (the store takes it, the sorted list of consultation cards
// re-renders) beside a plain list rendering the same rows. The two run in interleaved rounds
// (each round: the median of three runs of each); prints the median times, their ratio and the
// spread of the rounds' ratios.
import { with_bench_page } from "./browser.mjs";
import { benchResults, interleavedRounds, median, spread, withinLimit } from "./results.mjs";

const ROWS = 5_000;
const ROUNDS = Number(process.env.BENCH_REPS ?? 9);
const results = benchResults("web_consultation");

await with_bench_page("consultation", async (page) => {
  const run = (kind, reps) =>
    withinLimit(
      page.evaluate(([k, n, r]) => globalThis.__bench.update(k, n, r), [kind, ROWS, reps]),
      `consultation ${kind}`,
    );
  const { ours: store, plain } = await interleavedRounds(
    ROUNDS,
    (r) => run("store", r),
    (r) => run("plain", r),
  );
  results.addRounds(`consultation_update/store/${ROWS}`, store, `consultation_update/plain/${ROWS}`, plain);
  const a = median(store);
  const b = median(plain);
  console.log(`${ROWS} rows                      ours (ms)   plain (ms)   ratio   spread`);
  console.log(
    `${"updated payload + sorted list".padEnd(30)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}   ${spread(store, plain)}`,
  );
});
results.write();
