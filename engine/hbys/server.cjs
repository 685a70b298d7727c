#!/usr/bin/env node
// A small fake hospital web system (HBYS) for local runs and tests: invented users and units, a
// login form with the doctor selection, sessions that expire, login tickets that stand in for
// the engine's browser window, the consultation list of a unit, and a control API for tests.
// Built-in modules only; it listens on 127.0.0.1 and nowhere else. State lives in memory.
//
//   node server.cjs [--port 8788] [--session-ttl-ms 1200000] [--max-lifetime 86400] [--demo]
//
// Prints one line "LISTENING http://127.0.0.1:<port> control=<token>" and exits on SIGTERM, when
// a piped stdin closes (the parent died) or after the maximum lifetime. `--demo` lets the
// consultation list change over time, so the consultation watch has something to show.
//
// Pages (a browser): GET / (the desktop once logged in), GET/POST /login, POST /doktor-sec,
// POST /logout. The same form routes answer JSON to a client that sends
// "Accept: application/json" (the engine). API (session cookie "HBYSSESSION"): GET /api/session,
// GET /api/konsultasyonlar?birimId=N, POST /api/login-tickets, GET /api/login-tickets/<id>.
// Control (header "X-Control-Token"): GET /_control/logins, GET /_control/sessions,
// GET /_control/held-logins, POST /_control/expire-sessions, POST /_control/configure (among its
// knobs `holdLogins`: logins wait until it is turned off), POST /_control/consultations.
'use strict';
const http = require('http');
const crypto = require('crypto');
const fs = require('fs');

const COOKIE = 'HBYSSESSION';
const TICKET_TTL_MS = 15 * 60 * 1000;
const MAX_BODY = 64 * 1024;

// Invented people and units: nothing here belongs to a real hospital. 1529 is the consultation
// unit the application's consultation module follows.
const DEFAULT_UNITS = [
  { id: 101, name: 'Dahiliye' },
  { id: 102, name: 'Kardiyoloji' },
  { id: 103, name: 'Acil Servis' },
  { id: 1529, name: 'Enfeksiyon Hast. Konsültasyon' },
];

const DEFAULT_USERS = [
  { username: 'dr1', password: 'pw', organizasyonId: 2, unitId: 101, doctors: [] },
  {
    username: 'dr.deniz',
    password: 'deniz-2026',
    organizasyonId: 2,
    unitId: 102,
    doctors: [
      { name: 'Dr. Deniz Aksoy', available: true },
      { name: 'Dr. Ece Tan', available: false },
    ],
  },
  { username: 'dr.kilitli', password: 'kilitli', organizasyonId: 2, unitId: 101, doctors: [], locked: true },
];

function randomToken() {
  return crypto.randomBytes(24).toString('base64url');
}

function escapeHtml(text) {
  return String(text).replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c],
  );
}

function page(title, body) {
  return (
    `<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>` +
    `<body><h1>${escapeHtml(title)}</h1>${body}</body></html>`
  );
}

// A minute-resolution clock the tests can move: consultations carry times from it.
class Clock {
  constructor() {
    this.offsetMs = 0;
  }
  now() {
    return Date.now() + this.offsetMs;
  }
}

class FakeHbys {
  constructor({ sessionTtlMs = 20 * 60 * 1000, users = DEFAULT_USERS, units = DEFAULT_UNITS } = {}) {
    this.controlToken = randomToken();
    this.clock = new Clock();
    this.sessionTtlMs = sessionTtlMs;
    this.users = new Map(users.map((u) => [u.username, { ...u }]));
    this.units = units.map((u) => ({ ...u }));
    this.sessions = new Map(); // token -> {username, doctor, unitId, expiresAt}
    this.selections = new Map(); // pending doctor selections: token -> {username, ticket}
    this.tickets = new Map(); // id -> {state, session, expiresAt, waiters}
    this.logins = []; // what the admin log shows: never a password
    this.consultations = new Map(); // unitId -> [records]
    this.down = false; // answer 503 to everything but the control API
    // The consultation page as a faulty system sends it: null (the list), "endless" (a body that
    // never ends) or {deep: N} (a list nested N levels deep).
    this.consultationPage = null;
    // A hospital that is slow to log in: while `holdLogins` is on, every login form posted waits
    // (as many as `heldLogins` holds) until the control API lets them go.
    this.holdLogins = false;
    this.heldLogins = [];
  }

  // ---- sessions ---------------------------------------------------------------------------

  openSession(username, doctor) {
    const user = this.users.get(username);
    const token = randomToken();
    this.sessions.set(token, {
      username,
      doctor: doctor || null,
      unitId: user ? user.unitId : null,
      expiresAt: this.clock.now() + this.sessionTtlMs,
    });
    return token;
  }

  sessionOf(req) {
    const header = req.headers.cookie || '';
    for (const part of header.split(';')) {
      const [name, ...rest] = part.trim().split('=');
      if (name !== COOKIE) continue;
      const token = rest.join('=');
      const s = this.sessions.get(token);
      if (!s) return null;
      if (s.expiresAt <= this.clock.now()) {
        this.sessions.delete(token);
        return null;
      }
      return { token, ...s };
    }
    return null;
  }

  recordLogin(username, ok, reason) {
    this.logins.push({ at: new Date(this.clock.now()).toISOString(), username, ok, reason: reason || null });
  }

  // Checks a login form. Answers {state: 'ok', session} | {state: 'doctor-select', selection,
  // doctors} | {state: 'refused', reason}.
  login(form) {
    const username = typeof form.username === 'string' ? form.username : '';
    const user = this.users.get(username);
    if (!user || typeof form.password !== 'string' || form.password !== user.password) {
      this.recordLogin(username, false, 'invalid_credentials');
      return { state: 'refused', reason: 'invalid_credentials' };
    }
    if (user.locked) {
      this.recordLogin(username, false, 'locked');
      return { state: 'refused', reason: 'locked' };
    }
    if (user.captcha) {
      this.recordLogin(username, false, 'captcha');
      return { state: 'refused', reason: 'captcha' };
    }
    if (user.doctors && user.doctors.length > 0) {
      const selection = randomToken();
      this.selections.set(selection, {
        username,
        ticket: form.ticket || null,
        expiresAt: this.clock.now() + TICKET_TTL_MS,
      });
      return { state: 'doctor-select', selection, doctors: user.doctors.map((d) => ({ ...d })) };
    }
    this.recordLogin(username, true, null);
    const session = this.openSession(username, null);
    this.bindTicket(form.ticket, session);
    return { state: 'ok', session };
  }

  selectDoctor(form) {
    const sel = this.selections.get(form.selection);
    if (!sel || sel.expiresAt <= this.clock.now()) return { state: 'refused', reason: 'selection_expired' };
    const user = this.users.get(sel.username);
    const doctor = user && user.doctors.find((d) => d.name === form.doctor);
    if (!doctor) return { state: 'refused', reason: 'doctor_not_found' };
    if (!doctor.available) return { state: 'refused', reason: 'doctor_unavailable' };
    this.selections.delete(form.selection);
    this.recordLogin(sel.username, true, null);
    const session = this.openSession(sel.username, doctor.name);
    this.bindTicket(sel.ticket, session);
    return { state: 'ok', session };
  }

  // ---- login tickets: a login made in a browser, handed to whoever holds the ticket ---------

  newTicket() {
    const id = randomToken();
    this.tickets.set(id, { state: 'pending', session: null, expiresAt: this.clock.now() + TICKET_TTL_MS, waiters: [] });
    return id;
  }

  bindTicket(id, session) {
    const t = id && this.tickets.get(id);
    if (!t || t.state !== 'pending') return;
    t.state = 'logged_in';
    t.session = session;
    for (const w of t.waiters.splice(0)) w();
  }

  ticketView(id) {
    const t = this.tickets.get(id);
    if (!t) return null;
    return t.state === 'logged_in' ? { state: t.state, session: t.session } : { state: t.state };
  }

  // ---- consultations ----------------------------------------------------------------------

  consultationsOf(unitId) {
    return (this.consultations.get(unitId) || []).map((c) => ({ ...c }));
  }

  setConsultations(unitId, list) {
    this.consultations.set(
      unitId,
      list.map((c) => ({ ...c })),
    );
  }

  // ---- HTTP -------------------------------------------------------------------------------

  async handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    if (path.startsWith('/_control/')) return this.control(req, res, path);
    if (this.down) return send(res, 503, { error: 'service_unavailable' });
    const wantsJson = (req.headers.accept || '').includes('application/json');

    if (req.method === 'GET' && path === '/') {
      const s = this.sessionOf(req);
      if (!s) return redirect(res, '/login');
      const unit = this.units.find((u) => u.id === s.unitId);
      return html(
        res,
        200,
        page(
          'HBYS Masaüstü',
          `<p>Hoş geldiniz, ${escapeHtml(s.doctor || s.username)}</p>` +
            `<p>Birim: ${escapeHtml(unit ? unit.name : '-')}</p>` +
            '<div class="ux-desktop-shortcut">Konsültasyonlar</div>' +
            '<form method="post" action="/logout"><button>Çıkış</button></form>',
        ),
      );
    }
    if (req.method === 'GET' && path === '/login') {
      const ticket = url.searchParams.get('ticket') || '';
      return html(res, 200, loginPage(ticket, null));
    }
    if (req.method === 'POST' && path === '/login') {
      const form = await readForm(req);
      if (this.holdLogins) {
        let gone = false;
        res.on('close', () => (gone = true));
        await new Promise((resolve) => this.heldLogins.push(resolve));
        // A client that gave up while held logs nobody in.
        if (gone) return;
      }
      const r = this.login(form);
      if (wantsJson) return send(res, r.state === 'refused' ? 401 : 200, r);
      if (r.state === 'refused') return html(res, 401, loginPage(form.ticket || '', refusalText(r.reason)));
      if (r.state === 'doctor-select') return html(res, 200, doctorPage(r.selection, r.doctors));
      return redirect(res, '/', r.session);
    }
    if (req.method === 'POST' && path === '/doktor-sec') {
      const form = await readForm(req);
      const r = this.selectDoctor(form);
      if (wantsJson) return send(res, r.state === 'refused' ? 409 : 200, r);
      if (r.state === 'refused')
        return html(res, 409, page('Doktor seçimi', `<p>${escapeHtml(refusalText(r.reason))}</p>`));
      return redirect(res, '/', r.session);
    }
    if (req.method === 'POST' && path === '/logout') {
      const s = this.sessionOf(req);
      if (s) this.sessions.delete(s.token);
      if (wantsJson) return send(res, 200, { ok: true });
      return redirect(res, '/login', '');
    }
    if (req.method === 'GET' && path === '/api/session') {
      const s = this.sessionOf(req);
      if (!s) return send(res, 401, { error: 'session_expired' });
      return send(res, 200, { username: s.username, doctor: s.doctor, unitId: s.unitId });
    }
    if (req.method === 'GET' && path === '/api/konsultasyonlar') {
      const s = this.sessionOf(req);
      if (!s) return send(res, 401, { error: 'session_expired' });
      const unitId = Number(url.searchParams.get('birimId'));
      if (!Number.isInteger(unitId)) return send(res, 400, { error: 'birimId' });
      if (this.consultationPage === 'endless') return sendEndless(res);
      if (this.consultationPage && Number.isInteger(this.consultationPage.deep)) {
        const n = this.consultationPage.deep;
        res.writeHead(200, { 'content-type': 'application/json' });
        return res.end(`{"consultations":[${'['.repeat(n)}${']'.repeat(n)}]}`);
      }
      return send(res, 200, { consultations: this.consultationsOf(unitId) });
    }
    if (req.method === 'POST' && path === '/api/login-tickets') {
      const id = this.newTicket();
      return send(res, 200, { ticket: id, loginUrl: `/login?ticket=${encodeURIComponent(id)}` });
    }
    const ticketMatch = /^\/api\/login-tickets\/([A-Za-z0-9_-]+)$/.exec(path);
    if (req.method === 'GET' && ticketMatch) {
      const id = ticketMatch[1];
      const t = this.tickets.get(id);
      if (!t) return send(res, 404, { error: 'unknown_ticket' });
      const waitMs = Math.min(Math.max(Number(url.searchParams.get('waitMs')) || 0, 0), 30000);
      if (t.state === 'pending' && waitMs > 0) {
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, waitMs);
          t.waiters.push(() => {
            clearTimeout(timer);
            resolve();
          });
          req.on('close', resolve);
        });
      }
      return send(res, 200, this.ticketView(id));
    }
    return send(res, 404, { error: 'not_found' });
  }

  async control(req, res, path) {
    const token = req.headers['x-control-token'];
    const given = Buffer.from(typeof token === 'string' ? token : '');
    const want = Buffer.from(this.controlToken);
    if (given.length !== want.length || !crypto.timingSafeEqual(given, want))
      return send(res, 403, { error: 'forbidden' });
    if (req.method === 'GET' && path === '/_control/logins') return send(res, 200, this.logins);
    if (req.method === 'GET' && path === '/_control/sessions') {
      const now = this.clock.now();
      const list = [...this.sessions.values()]
        .filter((s) => s.expiresAt > now)
        .map((s) => ({ username: s.username, doctor: s.doctor }));
      return send(res, 200, list);
    }
    if (req.method === 'GET' && path === '/_control/held-logins') {
      return send(res, 200, { held: this.heldLogins.length });
    }
    if (req.method === 'POST' && path === '/_control/expire-sessions') {
      const body = await readJson(req);
      let expired = 0;
      for (const [token, s] of this.sessions) {
        if (!body.username || s.username === body.username) {
          this.sessions.delete(token);
          expired++;
        }
      }
      return send(res, 200, { expired });
    }
    if (req.method === 'POST' && path === '/_control/configure') {
      const body = await readJson(req);
      if (body.sessionTtlMs !== undefined) this.sessionTtlMs = Number(body.sessionTtlMs);
      if (body.down !== undefined) this.down = Boolean(body.down);
      if (body.holdLogins !== undefined) {
        this.holdLogins = Boolean(body.holdLogins);
        if (!this.holdLogins) for (const go of this.heldLogins.splice(0)) go();
      }
      if (body.clockOffsetMs !== undefined) this.clock.offsetMs = Number(body.clockOffsetMs);
      if (body.consultationPage !== undefined) this.consultationPage = body.consultationPage;
      for (const u of body.users || []) {
        const old = this.users.get(u.username) || { doctors: [], organizasyonId: 2, unitId: 101 };
        this.users.set(u.username, { ...old, ...u });
      }
      return send(res, 200, { ok: true });
    }
    if (req.method === 'POST' && path === '/_control/consultations') {
      const body = await readJson(req);
      this.setConsultations(Number(body.birimId), Array.isArray(body.consultations) ? body.consultations : []);
      return send(res, 200, { ok: true });
    }
    return send(res, 404, { error: 'not_found' });
  }
}

// A JSON body that never ends, written as fast as the reader takes it, until it hangs up.
function sendEndless(res) {
  res.writeHead(200, { 'content-type': 'application/json' });
  res.write('{"consultations":[');
  const chunk = Buffer.alloc(64 * 1024, 0x20);
  const pump = () => {
    while (!res.destroyed && res.write(chunk)) {
      // the socket takes more
    }
    if (!res.destroyed) res.once('drain', pump);
  };
  pump();
}

function refusalText(reason) {
  return (
    {
      invalid_credentials: 'Kullanıcı adı veya şifre hatalı.',
      locked: 'Hesabınız kilitlenmiştir.',
      captcha: 'Lütfen doğrulama kodunu girin.',
      doctor_not_found: 'Seçilen doktor bulunamadı.',
      doctor_unavailable: 'Seçilen doktor bugün çalışmıyor.',
      selection_expired: 'Doktor seçiminin süresi doldu, yeniden giriş yapın.',
    }[reason] || 'Giriş yapılamadı.'
  );
}

function loginPage(ticket, error) {
  return page(
    'HBYS Giriş',
    (error ? `<p class="error">${escapeHtml(error)}</p>` : '') +
      '<form method="post" action="/login">' +
      `<input type="hidden" name="ticket" value="${escapeHtml(ticket)}">` +
      '<label>Kullanıcı adı <input name="username" autocomplete="username"></label>' +
      '<label>Şifre <input name="password" type="password" autocomplete="current-password"></label>' +
      '<label>Organizasyon <input name="organizasyonId" value="2"></label>' +
      '<button>Giriş</button></form>',
  );
}

function doctorPage(selection, doctors) {
  const items = doctors.map(
    (d) =>
      '<form method="post" action="/doktor-sec">' +
      `<input type="hidden" name="selection" value="${escapeHtml(selection)}">` +
      `<button name="doctor" value="${escapeHtml(d.name)}"${d.available ? '' : ' disabled'}>${escapeHtml(d.name)}</button></form>`,
  );
  return page('Doktor seçimi', items.join(''));
}

function send(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(body),
    'cache-control': 'no-store',
  });
  res.end(body);
}

function html(res, status, body) {
  res.writeHead(status, {
    'content-type': 'text/html; charset=utf-8',
    'content-length': Buffer.byteLength(body),
    'cache-control': 'no-store',
    'content-security-policy': "default-src 'none'; form-action 'self'",
  });
  res.end(body);
}

// session: a token sets the cookie, '' clears it, undefined leaves it alone.
function redirect(res, location, session) {
  const headers = { location, 'cache-control': 'no-store' };
  if (session !== undefined) {
    headers['set-cookie'] = session
      ? `${COOKIE}=${session}; Path=/; HttpOnly; SameSite=Lax`
      : `${COOKIE}=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0`;
  }
  res.writeHead(303, headers);
  res.end();
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new Error('too large'));
        req.destroy();
      } else chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function readForm(req) {
  const text = await readBody(req);
  if ((req.headers['content-type'] || '').includes('application/json')) {
    try {
      const v = JSON.parse(text);
      return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
    } catch {
      return {};
    }
  }
  return Object.fromEntries(new URLSearchParams(text));
}

async function readJson(req) {
  const text = await readBody(req);
  if (!text) return {};
  const v = JSON.parse(text);
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

// Starts the fake HBYS on 127.0.0.1 (never another interface). Resolves with its address.
async function startFakeHbys({ port = 0, sessionTtlMs, demo = false } = {}) {
  const hbys = new FakeHbys({ sessionTtlMs });
  const stopDemo = demo ? require('./demo.cjs').startDemo(hbys) : () => {};
  const server = http.createServer((req, res) => {
    hbys.handle(req, res).catch(() => {
      if (!res.headersSent) send(res, 500, { error: 'internal' });
      else res.destroy();
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}/`;
  const close = () =>
    new Promise((resolve) => {
      stopDemo();
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return { hbys, server, url, controlToken: hbys.controlToken, close };
}

function parseArgs(argv) {
  const opts = { port: 8788, sessionTtlMs: 20 * 60 * 1000, maxLifetime: 86400, demo: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} bir değer bekliyor`);
      return argv[++i];
    };
    if (a === '--port') opts.port = Number(value());
    else if (a === '--session-ttl-ms') opts.sessionTtlMs = Number(value());
    else if (a === '--max-lifetime') opts.maxLifetime = Number(value());
    else if (a === '--demo') opts.demo = true;
    else throw new Error(`bilinmeyen seçenek: ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('geçersiz port');
  if (!(opts.sessionTtlMs > 0)) throw new Error('geçersiz --session-ttl-ms');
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
  const { url, controlToken, close } = await startFakeHbys(opts);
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
  process.stdout.write(`LISTENING ${url.replace(/\/$/, '')} control=${controlToken}\n`);
}

module.exports = { FakeHbys, startFakeHbys, DEFAULT_USERS, DEFAULT_UNITS };

if (require.main === module) main();
