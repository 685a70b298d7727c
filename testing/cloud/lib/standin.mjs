// The stand-in's state and what changes it as a whole: the seed, a reset, the state file, the
// clock, ids, mail, violations and faults. Each area of the API lives in a module of its own.
import fs from 'node:fs';
import path from 'node:path';
import { hex } from './common.mjs';
import { authHandlers, createUser } from './auth.mjs';
import { catalogHandlers } from './catalog.mjs';
import { handle } from './http.mjs';
import { notificationHandlers } from './notifications.mjs';
import { releaseHandlers } from './releases.mjs';
import { reportHandlers } from './reports.mjs';
import { walletHandlers } from './wallet.mjs';

export const DEFAULT_SEED = {
  inviteRequired: false,
  inviteCodes: ['NUVAK-DAVET'],
  emailVerifyRequired: true,
  orgs: [
    { id: 'org-ankara', name: 'Ankara Eğitim ve Araştırma Hastanesi' },
    { id: 'org-izmir', name: 'İzmir Şehir Hastanesi' },
  ],
  units: [
    { id: 'unit-dahiliye', orgId: 'org-ankara', name: 'İç Hastalıkları' },
    { id: 'unit-yogun-bakim', orgId: 'org-ankara', name: 'Yoğun Bakım' },
    { id: 'unit-hematoloji', orgId: 'org-ankara', name: 'Hematoloji' },
    { id: 'unit-kardiyoloji', orgId: 'org-izmir', name: 'Kardiyoloji' },
    { id: 'unit-acil', orgId: 'org-izmir', name: 'Acil Tıp' },
  ],
  builtinAudience: {
    'hematoloji-vizit': ['unit-hematoloji'],
    'yogun-bakim-vizit': ['unit-yogun-bakim'],
  },
  users: [
    {
      email: 'hekim@nuvak.test',
      password: 'deneme-parola',
      firstName: 'Ayşe',
      lastName: 'Yılmaz',
      phoneNumber: '+905550000000',
      workplace: { orgId: 'org-ankara', unitId: 'unit-hematoloji' },
      emailVerifiedAt: '2026-01-01T00:00:00.000Z',
    },
  ],
  release: null,
};

export class CloudStandin {
  constructor(seed = DEFAULT_SEED) {
    this.seed = structuredClone(seed);
    this.controlToken = hex(24);
    this.controlEnabled = true;
    this.statePath = null;
    this.reset();
  }

  // A download held at its release's `holdAfterBytes` (see Download) waits here, until the
  // release is let go.
  releaseHeld() {
    if (this.releaseOpen) return Promise.resolve();
    return new Promise((resolve) => this.releaseWaiting.push(resolve));
  }

  // Lets the held downloads go on, and those still on their way to the hold pass it; answers
  // how many were held. A new release holds again.
  releaseGo() {
    const waiting = this.releaseWaiting ?? [];
    this.releaseWaiting = [];
    this.releaseOpen = true;
    for (const go of waiting) go();
    return waiting.length;
  }

  // A mail the real service would send: kept for the control API, and told to `onMail` (the
  // command line prints it, so a local run can read the link).
  sendMail(to, kind, token) {
    const mail = { to, kind, token, at: this.iso() };
    this.mail.push(mail);
    this.onMail?.({ ...mail, link: mailLink(token) });
  }

  reset(seed) {
    if (seed) this.seed = { ...structuredClone(DEFAULT_SEED), ...structuredClone(seed) };
    const s = this.seed;
    this.flags = {
      inviteRequired: !!s.inviteRequired,
      emailVerifyRequired: s.emailVerifyRequired !== false,
      expectSession: false,
    };
    this.inviteCodes = new Set(s.inviteCodes ?? []);
    this.orgs = structuredClone(s.orgs ?? DEFAULT_SEED.orgs);
    this.units = structuredClone(s.units ?? DEFAULT_SEED.units);
    this.builtinAudience = structuredClone(s.builtinAudience ?? DEFAULT_SEED.builtinAudience);
    this.users = new Map();
    this.sessions = new Map(); // access token -> session
    this.refreshIndex = new Map(); // refresh token -> session
    this.verifyTokens = new Map();
    this.keyBackups = new Map();
    this.ledgers = new Map();
    this.usageRuns = new Map();
    this.notifications = [];
    this.requests = [];
    this.marketplace = []; // {userId, item, artifact}, published through the control API
    this.feedback = [];
    this.diagnostics = [];
    this.mail = [];
    this.loginFailures = new Map();
    this.resendTimes = new Map();
    this.release = s.release ? structuredClone(s.release) : null;
    // A reset lets every held download go on, so no request of an earlier test hangs.
    this.releaseGo?.();
    this.releaseWaiting = [];
    this.releaseOpen = false;
    // Tool catalog items: {id, name, description, category, version, acquisition: "install" | "request"}.
    this.catalog = structuredClone(s.catalog ?? []);
    this.faults = [];
    this.requestLog = [];
    this.violations = [];
    this.updateChecks = [];
    this.clockOffsetMs = 0;
    this.accessTtlSec = 900;
    this.refreshTtlSec = 30 * 24 * 3600;
    this.counter = 0;
    this.lastLedgerMs = new Map();
    for (const u of s.users ?? []) createUser(this, u);
  }

  // ---- the state file (--state) --------------------------------------------------------------

  // What a restart keeps: accounts, sessions, wallets and everything the client stored. Faults,
  // the clock and the request log belong to one test run and are not kept.
  snapshot() {
    const entries = (map) => [...map.entries()];
    return {
      version: 1,
      flags: this.flags,
      inviteCodes: [...this.inviteCodes],
      orgs: this.orgs,
      units: this.units,
      builtinAudience: this.builtinAudience,
      users: [...this.users.values()],
      sessions: [...this.sessions.values()],
      verifyTokens: entries(this.verifyTokens),
      keyBackups: entries(this.keyBackups),
      ledgers: entries(this.ledgers),
      usageRuns: entries(this.usageRuns),
      notifications: this.notifications,
      requests: this.requests,
      marketplace: this.marketplace,
      feedback: this.feedback,
      diagnostics: this.diagnostics,
      mail: this.mail,
      release: this.release,
      counter: this.counter,
      lastLedgerMs: entries(this.lastLedgerMs),
    };
  }

  restore(snap) {
    if (!snap || snap.version !== 1) throw new Error('durum dosyası tanınmadı');
    this.flags = { ...this.flags, ...snap.flags };
    this.inviteCodes = new Set(snap.inviteCodes);
    this.orgs = snap.orgs;
    this.units = snap.units;
    this.builtinAudience = snap.builtinAudience;
    this.users = new Map(snap.users.map((u) => [u.id, u]));
    this.sessions = new Map();
    this.refreshIndex = new Map();
    for (const session of snap.sessions) {
      this.sessions.set(session.accessToken, session);
      this.refreshIndex.set(session.refreshToken, session);
    }
    this.verifyTokens = new Map(snap.verifyTokens);
    this.keyBackups = new Map(snap.keyBackups);
    this.ledgers = new Map(snap.ledgers);
    this.usageRuns = new Map(snap.usageRuns);
    this.notifications = snap.notifications;
    this.requests = snap.requests;
    this.marketplace = snap.marketplace ?? [];
    this.feedback = snap.feedback;
    this.diagnostics = snap.diagnostics;
    this.mail = snap.mail;
    this.release = snap.release;
    this.counter = snap.counter;
    this.lastLedgerMs = new Map(snap.lastLedgerMs);
  }

  // Loads the state file, or makes it from the seed when there is none yet. A file that cannot
  // be read stops the start: it is never replaced by a fresh seed.
  useStateFile(file) {
    this.statePath = file;
    if (fs.existsSync(file)) this.restore(JSON.parse(fs.readFileSync(file, 'utf8')));
    else this.persist();
  }

  persist() {
    if (this.statePath) writePrivateFileAtomic(this.statePath, JSON.stringify(this.snapshot()));
  }

  now() {
    return Date.now() + this.clockOffsetMs;
  }
  iso(ms = this.now()) {
    return new Date(ms).toISOString();
  }
  nextId(prefix) {
    this.counter += 1;
    return `${prefix}_${this.counter}`;
  }

  violation(req, text) {
    this.violations.push({ op: req.route?.op ?? null, method: req.method, path: req.path, text });
  }

  // Every operation by its name, the areas side by side.
  handlers() {
    return {
      ...authHandlers(this),
      ...reportHandlers(this),
      ...releaseHandlers(this),
      ...notificationHandlers(this),
      ...walletHandlers(this),
      ...catalogHandlers(this),
    };
  }

  takeFault(route, method, path) {
    const i = this.faults.findIndex((f) => (f.op ? f.op === route?.op : f.method === method && f.path === path));
    if (i < 0) return null;
    const f = this.faults[i];
    f.times -= 1;
    if (f.times <= 0) this.faults.splice(i, 1);
    return f;
  }

  // ---- HTTP ----------------------------------------------------------------------------------

  handle(req, res) {
    return handle(this, req, res);
  }
}

// The address a mail's link opens: the application's own page with the token, which its
// verification screen takes without a click.
export function mailLink(token) {
  return `nuvak://localhost/index.html?token=${encodeURIComponent(token)}`;
}

// One line per mail for a terminal: the recipient, the kind, the token and the link.
export function mailLine({ to, kind, token, link }) {
  return `MAIL to=${to} kind=${kind} token=${token} link=${link}`;
}

// Replaces `file` with `text` as one step: a temporary 0600 file beside it, flushed, renamed.
function writePrivateFileAtomic(file, text) {
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.${hex(4)}.tmp`);
  const fd = fs.openSync(tmp, 'wx', 0o600);
  try {
    fs.fchmodSync(fd, 0o600);
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } catch (e) {
    fs.closeSync(fd);
    fs.rmSync(tmp, { force: true });
    throw e;
  }
  fs.closeSync(fd);
  fs.renameSync(tmp, file);
}
