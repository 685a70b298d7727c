// Stand-in cloud service for tests and local runs: a strict, deterministic HTTP API on
// 127.0.0.1 only. State lives in memory, or with --state in one file that survives restarts
// (local runs: the same e-mail stays the same user with the same wallet). A control API
// (guarded by a per-run random token, off with --no-control) injects faults, moves the clock and
// reads what the client sent.
//
//   node server.mjs [--port 0] [--seed seed.json] [--max-lifetime 1800] [--state FILE]
//                   [--no-control]
//
// Prints one line "LISTENING http://127.0.0.1:<port> control=<token|off>" and exits on SIGTERM,
// when a piped stdin closes (the parent died) or after the maximum lifetime.
import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const MEDIA_TYPE = 'application/vnd.nuvak.v1+json';
const CONTENT_TYPE = `${MEDIA_TYPE}; charset=utf-8`;
const MiB = 1024 * 1024;
const ZERO_HASH = '0'.repeat(64);
const MASKED_KEYS = new Set(['password', 'currentPassword', 'newPassword', 'refreshToken']);
const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const USAGE_ID_RE = /^[0-9a-z][0-9a-z._-]{0,79}$/;
const ISO_RE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/;

// The route table, written on its own so that a contract test can hold the client's operation
// table against it. `auth`: the bearer token is required ("optional" accepts one).
export const ROUTES = [
  { op: 'auth.register', method: 'POST', path: '/auth/register', auth: false },
  { op: 'auth.login', method: 'POST', path: '/auth/login', auth: false },
  { op: 'auth.refresh', method: 'POST', path: '/auth/refresh', auth: false },
  { op: 'auth.logout', method: 'POST', path: '/auth/logout', auth: true },
  { op: 'auth.passwordReset.request', method: 'POST', path: '/auth/password-reset/request', auth: false },
  { op: 'auth.passwordReset.confirm', method: 'POST', path: '/auth/password-reset/confirm', auth: false },
  { op: 'auth.verifyEmail', method: 'POST', path: '/auth/verify-email', auth: false },
  { op: 'auth.resendVerifyEmail', method: 'POST', path: '/auth/verify-email/resend', auth: false },
  { op: 'me.get', method: 'GET', path: '/me', auth: true },
  { op: 'me.patch', method: 'PATCH', path: '/me', auth: true },
  { op: 'me.passwordChange', method: 'POST', path: '/me/password-change', auth: true },
  { op: 'me.keyBackup.put', method: 'PUT', path: '/me/key-backup', auth: true },
  { op: 'me.keyBackup.get', method: 'GET', path: '/me/key-backup', auth: true },
  { op: 'me.keyBackup.status', method: 'GET', path: '/me/key-backup/status', auth: true },
  { op: 'feedback.send', method: 'POST', path: '/feedback', auth: true },
  { op: 'releases.latest', method: 'GET', path: '/releases/latest', auth: false },
  { op: 'me.usage.runs', method: 'POST', path: '/me/usage/runs', auth: true },
  { op: 'notifications.list', method: 'GET', path: '/me/notifications', auth: true },
  { op: 'notifications.create', method: 'POST', path: '/me/notifications', auth: true },
  { op: 'notifications.markRead', method: 'POST', path: '/me/notifications/:id/read', auth: true },
  { op: 'notifications.delete', method: 'DELETE', path: '/me/notifications/:id', auth: true },
  { op: 'me.wallet', method: 'GET', path: '/me/wallet', auth: true },
  { op: 'me.transactions', method: 'GET', path: '/me/transactions', auth: true },
  { op: 'marketplace.list', method: 'GET', path: '/marketplace/packages', auth: true },
  { op: 'marketplace.download', method: 'GET', path: '/marketplace/packages/:id/:version/download', auth: true },
  { op: 'catalog.list', method: 'GET', path: '/catalog', auth: true },
  { op: 'catalog.builtins', method: 'GET', path: '/catalog/builtins', auth: true },
  { op: 'catalog.workplaces', method: 'GET', path: '/catalog/workplaces', auth: false },
  { op: 'requests.create', method: 'POST', path: '/requests', auth: true },
  { op: 'requests.list', method: 'GET', path: '/requests', auth: true },
  { op: 'me.wallet.topupRequest', method: 'POST', path: '/me/wallet/topup-request', auth: true },
  { op: 'me.wallet.ledger', method: 'GET', path: '/me/wallet/ledger', auth: true },
  { op: 'me.wallet.refundRequest', method: 'POST', path: '/me/wallet/refund-request', auth: true },
  { op: 'me.refunds.list', method: 'GET', path: '/me/refunds', auth: true },
  { op: 'me.diagnostics.submit', method: 'POST', path: '/me/diagnostics', auth: 'optional' },
];

// The update endpoint and its files are read by the native updater, not by the web client.
const EXTRA_ROUTES = [{ op: 'releases.file', method: 'GET', path: '/releases/files/:name', auth: false }];

const DEFAULT_SEED = {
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

class HttpFail extends Error {
  constructor(status, code, message, details) {
    super(message);
    this.status = status;
    this.code = code;
    this.details = details;
  }
}
const fail = (status, code, message, details) => {
  throw new HttpFail(status, code, message, details);
};

const hex = (n) => crypto.randomBytes(n).toString('hex');
const sha256hex = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');

function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value).sort()) out[k] = sortKeys(value[k]);
    return out;
  }
  return value;
}

// Masks secret-shaped values so that logs and artefacts carry none.
export function maskSecrets(value) {
  if (Array.isArray(value)) return value.map(maskSecrets);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = MASKED_KEYS.has(k) ? '***' : maskSecrets(v);
    return out;
  }
  return value;
}

const LEDGER_CONTENT_KEYS = [
  'amountMinor',
  'createdAt',
  'id',
  'kind',
  'prevHash',
  'source',
  'userId',
  'actionId',
  'adminUserId',
  'appId',
  'attachmentIds',
  'expiresAt',
  'ibanReference',
  'idempotencyKey',
  'note',
  'pricingVersion',
  'refundOfEntryId',
  'reversesEntryId',
];

// The entry contract's optional keys, kept as given (an absent or null one is left out).
const LEDGER_OPTIONAL_KEYS = [
  'note',
  'adminUserId',
  'ibanReference',
  'attachmentIds',
  'appId',
  'actionId',
  'pricingVersion',
  'reversesEntryId',
  'refundOfEntryId',
  'confirmedBy',
  'confirmedAt',
  'expiresAt',
  'idempotencyKey',
];

export function ledgerHash(entry) {
  const content = {};
  for (const k of LEDGER_CONTENT_KEYS) if (entry[k] !== undefined && entry[k] !== null) content[k] = entry[k];
  return sha256hex(JSON.stringify(sortKeys(content)));
}

function matchPath(pattern, path) {
  const p = pattern.split('/');
  const s = path.split('/');
  if (p.length !== s.length) return null;
  const params = {};
  for (let i = 0; i < p.length; i++) {
    if (p[i].startsWith(':')) {
      if (!s[i]) return null;
      try {
        params[p[i].slice(1)] = decodeURIComponent(s[i]);
      } catch {
        return null;
      }
    } else if (p[i] !== s[i]) return null;
  }
  return params;
}

export class CloudStandin {
  constructor(seed = DEFAULT_SEED) {
    this.seed = structuredClone(seed);
    this.controlToken = hex(24);
    this.controlEnabled = true;
    this.statePath = null;
    this.reset();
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
    for (const u of s.users ?? []) this.createUser(u);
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

  createUser(fields) {
    const id = fields.id ?? `usr_${hex(6)}`;
    const user = {
      id,
      email: String(fields.email).trim(),
      password: fields.password ?? '',
      firstName: fields.firstName ?? '',
      lastName: fields.lastName ?? '',
      phoneNumber: fields.phoneNumber ?? '',
      mustChangePassword: !!fields.mustChangePassword,
      emailVerifyRequired: fields.emailVerifyRequired ?? false,
      emailVerifiedAt: fields.emailVerifiedAt ?? null,
      passwordChangedAt: fields.passwordChangedAt ?? null,
      workplace: fields.workplace ?? null,
      suspended: !!fields.suspended,
      deleted: !!fields.deleted,
    };
    this.users.set(id, user);
    this.ledgers.set(id, []);
    for (const e of fields.ledger ?? []) this.appendLedger(id, e);
    return user;
  }

  // One address is one account: compared trimmed and without regard to case.
  findByEmail(email) {
    const want = emailKey(email);
    for (const u of this.users.values()) if (emailKey(u.email) === want) return u;
    return null;
  }

  publicUser(u) {
    const { password: _p, suspended: _s, deleted: _d, ...rest } = u;
    return structuredClone(rest);
  }

  issueTokens(userId) {
    const now = this.now();
    const session = {
      userId,
      accessToken: `at_${hex(16)}`,
      refreshToken: `rt_${hex(16)}`,
      accessExpiresMs: now + this.accessTtlSec * 1000,
      refreshExpiresMs: now + this.refreshTtlSec * 1000,
    };
    this.sessions.set(session.accessToken, session);
    this.refreshIndex.set(session.refreshToken, session);
    return {
      accessToken: session.accessToken,
      refreshToken: session.refreshToken,
      accessExpiresAt: this.iso(session.accessExpiresMs),
      refreshExpiresAt: this.iso(session.refreshExpiresMs),
    };
  }

  revoke(session) {
    this.sessions.delete(session.accessToken);
    this.refreshIndex.delete(session.refreshToken);
  }

  // Ledger entries carry every key the wallet reads; the hash covers the canonical content.
  appendLedger(userId, fields) {
    const chain = this.ledgers.get(userId);
    let ms = this.now();
    const last = this.lastLedgerMs.get(userId) ?? 0;
    if (ms <= last) ms = last + 1; // createdAt strictly increasing per user
    this.lastLedgerMs.set(userId, ms);
    const confirmed = chain.filter((e) => e.status === 'confirmed');
    const balance = confirmed.reduce((sum, e) => sum + e.amountMinor, 0);
    const status = fields.status ?? 'confirmed';
    const balanceAfterMinor = status === 'confirmed' ? balance + fields.amountMinor : balance;
    const entry = {
      id: fields.id ?? `led_${hex(8)}`,
      userId,
      kind: fields.kind,
      amountMinor: fields.amountMinor,
      amountTry: Math.trunc(fields.amountMinor / 100),
      balanceAfterMinor,
      balanceAfterTry: Math.trunc(balanceAfterMinor / 100),
      status,
      source: fields.source ?? 'cloud',
      prevHash: chain.length ? chain[chain.length - 1].hash : ZERO_HASH,
      hash: '',
      signature: `sig_${hex(8)}`,
      createdAt: this.iso(ms),
    };
    for (const k of LEDGER_OPTIONAL_KEYS) {
      if (fields[k] !== undefined && fields[k] !== null) entry[k] = structuredClone(fields[k]);
    }
    entry.hash = ledgerHash(entry);
    chain.push(entry);
    return entry;
  }

  balanceOf(userId) {
    return this.ledgers
      .get(userId)
      .filter((e) => e.status === 'confirmed')
      .reduce((sum, e) => sum + e.amountMinor, 0);
  }

  violation(req, text) {
    this.violations.push({ op: req.route?.op ?? null, method: req.method, path: req.path, text });
  }

  // ---- the cloud operations ----------------------------------------------------------------

  handlers() {
    const need = (cond, message) => {
      if (!cond) fail(400, 'VALIDATION', message);
    };
    const isText = (v) => typeof v === 'string';
    const workplaceCheck = (w) => {
      if (w === null) return;
      need(w && typeof w === 'object' && isText(w.orgId), 'İş yeri bilgisi hatalı.');
      need(
        this.orgs.some((o) => o.id === w.orgId),
        'Kurum bulunamadı.',
      );
      if (w.unitId !== undefined && w.unitId !== null) {
        need(
          this.units.some((u) => u.id === w.unitId && u.orgId === w.orgId),
          'Birim bulunamadı.',
        );
      }
    };
    return {
      'auth.register': (req) => {
        const b = req.body ?? {};
        if (b.kvkkAccepted !== true) fail(400, 'KVKK_REQUIRED', 'KVKK aydınlatma metni onaylanmalı.');
        const missing = ['firstName', 'lastName', 'email', 'phoneNumber', 'password'].filter(
          (k) => !isText(b[k]) || b[k].trim() === '',
        );
        if (missing.length) fail(400, 'VALIDATION', `Eksik alan: ${missing.join(', ')}`);
        if (b.password.length < 8) fail(400, 'PASSWORD_WEAK', 'Parola en az 8 karakter olmalı.');
        if (this.findByEmail(b.email)) fail(409, 'EMAIL_TAKEN', 'Bu e-posta adresi zaten kayıtlı.');
        if (this.flags.inviteRequired && !this.inviteCodes.has(b.inviteCode)) {
          fail(400, 'VALIDATION', 'Davet kodu geçersiz');
        }
        if (b.workplace !== undefined) workplaceCheck(b.workplace);
        const user = this.createUser({
          email: b.email.trim(),
          password: b.password,
          firstName: b.firstName,
          lastName: b.lastName,
          phoneNumber: b.phoneNumber,
          workplace: b.workplace ?? null,
          emailVerifyRequired: this.flags.emailVerifyRequired,
        });
        const token = `ev_${hex(12)}`;
        this.verifyTokens.set(token, { userId: user.id, expiresMs: this.now() + 24 * 3600 * 1000 });
        this.sendMail(user.email, 'verify-email', token);
        return [201, { user: this.publicUser(user), tokens: this.issueTokens(user.id) }];
      },
      'auth.login': (req) => {
        const b = req.body ?? {};
        need(isText(b.email) && isText(b.password), 'E-posta ve parola gerekli.');
        const key = emailKey(b.email);
        const now = this.now();
        const recent = (this.loginFailures.get(key) ?? []).filter((t) => now - t < 60_000);
        this.loginFailures.set(key, recent);
        if (recent.length >= 5) {
          fail(429, 'RATE_LIMITED', 'Çok fazla hatalı deneme. Lütfen bekleyin.', {
            retryAfterMs: 60_000 - (now - recent[0]),
          });
        }
        const user = this.findByEmail(b.email);
        if (!user || user.password !== b.password) {
          recent.push(now);
          fail(401, 'INVALID_CREDENTIALS', 'E-posta veya parola hatalı.');
        }
        if (user.deleted) fail(403, 'USER_DELETED', 'Bu hesap silinmiş.');
        if (user.suspended) fail(403, 'USER_SUSPENDED', 'Hesap askıya alınmış.');
        return [200, { user: this.publicUser(user), tokens: this.issueTokens(user.id) }];
      },
      'auth.refresh': (req) => {
        const b = req.body ?? {};
        need(isText(b.refreshToken), 'Yenileme anahtarı gerekli.');
        const session = this.refreshIndex.get(b.refreshToken);
        if (!session) fail(401, 'TOKEN_INVALID', 'Oturum anahtarı geçersiz.');
        if (session.refreshExpiresMs <= this.now()) {
          this.revoke(session);
          fail(401, 'TOKEN_EXPIRED', 'Oturum süresi doldu.');
        }
        this.revoke(session); // rotation: the old pair is dead from now on
        const user = this.users.get(session.userId);
        return [200, { tokens: this.issueTokens(user.id), user: this.publicUser(user) }];
      },
      'auth.logout': (req) => {
        this.revoke(req.session);
        return [204];
      },
      'auth.passwordReset.request': () => fail(501, 'NOT_IMPLEMENTED', 'Parola sıfırlama henüz yok.'),
      'auth.passwordReset.confirm': () => fail(501, 'NOT_IMPLEMENTED', 'Parola sıfırlama henüz yok.'),
      'auth.verifyEmail': (req) => {
        const b = req.body ?? {};
        const entry = isText(b.token) ? this.verifyTokens.get(b.token) : undefined;
        if (!entry) fail(400, 'TOKEN_INVALID', 'Doğrulama bağlantısı geçersiz.');
        if (entry.expiresMs <= this.now()) fail(400, 'TOKEN_EXPIRED', 'Doğrulama bağlantısının süresi doldu.');
        this.verifyTokens.delete(b.token);
        const user = this.users.get(entry.userId);
        user.emailVerifiedAt = this.iso();
        user.emailVerifyRequired = false;
        return [200, { user: this.publicUser(user) }];
      },
      'auth.resendVerifyEmail': (req) => {
        const b = req.body ?? {};
        need(isText(b.email), 'E-posta gerekli.');
        const key = emailKey(b.email);
        const last = this.resendTimes.get(key);
        if (last !== undefined && this.now() - last < 30_000) {
          fail(429, 'RATE_LIMITED', 'Lütfen biraz bekleyin.', { retryAfterMs: 30_000 - (this.now() - last) });
        }
        this.resendTimes.set(key, this.now());
        const user = this.findByEmail(b.email);
        if (user && !user.emailVerifiedAt) {
          // unknown addresses answer the same (no enumeration)
          const token = `ev_${hex(12)}`;
          this.verifyTokens.set(token, { userId: user.id, expiresMs: this.now() + 24 * 3600 * 1000 });
          this.sendMail(user.email, 'verify-email', token);
        }
        return [204];
      },
      'me.get': (req) => [200, { user: this.publicUser(req.user) }],
      'me.patch': (req) => {
        const b = req.body ?? {};
        if ('workplace' in b) {
          workplaceCheck(b.workplace);
          req.user.workplace =
            b.workplace === null ? null : { orgId: b.workplace.orgId, unitId: b.workplace.unitId ?? null };
        }
        return [200, { user: this.publicUser(req.user) }];
      },
      'me.passwordChange': (req) => {
        const b = req.body ?? {};
        // Never 401 here: the client would take it for a refused session and refresh.
        if (b.currentPassword !== req.user.password) fail(400, 'INVALID_CREDENTIALS', 'Mevcut parola hatalı.');
        if (!isText(b.newPassword) || b.newPassword.length < 8)
          fail(400, 'PASSWORD_WEAK', 'Parola en az 8 karakter olmalı.');
        req.user.password = b.newPassword;
        req.user.passwordChangedAt = this.iso();
        req.user.mustChangePassword = false;
        for (const s of [...this.sessions.values()]) {
          if (s.userId === req.user.id && s !== req.session) this.revoke(s);
        }
        return [204];
      },
      'me.keyBackup.put': (req) => {
        const b = req.body ?? {};
        const blobOk =
          isText(b.blob) &&
          /^[A-Za-z0-9+/]*={0,2}$/.test(b.blob) &&
          b.blob.length % 4 === 0 &&
          Buffer.from(b.blob, 'base64').length <= 4096;
        need(blobOk, 'Yedek verisi geçersiz.');
        need(
          b.kdfParams && typeof b.kdfParams === 'object' && b.kdfParams.algo === 'argon2id',
          'Anahtar türetme bilgisi geçersiz.',
        );
        need(Number.isInteger(b.keyVersion), 'Anahtar sürümü geçersiz.');
        const prev = this.keyBackups.get(req.user.id);
        this.keyBackups.set(req.user.id, {
          blob: b.blob,
          kdfParams: b.kdfParams,
          keyVersion: b.keyVersion,
          updatedAt: this.iso(),
          lastReadAt: prev?.lastReadAt ?? null,
        });
        return [204];
      },
      'me.keyBackup.get': (req) => {
        const kb = this.keyBackups.get(req.user.id);
        if (!kb) fail(404, 'NOT_FOUND', 'Anahtar yedeği bulunamadı.');
        kb.lastReadAt = this.iso();
        return [200, { blob: kb.blob, kdfParams: kb.kdfParams, keyVersion: kb.keyVersion, updatedAt: kb.updatedAt }];
      },
      'me.keyBackup.status': (req) => {
        const kb = this.keyBackups.get(req.user.id);
        if (!kb) return [200, { exists: false }];
        return [200, { exists: true, keyVersion: kb.keyVersion, updatedAt: kb.updatedAt, lastReadAt: kb.lastReadAt }];
      },
      'feedback.send': (req) => {
        const b = req.body ?? {};
        need(['bug', 'feature', 'question', 'other'].includes(b.type), 'Geri bildirim türü geçersiz.');
        need(isText(b.subject) && b.subject.length >= 1 && b.subject.length <= 120, 'Konu 1-120 karakter olmalı.');
        need(isText(b.body) && b.body.length >= 1 && b.body.length <= 4000, 'Mesaj 1-4000 karakter olmalı.');
        const id = this.nextId('fb');
        this.feedback.push({ id, userId: req.user.id, type: b.type, subject: b.subject, body: b.body });
        return [201, { id }];
      },
      'releases.latest': (req) => {
        this.updateChecks.push({
          installId: req.headers['x-nuvak-install-id'] ?? null,
          firstCheck: req.headers['x-nuvak-first-check'] ?? null,
          target: req.query.target ?? null,
          current: req.query.current ?? null,
        });
        if (!this.release) return [204];
        const r = this.release;
        // `notes: null` is sent as given: a release without notes.
        return [
          200,
          {
            version: r.version,
            notes: r.notes === undefined ? '' : r.notes,
            pub_date: r.pub_date ?? this.iso(),
            url: r.url ?? `${req.origin}/releases/files/${encodeURIComponent(r.fileName ?? 'nuvak-update.tar.gz')}`,
            signature: r.signature ?? '',
          },
        ];
      },
      'releases.file': (req) => {
        const r = this.release;
        if (!r || !r.fileBase64 || req.params.name !== (r.fileName ?? 'nuvak-update.tar.gz')) {
          fail(404, 'NOT_FOUND', 'Dosya bulunamadı.');
        }
        const file = Buffer.from(r.fileBase64, 'base64');
        // Progress tests: `chunked` drops Content-Length; `chunkBytes` and `chunkDelayMs` send the
        // file in pieces with a pause between them.
        if (r.chunked || r.chunkBytes || r.chunkDelayMs) {
          return [200, new Download(file, { chunked: !!r.chunked, chunkBytes: r.chunkBytes, delayMs: r.chunkDelayMs })];
        }
        return [200, file, 'application/octet-stream'];
      },
      'me.usage.runs': (req) => {
        const b = req.body ?? {};
        need(Array.isArray(b.runs), 'runs dizisi gerekli.');
        if (b.runs.length > 100) fail(413, 'PAYLOAD_TOO_LARGE', 'En fazla 100 satır gönderilebilir.');
        let accepted = 0;
        let rejected = 0;
        for (const r of b.runs) {
          if (!validUsageRow(r)) {
            rejected += 1;
            continue;
          }
          if (!this.usageRuns.has(r.runId)) this.usageRuns.set(r.runId, { userId: req.user.id, run: r });
          accepted += 1; // a repeated runId is accepted again without a second row
        }
        return [200, { accepted, rejected }];
      },
      'notifications.list': (req) => [200, { items: this.notifications.filter((n) => n.userId === req.user.id) }],
      'notifications.create': (req) => {
        const b = req.body ?? {};
        need(isText(b.kind), 'Bildirim türü gerekli.');
        const id = this.nextId('ntf');
        this.notifications.push({ id, userId: req.user.id, ...b, read: false, createdAt: this.iso() });
        return [201, { id }];
      },
      'notifications.markRead': (req) => {
        const n = this.notifications.find((x) => x.id === req.params.id && x.userId === req.user.id);
        if (!n) fail(404, 'NOT_FOUND', 'Bildirim bulunamadı.');
        n.read = true;
        return [204];
      },
      'notifications.delete': (req) => {
        const i = this.notifications.findIndex((x) => x.id === req.params.id && x.userId === req.user.id);
        if (i < 0) fail(404, 'NOT_FOUND', 'Bildirim bulunamadı.');
        this.notifications.splice(i, 1);
        return [204];
      },
      'me.wallet': (req) => {
        const chain = this.ledgers.get(req.user.id);
        const pending = chain
          .filter((e) => e.kind === 'topup' && e.status === 'pending')
          .reduce((s, e) => s + e.amountMinor, 0);
        return [200, { balanceMinor: this.balanceOf(req.user.id), pendingTopUpsMinor: pending, currency: 'TRY' }];
      },
      'me.transactions': (req) => {
        const items = [...this.ledgers.get(req.user.id)].reverse().map((e) => ({
          id: e.id,
          kind: e.kind,
          note: e.note ?? '',
          createdAt: e.createdAt,
          status: e.status,
          amountTry: e.amountMinor / 100,
          balanceAfterTry: e.balanceAfterMinor / 100,
        }));
        return [200, { items }];
      },
      'marketplace.list': (req) => [
        200,
        { items: this.marketplace.filter((p) => p.userId === req.user.id).map((p) => p.item) },
      ],
      'marketplace.download': (req) => {
        const p = this.marketplace.find(
          (x) => x.userId === req.user.id && x.item.id === req.params.id && x.item.version === req.params.version,
        );
        if (!p) fail(404, 'NOT_FOUND', 'Paket bulunamadı.');
        return [200, p.artifact];
      },
      'catalog.list': () => [200, { items: this.catalog }],
      'catalog.builtins': (req) => {
        const unit = req.user.workplace?.unitId ?? null;
        const items = ['hematoloji-vizit', 'yogun-bakim-vizit'].map((id) => ({
          id,
          audienceMatched: unit !== null && (this.builtinAudience[id] ?? []).includes(unit),
        }));
        return [200, { items }];
      },
      'catalog.workplaces': () => [200, { orgs: this.orgs, units: this.units }],
      'requests.create': (req) => {
        const b = req.body ?? {};
        need(b.kind === 'workflow' && isText(b.title) && isText(b.description), 'İstek bilgileri eksik.');
        const id = this.nextId('req');
        this.requests.push({ ...b, id, userId: req.user.id, status: 'new', createdAt: this.iso() });
        return [201, { id }];
      },
      'requests.list': (req) => [
        200,
        {
          items: this.requests
            .filter((r) => r.userId === req.user.id)
            .reverse()
            .map((r) => ({
              id: r.id,
              kind: r.kind,
              title: r.title,
              status: r.status,
              ...(r.adminNote ? { adminNote: r.adminNote } : {}),
              createdAt: r.createdAt,
            })),
        },
      ],
      'me.wallet.topupRequest': (req) => {
        const a = (req.body ?? {}).amountMinor;
        need(Number.isInteger(a) && a >= 5000 && a <= 2500000, 'Tutar 50 TL ile 25.000 TL arasında olmalı.');
        const ibanReference = `NVK-${hex(3).toUpperCase()}`;
        const expiresAt = this.iso(this.now() + 72 * 3600 * 1000);
        const e = this.appendLedger(req.user.id, {
          kind: 'topup',
          amountMinor: a,
          status: 'pending',
          ibanReference,
          expiresAt,
          note: 'Havale ile bakiye yükleme',
        });
        return [
          201,
          {
            id: e.id,
            ibanReference,
            expiresAt,
            ibanInfo: {
              iban: 'TR00 0000 0000 0000 0000 0000 00',
              accountHolder: 'Nuvak Test A.Ş.',
              bankName: 'Test Bankası',
            },
          },
        ];
      },
      'me.wallet.ledger': (req) => [200, { entries: this.ledgers.get(req.user.id) }],
      'me.wallet.refundRequest': (req) => {
        const b = req.body ?? {};
        need(Number.isInteger(b.amountMinor) && b.amountMinor > 0, 'Tutar geçersiz.');
        if (b.amountMinor > this.balanceOf(req.user.id)) fail(400, 'INSUFFICIENT_FUNDS', 'Bakiye yetersiz.');
        need(isText(b.ibanInfo) && isText(b.reason), 'IBAN ve açıklama gerekli.');
        const e = this.appendLedger(req.user.id, {
          kind: 'refund',
          amountMinor: -b.amountMinor,
          status: 'pending',
          note: b.reason,
        });
        return [201, { id: e.id }];
      },
      'me.refunds.list': (req) => [
        200,
        {
          items: this.ledgers.get(req.user.id).filter((e) => e.kind === 'refund'),
        },
      ],
      'me.diagnostics.submit': (req) => {
        const b = req.body ?? {};
        need(isText(b.description), 'Açıklama gerekli.');
        need(b.severity !== undefined, 'Önem derecesi gerekli.');
        need(b.bundle === null || (typeof b.bundle === 'object' && !Array.isArray(b.bundle)), 'Paket geçersiz.');
        // The body is kept exactly as it arrived (the request log masks some keys): tests look
        // in it for anything that should never leave the machine.
        this.diagnostics.push({
          n: this.diagnostics.length + 1,
          userId: req.user?.id ?? null,
          bearer: req.session?.accessToken ?? null,
          invalidBearer: !!req.invalidBearer,
          description: b.description,
          severity: b.severity,
          raw: req.raw,
        });
        return [201, { id: `diag_${this.diagnostics.length}` }];
      },
    };
  }

  // ---- control API ---------------------------------------------------------------------------

  control(method, path, body, query) {
    const ok = (value = { ok: true }) => [200, value];
    if (method === 'POST' && path === '/__control/reset') {
      this.reset(body?.seed);
      return ok();
    }
    if (method === 'POST' && path === '/__control/users') {
      const existing = body?.id ? this.users.get(body.id) : body?.email ? this.findByEmail(body.email) : null;
      if (existing) {
        for (const [k, v] of Object.entries(body)) if (k !== 'id') existing[k] = v;
        return ok({ user: this.publicUser(existing) });
      }
      if (!body?.email) fail(400, 'VALIDATION', 'email gerekli');
      return ok({ user: this.publicUser(this.createUser(body)) });
    }
    if (method === 'POST' && path === '/__control/fault') {
      if (!body || (!body.op && !(body.method && body.path))) fail(400, 'VALIDATION', 'op ya da method+path gerekli');
      this.faults.push({ times: 1, status: 500, ...body });
      return ok();
    }
    if (method === 'DELETE' && path === '/__control/fault') {
      this.faults = [];
      return ok();
    }
    if (method === 'POST' && path === '/__control/clock') {
      this.clockOffsetMs = Number(body?.offsetMs) || 0;
      return ok({ now: this.iso() });
    }
    if (method === 'POST' && path === '/__control/ttl') {
      if (body?.accessSec !== undefined) this.accessTtlSec = Number(body.accessSec);
      if (body?.refreshSec !== undefined) this.refreshTtlSec = Number(body.refreshSec);
      return ok();
    }
    if (method === 'POST' && path === '/__control/options') {
      if (body?.expectSession !== undefined) this.flags.expectSession = !!body.expectSession;
      if (body?.inviteRequired !== undefined) this.flags.inviteRequired = !!body.inviteRequired;
      if (body?.emailVerifyRequired !== undefined) this.flags.emailVerifyRequired = !!body.emailVerifyRequired;
      return ok({ flags: this.flags });
    }
    let m = path.match(/^\/__control\/topups\/([^/]+)\/(confirm|reject)$/);
    if (method === 'POST' && m) {
      for (const [userId, chain] of this.ledgers) {
        const e = chain.find((x) => x.id === m[1]);
        if (!e) continue;
        if (m[2] === 'confirm') {
          e.status = 'confirmed';
          e.balanceAfterMinor = this.balanceOf(userId);
          e.balanceAfterTry = Math.trunc(e.balanceAfterMinor / 100);
        } else e.status = 'rejected';
        e.confirmedBy = 'admin_standin';
        e.confirmedAt = this.iso();
        return ok({ entry: e });
      }
      fail(404, 'NOT_FOUND', 'Kayıt bulunamadı.');
    }
    if (method === 'POST' && path === '/__control/ledger/tamper') {
      const e = this.ledgers.get(body?.userId)?.[body?.index];
      if (!e) fail(404, 'NOT_FOUND', 'Kayıt bulunamadı.');
      if (body.mode === 'note') e.note = `${e.note ?? ''} (değiştirildi)`;
      else if (body.mode === 'link') e.prevHash = 'f'.repeat(64);
      else fail(400, 'VALIDATION', 'mode note ya da link olmalı');
      return ok();
    }
    if (method === 'POST' && path === '/__control/release') {
      this.release = { ...body };
      return ok();
    }
    if (method === 'DELETE' && path === '/__control/release') {
      this.release = null;
      return ok();
    }
    // A package published for one user: {userId, item: {id, version, name, description?,
    // minNuvakVersion?}, artifact}. The item's size and signer come from the artifact unless
    // given; the same id and version replace an earlier one.
    if (method === 'POST' && path === '/__control/marketplace') {
      const { userId, item, artifact } = body ?? {};
      if (!this.users.has(userId)) fail(404, 'NOT_FOUND', 'Kullanıcı bulunamadı.');
      if (
        typeof item?.id !== 'string' ||
        typeof item?.version !== 'string' ||
        !artifact ||
        typeof artifact !== 'object'
      ) {
        fail(400, 'VALIDATION', 'item.id, item.version ve artifact gerekli');
      }
      const full = {
        sizeBytes: Buffer.byteLength(JSON.stringify(artifact)),
        signerKeyId: artifact.signerKeyId ?? '',
        ...item,
      };
      this.marketplace = this.marketplace.filter(
        (p) => !(p.userId === userId && p.item.id === item.id && p.item.version === item.version),
      );
      this.marketplace.push({ userId, item: full, artifact });
      return ok({ item: full });
    }
    m = path.match(/^\/__control\/user-requests\/([^/]+)$/);
    if (method === 'PATCH' && m) {
      const r = this.requests.find((x) => x.id === m[1]);
      if (!r) fail(404, 'NOT_FOUND', 'Talep bulunamadı.');
      if (body?.status !== undefined) r.status = body.status;
      if (body?.adminNote !== undefined) r.adminNote = body.adminNote;
      return ok({ request: r });
    }
    if (method === 'GET' && path === '/__control/requests') {
      const items = this.requestLog.filter((r) => !query.op || r.op === query.op);
      return ok({ items });
    }
    if (method === 'DELETE' && path === '/__control/requests') {
      this.requestLog = [];
      return ok();
    }
    if (method === 'GET' && path === '/__control/mail') return ok({ items: this.mail });
    if (method === 'GET' && path === '/__control/violations') return ok({ items: this.violations });
    if (method === 'DELETE' && path === '/__control/violations') {
      this.violations = [];
      return ok();
    }
    if (method === 'GET' && path === '/__control/state') {
      return ok({
        usageRuns: [...this.usageRuns.values()],
        feedback: this.feedback,
        diagnostics: this.diagnostics,
        notifications: this.notifications,
        updateChecks: this.updateChecks,
        sessions: this.sessions.size,
        userRequests: this.requests,
      });
    }
    m = path.match(/^\/__control\/ledger\/([^/]+)$/);
    if (method === 'POST' && m) {
      if (!this.ledgers.has(m[1])) fail(404, 'NOT_FOUND', 'Kullanıcı bulunamadı.');
      return ok({ entry: this.appendLedger(m[1], body ?? {}) });
    }
    fail(404, 'NOT_FOUND', 'Kontrol yolu bulunamadı.');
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

  async handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    const query = Object.fromEntries(url.searchParams);
    const origin = req.headers.origin;

    if (path.startsWith('/__control/')) {
      // Off for local runs: only tests may change the stand-in's state behind the client's back.
      if (!this.controlEnabled) {
        return send(res, 404, { code: 'NOT_FOUND', message: 'İstenen adres bulunamadı.' });
      }
      // No CORS headers here: a page under test cannot reach the control API.
      const given = req.headers['x-control-token'] ?? '';
      const ok =
        given.length === this.controlToken.length &&
        crypto.timingSafeEqual(Buffer.from(given), Buffer.from(this.controlToken));
      let raw;
      try {
        raw = await readBody(req, 64 * MiB);
      } catch {
        return send(res, 413, { code: 'PAYLOAD_TOO_LARGE', message: 'Gövde çok büyük.' });
      }
      if (!ok) return send(res, 403, { code: 'FORBIDDEN', message: 'Kontrol anahtarı geçersiz.' });
      try {
        const body = raw.length ? JSON.parse(raw.toString('utf8')) : null;
        const [status, value] = this.control(req.method, path, body, query);
        this.persist();
        return send(res, status, value);
      } catch (e) {
        if (e instanceof HttpFail) return send(res, e.status, errorBody(e));
        return send(res, 400, { code: 'VALIDATION', message: 'Geçersiz JSON gövdesi.' });
      }
    }

    const cors = {
      'Access-Control-Allow-Origin': origin ?? '*',
      'Access-Control-Allow-Methods': 'GET,POST,PUT,PATCH,DELETE,OPTIONS',
      'Access-Control-Allow-Headers': 'Authorization,Content-Type,Accept',
      'Access-Control-Max-Age': '600',
      Vary: 'Origin',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      return res.end();
    }

    const all = [...ROUTES, ...EXTRA_ROUTES];
    let route = null;
    let params = null;
    let pathKnown = false;
    for (const r of all) {
      const p = matchPath(r.path, path);
      if (!p) continue;
      pathKnown = true;
      if (r.method === req.method) {
        route = r;
        params = p;
        break;
      }
    }
    const ctx = {
      method: req.method,
      path,
      query,
      params,
      route,
      headers: req.headers,
      origin: `http://${req.headers.host}`,
    };
    const entry = {
      op: route?.op ?? null,
      method: req.method,
      path,
      query,
      hasAuth: !!req.headers.authorization,
      body: null,
      status: 0,
      at: this.iso(),
    };
    this.requestLog.push(entry);
    const reply = (status, value, type) => {
      entry.status = status;
      this.persist();
      send(res, status, value, cors, type);
    };

    let raw;
    const limit = route?.op === 'me.diagnostics.submit' ? 5 * MiB : 1 * MiB;
    try {
      raw = await readBody(req, limit);
    } catch {
      return reply(413, { code: 'PAYLOAD_TOO_LARGE', message: 'İstek gövdesi çok büyük.' });
    }

    try {
      if (!route) {
        if (pathKnown) fail(405, 'METHOD_NOT_ALLOWED', 'Bu yol için yöntem desteklenmiyor.');
        fail(404, 'NOT_FOUND', 'İstenen adres bulunamadı.');
      }
      if (route.op !== 'releases.file' && route.op !== 'releases.latest' && req.headers.accept !== MEDIA_TYPE) {
        this.violation(ctx, `Accept başlığı eksik ya da yanlış: ${req.headers.accept ?? '(yok)'}`);
      }
      if (raw.length && req.method === 'GET') this.violation(ctx, 'GET isteğinde gövde var');
      if (raw.length) {
        const ct = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
        if (!ct) {
          this.violation(ctx, 'gövde var ama Content-Type yok');
          fail(415, 'UNSUPPORTED_MEDIA_TYPE', 'İçerik türü belirtilmeli (application/json).');
        }
        if (ct !== 'application/json') fail(415, 'UNSUPPORTED_MEDIA_TYPE', 'İçerik türü application/json olmalı.');
        try {
          ctx.body = JSON.parse(raw.toString('utf8'));
        } catch {
          fail(400, 'VALIDATION', 'Geçersiz JSON gövdesi.');
        }
        ctx.raw = raw.toString('utf8');
        entry.body = maskSecrets(ctx.body);
      }
      if (route.auth === false && req.headers.authorization) {
        this.violation(ctx, 'kimlik gerektirmeyen işlemde Authorization gönderildi');
      }
      const fault = this.takeFault(route, req.method, path);
      if (fault) {
        if (fault.hang) {
          entry.status = -1; // never answered
          return;
        }
        if (fault.drop) {
          entry.status = -2;
          req.socket.destroy();
          return;
        }
        if (fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
        if (fault.rawBody !== undefined) {
          entry.status = fault.status;
          res.writeHead(fault.status, { ...cors, 'Content-Type': 'text/html; charset=utf-8' });
          return res.end(String(fault.rawBody));
        }
        return reply(fault.status, fault.body ?? { code: 'INTERNAL', message: 'Sunucu hatası (test).' });
      }
      if (route.auth) this.authenticate(ctx);

      const [status, value, type] = this.handlers()[route.op](ctx);
      return reply(status, value, type);
    } catch (e) {
      if (e instanceof HttpFail) return reply(e.status, errorBody(e));
      entry.status = 500;
      return reply(500, { code: 'INTERNAL', message: 'Sunucu iç hatası.' });
    }
  }

  authenticate(ctx) {
    const header = ctx.headers.authorization;
    const optional = ctx.route.auth === 'optional';
    if (!header) {
      if (optional) return;
      if (this.flags.expectSession) this.violation(ctx, 'oturum beklenirken Authorization gönderilmedi');
      fail(401, 'TOKEN_INVALID', 'Oturum anahtarı gerekli.');
    }
    const m = /^Bearer (\S+)$/.exec(header);
    const session = m ? this.sessions.get(m[1]) : undefined;
    if (!session) {
      if (optional) {
        ctx.invalidBearer = true;
        return;
      }
      fail(401, 'TOKEN_INVALID', 'Oturum anahtarı geçersiz.');
    }
    if (session.accessExpiresMs <= this.now()) {
      if (optional) {
        ctx.invalidBearer = true;
        return;
      }
      fail(401, 'TOKEN_EXPIRED', 'Oturum süresi doldu.');
    }
    const user = this.users.get(session.userId);
    if (!user || user.deleted) fail(401, 'TOKEN_INVALID', 'Oturum anahtarı geçersiz.');
    if (user.suspended) fail(403, 'USER_SUSPENDED', 'Hesap askıya alınmış.');
    ctx.session = session;
    ctx.user = user;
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

function emailKey(email) {
  return String(email).trim().toLowerCase();
}

function validUsageRow(r) {
  if (!r || typeof r !== 'object') return false;
  const count = (v) => Number.isInteger(v) && v >= 0;
  return (
    typeof r.runId === 'string' &&
    UUID_RE.test(r.runId) &&
    typeof r.automationId === 'string' &&
    (r.automationId === 'yerel' || USAGE_ID_RE.test(r.automationId)) &&
    ['completed', 'cancelled', 'failed'].includes(r.outcome) &&
    count(r.patientCount) &&
    count(r.durationMs) &&
    r.durationMs <= 604800000 &&
    typeof r.startedAt === 'string' &&
    ISO_RE.test(r.startedAt) &&
    typeof r.finishedAt === 'string' &&
    ISO_RE.test(r.finishedAt) &&
    typeof r.installId === 'string' &&
    UUID_RE.test(r.installId)
  );
}

function errorBody(e) {
  const body = { code: e.code, message: e.message };
  if (e.details !== undefined) body.details = e.details;
  return body;
}

// A file sent in pieces (see 'releases.file').
class Download {
  constructor(data, { chunked = false, chunkBytes, delayMs } = {}) {
    this.data = data;
    this.chunked = chunked;
    this.chunkBytes = Number.isInteger(chunkBytes) && chunkBytes > 0 ? chunkBytes : 64 * 1024;
    this.delayMs = Number(delayMs) > 0 ? Number(delayMs) : 0;
  }

  async write(res, status, headers) {
    const head = { ...headers, 'Content-Type': 'application/octet-stream' };
    if (!this.chunked) head['Content-Length'] = this.data.length;
    res.writeHead(status, head);
    for (let at = 0; at < this.data.length && !res.destroyed; at += this.chunkBytes) {
      if (at > 0 && this.delayMs) await new Promise((r) => setTimeout(r, this.delayMs));
      res.write(this.data.subarray(at, at + this.chunkBytes));
    }
    res.end();
  }
}

function send(res, status, value, headers = {}, type) {
  if (res.headersSent || res.destroyed) return;
  if (value instanceof Download) return value.write(res, status, headers);
  if (status === 204 || value === undefined) {
    res.writeHead(status, headers);
    return res.end();
  }
  if (Buffer.isBuffer(value)) {
    res.writeHead(status, {
      ...headers,
      'Content-Type': type ?? 'application/octet-stream',
      'Content-Length': value.length,
    });
    return res.end(value);
  }
  const text = JSON.stringify(value);
  res.writeHead(status, { ...headers, 'Content-Type': CONTENT_TYPE, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let over = false;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) over = true;
      else chunks.push(c);
    });
    req.on('end', () => (over ? reject(new Error('too large')) : resolve(Buffer.concat(chunks))));
    req.on('error', reject);
  });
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

// Starts the service on 127.0.0.1 (never another interface). Resolves with its address.
// `statePath`: keep the state in that file; `control: false`: no control API.
export async function startStandin({ port = 0, seed, statePath, control = true } = {}) {
  const standin = new CloudStandin(seed ? { ...DEFAULT_SEED, ...seed } : DEFAULT_SEED);
  standin.controlEnabled = control;
  if (statePath) standin.useStateFile(statePath);
  const server = http.createServer((req, res) => {
    standin.handle(req, res).catch(() => {
      if (!res.headersSent) send(res, 500, { code: 'INTERNAL', message: 'Sunucu iç hatası.' });
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;
  const close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return { standin, server, url, controlToken: control ? standin.controlToken : null, close };
}

function parseArgs(argv) {
  const opts = { port: 0, seed: null, maxLifetime: 1800, state: null, control: true };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} bir değer bekliyor`);
      return argv[++i];
    };
    if (a === '--port') opts.port = Number(value());
    else if (a === '--seed') opts.seed = value();
    else if (a === '--max-lifetime') opts.maxLifetime = Number(value());
    else if (a === '--state') opts.state = value();
    else if (a === '--no-control') opts.control = false;
    else throw new Error(`bilinmeyen seçenek: ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('geçersiz port');
  if (!(opts.maxLifetime > 0)) throw new Error('geçersiz --max-lifetime');
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
  const seed = opts.seed ? JSON.parse(fs.readFileSync(opts.seed, 'utf8')) : undefined;
  let started;
  try {
    started = await startStandin({ port: opts.port, seed, statePath: opts.state, control: opts.control });
  } catch (e) {
    process.stderr.write(`${opts.state ? `${opts.state}: ` : ''}${e.message}\n`);
    process.exit(1);
  }
  const { url, controlToken, close } = started;
  // Nothing is mailed from here: each mail is printed instead, one line on standard output.
  started.standin.onMail = (mail) => process.stdout.write(`${mailLine(mail)}\n`);
  const stop = () => close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  setTimeout(stop, opts.maxLifetime * 1000).unref();
  // A piped stdin that closes means the parent is gone; a terminal or /dev/null is not watched.
  const st = fs.fstatSync(0);
  if (st.isFIFO() || st.isSocket()) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }
  // Announced last: whoever reads this line may signal at once.
  process.stdout.write(`LISTENING ${url} control=${controlToken ?? 'off'}\n`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === fs.realpathSync(process.argv[1])) {
  main();
}
