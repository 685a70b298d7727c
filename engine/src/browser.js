// The engine's own browser for the HBYS login, as a real engine shows one: Debian's Chromium in
// a window of its own with a private profile, driven over its DevTools pipe (descriptors 3 and
// 4). The first login starts it with the login page; later ones open a new window in it while it
// runs. It never depends on the desktop's default browser, and it ends with the engine.
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const PROGRAMS = ['chromium', 'chromium-browser'];
// How long a starting browser may take to answer on its pipe before it counts as failed.
const START_TIMEOUT_MS = 30000;
const CALL_TIMEOUT_MS = 15000;
// How long a closing browser may take before it is killed.
const CLOSE_TIMEOUT_MS = 3000;
// The start of the browser's own output kept to say why it failed.
const STDERR_KEPT_BYTES = 8192;

function findProgram(env) {
  for (const dir of String(env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of PROGRAMS) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        if (fs.statSync(file).isFile()) return file;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// A fresh profile folder, private to this browser: never the user's own profile, never shared
// with another engine. Under the user's runtime folder when there is one.
function makeProfile(env) {
  const bases = [env.XDG_RUNTIME_DIR, os.tmpdir()].filter(Boolean);
  let error;
  for (const base of bases) {
    try {
      return fs.mkdtempSync(path.join(base, 'nuvak-engine-browser-'));
    } catch (e) {
      error = e;
    }
  }
  throw error;
}

// Why a browser that ended said it could not run: its first error line (Chromium logs the cause
// first and the fallout after it) without the log prefix, else its last line.
function failureText(output) {
  const lines = output
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
  for (const line of lines) {
    const m = /^\[[^\]]*(?:ERROR|FATAL)[^\]]*\]\s*(.+)$/.exec(line);
    if (m) return m[1];
  }
  return lines.length ? lines[lines.length - 1] : '';
}

class Browser {
  // `extraArgs`: more command-line arguments (tests run it headless with a debugging port).
  constructor({ env = process.env, extraArgs = () => [] } = {}) {
    this.env = env;
    this.extraArgs = extraArgs;
    this.child = null;
    this.profile = null;
    this.calls = new Map();
    this.nextId = 1;
    this.queue = Promise.resolve();
  }

  // Opens `url` in a browser window. Resolves with null once the browser has it, or with why no
  // browser could show it. Openings run one after the other, so two logins never start two.
  open(url) {
    const run = this.queue.then(() => this.openNow(url));
    this.queue = run.catch(() => {});
    return run;
  }

  async openNow(url) {
    if (this.child) {
      try {
        await this.call('Target.createTarget', { url, newWindow: true });
        return null;
      } catch {
        // The browser is going away (its last window closed): a new one starts below.
        await this.stop();
      }
    }
    return this.start(url);
  }

  async start(url) {
    const program = findProgram(this.env);
    if (!program) return `${PROGRAMS[0]} bulunamadı`;
    let profile;
    try {
      profile = makeProfile(this.env);
    } catch (e) {
      return `profil klasörü açılamadı: ${e.message}`;
    }
    const args = [
      `--user-data-dir=${profile}`,
      '--no-first-run',
      '--no-default-browser-check',
      '--remote-debugging-pipe',
    ];
    // Chromium refuses to run as root inside its sandbox; a user's browser keeps it.
    if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
    args.push(...this.extraArgs(), url);

    let child;
    try {
      child = spawn(program, args, { env: this.env, stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    } catch (e) {
      fs.rmSync(profile, { recursive: true, force: true });
      return `${program}: ${e.message}`;
    }
    this.child = child;
    this.profile = profile;
    let stderrHead = '';
    child.stderr.on('data', (chunk) => {
      if (stderrHead.length < STDERR_KEPT_BYTES) stderrHead += chunk.toString('utf8');
    });
    let ended = null;
    const gone = new Promise((resolve) => {
      const end = (why) => {
        if (ended !== null) return;
        ended = why;
        this.forget(child, why);
        resolve(why);
      };
      child.once('error', (e) => end(e.message));
      child.once('exit', (code, signal) => end(`çıkış ${signal || code}`));
    });
    this.listen(child);

    const answer = this.call('Browser.getVersion', {}, START_TIMEOUT_MS).then(
      () => null,
      (e) => e.message,
    );
    const failure = await Promise.race([answer, gone]);
    if (failure === null) return null;
    const reason = ended ?? failure;
    await this.stop();
    // The browser's own word says more than an exit status.
    const said = failureText(stderrHead);
    return `${program}: ${reason}${said ? ` — ${said}` : ''}`;
  }

  // Reads the browser's answers: JSON messages ended by a zero byte.
  listen(child) {
    let buffer = Buffer.alloc(0);
    const input = child.stdio[4];
    input.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      let end;
      while ((end = buffer.indexOf(0)) >= 0) {
        const text = buffer.subarray(0, end).toString('utf8');
        buffer = buffer.subarray(end + 1);
        let message;
        try {
          message = JSON.parse(text);
        } catch {
          continue;
        }
        const call = message && this.calls.get(message.id);
        if (!call) continue; // an event: nothing here waits for those
        this.calls.delete(message.id);
        if (message.error) call.reject(new Error(message.error.message || 'hata'));
        else call.resolve(message.result);
      }
    });
    input.on('error', () => {});
    child.stdio[3].on('error', () => {});
  }

  call(method, params, timeoutMs = CALL_TIMEOUT_MS) {
    const child = this.child;
    if (!child) return Promise.reject(new Error('tarayıcı kapalı'));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.calls.delete(id);
        reject(new Error(`${timeoutMs / 1000} s içinde yanıt vermedi`));
      }, timeoutMs);
      timer.unref();
      this.calls.set(id, {
        resolve: (v) => {
          clearTimeout(timer);
          resolve(v);
        },
        reject: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      });
      child.stdio[3].write(`${JSON.stringify({ id, method, params })}\0`);
    });
  }

  forget(child, why) {
    if (this.child !== child) return;
    this.child = null;
    for (const call of this.calls.values()) call.reject(new Error(`tarayıcı kapandı (${why})`));
    this.calls.clear();
    const profile = this.profile;
    this.profile = null;
    if (profile) fs.rm(profile, { recursive: true, force: true }, () => {});
  }

  // Ends the browser and waits for it.
  async stop() {
    const child = this.child;
    if (!child) return;
    const exited = new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) resolve();
      else child.once('exit', () => resolve());
    });
    try {
      child.kill('SIGKILL');
    } catch {
      // already gone
    }
    await exited;
    this.forget(child, 'durduruldu');
  }

  // At the engine's end: the browser goes with it (asked first, then forced), and its profile
  // is removed once nothing of it writes there any more.
  async close() {
    const child = this.child;
    const profile = this.profile;
    if (child) {
      const exited = new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) resolve();
        else child.once('exit', () => resolve());
      });
      child.kill('SIGTERM');
      const forced = setTimeout(() => child.kill('SIGKILL'), CLOSE_TIMEOUT_MS);
      await exited;
      clearTimeout(forced);
      this.forget(child, 'kapatıldı');
    }
    if (profile) await fs.promises.rm(profile, { recursive: true, force: true, maxRetries: 5 }).catch(() => {});
  }
}

module.exports = { Browser, findProgram };
