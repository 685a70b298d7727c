// The fake hospital system on its own: the login form and its JSON twin, the doctor selection,
// sessions that expire, login tickets and the guarded control API.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const path = require('path');
const { startFakeHbys } = require('../hbys/server.cjs');
const { makeDemo } = require('../hbys/demo.cjs');

const SERVER = path.resolve(__dirname, '..', 'hbys', 'server.cjs');

async function withHbys(fn, opts = {}) {
  const h = await startFakeHbys(opts);
  try {
    await fn(h);
  } finally {
    await h.close();
  }
}

function post(h, route, form, { json = true, cookie } = {}) {
  const headers = { 'content-type': 'application/x-www-form-urlencoded' };
  if (json) headers.accept = 'application/json';
  if (cookie) headers.cookie = cookie;
  return fetch(new URL(route, h.url), {
    method: 'POST',
    headers,
    body: new URLSearchParams(form).toString(),
    redirect: 'manual',
  });
}

function control(h, route, body) {
  const init = { headers: { 'x-control-token': h.controlToken } };
  if (body !== undefined) {
    init.method = 'POST';
    init.body = JSON.stringify(body);
  }
  return fetch(new URL(route, h.url), init).then((r) => r.json());
}

function sessionCookie(token) {
  return `HBYSSESSION=${token}`;
}

test('logins answer a session, a doctor selection or the reason of a refusal', async () => {
  await withHbys(async (h) => {
    await control(h, '/_control/configure', { users: [{ username: 'dr.captcha', password: 'c', captcha: true }] });
    const cases = [
      [{ username: 'dr1', password: 'pw' }, 200, 'ok'],
      [{ username: 'dr1', password: 'wrong' }, 401, 'invalid_credentials'],
      [{ username: 'nobody', password: 'pw' }, 401, 'invalid_credentials'],
      [{ username: 'dr.kilitli', password: 'kilitli' }, 401, 'locked'],
      [{ username: 'dr.captcha', password: 'c' }, 401, 'captcha'],
      [{ username: 'dr.deniz', password: 'deniz-2026' }, 200, 'doctor-select'],
    ];
    for (const [form, status, outcome] of cases) {
      const r = await post(h, '/login', form);
      const v = await r.json();
      assert.equal(r.status, status, form.username);
      assert.equal(v.state === 'refused' ? v.reason : v.state, outcome, form.username);
    }
    const log = await control(h, '/_control/logins');
    assert.deepEqual(
      log.map((e) => [e.username, e.ok]),
      [
        ['dr1', true],
        ['dr1', false],
        ['nobody', false],
        ['dr.kilitli', false],
        ['dr.captcha', false],
      ],
    );
    assert.ok(!JSON.stringify(log).includes('pw'), 'the admin log never holds a password');
  });
});

test('the doctor selection takes only a listed doctor who works today', async () => {
  await withHbys(async (h) => {
    const pick = async (doctor) => {
      const sel = await (await post(h, '/login', { username: 'dr.deniz', password: 'deniz-2026' })).json();
      assert.deepEqual(sel.doctors, [
        { name: 'Dr. Deniz Aksoy', available: true },
        { name: 'Dr. Ece Tan', available: false },
      ]);
      return (await post(h, '/doktor-sec', { selection: sel.selection, doctor })).json();
    };
    assert.equal((await pick('Dr. Yok')).reason, 'doctor_not_found');
    assert.equal((await pick('Dr. Ece Tan')).reason, 'doctor_unavailable');
    const ok = await pick('Dr. Deniz Aksoy');
    assert.equal(ok.state, 'ok');
    const me = await fetch(new URL('/api/session', h.url), { headers: { cookie: sessionCookie(ok.session) } });
    assert.deepEqual(await me.json(), { username: 'dr.deniz', doctor: 'Dr. Deniz Aksoy', unitId: 102 });
  });
});

test('the browser form sets the session cookie and the desktop shows the success mark', async () => {
  await withHbys(async (h) => {
    const first = await fetch(new URL('/', h.url), { redirect: 'manual' });
    assert.equal(first.status, 303);
    assert.equal(first.headers.get('location'), '/login');
    const r = await post(h, '/login', { username: 'dr1', password: 'pw' }, { json: false });
    assert.equal(r.status, 303);
    const cookie = r.headers.get('set-cookie').split(';')[0];
    assert.match(r.headers.get('set-cookie'), /HttpOnly/);
    const desk = await fetch(new URL('/', h.url), { headers: { cookie } });
    assert.equal(desk.status, 200);
    assert.match(await desk.text(), /class="ux-desktop-shortcut"/);
    const bad = await post(h, '/login', { username: 'dr1', password: 'x', ticket: '<b>' }, { json: false });
    assert.equal(bad.status, 401);
    const text = await bad.text();
    assert.match(text, /Kullanıcı adı veya şifre hatalı/);
    assert.ok(text.includes('value="&lt;b&gt;"'), 'outside text is escaped');
  });
});

test('sessions expire after their lifetime and when the control API ends them', async () => {
  await withHbys(async (h) => {
    const login = async () => (await (await post(h, '/login', { username: 'dr1', password: 'pw' })).json()).session;
    const alive = async (s) =>
      (await fetch(new URL('/api/session', h.url), { headers: { cookie: sessionCookie(s) } })).status;
    const s1 = await login();
    assert.equal(await alive(s1), 200);
    assert.deepEqual(await control(h, '/_control/expire-sessions', { username: 'dr1' }), { expired: 1 });
    assert.equal(await alive(s1), 401);

    const s2 = await login();
    await control(h, '/_control/configure', { clockOffsetMs: 21 * 60 * 1000 });
    assert.equal(await alive(s2), 401, 'twenty minutes later the session is gone');
    assert.deepEqual(await control(h, '/_control/sessions'), []);
  });
});

test('a login ticket is handed the session of the browser login that carried it', async () => {
  await withHbys(async (h) => {
    const t = await (await post(h, '/api/login-tickets', {})).json();
    assert.match(t.loginUrl, /^\/login\?ticket=/);
    const form = await fetch(new URL(t.loginUrl, h.url));
    assert.ok((await form.text()).includes(`name="ticket" value="${t.ticket}"`));
    const waiting = fetch(new URL(`/api/login-tickets/${t.ticket}?waitMs=10000`, h.url)).then((r) => r.json());
    await post(h, '/login', { username: 'dr1', password: 'pw', ticket: t.ticket }, { json: false });
    const done = await waiting;
    assert.equal(done.state, 'logged_in');
    const me = await fetch(new URL('/api/session', h.url), { headers: { cookie: sessionCookie(done.session) } });
    assert.equal(me.status, 200);
    const unknown = await fetch(new URL('/api/login-tickets/nope', h.url));
    assert.equal(unknown.status, 404);
  });
});

test('the control API needs its token; the consultation list needs a session', async () => {
  await withHbys(async (h) => {
    for (const token of [undefined, 'wrong', `${h.controlToken}x`]) {
      const headers = token ? { 'x-control-token': token } : {};
      const r = await fetch(new URL('/_control/logins', h.url), { headers });
      assert.equal(r.status, 403);
    }
    const list = await fetch(new URL('/api/konsultasyonlar?birimId=101', h.url));
    assert.equal(list.status, 401);
    await control(h, '/_control/configure', { down: true });
    assert.equal((await fetch(new URL('/login', h.url))).status, 503);
  });
});

test('the demo list grows, and old requests are accepted and cancelled', async () => {
  await withHbys(async (h) => {
    let n = 0;
    const demo = makeDemo(h.hbys, { everyMs: 1 << 30, random: () => (n = (n * 7 + 3) % 10) / 10 });
    demo.stop();
    const before = h.hbys.consultationsOf(101);
    assert.equal(before.length, 3);
    assert.ok(before.every((c) => c.status === 'pending' && c.department === 'Dahiliye'));
    demo.tick();
    demo.tick();
    demo.tick();
    const after = h.hbys.consultationsOf(101);
    assert.equal(after.length, 6);
    assert.equal(after.filter((c) => c.status === 'accepted').length, 1);
    assert.equal(after.filter((c) => c.status === 'cancelled').length, 1);
    assert.equal(new Set(after.map((c) => c.id)).size, 6);
  });
});

test('with the demo on, the consultation unit and the ward units each list requests to a logged-in user', async () => {
  await withHbys(
    async (h) => {
      const login = await post(h, '/login', { username: 'dr1', password: 'pw' });
      const cookie = `HBYSSESSION=${(await login.json()).session}`;
      for (const [unit, name] of [
        [1529, 'Enfeksiyon Hast. Konsültasyon'],
        [101, 'Dahiliye'],
        [102, 'Kardiyoloji'],
        [103, 'Acil Servis'],
      ]) {
        const r = await fetch(new URL(`/api/konsultasyonlar?birimId=${unit}`, h.url), { headers: { cookie } });
        const { consultations } = await r.json();
        assert.equal(consultations.length, 3, `unit ${unit}`);
        assert.ok(
          consultations.every((c) => c.department === name && c.status === 'pending' && c.id.startsWith(`K-${unit}-`)),
        );
      }
    },
    { demo: true },
  );
});

test('the server program announces its address and listens on 127.0.0.1 only', async () => {
  const child = spawn(process.execPath, [SERVER, '--port', '0'], { stdio: ['pipe', 'pipe', 'pipe'] });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.on('exit', (code) => reject(new Error(`exited ${code}`)));
  });
  const m = /^LISTENING (http:\/\/127\.0\.0\.1:(\d+)) control=(\S+)$/.exec(line);
  assert.ok(m, line);
  const r = await fetch(new URL('/login', m[1]));
  assert.equal(r.status, 200);
  const exit = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  child.stdin.end();
  assert.equal(await exit, 0, 'it ends when its piped input closes');
});
