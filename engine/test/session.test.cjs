// The stand-in's HBYS session against the fake hospital system: silent logins and their failure
// codes, the login the user confirms, the manual login, checks after expiry, and logout.
const test = require('node:test');
const assert = require('node:assert/strict');
const { EngineProc } = require('./helpers.cjs');
const { startFakeHbys } = require('../hbys/server.cjs');

async function rig(fn, options) {
  const h = await startFakeHbys();
  const e = new EngineProc(undefined, {}, options);
  try {
    await fn(h, e);
  } finally {
    await e.kill();
    await h.close();
  }
}

function control(h, route, body) {
  const init = { headers: { 'x-control-token': h.controlToken } };
  if (body !== undefined) {
    init.method = 'POST';
    init.body = JSON.stringify(body);
  }
  return fetch(new URL(route, h.url), init).then((r) => r.json());
}

function statuses(e, accountId) {
  return e
    .parsed()
    .filter((m) => m && m.type === 'session.status' && m.payload.accountId === accountId)
    .map((m) => m.payload);
}

// Sends a request whose answer may take long; resolves with its reply.
function start(e, type, payload) {
  const id = `r-${Math.random().toString(16).slice(2)}`;
  e.send({ id, type, payload });
  return { id, reply: () => e.until(() => e.repliesTo(id)[0], 10000, `reply to ${type}`) };
}

// What a user does in the browser: log in on the page the engine pointed at.
async function browserLogin(h, loginUrl, username, password) {
  const url = new URL(loginUrl);
  const ticket = url.searchParams.get('ticket');
  const r = await fetch(new URL('/login', h.url), {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ username, password, ticket }).toString(),
    redirect: 'manual',
  });
  assert.equal(r.status, 303);
}

test('a silent login opens the session; the request log never holds the password', async () => {
  await rig(async (h, e) => {
    const reply = await e.request('session.attach', {
      accountId: 'manual-session',
      url: h.url,
      silentLogin: { username: 'dr1', password: 'pw' },
    });
    assert.deepEqual(reply.payload, { success: true });
    assert.deepEqual(
      statuses(e, 'manual-session').map((s) => s.state),
      ['connecting', 'logging_in', 'connected'],
    );
    assert.equal(statuses(e, 'manual-session').at(-1).message, 'Otomatik giriş başarılı');
    const log = await control(h, '/_control/logins');
    assert.deepEqual(
      log.map((l) => [l.username, l.ok]),
      [['dr1', true]],
    );
    assert.equal((await e.request('session.check', { accountId: 'manual-session' })).payload, true);
    const logged = e.requestLog().find((l) => l.message.type === 'session.attach');
    assert.equal(logged.message.payload.silentLogin.password, '<2 chars>');
  });
});

test('each refused silent login answers its code', async () => {
  await rig(async (h, e) => {
    await control(h, '/_control/configure', { users: [{ username: 'dr.captcha', password: 'c', captcha: true }] });
    const cases = [
      [{ username: 'dr1', password: 'nope' }, 'AUTH_INVALID_CREDENTIALS'],
      [{ username: 'dr.kilitli', password: 'kilitli' }, 'AUTH_ACCOUNT_LOCKED'],
      [{ username: 'dr.captcha', password: 'c' }, 'AUTH_CAPTCHA_REQUIRED'],
      [{ username: 'dr.deniz', password: 'deniz-2026' }, 'AUTH_DOCTOR_NOT_FOUND'],
      [{ username: 'dr.deniz', password: 'deniz-2026', candidateDoctors: ['Dr. Başka'] }, 'AUTH_DOCTOR_NOT_FOUND'],
      [
        { username: 'dr.deniz', password: 'deniz-2026', candidateDoctors: ['Dr. Ece Tan'] },
        'AUTH_ALL_DOCTORS_UNAVAILABLE',
      ],
    ];
    for (const [login, code] of cases) {
      const reply = await e.request('session.attach', { accountId: 'a', url: h.url, silentLogin: login });
      assert.equal(reply.payload.success, false, code);
      assert.equal(reply.payload.code, code);
      assert.equal(typeof reply.payload.error, 'string');
      assert.equal(statuses(e, 'a').at(-1).state, 'error');
    }
    const ok = await e.request('session.attach', {
      accountId: 'a',
      url: h.url,
      silentLogin: {
        username: 'dr.deniz',
        password: 'deniz-2026',
        candidateDoctors: ['Dr. Ece Tan', 'Dr. Deniz Aksoy'],
        organizasyonId: 2,
      },
    });
    assert.deepEqual(ok.payload, { success: true });
    assert.deepEqual(await control(h, '/_control/sessions'), [{ username: 'dr.deniz', doctor: 'Dr. Deniz Aksoy' }]);
  });
});

test('an unreachable system and addresses other than http(s) fail without a session', async () => {
  await rig(async (h, e) => {
    const closed = await startFakeHbys();
    const deadUrl = closed.url;
    await closed.close();
    const login = { username: 'dr1', password: 'pw' };
    const down = await e.request('session.attach', { accountId: 'a', url: deadUrl, silentLogin: login });
    assert.equal(down.payload.code, 'NETWORK_UNREACHABLE');
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'hbys.local', '']) {
      const r = await e.request('session.attach', { accountId: 'a', url, silentLogin: login });
      assert.deepEqual(
        r.payload,
        { success: false, error: 'Yalnız http ve https adresleri açılabilir', code: 'INVALID_URL' },
        url,
      );
    }
    assert.equal((await e.request('session.check', { accountId: 'a' })).payload, false);
  });
});

test('a login the user confirms: authorize before the login is false, after it connects', async () => {
  await rig(async (h, e) => {
    assert.equal(
      (await e.request('session.authorize', { accountId: 'manual-session' })).payload,
      false,
      'nothing pending',
    );
    const attach = start(e, 'session.attach', {
      accountId: 'manual-session',
      url: h.url,
      loginDetection: 'user-confirm',
      successSelector: '.ux-desktop-shortcut',
    });
    const awaiting = await e.until(() => statuses(e, 'manual-session').find((s) => s.state === 'awaiting_user_login'));
    assert.equal(
      (await e.request('session.authorize', { accountId: 'manual-session' })).payload,
      false,
      'not logged in yet',
    );
    await browserLogin(h, awaiting.loginUrl, 'dr1', 'pw');
    assert.equal((await e.request('session.authorize', { accountId: 'manual-session' })).payload, true);
    assert.deepEqual((await attach.reply()).payload, { success: true });
    assert.equal((await e.request('session.check', { accountId: 'manual-session' })).payload, true);
  });
});

test('a login the user cancels answers the attach with a failure', async () => {
  await rig(async (h, e) => {
    const attach = start(e, 'session.attach', {
      accountId: 'manual-session',
      url: h.url,
      loginDetection: 'user-confirm',
    });
    await e.until(() => statuses(e, 'manual-session').find((s) => s.state === 'awaiting_user_login'));
    assert.equal((await e.request('session.attach.cancel', { accountId: 'manual-session' })).payload, true);
    assert.deepEqual((await attach.reply()).payload, {
      success: false,
      error: 'Giriş iptal edildi',
      code: 'USER_CANCELLED',
    });
    assert.equal((await e.request('session.attach.cancel', { accountId: 'manual-session' })).payload, false);
  });
});

test('a manual login opens the login page in the browser and is noticed without a confirmation', async () => {
  await rig(async (h, e) => {
    const attach = start(e, 'session.attach', { accountId: 'manual-session', url: h.url });
    const awaiting = await e.until(() => statuses(e, 'manual-session').find((s) => s.state === 'awaiting_user_login'));
    // The browser was up before the wait was announced: the page it got is the one announced.
    assert.deepEqual(e.opened(), [['open', awaiting.loginUrl]]);
    assert.match(awaiting.loginUrl, new RegExp(`^${h.url}login\\?ticket=[\\w-]+$`));
    await browserLogin(h, e.opened()[0][1], 'dr1', 'pw');
    assert.deepEqual((await attach.reply()).payload, { success: true });
    assert.equal(statuses(e, 'manual-session').at(-1).message, 'Giriş başarılı');
  });
});

for (const [what, openerStatus, why] of [
  ['it fails', 4, /gio open: 4/],
  ['there is none', null, /ENOENT/],
]) {
  test(`a login page the opener cannot open (${what}) still waits, with its address in the event`, async () => {
    await rig(
      async (h, e) => {
        const attach = start(e, 'session.attach', { accountId: 'm', url: h.url, loginDetection: 'user-confirm' });
        const awaiting = await e.until(() => statuses(e, 'm').find((s) => s.state === 'awaiting_user_login'));
        await e.until(() => /HBYS giriş sayfası tarayıcıda açılamadı/.test(e.stderr()), 5000, 'the diagnostic');
        assert.match(e.stderr(), why);
        await browserLogin(h, awaiting.loginUrl, 'dr1', 'pw');
        assert.equal((await e.request('session.authorize', { accountId: 'm' })).payload, true);
        assert.deepEqual((await attach.reply()).payload, { success: true });
      },
      { openerStatus },
    );
  });
}

test('a session the system expired checks false; logout closes it there too', async () => {
  await rig(async (h, e) => {
    const login = { username: 'dr1', password: 'pw' };
    await e.request('session.attach', { accountId: 'a', url: h.url, silentLogin: login });
    await control(h, '/_control/expire-sessions', {});
    assert.equal((await e.request('session.check', { accountId: 'a' })).payload, false);
    assert.equal(statuses(e, 'a').at(-1).state, 'disconnected');

    await e.request('session.attach', { accountId: 'a', url: h.url, silentLogin: login });
    assert.equal((await control(h, '/_control/sessions')).length, 1);
    assert.equal((await e.request('session.close', { accountId: 'a' })).payload, true);
    assert.deepEqual(await control(h, '/_control/sessions'), []);
    assert.equal((await e.request('session.check', { accountId: 'a' })).payload, false);
  });
});
