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

// A stub of the desktop's default opener, first on the engine's PATH: it records its arguments
// (one run a line, tab-separated) and ends with `status`; nothing is opened.
function stubOpener(dir, status = 0) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const log = path.join(dir, 'opener.log');
  fs.writeFileSync(
    path.join(bin, 'gio'),
    `#!/bin/sh\nIFS="$(printf '\\t')"\nprintf '%s\\n' "$*" >> '${log}'\nexit ${status}\n`,
    { mode: 0o755 },
  );
  return { path: `${bin}:${process.env.PATH || '/usr/bin:/bin'}`, log };
}

class EngineProc {
  // `openerStatus`: how the stub opener ends (a number), or null for no opener on PATH at all.
  constructor(scenario, extraEnv = {}, { openerStatus = 0 } = {}) {
    this.dir = tempDir();
    this.logPath = path.join(this.dir, 'requests.jsonl');
    const opener = stubOpener(this.dir, openerStatus ?? 127);
    this.openerLog = opener.log;
    const env = {
      ...process.env,
      HOME: this.dir,
      NUVAK_STANDIN_LOG: this.logPath,
      PATH: openerStatus === null ? path.join(this.dir, 'empty') : opener.path,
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
  async until(predicate, ms = 5000, what = 'condition') {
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
    await this.until(() => this.repliesTo(id).length > 0, 5000, `reply to ${type}`);
    return this.repliesTo(id)[0];
  }

  // What the engine gave the default opener, one array of arguments per run.
  opened() {
    if (!fs.existsSync(this.openerLog)) return [];
    return fs
      .readFileSync(this.openerLog, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => l.split('\t'));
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

module.exports = { EngineProc, BUNDLE, AGENT, tempDir };
