// The stand-in's HBYS session against the fake hospital system: silent logins and their failure
// codes, the login the user confirms, the manual login, checks after expiry, and logout.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { EngineProc, WAIT_LIMIT_MS } = require('./helpers.cjs');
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
  return { id, reply: () => e.until(() => e.repliesTo(id)[0], WAIT_LIMIT_MS, `reply to ${type}`) };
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

// The pages the engine's (real, headless) browser shows, read through the debugging port it
// wrote into its profile folder: [{url, title}] of every page.
async function browserPages(e) {
  const [profile] = e.browserProfiles();
  if (!profile) return [];
  let port;
  try {
    port = fs.readFileSync(path.join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0];
  } catch {
    return [];
  }
  const list = await fetch(`http://127.0.0.1:${port}/json/list`).then((r) => r.json());
  return list.filter((t) => t.type === 'page').map(({ url, title }) => ({ url, title }));
}

async function untilAsync(predicate, what) {
  const deadline = Date.now() + 30000;
  for (;;) {
    const v = await predicate();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setImmediate(r));
  }
}

test("the login page opens in the engine's own browser, which loads it; a second login gets a new window", async () => {
  await rig(
    async (h, e) => {
      const attach = start(e, 'session.attach', { accountId: 'manual-session', url: h.url });
      const awaiting = await e.until(
        () => statuses(e, 'manual-session').find((s) => s.state === 'awaiting_user_login'),
        WAIT_LIMIT_MS,
        'the waiting state',
      );
      assert.equal(awaiting.browserOpened, true);
      assert.equal(awaiting.message, 'Tarayıcıda HBYS girişinizi yapın');
      assert.match(awaiting.loginUrl, new RegExp(`^${h.url}login\\?ticket=[\\w-]+$`));
      await untilAsync(async () => {
        const pages = await browserPages(e);
        return pages.some((p) => p.url === awaiting.loginUrl && p.title === 'HBYS Giriş');
      }, 'the login page in the browser');

      // The same browser shows the next login page in a window of its own.
      const [profile] = e.browserProfiles();
      start(e, 'session.attach', { accountId: 'other', url: h.url, loginDetection: 'user-confirm' });
      const second = await e.until(() => statuses(e, 'other').find((s) => s.state === 'awaiting_user_login'), 30000);
      assert.equal(second.browserOpened, true);
      await untilAsync(async () => {
        const urls = (await browserPages(e)).map((p) => p.url);
        return urls.includes(second.loginUrl) && urls.includes(awaiting.loginUrl);
      }, 'both login pages');
      assert.deepEqual(e.browserProfiles(), [profile]);
      await browserLogin(h, awaiting.loginUrl, 'dr1', 'pw');
      assert.deepEqual((await attach.reply()).payload, { success: true });
      assert.equal(statuses(e, 'manual-session').at(-1).message, 'Giriş başarılı');

      // The browser ends with the engine and takes its profile along.
      await e.close();
      assert.deepEqual(e.browserProfiles(), []);
    },
    { browser: 'real' },
  );
});

test('the browser starts in a private profile without a window, without its sandbox only as root, and opens each login page in a window of its own', async () => {
  await rig(
    async (h, e) => {
      const attach = start(e, 'session.attach', { accountId: 'm', url: h.url });
      const first = await e.until(() => statuses(e, 'm').find((s) => s.state === 'awaiting_user_login'));
      const [launch] = e.browserRecord();
      const [profile] = e.browserProfiles();
      assert.ok(profile.startsWith(e.runtimeDir + path.sep));
      assert.deepEqual(launch.args, [
        `--user-data-dir=${profile}`,
        '--no-first-run',
        '--no-default-browser-check',
        '--no-startup-window',
        '--remote-debugging-pipe',
        ...(process.getuid() === 0 ? ['--no-sandbox'] : []),
      ]);
      const opened = { method: 'Target.createTarget', params: { url: first.loginUrl, newWindow: true } };
      assert.deepEqual(e.browserRecord().at(-1), opened);
      // Neither a password to save nor a form to fill for the next one.
      const preferences = JSON.parse(fs.readFileSync(path.join(profile, 'Default', 'Preferences'), 'utf8'));
      assert.equal(preferences.credentials_enable_service, false);
      assert.equal(preferences.autofill.profile_enabled, false);

      const again = start(e, 'session.attach', { accountId: 'n', url: h.url, loginDetection: 'user-confirm' });
      const second = await e.until(() => statuses(e, 'n').find((s) => s.state === 'awaiting_user_login'));
      assert.deepEqual(
        e.browserRecord().filter((r) => r.args),
        [launch],
        'one browser for both logins',
      );
      assert.deepEqual(e.browserRecord().at(-1), {
        method: 'Target.createTarget',
        params: { url: second.loginUrl, newWindow: true },
      });
      await browserLogin(h, first.loginUrl, 'dr1', 'pw');
      assert.deepEqual((await attach.reply()).payload, { success: true });
      // Its window closes; the other login's stays.
      await e.untilAsync(() => e.browserRecord().some((r) => r.method === 'Target.closeTarget'), 'the closed window');
      assert.deepEqual(e.browserRecord().at(-1), { method: 'Target.closeTarget', params: { targetId: 'window-2' } });
      assert.equal((await e.request('session.attach.cancel', { accountId: 'n' })).payload, true);
      await again.reply();
      await e.untilAsync(() => e.browserProfiles().length === 0, 'the browser ended with its last window');
    },
    { browser: 'fake' },
  );
});

for (const [what, browser, why] of [
  ['it fails to start', 'failing', /chromium: çıkış 1 — Missing X server or \$DISPLAY$/],
  ['there is none', 'none', /chromium bulunamadı/],
]) {
  test(`without a browser (${what}) the waiting state says so, with the address, and again later`, async () => {
    await rig(
      async (h, e) => {
        const attach = start(e, 'session.attach', { accountId: 'm', url: h.url, loginDetection: 'user-confirm' });
        const awaiting = await e.until(() => statuses(e, 'm').find((s) => s.state === 'awaiting_user_login'));
        assert.equal(awaiting.browserOpened, false);
        assert.equal(awaiting.message, 'Tarayıcı açılamadı. HBYS giriş sayfasını bir tarayıcıda kendiniz açın.');
        assert.match(awaiting.loginUrl, new RegExp(`^${h.url}login\\?ticket=[\\w-]+$`));
        // Why, in one line of the engine's own output.
        const line = e
          .stderr()
          .split('\n')
          .find((l) => l.includes('HBYS giriş sayfası için tarayıcı açılamadı: '));
        assert.ok(line, e.stderr());
        assert.match(line, why);
        // A window that opens later still hears it: the waiting state is said again.
        await e.until(
          () => statuses(e, 'm').filter((s) => s.state === 'awaiting_user_login').length >= 2,
          WAIT_LIMIT_MS,
          'the waiting state again',
        );
        await browserLogin(h, awaiting.loginUrl, 'dr1', 'pw');
        assert.equal((await e.request('session.authorize', { accountId: 'm' })).payload, true);
        assert.deepEqual((await attach.reply()).payload, { success: true });
        assert.deepEqual(e.browserProfiles(), [], 'no profile left behind');
      },
      { browser },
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
