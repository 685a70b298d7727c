// `node bench/export.mjs`: masks the captured report page of a run of 15, 60 and 120 patients in
// Debian's Chromium, beside one plain split/join pass over the same markup, and prints the median
// times and their ratio per run size, so the growth of the ratio shows.
import { with_bench_page } from "./browser.mjs";

const SIZES = [15, 60, 120];
const REPS = Number(process.env.BENCH_REPS ?? 15);

await with_bench_page("export", async (page) => {
  console.log("patients   page (KB)   anonymise (ms)   split/join (ms)   ratio");
  for (const n of SIZES) {
    // One warm-up round of each, then the measured ones.
    await page.evaluate(([k]) => (globalThis.__bench(k, "anonymise", 2), globalThis.__bench(k, "plain", 2)), [n]);
    const masked = await page.evaluate(([k, r]) => globalThis.__bench(k, "anonymise", r), [n, REPS]);
    const plain = await page.evaluate(([k, r]) => globalThis.__bench(k, "plain", r), [n, REPS]);
    console.log(
      `${String(n).padStart(8)}   ${(masked.bytes / 1024).toFixed(0).padStart(9)}   ${masked.ms.toFixed(2).padStart(14)}   ${plain.ms.toFixed(2).padStart(15)}   ${(masked.ms / plain.ms).toFixed(1).padStart(5)}`,
    );
  }
});
