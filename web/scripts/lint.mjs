// `npm run lint`: Prettier's check, then ESLint, over the web interface and the Node stand-ins
// (engine/, testing/), both run from the repository root. Ends with one line
// "lint: N passed, N failed" (one per check) for the project's test tally.
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));
const bin = (name) => fileURLToPath(new URL(`../node_modules/.bin/${name}`, import.meta.url));
const FOLDERS = ["web", "engine", "testing"];

const checks = [
  ["prettier", [bin("prettier"), "--check", "--log-level", "warn", ...FOLDERS]],
  ["eslint", [bin("eslint"), "--config", "web/eslint.config.js", "--max-warnings", "0", ...FOLDERS]],
];
let passed = 0;
let failed = 0;
for (const [name, [cmd, ...args]] of checks) {
  const ok = spawnSync(cmd, args, { cwd: root, stdio: "inherit" }).status === 0;
  console.log(`${ok ? "ok  " : "FAIL"} ${name}`);
  if (ok) passed += 1;
  else failed += 1;
}
console.log(`\nlint: ${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
