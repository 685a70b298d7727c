// `npm test`: unit tests, then the end-to-end build and its tests in Chromium. Ends with one
// line "N passed, N failed" over both suites (the project's test script reads it) and a
// non-zero exit on any failure.
//
// The end-to-end pages talk to the stand-in cloud service (testing/cloud), started here as a
// child on 127.0.0.1 with a free port before the build, because the build carries the cloud
// address (VITE_NUVAK_CLOUD_URL) and the pages' policy allows exactly that origin. The child is
// stopped by its pid; it also leaves by itself when this process dies (its stdin closes).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const tmp = mkdtempSync(join(tmpdir(), "nuvak-web-tests-"));
const npx = process.platform === "win32" ? "npx.cmd" : "npx";
const STANDIN = fileURLToPath(new URL("../../testing/cloud/server.mjs", import.meta.url));
let passed = 0;
let failed = 0;

function run(args, env = {}) {
  return spawnSync(npx, args, { stdio: "inherit", env: { ...process.env, ...env } }).status ?? 1;
}

function suite(project, env = {}) {
  const out = join(tmp, project + ".json");
  const status = run(["vitest", "run", "--project", project, "--reporter=default", "--reporter=json", "--outputFile=" + out], env);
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

/** Starts the stand-in on a free port; resolves with its child, address and control token. */
function startStandin() {
  const child = spawn(process.execPath, [STANDIN, "--port", "0", "--max-lifetime", "1800"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("stand-in cloud service did not start in 20 s")), 20_000);
    child.once("exit", (code) => reject(new Error(`stand-in cloud service exited (${code})`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      const m = /^LISTENING (http:\/\/127\.0\.0\.1:\d+) control=(\S+)$/.exec(line);
      if (m) resolve({ child, url: m[1], control: m[2] });
      else reject(new Error("unexpected first line from the stand-in: " + line));
    });
  });
}

suite("unit");

let standin = null;
try {
  standin = await startStandin();
} catch (e) {
  console.error(String(e));
  failed += 1;
}
if (standin) {
  if (run(["vite", "build", "--mode", "e2e", "--logLevel", "warn"], { VITE_NUVAK_CLOUD_URL: standin.url }) === 0) {
    suite("e2e", { NUVAK_E2E_CLOUD_URL: standin.url, NUVAK_E2E_CLOUD_CONTROL: standin.control });
  } else {
    failed += 1;
  }
  process.kill(standin.child.pid, "SIGTERM");
}

rmSync(tmp, { recursive: true, force: true });
console.log(`\nweb: ${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
