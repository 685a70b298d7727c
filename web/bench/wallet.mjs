// `node bench/wallet.mjs`: in Debian's Chromium, the ledger window's table with 10,000 rows (first
// render and one filter change) beside a plain table of the same rows, and the sync's status
// comparison over a 10,000-entry mirror beside a plain loop over the same entries. Prints the
// median times and their ratios.
import { with_bench_page } from "./browser.mjs";

const ROWS = 10_000;
const REPS = Number(process.env.BENCH_REPS ?? 9);

await with_bench_page("wallet", async (page) => {
  const run = (fn, kind, reps) =>
    page.evaluate(([f, k, n, r]) => globalThis.__bench[f](k, n, r), [fn, kind, ROWS, reps]);
  console.log(`${ROWS} rows                      ours (ms)   plain (ms)   ratio`);
  for (const [fn, ours, plain, label] of [
    ["table", "window", "plain", "ledger window + filter"],
    ["compare", "sync", "plain", "sync status comparison"],
  ]) {
    await run(fn, ours, 2);
    await run(fn, plain, 2);
    const a = await run(fn, ours, REPS);
    const b = await run(fn, plain, REPS);
    console.log(
      `${label.padEnd(30)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(3).padStart(5)}`,
    );
  }
});
