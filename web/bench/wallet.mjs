// `node bench/wallet.mjs`: in Debian's Chromium, the ledger window's table with 10,000 rows (its
// first render, then one filter change) beside a plain table of the same rows, and the sync's
// status comparison over a 10,000-entry mirror beside a plain loop matching them by id. The two
// of each pair run in interleaved rounds (each round: the median of three runs of each). Prints
// the median times, their ratios and the spread of the rounds' ratios.
import { with_bench_page } from "./browser.mjs";
import { benchResults, interleavedRounds, median, spread, withinLimit } from "./results.mjs";

const ROWS = 10_000;
const ROUNDS = Number(process.env.BENCH_REPS ?? 9);
const results = benchResults("web_wallet");

await with_bench_page("wallet", async (page) => {
  const run = (fn, kind, reps) =>
    withinLimit(
      page.evaluate(([f, k, n, r]) => globalThis.__bench[f](k, n, r), [fn, kind, ROWS, reps]),
      `wallet ${fn} ${kind}`,
    );
  // Each measure: the page's call and its two kinds, and how to read a round's time from its answer.
  const measures = [
    {
      fn: "table",
      ours: "window",
      plain: "plain",
      take: (r) => r.render,
      label: "ledger window first render",
      row: "ledger_window/render",
    },
    {
      fn: "table",
      ours: "window",
      plain: "plain",
      take: (r) => r.filter,
      label: "ledger window filter change",
      row: "ledger_window/filter",
    },
    {
      fn: "compare",
      ours: "sync",
      plain: "plain",
      take: (r) => r,
      label: "sync status comparison",
      row: "ledger_sync/compare",
    },
  ].map((m) => ({ ...m, times: { ours: [], plain: [] } }));
  for (const fn of ["table", "compare"]) {
    const mine = measures.filter((m) => m.fn === fn);
    const { ours, plain } = mine[0];
    const rounds = await interleavedRounds(
      ROUNDS,
      (r) => run(fn, ours, r),
      (r) => run(fn, plain, r),
    );
    for (const m of mine) {
      m.times.ours = rounds.ours.map(m.take);
      m.times.plain = rounds.plain.map(m.take);
    }
  }
  console.log(`${ROWS} rows                      ours (ms)   plain (ms)   ratio   spread`);
  for (const { ours, plain, label, row, times } of measures) {
    results.addRounds(`${row}/${ours}/${ROWS}`, times.ours, `${row}/${plain}/${ROWS}`, times.plain);
    const a = median(times.ours);
    const b = median(times.plain);
    console.log(
      `${label.padEnd(30)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(3).padStart(5)}   ${spread(times.ours, times.plain)}`,
    );
  }
});
results.write();
