// The HBYS session: opened silently with credentials, by hand (the user logs in on the login
// page the engine opens in its own browser), or for a target address whose login the user
// confirms with "session.authorize". The session itself is not the browser's: the stand-in speaks
// the hospital system's own form and JSON routes over HTTP and keeps the session cookie per
// account id, and the login made in the browser reaches it through a login ticket.
//
// A login under way (silent or in the browser) is ended by "session.close" and by a newer login
// of the account; one in the browser also by "session.attach.cancel" and by "browser.close",
// which ends the browser at a change of doctor. Its window closes once it has settled, and a
// session the hospital opens for an ended login is logged out there, never kept.
//
// Session states go out as "session.status" events {accountId, state, message}.
const { EngineError } = require('../protocol');
const { Browser } = require('../browser');

const REQUEST_TIMEOUT_MS = 15000;
// The most of one hospital answer that is read: a page beyond it is a bad answer, never a reason
// to hold gigabytes in memory.
const MAX_ANSWER_BYTES = 8 * 1024 * 1024;
const TICKET_POLL_MS = 25000;
// While a login waits without a browser, its state is said again this often: a companion window
// that opened after the first word still learns that the page has to be opened by hand.
const NO_BROWSER_REPEAT_MS = 2000;

const WAITING_TEXT = 'Tarayıcıda HBYS girişinizi yapın';
const NO_BROWSER_TEXT = 'Tarayıcı açılamadı. HBYS giriş sayfasını bir tarayıcıda kendiniz açın.';

const REFUSAL_CODES = {
  invalid_credentials: ['AUTH_INVALID_CREDENTIALS', 'Kullanıcı adı veya şifre hatalı'],
  locked: ['AUTH_ACCOUNT_LOCKED', 'HBYS hesabı kilitli'],
  captcha: ['AUTH_CAPTCHA_REQUIRED', 'HBYS doğrulama kodu istedi'],
};

class LoginFailure extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

// Only http(s) addresses are ever opened; anything else is refused before a request is made.
function baseUrlOf(text) {
  let url;
  try {
    url = new URL(String(text).trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (!url.pathname.endsWith('/')) url.pathname += '/';
  url.search = '';
  url.hash = '';
  return url;
}

// The body up to `limit` bytes, or null once it runs past them (the transfer is then cancelled).
// A body that breaks off reads as what arrived.
async function readCapped(res, limit) {
  if (!res.body) return Buffer.alloc(0);
  const chunks = [];
  let size = 0;
  const reader = res.body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > limit) {
        await reader.cancel().catch(() => {});
        return null;
      }
      chunks.push(value);
    }
  } catch {
    // a body cut short: what arrived is all there is
  }
  return Buffer.concat(chunks);
}

class HbysClient {
  constructor(base, fetchImpl = fetch) {
    this.base = base;
    this.fetch = fetchImpl;
  }

  // Answers {status, value} with the body read as JSON (null when it is not), or {status, value:
  // null, tooLarge: true} when the body runs past maxBytes; the rest of it is never read.
  async request(
    path,
    { method = 'GET', form, session, timeoutMs = REQUEST_TIMEOUT_MS, maxBytes = MAX_ANSWER_BYTES } = {},
  ) {
    const headers = { accept: 'application/json' };
    if (session) headers.cookie = `HBYSSESSION=${session}`;
    let body;
    if (form) {
      headers['content-type'] = 'application/x-www-form-urlencoded';
      body = new URLSearchParams(form).toString();
    }
    let res;
    try {
      res = await this.fetch(new URL(path, this.base), {
        method,
        headers,
        body,
        redirect: 'manual',
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (e) {
      const cause = e && e.cause && e.cause.code ? ` (${e.cause.code})` : '';
      throw new LoginFailure(
        'NETWORK_UNREACHABLE',
        `HBYS sunucusuna ulaşılamadı: ${e && e.message ? e.message : e}${cause}`,
      );
    }
    const answer = await readCapped(res, maxBytes);
    if (answer === null) return { status: res.status, value: null, tooLarge: true };
    let value = null;
    try {
      value = JSON.parse(answer.toString('utf8'));
    } catch {
      value = null;
    }
    return { status: res.status, value };
  }
}

function registerSession(engine, state) {
  // accountId -> {base, session, username}
  state.sessions = state.sessions || new Map();
  // accountId -> {client, ticket, mode, settle, settled, window}: the login under way; `mode`
  // "silent" has neither ticket nor window.
  const pending = new Map();
  const fetchImpl = state.fetch || fetch;
  // The engine's browser, started at a login page it shows.
  const browser = new Browser({
    extraArgs: () => (Array.isArray(engine.scenario.browserArgs) ? engine.scenario.browserArgs.map(String) : []),
  });
  engine.atExit.push(() => browser.close());

  const status = (accountId, s, message) => engine.out.event('session.status', { accountId, state: s, message });

  function settle(accountId, result) {
    const p = pending.get(accountId);
    if (!p || p.settled) return false;
    p.settled = true;
    pending.delete(accountId);
    p.settle(result);
    if (p.window) browser.closeWindow(p.window);
    return true;
  }

  // A session the hospital opened for a login that has ended meanwhile belongs to nobody.
  function logOut(client, session) {
    client.request('logout', { method: 'POST', session }).catch(() => {});
  }

  async function silentLogin(client, login) {
    const form = { username: login.username, password: login.password };
    if (login.organizasyonId !== undefined) form.organizasyonId = String(login.organizasyonId);
    const first = await client.request('login', { method: 'POST', form });
    const v = first.value || {};
    if (v.state === 'ok' && typeof v.session === 'string') return { session: v.session, doctor: null };
    if (v.state === 'refused') {
      const [code, message] = REFUSAL_CODES[v.reason] || ['SILENT_LOGIN_FAILED', 'Otomatik giriş başarısız'];
      throw new LoginFailure(code, message);
    }
    if (v.state !== 'doctor-select' || !Array.isArray(v.doctors)) {
      throw new LoginFailure('SILENT_LOGIN_FAILED', `HBYS beklenmeyen yanıt verdi (HTTP ${first.status})`);
    }
    const candidates = Array.isArray(login.candidateDoctors) ? login.candidateDoctors : [];
    const listed = candidates.filter((name) => v.doctors.some((d) => d.name === name));
    if (listed.length === 0) throw new LoginFailure('AUTH_DOCTOR_NOT_FOUND', 'Aday doktor seçim listesinde yok');
    for (const name of listed) {
      const doctor = v.doctors.find((d) => d.name === name);
      if (!doctor.available) continue;
      const chosen = await client.request('doktor-sec', {
        method: 'POST',
        form: { selection: v.selection, doctor: name },
      });
      if (chosen.value && chosen.value.state === 'ok') return { session: chosen.value.session, doctor: name };
    }
    throw new LoginFailure('AUTH_ALL_DOCTORS_UNAVAILABLE', 'Aday doktorların hiçbiri seçilemedi');
  }

  // A login page for the user: the hospital system hands the session to the ticket's holder.
  async function openTicket(client) {
    const r = await client.request('api/login-tickets', { method: 'POST' });
    if (r.status !== 200 || !r.value || typeof r.value.ticket !== 'string') {
      throw new LoginFailure('SILENT_LOGIN_FAILED', `HBYS giriş sayfası açılamadı (HTTP ${r.status})`);
    }
    return { ticket: r.value.ticket, loginUrl: new URL(r.value.loginUrl, client.base).toString() };
  }

  async function ticketSession(client, ticket, waitMs) {
    const r = await client.request(`api/login-tickets/${encodeURIComponent(ticket)}?waitMs=${waitMs}`, {
      timeoutMs: waitMs + REQUEST_TIMEOUT_MS,
    });
    return r.value && r.value.state === 'logged_in' ? r.value.session : null;
  }

  function connected(accountId, client, session, username, message) {
    state.sessions.set(accountId, { base: client.base.toString(), session, username });
    status(accountId, 'connected', message);
    return { success: true };
  }

  function failed(accountId, e) {
    const code = e instanceof LoginFailure ? e.code : 'SILENT_LOGIN_FAILED';
    const message = e && e.message ? e.message : String(e);
    status(accountId, 'error', message);
    return { success: false, error: message, code };
  }

  engine.register('session.attach', async (payload) => {
    if (
      !payload ||
      typeof payload !== 'object' ||
      typeof payload.accountId !== 'string' ||
      typeof payload.url !== 'string'
    ) {
      throw new EngineError('BAD_REQUEST', 'session.attach needs accountId and url');
    }
    const { accountId } = payload;
    const base = baseUrlOf(payload.url);
    if (!base) return { success: false, error: 'Yalnız http ve https adresleri açılabilir', code: 'INVALID_URL' };
    const client = new HbysClient(base, fetchImpl);
    settle(accountId, { success: false, error: 'Yeni bir giriş başladı', code: 'SUPERSEDED' });
    status(accountId, 'connecting', 'HBYS açılıyor');

    if (payload.silentLogin && typeof payload.silentLogin === 'object') {
      const login = payload.silentLogin;
      if (typeof login.username !== 'string' || typeof login.password !== 'string') {
        throw new EngineError('BAD_REQUEST', 'silentLogin needs username and password');
      }
      status(accountId, 'logging_in', 'Otomatik giriş yapılıyor');
      const entry = { client, ticket: null, mode: 'silent', settled: false, window: null };
      const result = new Promise((resolve) => {
        entry.settle = resolve;
      });
      pending.set(accountId, entry);
      silentLogin(client, login).then(
        (s) => {
          if (pending.get(accountId) === entry)
            settle(accountId, connected(accountId, client, s.session, login.username, 'Otomatik giriş başarılı'));
          else logOut(client, s.session);
        },
        (e) => {
          if (pending.get(accountId) === entry) settle(accountId, failed(accountId, e));
        },
      );
      return result;
    }

    let opened;
    try {
      opened = await openTicket(client);
    } catch (e) {
      return failed(accountId, e);
    }
    const mode = payload.loginDetection === 'user-confirm' ? 'user-confirm' : 'manual';
    const entry = { client, ticket: opened.ticket, mode, settled: false, window: null };
    const result = new Promise((resolve) => {
      entry.settle = resolve;
    });
    pending.set(accountId, entry);
    // The attach answers as soon as its login settles, even while the browser still starts.
    showLoginPage(accountId, entry, opened).catch((e) => engine.out.diag(`login page: ${e.stack || e}`));
    return result;
  });

  // Shows the login page of `entry` and waits for its login (noticed by itself in "manual" mode).
  async function showLoginPage(accountId, entry, opened) {
    const { client, mode } = entry;
    // The login page goes to the engine's own browser. Without one, the waiting state says so
    // with the address, which the application tells the doctor on its terminal and windows.
    const shown = await browser.open(opened.loginUrl);
    const notOpened = shown.failure;
    const stillWaiting = () => pending.get(accountId) === entry;
    // A login that settled while its window opened has it closed at once.
    if (shown.window && stillWaiting()) entry.window = shown.window;
    else if (shown.window) browser.closeWindow(shown.window);
    if (notOpened) engine.out.diag(`HBYS giriş sayfası için tarayıcı açılamadı: ${notOpened}`);
    const waiting = () =>
      engine.out.event('session.status', {
        accountId,
        state: 'awaiting_user_login',
        message: notOpened ? NO_BROWSER_TEXT : WAITING_TEXT,
        loginUrl: opened.loginUrl,
        browserOpened: !notOpened,
      });
    // A login cancelled while the browser started is over: no waiting state after its end.
    if (stillWaiting()) waiting();
    if (notOpened && stillWaiting()) {
      const repeat = setInterval(() => (stillWaiting() ? waiting() : clearInterval(repeat)), NO_BROWSER_REPEAT_MS);
      repeat.unref();
    }
    // Without a confirmation step the login is noticed by itself.
    while (mode === 'manual' && stillWaiting()) {
      let session = null;
      try {
        session = await ticketSession(client, opened.ticket, TICKET_POLL_MS);
      } catch (e) {
        if (stillWaiting()) settle(accountId, failed(accountId, e));
        return;
      }
      if (session && stillWaiting()) settle(accountId, connected(accountId, client, session, null, 'Giriş başarılı'));
    }
  }

  engine.register('session.authorize', async (payload) => {
    const accountId = payload && typeof payload.accountId === 'string' ? payload.accountId : null;
    const p = accountId !== null ? pending.get(accountId) : undefined;
    if (!p || p.mode !== 'user-confirm') return false;
    let session;
    try {
      session = await ticketSession(p.client, p.ticket, 0);
    } catch (e) {
      settle(accountId, failed(accountId, e));
      return false;
    }
    if (!session || pending.get(accountId) !== p) return false;
    settle(accountId, connected(accountId, p.client, session, null, 'Giriş başarılı'));
    return true;
  });

  engine.register('session.attach.cancel', (payload) => {
    const accountId = payload && typeof payload.accountId === 'string' ? payload.accountId : null;
    if (accountId === null || !pending.has(accountId)) return false;
    status(accountId, 'disconnected', 'Giriş iptal edildi');
    return settle(accountId, { success: false, error: 'Giriş iptal edildi', code: 'USER_CANCELLED' });
  });

  engine.register('session.check', async (payload) => {
    const accountId = payload && typeof payload.accountId === 'string' ? payload.accountId : null;
    const s = accountId !== null ? state.sessions.get(accountId) : undefined;
    if (!s) return false;
    let r;
    try {
      r = await new HbysClient(new URL(s.base), fetchImpl).request('api/session', { session: s.session });
    } catch {
      return false; // unreachable: the session may still be alive
    }
    if (r.status === 200) return true;
    if (r.status === 401) {
      state.sessions.delete(accountId);
      status(accountId, 'disconnected', 'HBYS oturumu sona erdi');
    }
    return false;
  });

  engine.register('session.close', async (payload) => {
    const accountId = payload && typeof payload.accountId === 'string' ? payload.accountId : null;
    if (accountId === null) return false;
    const ended = settle(accountId, { success: false, error: 'Oturum kapatıldı', code: 'USER_CANCELLED' });
    const s = state.sessions.get(accountId);
    if (!s) {
      if (ended) status(accountId, 'disconnected', 'Oturum kapatıldı');
      return true;
    }
    state.sessions.delete(accountId);
    try {
      await new HbysClient(new URL(s.base), fetchImpl).request('logout', { method: 'POST', session: s.session });
    } catch {
      // The session is forgotten here whatever the hospital system says.
    }
    status(accountId, 'disconnected', 'Oturum kapatıldı');
    return true;
  });

  // At a change of doctor: the browser ends with its profile, and the logins waiting in it with
  // it. A login asked for after this request opens in a fresh browser.
  engine.register('browser.close', async () => {
    for (const [accountId, p] of [...pending]) {
      if (p.mode === 'silent') continue;
      settle(accountId, { success: false, error: 'Oturum kapatıldı', code: 'USER_CANCELLED' });
      status(accountId, 'disconnected', 'Oturum kapatıldı');
    }
    await browser.end();
    return true;
  });
}

module.exports = {
  MAX_ANSWER_BYTES,
  registerSession,
  baseUrlOf,
  HbysClient,
  LoginFailure,
};
