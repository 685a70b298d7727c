#!/usr/bin/env node
// Runs the node:test suites and ends with one "N passed, N failed" line for the test script.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const testDir = path.resolve(__dirname, '..', 'test');
const files = fs
  .readdirSync(testDir)
  .filter((f) => f.endsWith('.test.cjs'))
  .map((f) => path.join(testDir, f));
// A test that hangs fails after five minutes instead of holding the whole run.
const r = spawnSync(process.execPath, ['--test', '--test-reporter=tap', '--test-timeout=300000', ...files], {
  encoding: 'utf8',
});
process.stdout.write(r.stdout || '');
process.stderr.write(r.stderr || '');
const count = (name) => {
  const m = (r.stdout || '').match(new RegExp(`^# ${name} (\\d+)$`, 'm'));
  return m ? Number(m[1]) : 0;
};
const passed = count('pass');
const failed = count('fail') + (r.status !== 0 && count('fail') === 0 ? 1 : 0);
// The names of what failed, repeated at the end so a short tail of the log still names them.
for (const m of (r.stdout || '').matchAll(/^\s*not ok \d+ - (.*)$/gm)) console.log(`FAILED: engine: ${m[1]}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(r.status === 0 ? 0 : 1);
