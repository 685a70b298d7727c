// What the browser benches share besides their page: the file of measured rounds that the table
// of `make bench` reads, and the time limit of each wait, so that a page that never answers ends
// the bench with an error (its rows then show "not run") instead of stopping the whole run.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

/** Seconds one round (or one wait for a page) may take; a loaded machine needs far less. */
export const ROUND_LIMIT_MS = Number(process.env.NUVAK_BENCH_ROUND_LIMIT_S ?? 120) * 1000;

/** `runs` ({ name, ms } in the order they ran) in the result shape of the native benchmarks. */
export function resultsJson(runs) {
  return {
    benchmarks: runs.map(({ name, ms }) => ({
      name,
      run_name: name,
      run_type: "iteration",
      real_time: ms,
      time_unit: "ms",
    })),
  };
}

/**
 * The rounds of one bench. `add` takes one measured round of a product or its floor; `write` puts
 * them into `<dir>/<file>.json` when a folder is given (by default NUVAK_BENCH_RESULTS) and
 * returns the path, or null when there is none to write to.
 */
export function benchResults(file, dir = process.env.NUVAK_BENCH_RESULTS) {
  const runs = [];
  return {
    add(name, ms) {
      if (!Number.isFinite(ms) || ms < 0) throw new Error(`${name}: measured ${ms} ms`);
      runs.push({ name, ms });
    },
    /** The rounds of a product and of its floor, pair by pair. */
    addRounds(productName, ours, floorName, plain) {
      ours.forEach((ms, i) => {
        this.add(productName, ms);
        this.add(floorName, plain[i]);
      });
    },
    write() {
      if (!dir) return null;
      const path = join(dir, `${file}.json`);
      writeFileSync(path, JSON.stringify(resultsJson(runs), null, 1) + "\n");
      return path;
    },
  };
}

/**
 * One warm-up call of `product` and of `floor`, then `count` interleaved rounds (the product, then
 * its floor), so that a change of the machine's load falls on both alike. Each is called with the
 * runs one call makes (`warm` for the warm-up, `reps` in a round); returns what each gave, in the
 * order they ran.
 */
export async function interleavedRounds(count, product, floor, { warm = 2, reps = 3 } = {}) {
  await product(warm);
  await floor(warm);
  const ours = [];
  const plain = [];
  for (let i = 0; i < count; i++) {
    ours.push(await product(reps));
    plain.push(await floor(reps));
  }
  return { ours, plain };
}

/** `promise`, or an error naming `what` once `ms` have passed without it settling. */
export function withinLimit(promise, what, ms = ROUND_LIMIT_MS) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/** The middle value of `xs` (the upper one of an even count), as the printouts show it. */
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Lowest and highest of the pair ratios `ours[i] / plain[i]`, as "0.91-1.12". */
export function spread(ours, plain) {
  const ratios = ours.map((t, i) => t / plain[i]).sort((a, b) => a - b);
  return `${ratios[0].toFixed(2)}-${ratios.at(-1).toFixed(2)}`;
}
