// `node bench/visit-report.mjs`: renders a long stay of 30, 90 and 180 days in Debian's Chromium,
// the visit report beside a plain list of the same records (one text row each), and prints the
// median times and their ratio per stay, so the growth of the ratio with the stay shows.
import { with_bench_page } from "./browser.mjs";

const STAYS = [30, 90, 180];
const REPS = Number(process.env.BENCH_REPS ?? 15);

await with_bench_page("visit-report", async (page) => {
  console.log("stay (days)   report (ms)   plain list (ms)   ratio");
  for (const days of STAYS) {
    // One warm-up round of each, then the measured ones.
    await page.evaluate(([d]) => (globalThis.__bench(d, "report", 2), globalThis.__bench(d, "plain", 2)), [days]);
    const report = await page.evaluate(([d, n]) => globalThis.__bench(d, "report", n), [days, REPS]);
    const plain = await page.evaluate(([d, n]) => globalThis.__bench(d, "plain", n), [days, REPS]);
    console.log(
      `${String(days).padStart(11)}   ${report.toFixed(1).padStart(11)}   ${plain.toFixed(1).padStart(15)}   ${(report / plain).toFixed(2).padStart(5)}`,
    );
  }
});
