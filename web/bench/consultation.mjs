// `node bench/consultation.mjs`: in Debian's Chromium, one "consultation:updated" payload applied
// to 5,000 stored requests (the store takes it, the sorted list of consultation cards
// re-renders) beside a plain list rendering the same rows. Prints the median times and the ratio.
import { with_bench_page } from "./browser.mjs";

const ROWS = 5_000;
const REPS = Number(process.env.BENCH_REPS ?? 9);

await with_bench_page("consultation", async (page) => {
  const run = (kind, reps) => page.evaluate(([k, n, r]) => globalThis.__bench.update(k, n, r), [kind, ROWS, reps]);
  await run("store", 2);
  await run("plain", 2);
  const a = await run("store", REPS);
  const b = await run("plain", REPS);
  console.log(`${ROWS} rows                      ours (ms)   plain (ms)   ratio`);
  console.log(
    `${"updated payload + sorted list".padEnd(30)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}`,
  );
});
