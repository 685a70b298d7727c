// `node bench/visit-report.mjs`: renders a long stay of 30, 90 and 180 days in Debian's Chromium,
// the visit report beside a plain list of the same records (one text row each), and prints per
// stay the median times, the median ratio and its spread, so the growth of the ratio with the stay
// shows. The two run in interleaved rounds (each round: three renders of each, their median), so a
// change of the machine's load falls on both alike.
import { with_bench_page } from "./browser.mjs";
import { benchResults, interleavedRounds, withinLimit } from "./results.mjs";

const STAYS = [30, 90, 180];
const ROUNDS = Number(process.env.BENCH_REPS ?? 15);

const results = benchResults("web_visit_report");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

await with_bench_page("visit-report", async (page) => {
  console.log("stay (days)   report (ms)   plain list (ms)   ratio   spread");
  for (const days of STAYS) {
    const run = (kind, reps) =>
      withinLimit(
        page.evaluate(([d, k, r]) => globalThis.__bench(d, k, r), [days, kind, reps]),
        `visit report ${days} days ${kind}`,
      );
    const { ours: report, plain } = await interleavedRounds(
      ROUNDS,
      (r) => run("report", r),
      (r) => run("plain", r),
    );
    results.addRounds(`visit_report/report/${days}`, report, `visit_report/plain/${days}`, plain);
    const ratios = report.map((r, i) => r / plain[i]).sort((a, b) => a - b);
    // The spread leaves out the lowest and highest tenth of the rounds.
    const cut = Math.floor(ratios.length / 10);
    const spread = `${ratios[cut].toFixed(2)}-${ratios[ratios.length - 1 - cut].toFixed(2)}`;
    console.log(
      `${String(days).padStart(11)}   ${median(report).toFixed(1).padStart(11)}   ${median(plain).toFixed(1).padStart(15)}   ${median(ratios).toFixed(2).padStart(5)}   ${spread}`,
    );
  }
});
results.write();
