// `node bench/automations.mjs`: in Debian's Chromium, 5,000 log events into a running automation
// card, each rendered as it arrives, beside appending the same lines to a plain list. The two run
// in interleaved rounds; prints the median times, their ratio and the spread of the rounds' ratios.
import { with_bench_page } from "./browser.mjs";
import { benchResults, interleavedRounds, median, spread, withinLimit } from "./results.mjs";

const EVENTS = 5_000;
const ROUNDS = Number(process.env.BENCH_REPS ?? 5);
const results = benchResults("web_automations");

await with_bench_page("automations", async (page) => {
  const run = (kind, reps) =>
    withinLimit(
      page.evaluate(([k, n, r]) => globalThis.__bench.run(k, n, r), [kind, EVENTS, reps]),
      `automations ${kind}`,
    );
  const { ours: card, plain } = await interleavedRounds(
    ROUNDS,
    (r) => run("card", r),
    (r) => run("plain", r),
    { warm: 1, reps: 1 },
  );
  results.addRounds(`automation_log/card/${EVENTS}`, card, `automation_log/plain/${EVENTS}`, plain);
  const a = median(card);
  const b = median(plain);
  console.log(`${EVENTS} log events               ours (ms)   plain (ms)   ratio   spread`);
  console.log(
    `${"running card log".padEnd(30)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}   ${spread(card, plain)}`,
  );
});
results.write();
