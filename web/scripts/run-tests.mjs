// `npm test`: unit tests, then the end-to-end tests in Chromium on the real native side (the rig
// in e2e/ starts the stand-in cloud, builds the end-to-end pages and runs nuvak-headless). Ends
// with one line "web: N passed, N failed" over both suites (the project's test script reads it)
// and a non-zero exit on any failure.
import { spawn } from "node:child_process";
import { createWriteStream, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join, relative } from "node:path";

const tmp = mkdtempSync(join(tmpdir(), "nuvak-web-tests-"));
let passed = 0;
let failed = 0;
// The names of what failed, repeated at the end so a short tail of the log still names them.
const failures = [];

const COLOURS = new RegExp(String.fromCharCode(27) + "\\[[0-9;]*m", "g");

// The first line of a failure's message, so the last lines of a long log say what went wrong too.
function firstLine(test) {
  const message = (test.failureMessages ?? [])[0] ?? "";
  let line = message.replace(COLOURS, "").split("\n")[0].trim();
  // A hook's or test's timeout reaches the report as the stack of its registration only.
  if (line === "Error: STACK_TRACE_ERROR") line = "timed out (the test or one of its hooks passed its limit)";
  // A browser wait that timed out says what it waited for on a line of its call log.
  const waited = message
    .replace(COLOURS, "")
    .split("\n")
    .find((l) => l.trim().startsWith("- waiting for"));
  if (waited) line += " (" + waited.trim().slice(2) + ")";
  return line ? ` — ${line.length > 400 ? line.slice(0, 400) + "…" : line}` : "";
}

/** Runs one project; its output goes to the terminal, or to `logFile` when given. Answers its
 *  exit status. */
function run(project, logFile) {
  const out = join(tmp, project + ".json");
  const args = ["vitest", "run", "--project", project, "--reporter=default", "--reporter=json", "--outputFile=" + out];
  return new Promise((resolve) => {
    const child = spawn("npx", args, { stdio: logFile ? ["ignore", "pipe", "pipe"] : "inherit" });
    const log = logFile ? createWriteStream(logFile) : null;
    if (log) {
      child.stdout.pipe(log, { end: false });
      child.stderr.pipe(log, { end: false });
    }
    child.on("close", (code) => (log ? log.end(() => resolve(code ?? 1)) : resolve(code ?? 1)));
  });
}

/** Counts one project's results (from its JSON report) given its exit status. */
function tally(project, status) {
  const out = join(tmp, project + ".json");
  try {
    const r = JSON.parse(readFileSync(out, "utf8"));
    passed += r.numPassedTests;
    failed += r.numFailedTests;
    for (const file of r.testResults ?? []) {
      const name = relative(process.cwd(), file.name);
      const failedTests = (file.assertionResults ?? []).filter((t) => t.status === "failed");
      for (const t of failedTests) failures.push(`${project}: ${name} › ${t.fullName}${firstLine(t)}`);
      if (file.status === "failed" && failedTests.length === 0) failures.push(`${project}: ${name} (did not run)`);
    }
    // A file that fails to load (or a failed start-up of the rig) has no test results; count it.
    if (status !== 0 && r.numFailedTests === 0) failed += 1;
  } catch {
    failed += 1;
    failures.push(`${project}: no results (the suite did not start)`);
  }
}

// Where there are processors enough, the units run beside the browser walks, which mostly wait on
// their browsers; their report is told after the walks'.
if (availableParallelism() >= 4) {
  const unitLog = join(tmp, "unit.log");
  const [unit, e2e] = await Promise.all([run("unit", unitLog), run("e2e")]);
  process.stdout.write(readFileSync(unitLog));
  tally("unit", unit);
  tally("e2e", e2e);
} else {
  tally("unit", await run("unit"));
  tally("e2e", await run("e2e"));
}

rmSync(tmp, { recursive: true, force: true });
for (const f of failures) console.log(`FAILED: ${f}`);
console.log(`\nweb: ${passed} passed, ${failed} failed`);
// Not process.exit: into a pipe, the unit log written just above would be cut short, and the
// tally line with it.
process.exitCode = failed > 0 ? 1 : 0;
