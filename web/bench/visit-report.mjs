// `node bench/visit-report.mjs`: renders a long stay of 30, 90 and 180 days in Debian's Chromium,
// the visit report beside its floor (the same page put up as a native copy of the report's own
// nodes, see visit-report.tsx), and prints per stay the median times, the median ratio and its
// spread, so the growth of the ratio with the stay shows. Before timing, each stay's two pages
// are compared by their pixels: a floor that shows anything else ends the bench. The two run in
// interleaved rounds (each round: three renders of each, their median), so a change of the
// machine's load falls on both alike.
import { with_bench_page } from "./browser.mjs";
import { benchResults, interleavedRounds, withinLimit } from "./results.mjs";

const STAYS = [30, 90, 180];
const ROUNDS = Number(process.env.BENCH_REPS ?? 15);

const results = benchResults("web_visit_report");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

await with_bench_page("visit-report", async (page) => {
  for (const days of STAYS) {
    const shot = async (kind) => {
      await page.evaluate(([d, k]) => globalThis.__show(d, k), [days, kind]);
      return page.locator("#root > div").screenshot();
    };
    if (!(await shot("report")).equals(await shot("floor"))) {
      throw new Error(`visit report ${days} days: the floor does not show the report's page`);
    }
  }
  await page.evaluate(() => globalThis.__show(0, null));

  console.log("stay (days)   report (ms)   floor (ms)   ratio   spread");
  for (const days of STAYS) {
    const run = (kind, reps) =>
      withinLimit(
        page.evaluate(([d, k, r]) => globalThis.__bench(d, k, r), [days, kind, reps]),
        `visit report ${days} days ${kind}`,
      );
    const { ours: report, plain: floor } = await interleavedRounds(
      ROUNDS,
      (r) => run("report", r),
      (r) => run("floor", r),
    );
    results.addRounds(`visit_report/report/${days}`, report, `visit_report/floor/${days}`, floor);
    const ratios = report.map((r, i) => r / floor[i]).sort((a, b) => a - b);
    // The spread leaves out the lowest and highest tenth of the rounds.
    const cut = Math.floor(ratios.length / 10);
    const spread = `${ratios[cut].toFixed(2)}-${ratios[ratios.length - 1 - cut].toFixed(2)}`;
    console.log(
      `${String(days).padStart(11)}   ${median(report).toFixed(1).padStart(11)}   ${median(floor).toFixed(1).padStart(10)}   ${median(ratios).toFixed(2).padStart(5)}   ${spread}`,
    );
  }
});
results.write();
