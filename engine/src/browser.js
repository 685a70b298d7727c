// The engine's own browser for the HBYS login, as a real engine shows one: Debian's Chromium with
// a private profile, driven over its DevTools pipe (descriptors 3 and 4). Each login page gets a
// window of its own, which closes once that login has settled; the browser lives only while a
// login window is open, and is ended with its profile at a change of doctor, so no cookie, saved
// form or open page outlives the doctor who made it. It never depends on the desktop's default
// browser, and it ends with the engine.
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

// What the profile starts with: the browser neither offers to save a password nor fills a form
// by itself, so nothing a doctor types in it is kept for the next one to see.
const PROFILE_PREFERENCES = {
  credentials_enable_service: false,
  credentials_enable_autosignin: false,
  autofill: { profile_enabled: false, credit_card_enabled: false },
};

// A profile folder's name: the prefix, the pid of the engine that made it, a random part.
const PROFILE_PREFIX = 'nuvak-engine-browser-';

// Whether process `pid` lives (one of another user counts: it may not be ended here).
function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// Removes the profile folders that engines killed while their browser ran left behind: folders
// of ours (this user's, not links) that no live process uses, neither the engine that made them
// nor a browser helper naming them. Run when an engine starts, before it opens a browser.
function sweepProfiles(env) {
  const uid = process.getuid();
  for (const base of new Set([env.XDG_RUNTIME_DIR, os.tmpdir()].filter(Boolean))) {
    let names;
    try {
      names = fs.readdirSync(base);
    } catch {
      continue;
    }
    for (const name of names) {
      if (!name.startsWith(PROFILE_PREFIX)) continue;
      const profile = path.join(base, name);
      try {
        const st = fs.lstatSync(profile);
        if (!st.isDirectory() || st.uid !== uid) continue;
      } catch {
        continue;
      }
      const maker = /^(\d+)-/.exec(name.slice(PROFILE_PREFIX.length));
      if (maker && Number(maker[1]) !== process.pid && alive(Number(maker[1]))) continue;
      if (helpersOf(profile).length > 0) continue;
      fs.rmSync(profile, { recursive: true, force: true });
    }
  }
}

// A fresh profile folder, private to this browser: never the user's own profile, never shared
// with another engine. Under the user's runtime folder when there is one.
function makeProfile(env) {
  const bases = [env.XDG_RUNTIME_DIR, os.tmpdir()].filter(Boolean);
  let error;
  for (const base of bases) {
    let profile;
    try {
      profile = fs.mkdtempSync(path.join(base, `${PROFILE_PREFIX}${process.pid}-`));
      fs.mkdirSync(path.join(profile, 'Default'), { mode: 0o700 });
      fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify(PROFILE_PREFERENCES), {
        mode: 0o600,
      });
      return profile;
    } catch (e) {
      if (profile) fs.rmSync(profile, { recursive: true, force: true });
      error = e;
    }
  }
  throw error;
}

// The processes still running for a browser's profile: the helpers of a browser that has ended
// (its network service outlives it for a moment, writing cookies) name the profile folder in
// their command line.
function helpersOf(profile) {
  let names;
  try {
    names = fs.readdirSync('/proc');
  } catch {
    return [];
  }
  const pids = [];
  for (const name of names) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(profile)) pids.push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  return pids;
}

// Removes the profile of a browser that has ended, once no helper of it can write there again.
async function removeProfile(profile) {
  const deadline = Date.now() + CLOSE_TIMEOUT_MS;
  for (let pids = helpersOf(profile); pids.length > 0 && Date.now() < deadline; pids = helpersOf(profile)) {
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await fs.promises.rm(profile, { recursive: true, force: true, maxRetries: 5 }).catch(() => {});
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
    this.windows = new Set(); // the login windows open in this browser
    this.removal = Promise.resolve(); // the removal of the last profile
    this.calls = new Map();
    this.nextId = 1;
    this.queue = Promise.resolve();
  }

  // Opens `url` in a window of its own. Resolves with {window, failure}: the window's id once the
  // browser shows it, or why no browser could show it. Openings, closings and the end run one
  // after the other, so two logins never start two browsers and an end is never overtaken.
  open(url) {
    return this.inTurn(() => this.openNow(url));
  }

  // Closes a login window whose login has settled. The browser ends with its last one.
  closeWindow(window) {
    return this.inTurn(() => this.closeWindowNow(window));
  }

  // Ends the browser and removes its profile (at a change of doctor); the next login starts a
  // fresh one.
  end() {
    return this.inTurn(() => this.close());
  }

  inTurn(work) {
    const run = this.queue.then(work);
    this.queue = run.catch(() => {});
    return run;
  }

  async openNow(url) {
    for (let attempt = 0; ; attempt++) {
      if (!this.child) {
        const failure = await this.start();
        if (failure) return { window: null, failure };
      }
      try {
        const { targetId } = await this.call('Target.createTarget', { url, newWindow: true });
        this.windows.add(targetId);
        return { window: targetId, failure: null };
      } catch (e) {
        // A browser that no longer opens windows is ended; one fresh start is tried.
        await this.close();
        if (attempt > 0) return { window: null, failure: e.message };
      }
    }
  }

  async closeWindowNow(window) {
    // A window of a browser that has ended since is gone with it.
    if (!this.windows.delete(window)) return;
    if (this.windows.size === 0) {
      await this.close();
      return;
    }
    // One the doctor closed by hand is gone already.
    await this.call('Target.closeTarget', { targetId: window }).catch(() => {});
  }

  // Starts the browser without a window: each login opens its own.
  async start() {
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
      '--no-startup-window',
      '--remote-debugging-pipe',
    ];
    // Chromium refuses to run as root inside its sandbox; a user's browser keeps it.
    if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
    args.push(...this.extraArgs());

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
    this.windows.clear();
    for (const call of this.calls.values()) call.reject(new Error(`tarayıcı kapandı (${why})`));
    this.calls.clear();
    const profile = this.profile;
    this.profile = null;
    if (profile) this.removal = removeProfile(profile);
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

  // Ends the browser (asked first, then forced) and removes its profile once nothing of it
  // writes there any more: at its last window, at a change of doctor and at the engine's end.
  async close() {
    const child = this.child;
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
    // Also when the browser ended by itself: its profile may still be being removed.
    await this.removal;
  }
}

module.exports = { Browser, findProgram, sweepProfiles };
