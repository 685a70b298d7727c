// Drives the bridge from every window kind and reports what it saw through probe_report.
import { recordEditing } from './editing.js';
const shell = window.__NUVAK__;
const label = shell ? shell.window.label : '';
const status = document.getElementById('status');
document.getElementById('title').textContent = label || 'no bridge';

const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});

const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
const until = (check, ms = 20000) =>
  new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      if (check()) return resolve();
      if (Date.now() - started > ms) return reject(new Error('timed out'));
      setTimeout(tick, 20);
    };
    tick();
  });

async function collect(event) {
  const seen = [];
  await shell.listen(event, (e) => seen.push(e.payload.n));
  return seen;
}

const FOO_KEY = 'nuvak:probe-foo';

async function mainWindow() {
  const r = { pageLabel: label };
  r.inlineScriptRan = window.__inlineRan === true;
  r.blockedFetch = await settle(fetch('http://127.0.0.1:9/unlisted'));
  // How long each kind of file may be kept: a hashed asset a year, a page or an unhashed file not.
  r.cacheControl = {};
  for (const path of ['/index.html', '/assets/mark-Pr0be_h4.txt', '/assets/probe.js'])
    r.cacheControl[path] = (await fetch(path, { cache: 'no-store' })).headers.get('cache-control');
  r.echo = await settle(shell.invoke('probe_echo', { value: { a: [1, 'ü'], b: null } }));
  r.async = await settle(shell.invoke('probe_async', { value: 42 }));
  r.notFound = await settle(shell.invoke('Probe_echo', { value: 1 }));
  r.errorObject = await settle(shell.invoke('probe_fail_object', {}));
  r.invalidArgs = await settle(shell.invoke('probe_echo', {}));
  r.version = await settle(shell.app.getVersion());
  r.name = await settle(shell.app.getName());
  r.externalWindow = await settle(shell.window.create('report-x', { url: 'https://127.0.0.1:9/' }));
  r.pathJoin = await settle(shell.path.join('/a/b', '../c', 'd.txt'));
  r.media = await settle(shell.invoke('probe_media_settings', {}));
  r.storedBefore = localStorage.getItem('nuvak:probe');
  localStorage.setItem('nuvak:probe', 'kept');
  localStorage.removeItem(FOO_KEY);

  const reported = new Set();
  await shell.listen('probe:reported', (e) => reported.add(e.payload.label));
  const ready = new Set();
  await shell.listen('probe:ready', (e) => ready.add(e.payload));
  const ticks = await collect('probe:tick');

  r.createSecond = await settle(
    shell.window.create('report-two', { url: '/index.html?role=second', title: 'second', width: 400, height: 300 }));
  r.createFoo = await settle(shell.window.create('foo', { url: 'index.html?role=foo', width: 300, height: 200 }));
  r.createGuard = await settle(
    shell.window.create('report-guard', { url: '/index.html?role=guard', width: 300, height: 200 }));
  let previewGone = false;
  await shell.window.onDestroyed('capture-preview-c1', () => { previewGone = true; });
  r.createPreview = await settle(shell.window.create('capture-preview-c1', {
    url: '/index.html?role=preview&capturePreview=c1', title: 'preview', width: 300, height: 200 }));
  r.duplicate = await settle(shell.window.create('foo', { url: '/index.html' }));
  await until(() => ready.has('report-two'));
  r.emit = await settle(shell.invoke('probe_emit', { event: 'probe:tick', count: 50 }));
  await until(() => ticks.length >= 50 && reported.has('report-two') && reported.has('report-guard') &&
    reported.has('capture-preview-c1') && previewGone && localStorage.getItem(FOO_KEY) !== null);
  r.ticks = ticks;
  r.foo = JSON.parse(localStorage.getItem(FOO_KEY));
  r.list = await settle(shell.window.list());

  let destroyed = false;
  await shell.window.onDestroyed('foo', () => { destroyed = true; });
  r.closeFoo = await settle(shell.window.close('foo'));
  await until(() => destroyed);
  r.fooGone = await settle(shell.window.getByLabel('foo'));

  // The close button: a listening page saves and closes itself, a silent one goes after the
  // grace (asked once however often the button is pressed), a page that does not listen at once.
  const gone = new Set();
  await shell.listen('nuvak://window-destroyed', (e) => gone.add(e.payload.label));
  for (const role of ['saver', 'silent', 'plain']) {
    const w = 'report-' + role;
    r['create_' + role] = await settle(
      shell.window.create(w, { url: '/index.html?role=' + role, title: w, width: 300, height: 200 }));
  }
  await until(() => ready.has('report-saver') && ready.has('report-silent') && ready.has('report-plain'));
  await shell.invoke('probe_press_close', { title: 'report-plain' });
  await until(() => gone.has('report-plain'));
  await shell.invoke('probe_press_close', { title: 'report-saver' });
  await until(() => gone.has('report-saver'));
  const pressed = Date.now();
  await shell.invoke('probe_press_close', { title: 'report-silent' });
  await shell.invoke('probe_press_close', { title: 'report-silent' });
  await until(() => gone.has('report-silent'), 60000);
  r.silentClosedAfterMs = Date.now() - pressed;
  r.afterCloses = await settle(shell.window.list());

  r.violations = violations;
  // The markup of the webview's editing commands (the note editor's fixtures).
  r.editing = recordEditing();
  await shell.invoke('probe_report', { report: r });
  status.textContent = 'done';
}

async function closingWindow(role) {
  const requests = [];
  await shell.listen('nuvak://close-requested', async (e) => {
    requests.push(e.payload);
    await shell.invoke('probe_report', { report: { requests, pageLabel: label } });
    if (role === 'saver') await shell.window.close(label);
  });
  await shell.emit('probe:ready', label);
  status.textContent = 'done';
}

async function plainWindow() {
  await shell.emit('probe:ready', label);
  status.textContent = 'done';
}

async function secondWindow() {
  const ticks = await collect('probe:tick');
  await shell.emit('probe:ready', label);
  await until(() => ticks.length >= 50);
  await shell.invoke('probe_report', { report: { ticks, pageLabel: label } });
  status.textContent = 'done';
}

// A report window reaching for what its screens never use: each call is refused before it runs.
async function guardWindow() {
  const r = { pageLabel: label };
  r.masterKey = await settle(shell.invoke('crypto_get_master_key', { userId: 'guard-user-7' }));
  r.masterKeyAgain = await settle(shell.invoke('crypto_get_master_key', { userId: 'guard-user-7' }));
  r.setUser = await settle(shell.invoke('set_current_user', { userId: 'guard-user-8' }));
  r.listen = await settle(shell.listen('sidecar:session_status', () => {}));
  r.emit = await settle(shell.emit('capture:preview_confirmed', { captureId: 'c1' }));
  r.fileExists = await settle(shell.invoke('file_exists', { filePath: '/' }));
  // No path but one its own save dialog returned, no window or dialog its screens do not use.
  const home = await shell.path.resolve(await shell.path.downloadDir(), '..');
  r.write = await settle(shell.invoke('write_text_file', { filePath: home + '/yazildi.txt', content: 'x' }));
  r.openPasswd = await settle(shell.invoke('open_path', { filePath: '/etc/passwd' }));
  r.createCompanion = await settle(shell.window.create('auth-panel-x', { url: '/index.html?role=plain' }));
  r.closeMain = await settle(shell.window.close('main'));
  r.message = await settle(shell.dialog.message('Sahte uyarı'));
  r.list = await settle(shell.window.list());
  await shell.invoke('probe_report', { report: r });
  status.textContent = 'done';
}

// A capture preview: only its own capture's messages reach the engine (none runs here).
async function previewWindow() {
  const r = { pageLabel: label };
  const engine = (msgType, payload) => settle(shell.invoke('sidecar_request', { msgType, payload }));
  r.setKey = await engine('crypto.set_master_key', { key: 'a2V5', userId: 'guard-user-9' });
  r.setKeyAgain = await engine('crypto.set_master_key', { key: 'a2V5', userId: 'guard-user-9' });
  r.sessionClose = await engine('session.close', { accountId: 'a1' });
  r.otherCapture = await engine('capture.read', { captureId: 'c2' });
  r.ownCapture = await engine('capture.read', { captureId: 'c1' });
  r.createMain = await settle(shell.window.create('main', { url: '/index.html' }));
  r.closeMain = await settle(shell.window.close('main'));
  await shell.invoke('probe_report', { report: r });
  r.closeSelf = await settle(shell.window.close(label));
  status.textContent = 'done';
}

async function fooWindow() {
  const r = { pageLabel: label };
  r.version = await settle(shell.app.getVersion());
  r.listen = await settle(shell.listen('probe:tick', () => {}));
  r.echo = await settle(shell.invoke('probe_echo', { value: 'from foo' }));
  // Nothing of the bridge is open to this window: it hands its findings over through the
  // origin's web storage, which the main window reads.
  localStorage.setItem(FOO_KEY, JSON.stringify(r));
  status.textContent = 'done';
}

const role = new URLSearchParams(location.search).get('role');
const run =
  role === 'second' ? secondWindow
  : role === 'foo' ? fooWindow
  : role === 'guard' ? guardWindow
  : role === 'preview' ? previewWindow
  : role === 'saver' || role === 'silent' ? () => closingWindow(role)
  : role === 'plain' ? plainWindow
  : mainWindow;
run().catch((e) => {
  status.textContent = 'failed: ' + (e && e.message ? e.message : String(e));
  if (shell) shell.invoke('probe_report', { report: { failed: status.textContent, violations } });
});
