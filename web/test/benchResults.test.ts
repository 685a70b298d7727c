// The browser benches' rounds reach the table of `make bench`: written in the native benchmarks'
// result shape, read by bench/ratio_table.py into their rows with the rows' goals.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { benchResults, withinLimit } from "../bench/results.mjs";

const TABLE = join(import.meta.dirname, "../../bench/ratio_table.py");

let dir: string;
beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "nuvak-bench-results-"));
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

/** The table's line of the row whose product is `product`, split into its columns. */
function tableRow(out: string, product: string): string[] {
  const line = out.split("\n").find((l) => l.startsWith(product + " "));
  if (!line) throw new Error(`no row ${product} in:\n${out}`);
  return line.split(/ {2,}/);
}

describe("bench results", () => {
  it("writes each round as one iteration in milliseconds, in the order they ran", () => {
    const results = benchResults("web_wallet", dir);
    results.add("ledger_window/render/window/10000", 12.5);
    results.add("ledger_window/render/plain/10000", 250);
    expect(results.write()).toBe(join(dir, "web_wallet.json"));
    expect(JSON.parse(readFileSync(join(dir, "web_wallet.json"), "utf8"))).toEqual({
      benchmarks: [
        {
          name: "ledger_window/render/window/10000",
          run_name: "ledger_window/render/window/10000",
          run_type: "iteration",
          real_time: 12.5,
          time_unit: "ms",
        },
        {
          name: "ledger_window/render/plain/10000",
          run_name: "ledger_window/render/plain/10000",
          run_type: "iteration",
          real_time: 250,
          time_unit: "ms",
        },
      ],
    });
  });

  it("writes nothing when no folder is given", () => {
    const results = benchResults("web_wallet", "");
    results.add("ledger_sync/compare/sync/10000", 1);
    expect(results.write()).toBeNull();
    expect(readdirSync(dir)).toEqual([]);
  });

  it.each([Number.NaN, -1, Infinity])("refuses a round measured as %s", (ms) => {
    expect(() => benchResults("web_wallet", dir).add("ledger_window/render/window/10000", ms)).toThrow(
      "ledger_window/render/window/10000",
    );
  });

  it("ends a wait that never settles with an error naming it, and passes an answer through", async () => {
    await expect(withinLimit(new Promise(() => {}), "first screen: load of /", 20)).rejects.toThrow(
      "first screen: load of /: no answer within 0.02 s",
    );
    await expect(withinLimit(Promise.resolve(7), "wallet table window", 1000)).resolves.toBe(7);
  });

  it("gives the table the web rows: ratios, spreads and goals, a millisecond goal held to the product's time", () => {
    const results = benchResults("web_wallet", dir);
    // Three rounds each: the window renders in ~40 ms (goal met) but filters in ~140 ms (missed).
    for (const [render, filter] of [
      [40, 140],
      [42, 150],
      [38, 130],
    ]) {
      results.add("ledger_window/render/window/10000", render);
      results.add("ledger_window/render/plain/10000", 400);
      results.add("ledger_window/filter/window/10000", filter);
      results.add("ledger_window/filter/plain/10000", 100);
    }
    results.write();
    const first = benchResults("web_first_screen", dir);
    for (const [app, copy] of [
      [30, 20],
      [36, 20],
      [33, 22],
    ]) {
      first.add("first_screen/app/sign_in", app);
      first.add("first_screen/static/sign_in", copy);
    }
    first.write();

    const run = spawnSync("python3", [TABLE, dir], { encoding: "utf8" });
    expect(run.stderr).toBe("");
    // Every other row did not run here, so the table says so and ends with status 1.
    expect(run.status).toBe(1);
    expect(tableRow(run.stdout, "ledger_window/render/window/10000")).toEqual([
      "ledger_window/render/window/10000",
      "ledger_window/render/plain/10000",
      "40 ms",
      "400 ms",
      "0.10x time",
      "0.10-0.10",
      "<= 100 ms",
      "yes",
    ]);
    expect(tableRow(run.stdout, "ledger_window/filter/window/10000").slice(2)).toEqual([
      "140 ms",
      "100 ms",
      "1.40x time",
      "1.30-1.50",
      "<= 100 ms",
      "NO",
    ]);
    expect(tableRow(run.stdout, "first_screen/app/sign_in").slice(2)).toEqual([
      "33 ms",
      "20 ms",
      "1.65x time",
      "1.50-1.80",
      "<= 1.5",
      "NO",
    ]);
    expect(tableRow(run.stdout, "visit_report/report/180").slice(2, 3)).toEqual(["not run"]);
  });

  it("names a row whose floor ran below the page clock's step instead of dividing by its zero", () => {
    const results = benchResults("web_wallet", dir);
    for (const floor of [0, 0, 0.1]) {
      results.add("ledger_sync/compare/sync/10000", 1);
      results.add("ledger_sync/compare/plain/10000", floor);
    }
    results.write();
    const run = spawnSync("python3", [TABLE, dir], { encoding: "utf8" });
    expect(run.stderr).toBe("");
    expect(run.status).toBe(1);
    expect(tableRow(run.stdout, "ledger_sync/compare/sync/10000").slice(2)).toEqual(["1 ms", "0 ns", "no time", "-"]);
  });
});
