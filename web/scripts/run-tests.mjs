// `npm test`: unit tests, then the end-to-end build and its tests in Chromium. Ends with one
// line "N passed, N failed" over both suites (the project's test script reads it) and a
// non-zero exit on any failure.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const tmp = mkdtempSync(join(tmpdir(), "nuvak-web-tests-"));
const npx = process.platform === "win32" ? "npx.cmd" : "npx";
let passed = 0;
let failed = 0;

function run(args) {
  return spawnSync(npx, args, { stdio: "inherit" }).status ?? 1;
}

function suite(project) {
  const out = join(tmp, project + ".json");
  const status = run(["vitest", "run", "--project", project, "--reporter=default", "--reporter=json", "--outputFile=" + out]);
  try {
    const r = JSON.parse(readFileSync(out, "utf8"));
    passed += r.numPassedTests;
    failed += r.numFailedTests;
    // A file that fails to load has no test results of its own; count it.
    if (status !== 0 && r.numFailedTests === 0) failed += 1;
  } catch {
    failed += 1;
  }
}

suite("unit");
if (run(["vite", "build", "--mode", "e2e", "--logLevel", "warn"]) === 0) suite("e2e");
else failed += 1;

rmSync(tmp, { recursive: true, force: true });
console.log(`\nweb: ${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
