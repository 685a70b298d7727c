// Runs the stand-in's tests and ends with one "N passed, N failed" line for the suite tally.
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = join(dirname(fileURLToPath(import.meta.url)), 'test');
const files = readdirSync(dir)
  .filter((f) => f.endsWith('.test.mjs'))
  .map((f) => join(dir, f));

let passed = 0;
let failed = 0;
// A test that hangs fails after five minutes instead of holding the whole run.
const stream = run({ files, concurrency: 1, timeout: 300_000 });
stream.on('test:pass', (e) => {
  if (e.details?.type !== 'suite') passed += 1;
});
// The names of what failed, repeated at the end so a short tail of the log still names them.
const failures = [];
stream.on('test:fail', (e) => {
  if (e.details?.type !== 'suite') {
    failed += 1;
    failures.push(e.name);
  }
});
stream.compose(spec).pipe(process.stdout);
process.on('beforeExit', () => {
  for (const f of failures) process.stdout.write(`FAILED: cloud: ${f}\n`);
  process.stdout.write(`\n${passed} passed, ${failed} failed\n`);
  process.exitCode = failed > 0 ? 1 : 0;
});
