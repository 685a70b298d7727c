// Starts the built stand-in as a real child process and talks the line protocol with it.
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const BUNDLE = path.resolve(__dirname, '..', 'dist', 'engine.bundle.cjs');
const AGENT = path.resolve(__dirname, '..', 'agent', 'nuvak-desktop-agent');

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'standin-test-'));
}

// A stand-in for Chromium, alone on the engine's PATH: it records its arguments and the calls it
// gets on its DevTools pipe in `log` (one JSON object a line) and answers every call, or
// (`mode` "exit") says one line on stderr and ends with 1 as a browser that cannot start does.
// In `mode` "hold" it answers the opening of a window only once it gets SIGUSR1: a browser still
// starting when the test acts.
function fakeBrowser(dir, mode) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const log = path.join(dir, 'browser.log');
  const script = `#!${process.execPath}
const fs = require('fs');
const note = (o) => fs.appendFileSync(${JSON.stringify(log)}, JSON.stringify(o) + '\\n');
note({ args: process.argv.slice(2), pid: process.pid });
if (${JSON.stringify(mode)} === 'exit') {
  process.stderr.write('[7:7:1216/055049.777597:ERROR:ui/ozone/platform/x11/ozone_platform_x11.cc:257] Missing X server or $DISPLAY\\n');
  process.stderr.write('[7:9:1216/055049.779315:ERROR:dbus/bus.cc:405] Failed to connect to the bus\\n');
  process.exit(1);
}
const out = fs.createWriteStream(null, { fd: 4 });
const held = [];
process.on('SIGUSR1', () => held.splice(0).forEach((answer) => answer()));
let buffer = '';
fs.createReadStream(null, { fd: 3 }).on('data', (chunk) => {
  buffer += chunk;
  let end;
  while ((end = buffer.indexOf('\\0')) >= 0) {
    const m = JSON.parse(buffer.slice(0, end));
    buffer = buffer.slice(end + 1);
    note({ method: m.method, params: m.params });
    const result = m.method === 'Target.createTarget' ? { targetId: 'window-' + m.id } : {};
    const answer = () => out.write(JSON.stringify({ id: m.id, result }) + '\\0');
    if (${JSON.stringify(mode)} === 'hold' && m.method === 'Target.createTarget') held.push(answer);
    else answer();
  }
});
`;
  fs.writeFileSync(path.join(bin, 'chromium'), script, { mode: 0o755 });
  return { path: bin, log };
}

// The arguments for the real browser under tests: headless, with a debugging port it writes
// into its profile folder (DevToolsActivePort) for the test to look at what it shows.
const HEADLESS_BROWSER = ['--headless', '--disable-gpu', '--remote-debugging-port=0'];

// A wait ends as soon as its state holds; the limit only bounds a failure, and a busy machine
// (a browser starting beside the native suites) can take many seconds over a step.
const WAIT_LIMIT_MS = 60_000;

class EngineProc {
  // `browser`: what the engine finds on its PATH: nothing ("none"), the stand-in that answers
  // ("fake"), holds its windows ("held") or fails ("failing"), or the machine's own Chromium
  // ("real", headless).
  constructor(scenario, extraEnv = {}, { browser = 'none' } = {}) {
    this.dir = tempDir();
    this.logPath = path.join(this.dir, 'requests.jsonl');
    this.runtimeDir = path.join(this.dir, 'run');
    fs.mkdirSync(this.runtimeDir, { mode: 0o700 });
    let PATH = path.join(this.dir, 'empty');
    if (browser === 'fake' || browser === 'held' || browser === 'failing') {
      const fake = fakeBrowser(this.dir, { fake: 'answer', held: 'hold', failing: 'exit' }[browser]);
      PATH = fake.path;
      this.browserLog = fake.log;
    } else if (browser === 'real') {
      PATH = process.env.PATH || '/usr/bin:/bin';
      scenario = { ...(scenario || {}), browserArgs: HEADLESS_BROWSER };
    }
    const env = {
      ...process.env,
      HOME: this.dir,
      XDG_RUNTIME_DIR: this.runtimeDir,
      NUVAK_STANDIN_LOG: this.logPath,
      PATH,
      ...extraEnv,
    };
    if (scenario) env.NUVAK_STANDIN_SCENARIO = JSON.stringify(scenario);
    else delete env.NUVAK_STANDIN_SCENARIO;
    this.child = spawn(process.execPath, [BUNDLE], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stdoutBytes = [];
    this.stderrBytes = [];
    this.lines = [];
    this.waiters = [];
    let partial = '';
    this.child.stdout.on('data', (chunk) => {
      this.stdoutBytes.push(chunk);
      partial += chunk.toString('latin1');
      let nl;
      while ((nl = partial.indexOf('\n')) >= 0) {
        this.lines.push(Buffer.from(partial.slice(0, nl), 'latin1').toString('utf8'));
        partial = partial.slice(nl + 1);
      }
      this.wake();
    });
    this.child.stderr.on('data', (chunk) => {
      this.stderrBytes.push(chunk);
      this.wake();
    });
    this.exit = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.exit.then(() => {
      this.exited = true;
      this.wake();
    });
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  // Resolves once `predicate()` holds; rejects after `ms`.
  async until(predicate, ms = WAIT_LIMIT_MS, what = 'condition') {
    const deadline = Date.now() + ms;
    for (;;) {
      const v = predicate();
      if (v) return v;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => {
        const t = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(t);
          resolve();
        });
      });
    }
  }

  parsed() {
    return this.lines.map((l) => {
      try {
        return JSON.parse(l);
      } catch {
        return null;
      }
    });
  }

  repliesTo(id) {
    return this.parsed().filter((m) => m && m.id === id);
  }

  stderr() {
    return Buffer.concat(this.stderrBytes).toString('utf8');
  }

  send(message) {
    this.child.stdin.write(`${typeof message === 'string' ? message : JSON.stringify(message)}\n`);
  }

  async request(type, payload, id = `req-${Math.random().toString(16).slice(2)}`) {
    const msg = payload === undefined ? { id, type } : { id, type, payload };
    this.send(msg);
    await this.until(() => this.repliesTo(id).length > 0, WAIT_LIMIT_MS, `reply to ${type}`);
    return this.repliesTo(id)[0];
  }

  // What the stand-in browser recorded: its arguments, then the calls it got.
  browserRecord() {
    if (!this.browserLog || !fs.existsSync(this.browserLog)) return [];
    return fs
      .readFileSync(this.browserLog, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  }

  // The profile folders of the engine's browsers that are still there.
  browserProfiles() {
    return fs
      .readdirSync(this.runtimeDir)
      .filter((n) => n.startsWith('nuvak-engine-browser-'))
      .map((n) => path.join(this.runtimeDir, n));
  }

  // The addresses of the pages the engine's (real, headless) browser shows, read through the
  // debugging port it wrote into its profile folder; none when no browser runs.
  async browserPages() {
    const pages = [];
    for (const profile of this.browserProfiles()) {
      let port;
      try {
        port = fs.readFileSync(path.join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0];
      } catch {
        continue; // not listening yet, or ending
      }
      try {
        const list = await fetch(`http://127.0.0.1:${port}/json/list`).then((r) => r.json());
        pages.push(...list.filter((t) => t.type === 'page').map((t) => t.url));
      } catch {
        // the browser ended meanwhile
      }
    }
    return pages;
  }

  // Resolves once the asynchronous `predicate()` holds; rejects after `ms`.
  async untilAsync(predicate, what, ms = WAIT_LIMIT_MS) {
    const deadline = Date.now() + ms;
    for (;;) {
      const v = await predicate();
      if (v) return v;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      // Asked again shortly: a browser asked without pause has no time left to answer.
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  requestLog() {
    if (!fs.existsSync(this.logPath)) return [];
    return fs
      .readFileSync(this.logPath, 'utf8')
      .trim()
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  }

  async close() {
    this.child.stdin.end();
    return this.exit;
  }

  kill() {
    if (!this.exited) this.child.kill('SIGKILL');
    return this.exit;
  }
}

module.exports = { EngineProc, BUNDLE, AGENT, tempDir, WAIT_LIMIT_MS };
