// Drives the headless shell with Debian's Chromium: the embedded page is served on 127.0.0.1,
// and commands issued from the page reach the real dispatcher and the real state.
//
//   node --experimental-websocket testing/headless/bridge.test.mjs <nuvak-headless>
//
// Prints one line per case and a final "N passed, N failed"; exits non-zero on any failure.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deepStrictEqual, ok, strictEqual, match } from 'node:assert/strict';
import { CHROMIUM_ARGS, chromiumPath } from '../../web/e2e/chromium.js';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const binary = process.argv[2];
if (!binary) {
  console.error('usage: bridge.test.mjs <nuvak-headless>');
  process.exit(2);
}

// ---- The shell under test ---------------------------------------------------------------------

const home = mkdtempSync(join(tmpdir(), 'nuvak-headless-'));
const env = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_STATE_HOME: join(home, 'state'),
  XDG_CONFIG_HOME: join(home, 'config'),
};
const child = spawn(binary, ['--port', '0', '--print-url'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
let stderr = '';
child.stderr.on('data', (d) => (stderr += d));
const pageUrl = await new Promise((resolve, reject) => {
  let out = '';
  child.stdout.on('data', (d) => {
    out += d;
    const line = out.split('\n').find((l, i, all) => i < all.length - 1 && l.startsWith('http://'));
    if (line) resolve(line.trim());
  });
  child.on('exit', (code) => reject(new Error(`nuvak-headless ended (${code}): ${stderr}`)));
});
const url = new URL(pageUrl);
const origin = url.origin;
const token = url.searchParams.get('nuvak-token');

// The test driver's side of the shell: opens and closes tabs when a page asks for windows.
const control = new WebSocket(`ws://127.0.0.1:${url.port}/control?token=${token}`);
await new Promise((resolve, reject) => {
  control.onopen = resolve;
  control.onerror = () => reject(new Error('control connection refused'));
});

const browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
const context = await browser.newContext();
const tabs = new Map(); // label -> page
const controlMessages = [];
control.onmessage = async (m) => {
  const message = JSON.parse(m.data);
  controlMessages.push(message);
  if (message.t === 'create') tabs.set(message.label, await open(message.url));
  if (message.t === 'close') await tabs.get(message.label)?.close();
};

// A tab that records its policy violations from the start.
async function open(address) {
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
  });
  await page.goto(address);
  return page;
}

// Runs `fn(bridge, arg)` in the page and settles its promise into {ok, value} / {ok: false,
// error}. Sent as an expression, which the page's policy (no eval) does not govern.
const settle = (page, fn, arg) =>
  page.evaluate(
    `(${fn.toString()})(window.__NUVAK__, ${JSON.stringify(arg ?? null)}).then(
       (value) => ({ ok: true, value: value === undefined ? null : value }),
       (error) => ({ ok: false, error }))`,
  );

const until = async (check, what, ms = 20000) => {
  const start = Date.now();
  while (!(await check())) {
    if (Date.now() - start > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

// ---- Cases ------------------------------------------------------------------------------------

let passed = 0;
let failed = 0;
async function test(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok   ${name}`);
  } catch (e) {
    failed += 1;
    console.log(
      `FAIL ${name}\n     ${String(e && e.stack ? e.stack : e)
        .split('\n')
        .join('\n     ')}`,
    );
  }
}

const main = await open(pageUrl);
tabs.set('main', main);

await test('the embedded page renders with the bridge of window main', async () => {
  await main.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
  strictEqual(await main.evaluate(() => window.__NUVAK__?.window.label), 'main');
  deepStrictEqual(await main.evaluate(() => window.__violations), []);
});

await test('commands reach the real dispatcher and state', async () => {
  const cases = [
    [(s) => s.invoke('config_set', { key: 'automations', value: { b: 1, a: 2 } }), { ok: true, value: null }],
    [(s) => s.invoke('config_get', { key: 'automations' }), { ok: true, value: { a: 2, b: 1 } }],
    [(s) => s.invoke('no_such_command', {}), { ok: false, error: 'Command no_such_command not found' }],
    [
      (s) => s.invoke('config_get', {}),
      { ok: false, error: 'invalid args `key` for command `config_get`: command config_get missing required key key' },
    ],
    [(s) => s.app.getVersion(), { ok: true, value: '0.8.3' }],
    [(s) => s.window.getByLabel('main'), { ok: true, value: true }],
    [(s) => s.window.getByLabel('nobody'), { ok: true, value: false }],
    [
      (s) => s.window.create('report-x', { url: 'https://127.0.0.1:9/' }),
      { ok: false, error: 'window address `https://127.0.0.1:9/` is not inside the application' },
    ],
  ];
  for (const [call, expected] of cases) deepStrictEqual(await settle(main, call), expected, call.toString());
  // The setting went through the real state to the settings file.
  const saved = JSON.parse(readFileSync(join(home, 'data', 'nuvak', 'config.json'), 'utf8'));
  deepStrictEqual(saved.automations, { a: 2, b: 1 });
});

await test("pages are served under the application's policy with the bridge's hash", async () => {
  const res = await fetch(`${origin}/nope`);
  strictEqual(res.status, 200);
  strictEqual(res.headers.get('content-type'), 'text/html');
  const csp = res.headers.get('content-security-policy');
  match(csp, /^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src 'self' 'unsafe-inline';/);
  ok(csp.includes(`connect-src 'self' ws://127.0.0.1:${url.port} `), csp);
  const js = (await res.text()).match(/src="(\/assets\/[^"]+\.js)"/)[1];
  strictEqual((await fetch(origin + js)).headers.get('content-type'), 'text/javascript');
  // A fetch to an origin the policy does not list is refused in the page.
  deepStrictEqual(
    await settle(main, () =>
      fetch('http://127.0.0.1:9/x').then(
        () => 'loaded',
        () => 'refused',
      ),
    ),
    {
      ok: true,
      value: 'refused',
    },
  );
  ok((await main.evaluate(() => window.__violations)).includes('connect-src'));
});

await test('windows from the page: events reach both in order, closing is announced', async () => {
  await settle(main, (s) =>
    s
      .listen('nuvak://window-destroyed', (e) => (window.__destroyed = e.payload.label))
      .then(() => s.listen('test:tick', (e) => (window.__ticks = [...(window.__ticks || []), e.payload]))),
  );
  deepStrictEqual(
    await settle(main, (s) => s.window.create('report-r1', { url: 'index.html?reportRun=r1', title: 'Rapor' })),
    { ok: true, value: null },
  );
  deepStrictEqual(await settle(main, (s) => s.window.create('report-r1', { url: '/index.html' })), {
    ok: false,
    error: 'a window with label `report-r1` already exists',
  });
  await until(() => tabs.has('report-r1'), 'the report tab');
  const report = tabs.get('report-r1');
  ok(new URL(report.url()).searchParams.get('reportRun') === 'r1');
  await report.waitForFunction(() => window.__NUVAK__?.window.label === 'report-r1');
  await settle(report, (s) => s.listen('test:tick', (e) => (window.__ticks = [...(window.__ticks || []), e.payload])));
  for (let i = 0; i < 20; i++) await main.evaluate((n) => window.__NUVAK__.emit('test:tick', n), i);
  const inOrder = [...Array(20).keys()];
  for (const page of [main, report]) {
    await until(async () => (await page.evaluate(() => (window.__ticks || []).length)) >= 20, 'ticks');
    deepStrictEqual(await page.evaluate(() => window.__ticks), inOrder);
  }
  deepStrictEqual(await settle(main, (s) => s.window.close('report-r1')), { ok: true, value: null });
  await until(async () => (await main.evaluate(() => window.__destroyed)) === 'report-r1', 'the destroyed event');
  deepStrictEqual(await settle(main, (s) => s.window.getByLabel('report-r1')), { ok: true, value: false });
});

await test('a window outside the table calls commands but no built-in', async () => {
  const foo = await open(`${origin}/index.html?nuvak-token=${token}&nuvak-label=foo`);
  await foo.waitForFunction(() => window.__NUVAK__?.window.label === 'foo');
  deepStrictEqual(await settle(foo, (s) => s.app.getVersion()), {
    ok: false,
    error: 'app.version not allowed for window foo',
  });
  deepStrictEqual(await settle(foo, (s) => s.invoke('config_get', { key: 'automations' })), {
    ok: true,
    value: { a: 2, b: 1 },
  });
  await foo.close();
});

await test("file dialogs take the driver's queued answers", async () => {
  control.send(JSON.stringify({ t: 'dialog', answer: '/tmp/rapor.html' }));
  await until(async () => {
    const r = await settle(main, (s) => s.dialog.save({ defaultPath: 'rapor.html' }));
    return r.ok && r.value === '/tmp/rapor.html';
  }, 'the queued answer');
  deepStrictEqual(await settle(main, (s) => s.dialog.save({})), { ok: true, value: null });
});

await test('the bridge refuses a wrong token, another origin and a page without the token', async () => {
  const wrong = await open(`${origin}/index.html?nuvak-token=${'0'.repeat(48)}&nuvak-label=main`);
  deepStrictEqual(await settle(wrong, (s) => s.invoke('config_get', { key: 'automations' })), {
    ok: false,
    error: 'the connection to the application is closed',
  });
  await wrong.close();

  // Another local page that learnt the token still cannot connect: its Origin is not ours.
  const foreign = createServer((_, res) => res.end('<!doctype html><title>other</title>'));
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  const other = await context.newPage();
  await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
  const outcome = await other.evaluate(
    (address) =>
      new Promise((resolve) => {
        const ws = new WebSocket(address);
        ws.onopen = () => resolve('open');
        ws.onclose = () => resolve('closed');
      }),
    `ws://127.0.0.1:${url.port}/ipc?label=main&token=${token}`,
  );
  strictEqual(outcome, 'closed');
  await other.close();
  foreign.close();

  const plain = await open(`${origin}/index.html`);
  strictEqual(await plain.evaluate(() => typeof window.__NUVAK__), 'undefined');
  await plain.close();
});

// ---- End --------------------------------------------------------------------------------------

await browser.close();
control.close();
child.kill('SIGTERM');
await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
rmSync(home, { recursive: true, force: true });
if (failed > 0) console.log(`nuvak-headless stderr:\n${stderr}`);
console.log(`\nheadless: ${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
