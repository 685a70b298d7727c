// `node bench/automations.mjs`: in Debian's Chromium, 5,000 log events into a running automation
// card, each rendered as it arrives, beside appending the same lines to a plain list. Prints the
// median times and their ratio.
import { with_bench_page } from "./browser.mjs";

const EVENTS = 5_000;
const REPS = Number(process.env.BENCH_REPS ?? 5);

await with_bench_page("automations", async (page) => {
  const run = (kind, reps) => page.evaluate(([k, n, r]) => globalThis.__bench.run(k, n, r), [kind, EVENTS, reps]);
  await run("card", 1);
  await run("plain", 1);
  const a = await run("card", REPS);
  const b = await run("plain", REPS);
  console.log(`${EVENTS} log events               ours (ms)   plain (ms)   ratio`);
  console.log(
    `${"running card log".padEnd(30)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}`,
  );
});
