import { test, before, after, beforeEach, describe } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { spawnStandin, client, rawRequest, MEDIA, SEED_USER } from './helpers.mjs';
import { ROUTES } from '../server.mjs';

let base;
let api;

before(async () => {
  base = await spawnStandin();
  api = client(base);
});
after(async () => {
  await base.stop();
});
beforeEach(async () => {
  await api.control('POST', '/__control/reset', {});
});

async function login(who = SEED_USER) {
  const r = await api.call('POST', '/auth/login', { body: who });
  assert.equal(r.status, 200, r.text);
  return r.json;
}

async function violations() {
  return (await api.control('GET', '/__control/violations')).json.items;
}

function runRow(over = {}) {
  return {
    runId: crypto.randomUUID(),
    automationId: 'hematoloji-vizit',
    appVersion: '0.8.3',
    platform: 'linux-x86_64',
    installId: crypto.randomUUID(),
    patientCount: 3,
    durationMs: 1200,
    outcome: 'completed',
    startedAt: '2026-01-31T08:05:09.042Z',
    finishedAt: '2026-01-31T08:06:09.042Z',
    ...over,
  };
}

describe('process and HTTP frame', () => {
  test('listens on 127.0.0.1 only and names its control token', () => {
    assert.match(base.line, /^LISTENING http:\/\/127\.0\.0\.1:\d+ control=[0-9a-f]{48}$/);
  });

  test('ends when SIGTERM arrives and when a piped stdin closes', async () => {
    const a = await spawnStandin();
    assert.equal((await a.stop()).code, 0);
    const b = await spawnStandin();
    b.child.stdin.end();
    assert.equal((await b.exited).code, 0);
  });

  test('preflight echoes the origin and allows the three request headers', async () => {
    const res = await fetch(`${base.url}/me`, {
      method: 'OPTIONS',
      headers: { Origin: 'nuvak://localhost', 'Access-Control-Request-Method': 'GET' },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), 'nuvak://localhost');
    assert.equal(res.headers.get('access-control-allow-methods'), 'GET,POST,PUT,PATCH,DELETE,OPTIONS');
    assert.equal(res.headers.get('access-control-allow-headers'), 'Authorization,Content-Type,Accept');
  });

  test('answers carry the media type; errors are {code,message} in Turkish', async () => {
    const r = await api.call('GET', '/catalog/workplaces');
    assert.equal(r.headers.get('content-type'), `${MEDIA}; charset=utf-8`);
    const e = await api.call('GET', '/yok');
    assert.equal(e.status, 404);
    assert.deepEqual(e.json, { code: 'NOT_FOUND', message: 'İstenen adres bulunamadı.' });
  });

  test('the control API wants its token and sends no CORS headers', async () => {
    const res = await fetch(`${base.url}/__control/violations`, {
      headers: { 'X-Control-Token': 'wrong', Origin: 'null' },
    });
    assert.equal(res.status, 403);
    assert.equal(res.headers.get('access-control-allow-origin'), null);
    const ok = await api.control('GET', '/__control/violations');
    assert.equal(ok.status, 200);
    assert.equal(ok.headers.get('access-control-allow-origin'), null);
  });
});

describe('strictness', () => {
  const cases = [
    {
      name: 'missing Accept',
      send: () => api.call('GET', '/catalog/workplaces', { headers: { Accept: '*/*' } }),
      status: 200,
      violation: /Accept/,
    },
    {
      name: 'Authorization on an operation without auth',
      send: () => api.call('GET', '/catalog/workplaces', { token: 'at_x' }),
      status: 200,
      violation: /Authorization/,
    },
    {
      name: 'body on a GET',
      send: () =>
        rawRequest(base, 'GET', '/catalog/workplaces', { Accept: MEDIA, 'Content-Type': 'application/json' }, '{}'),
      status: 200,
      violation: /GET/,
    },
    {
      name: 'body without Content-Type',
      send: () => rawRequest(base, 'POST', '/auth/login', { Accept: MEDIA }, '{}'),
      status: 415,
      code: 'UNSUPPORTED_MEDIA_TYPE',
      violation: /Content-Type/,
    },
    { name: 'unknown route', send: () => api.call('GET', '/nope'), status: 404, code: 'NOT_FOUND' },
    {
      name: 'known path, wrong method',
      send: () => api.call('DELETE', '/me'),
      status: 405,
      code: 'METHOD_NOT_ALLOWED',
    },
    {
      name: 'body over 1 MiB',
      send: () => api.call('POST', '/auth/login', { body: { email: 'x'.repeat(1024 * 1024), password: 'x' } }),
      status: 413,
      code: 'PAYLOAD_TOO_LARGE',
    },
    {
      name: 'broken JSON',
      send: () => api.call('POST', '/auth/login', { rawBody: '{', headers: { 'Content-Type': 'application/json' } }),
      status: 400,
      code: 'VALIDATION',
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const r = await c.send();
      assert.equal(r.status, c.status, r.text);
      if (c.code) assert.equal(r.json.code, c.code);
      const v = await violations();
      if (c.violation) {
        assert.equal(v.length, 1, JSON.stringify(v));
        assert.match(v[0].text, c.violation);
      } else assert.deepEqual(v, []);
    });
  }

  test('a missing bearer is a violation only while a session is expected', async () => {
    assert.equal((await api.call('GET', '/me')).status, 401);
    assert.deepEqual(await violations(), []);
    await api.control('POST', '/__control/options', { expectSession: true });
    assert.equal((await api.call('GET', '/me')).status, 401);
    assert.equal((await violations()).length, 1);
  });

  test('every operation of the route table is served with its method', async () => {
    const { tokens } = await login();
    // Logout last: it ends the session the walk uses.
    const walk = [...ROUTES.filter((r) => r.op !== 'auth.logout'), ROUTES.find((r) => r.op === 'auth.logout')];
    for (const r of walk) {
      const path = r.path.replace(':id', 'x1').replace(':version', '1.0.0');
      const body = r.method === 'GET' || r.method === 'DELETE' ? undefined : {};
      const res = await api.call(r.method, path, { body, token: r.auth === true ? tokens.accessToken : undefined });
      assert.notEqual(res.json?.code, 'METHOD_NOT_ALLOWED', r.op);
      assert.ok(res.status !== 404 || res.json.message !== 'İstenen adres bulunamadı.', r.op);
      assert.ok(res.status !== 401, `${r.op}: ${res.text}`);
    }
    assert.deepEqual(await violations(), []);
  });
});

describe('sign-in and sessions', () => {
  test('login outcomes', async () => {
    await api.control('POST', '/__control/users', {
      email: 'askida@nuvak.test',
      password: 'parola-123',
      suspended: true,
    });
    await api.control('POST', '/__control/users', { email: 'silik@nuvak.test', password: 'parola-123', deleted: true });
    const cases = [
      [{ email: 'yok@nuvak.test', password: 'x' }, 401, 'INVALID_CREDENTIALS'],
      [{ email: SEED_USER.email, password: 'yanlış' }, 401, 'INVALID_CREDENTIALS'],
      [{ email: 'askida@nuvak.test', password: 'parola-123' }, 403, 'USER_SUSPENDED'],
      [{ email: 'silik@nuvak.test', password: 'parola-123' }, 403, 'USER_DELETED'],
      [{ email: 'HEKIM@nuvak.test', password: SEED_USER.password }, 200, null],
    ];
    for (const [body, status, code] of cases) {
      const r = await api.call('POST', '/auth/login', { body });
      assert.equal(r.status, status, body.email);
      if (code) assert.equal(r.json.code, code);
      else {
        assert.deepEqual(Object.keys(r.json.tokens), [
          'accessToken',
          'refreshToken',
          'accessExpiresAt',
          'refreshExpiresAt',
        ]);
        assert.match(r.json.tokens.accessToken, /^at_[0-9a-f]+$/);
        assert.match(r.json.tokens.refreshExpiresAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
        assert.equal(r.json.user.password, undefined);
        assert.equal(r.json.user.email, SEED_USER.email);
      }
    }
  });

  test('five failures within a minute are rate limited', async () => {
    for (let i = 0; i < 5; i++) {
      assert.equal((await api.call('POST', '/auth/login', { body: { ...SEED_USER, password: 'x' } })).status, 401);
    }
    const r = await api.call('POST', '/auth/login', { body: SEED_USER });
    assert.equal(r.status, 429);
    assert.equal(r.json.code, 'RATE_LIMITED');
    assert.ok(r.json.details.retryAfterMs > 0 && r.json.details.retryAfterMs <= 60000);
    await api.control('POST', '/__control/clock', { offsetMs: 61000 });
    assert.equal((await api.call('POST', '/auth/login', { body: SEED_USER })).status, 200);
  });

  test('registration checks in order', async () => {
    const good = {
      firstName: 'Ali',
      lastName: 'Veli',
      email: 'ali@nuvak.test',
      phoneNumber: '+90555',
      password: 'uzun-parola',
      kvkkAccepted: true,
    };
    const cases = [
      [{ ...good, kvkkAccepted: 'true', password: '1' }, 400, 'KVKK_REQUIRED'],
      [{ ...good, lastName: undefined, password: '1' }, 400, 'VALIDATION', 'Eksik alan: lastName'],
      [{ ...good, password: 'kısa', email: SEED_USER.email }, 400, 'PASSWORD_WEAK'],
      [{ ...good, email: 'Hekim@Nuvak.Test' }, 409, 'EMAIL_TAKEN'],
      [{ ...good, workplace: { orgId: 'org-yok' } }, 400, 'VALIDATION'],
      [{ ...good, workplace: { orgId: 'org-izmir', unitId: 'unit-hematoloji' } }, 400, 'VALIDATION'],
    ];
    for (const [body, status, code, message] of cases) {
      const r = await api.call('POST', '/auth/register', { body });
      assert.equal(r.status, status, JSON.stringify(body));
      assert.equal(r.json.code, code);
      if (message) assert.equal(r.json.message, message);
    }
    await api.control('POST', '/__control/options', { inviteRequired: true });
    const bad = await api.call('POST', '/auth/register', { body: { ...good, inviteCode: 'X' } });
    assert.deepEqual([bad.status, bad.json.message], [400, 'Davet kodu geçersiz']);
    const ok = await api.call('POST', '/auth/register', { body: { ...good, inviteCode: 'NUVAK-DAVET' } });
    assert.equal(ok.status, 201);
    assert.equal(ok.json.user.emailVerifyRequired, true);
    const mail = (await api.control('GET', '/__control/mail')).json.items;
    assert.equal(mail.length, 1);
    assert.match(mail[0].token, /^ev_/);
  });

  test('refresh rotates: the old refresh token is dead afterwards', async () => {
    const { tokens } = await login();
    const r1 = await api.call('POST', '/auth/refresh', { body: { refreshToken: tokens.refreshToken } });
    assert.equal(r1.status, 200);
    assert.notEqual(r1.json.tokens.refreshToken, tokens.refreshToken);
    assert.equal(r1.json.user.email, SEED_USER.email);
    const r2 = await api.call('POST', '/auth/refresh', { body: { refreshToken: tokens.refreshToken } });
    assert.deepEqual([r2.status, r2.json.code], [401, 'TOKEN_INVALID']);
    assert.equal((await api.call('GET', '/me', { token: tokens.accessToken })).status, 401);
    assert.equal((await api.call('GET', '/me', { token: r1.json.tokens.accessToken })).status, 200);
  });

  test('expiry follows the clock and the TTL setting', async () => {
    await api.control('POST', '/__control/ttl', { accessSec: 60, refreshSec: 120 });
    const { tokens } = await login();
    await api.control('POST', '/__control/clock', { offsetMs: 61000 });
    const me = await api.call('GET', '/me', { token: tokens.accessToken });
    assert.deepEqual([me.status, me.json.code], [401, 'TOKEN_EXPIRED']);
    await api.control('POST', '/__control/clock', { offsetMs: 121000 });
    const r = await api.call('POST', '/auth/refresh', { body: { refreshToken: tokens.refreshToken } });
    assert.deepEqual([r.status, r.json.code], [401, 'TOKEN_EXPIRED']);
  });

  test('logout revokes that session only', async () => {
    const a = await login();
    const b = await login();
    assert.equal((await api.call('POST', '/auth/logout', { token: a.tokens.accessToken })).status, 204);
    assert.equal((await api.call('GET', '/me', { token: a.tokens.accessToken })).status, 401);
    assert.equal((await api.call('GET', '/me', { token: b.tokens.accessToken })).status, 200);
  });

  test('password change: wrong current is 400, weak is 400, success revokes other sessions', async () => {
    const a = await login();
    const b = await login();
    const t = a.tokens.accessToken;
    const wrong = await api.call('POST', '/me/password-change', {
      token: t,
      body: { currentPassword: 'x', newPassword: 'yeni-parola' },
    });
    assert.deepEqual([wrong.status, wrong.json.code], [400, 'INVALID_CREDENTIALS']);
    const weak = await api.call('POST', '/me/password-change', {
      token: t,
      body: { currentPassword: SEED_USER.password, newPassword: 'kısa' },
    });
    assert.deepEqual([weak.status, weak.json.code], [400, 'PASSWORD_WEAK']);
    const ok = await api.call('POST', '/me/password-change', {
      token: t,
      body: { currentPassword: SEED_USER.password, newPassword: 'yeni-parola' },
    });
    assert.equal(ok.status, 204);
    assert.equal((await api.call('GET', '/me', { token: b.tokens.accessToken })).status, 401);
    const me = await api.call('GET', '/me', { token: t });
    assert.equal(me.status, 200);
    assert.ok(me.json.user.passwordChangedAt);
    const log = (await api.control('GET', '/__control/requests?op=me.passwordChange')).json.items;
    assert.deepEqual(log[0].body, { currentPassword: '***', newPassword: '***' });
  });

  test('e-mail verification and its resend', async () => {
    const good = {
      firstName: 'Ali',
      lastName: 'Veli',
      email: 'ali@nuvak.test',
      phoneNumber: '+90555',
      password: 'uzun-parola',
      kvkkAccepted: true,
    };
    await api.call('POST', '/auth/register', { body: good });
    const [mail] = (await api.control('GET', '/__control/mail')).json.items;
    assert.equal(
      (await api.call('POST', '/auth/verify-email', { body: { token: 'ev_yok' } })).json.code,
      'TOKEN_INVALID',
    );
    await api.control('POST', '/__control/clock', { offsetMs: 25 * 3600 * 1000 });
    assert.equal(
      (await api.call('POST', '/auth/verify-email', { body: { token: mail.token } })).json.code,
      'TOKEN_EXPIRED',
    );
    await api.control('POST', '/__control/clock', { offsetMs: 0 });
    const ok = await api.call('POST', '/auth/verify-email', { body: { token: mail.token } });
    assert.equal(ok.status, 200);
    assert.ok(ok.json.user.emailVerifiedAt);
    assert.equal(
      (await api.call('POST', '/auth/verify-email/resend', { body: { email: 'kimse@yok.test' } })).status,
      204,
    );
    const again = await api.call('POST', '/auth/verify-email/resend', { body: { email: 'kimse@yok.test' } });
    assert.equal(again.status, 429);
  });
});

describe('account data', () => {
  test('key backup put, status and get', async () => {
    const t = (await login()).tokens.accessToken;
    assert.deepEqual((await api.call('GET', '/me/key-backup/status', { token: t })).json, { exists: false });
    assert.equal((await api.call('GET', '/me/key-backup', { token: t })).status, 404);
    const kdf = {
      algo: 'argon2id',
      version: 19,
      salt: 'c2FsdA==',
      memKiB: 65536,
      iterations: 3,
      parallelism: 1,
      keyLen: 32,
    };
    const bad = [
      { blob: 'not base64!', kdfParams: kdf, keyVersion: 1 },
      { blob: Buffer.alloc(4097).toString('base64'), kdfParams: kdf, keyVersion: 1 },
      { blob: 'AAAA', kdfParams: { ...kdf, algo: 'scrypt' }, keyVersion: 1 },
      { blob: 'AAAA', kdfParams: kdf, keyVersion: 1.5 },
    ];
    for (const body of bad) assert.equal((await api.call('PUT', '/me/key-backup', { token: t, body })).status, 400);
    assert.equal(
      (await api.call('PUT', '/me/key-backup', { token: t, body: { blob: 'AAAA', kdfParams: kdf, keyVersion: 1 } }))
        .status,
      204,
    );
    const got = await api.call('GET', '/me/key-backup', { token: t });
    assert.deepEqual([got.json.blob, got.json.keyVersion], ['AAAA', 1]);
    const st = (await api.call('GET', '/me/key-backup/status', { token: t })).json;
    assert.equal(st.exists, true);
    assert.ok(st.lastReadAt);
  });

  test('the tool catalog is the one of the seed, and empty without one', async () => {
    const items = [{ id: 'nefroloji-vizit', name: 'Nefroloji Vizit', version: '1.0.0', acquisition: 'install' }];
    await api.control('POST', '/__control/reset', { seed: { catalog: items } });
    const t = (await login()).tokens.accessToken;
    assert.deepEqual((await api.call('GET', '/catalog', { token: t })).json.items, items);
    await api.control('POST', '/__control/reset', { seed: { catalog: [] } });
    const t2 = (await login()).tokens.accessToken;
    assert.deepEqual((await api.call('GET', '/catalog', { token: t2 })).json.items, []);
  });

  test('catalogues: workplaces without auth, built-ins by the user unit', async () => {
    const w = (await api.call('GET', '/catalog/workplaces')).json;
    assert.equal(w.orgs.length, 2);
    assert.equal(w.units.length, 5);
    for (const n of ['İç Hastalıkları', 'Yoğun Bakım', 'Hematoloji']) assert.ok(w.units.some((u) => u.name === n));
    const t = (await login()).tokens.accessToken;
    assert.deepEqual((await api.call('GET', '/catalog/builtins', { token: t })).json.items, [
      { id: 'hematoloji-vizit', audienceMatched: true },
      { id: 'yogun-bakim-vizit', audienceMatched: false },
    ]);
    await api.call('PATCH', '/me', { token: t, body: { workplace: null } });
    const none = (await api.call('GET', '/catalog/builtins', { token: t })).json.items;
    assert.ok(none.every((i) => i.audienceMatched === false));
    assert.equal((await api.call('PATCH', '/me', { token: t, body: { workplace: { orgId: 'x' } } })).status, 400);
  });

  test('usage rows: invalid ones counted, repeats accepted once', async () => {
    const t = (await login()).tokens.accessToken;
    const good = runRow();
    const runs = [
      good,
      good,
      runRow({ runId: 'ABC' }),
      runRow({ automationId: 'Büyük' }),
      runRow({ outcome: 'bitti' }),
      runRow({ durationMs: 604800001 }),
      runRow({ patientCount: -1 }),
      runRow({ installId: 'x' }),
      runRow({ startedAt: 'dün' }),
      runRow({ automationId: 'yerel' }),
    ];
    const r = await api.call('POST', '/me/usage/runs', { token: t, body: { runs } });
    assert.deepEqual(r.json, { accepted: 3, rejected: 7 });
    assert.equal((await api.control('GET', '/__control/state')).json.usageRuns.length, 2);
    const many = await api.call('POST', '/me/usage/runs', {
      token: t,
      body: { runs: Array.from({ length: 101 }, () => runRow()) },
    });
    assert.deepEqual([many.status, many.json.code], [413, 'PAYLOAD_TOO_LARGE']);
  });

  test('feedback and diagnostics', async () => {
    const t = (await login()).tokens.accessToken;
    const fb = [
      [{ type: 'bug', subject: 'Başlık', body: 'Metin' }, 201],
      [{ type: 'şikayet', subject: 'a', body: 'b' }, 400],
      [{ type: 'bug', subject: 'x'.repeat(121), body: 'b' }, 400],
      [{ type: 'bug', subject: 'a', body: '' }, 400],
    ];
    for (const [body, status] of fb)
      assert.equal((await api.call('POST', '/feedback', { token: t, body })).status, status);
    const d1 = await api.call('POST', '/me/diagnostics', { body: { description: 'x', severity: 'low', bundle: null } });
    assert.deepEqual([d1.status, d1.json], [201, { id: 'diag_1' }]);
    const d2 = await api.call('POST', '/me/diagnostics', {
      token: 'at_bozuk',
      body: { description: 'x', severity: 'low', bundle: {} },
    });
    assert.equal(d2.status, 201);
    assert.equal(
      (await api.call('POST', '/me/diagnostics', { body: { description: 'x', severity: 'low', bundle: [] } })).status,
      400,
    );
    const diags = (await api.control('GET', '/__control/state')).json.diagnostics;
    assert.deepEqual(
      diags.map((d) => d.invalidBearer),
      [false, true],
    );
  });

  test('update endpoint: 204 without a release, an offer with one, headers recorded', async () => {
    const q = '/releases/latest?target=linux-x86_64&current=0.8.3';
    const none = await api.call('GET', q, { headers: { 'X-Nuvak-Install-Id': 'abc', 'X-Nuvak-First-Check': '1' } });
    assert.equal(none.status, 204);
    const file = Buffer.from('paket').toString('base64');
    await api.control('POST', '/__control/release', {
      version: '0.9.0',
      notes: 'Yenilikler',
      fileName: 'p.tar.gz',
      fileBase64: file,
      signature: 'imza',
    });
    const offer = await api.call('GET', q);
    assert.equal(offer.json.version, '0.9.0');
    const pkg = await fetch(offer.json.url);
    assert.equal(Buffer.from(await pkg.arrayBuffer()).toString(), 'paket');
    const checks = (await api.control('GET', '/__control/state')).json.updateChecks;
    assert.deepEqual(checks[0], { installId: 'abc', firstCheck: '1', target: 'linux-x86_64', current: '0.8.3' });
  });
});

describe('updates for progress tests', () => {
  const q = '/releases/latest?target=linux-x86_64&current=0.8.3';
  const data = crypto.randomBytes(200 * 1024);

  test('notes: null is answered as null; absent notes as an empty text', async () => {
    for (const [given, want] of [
      [{ notes: null }, null],
      [{}, ''],
      [{ notes: 'Yenilikler' }, 'Yenilikler'],
    ]) {
      await api.control('POST', '/__control/release', { version: '0.9.0', ...given });
      const offer = await api.call('GET', q);
      assert.equal(offer.status, 200);
      assert.equal(offer.json.notes, want, JSON.stringify(given));
    }
  });

  for (const [name, knobs, hasLength] of [
    ['whole, with its length', {}, true],
    ['chunked, without a length', { chunked: true }, false],
    ['in slow pieces, with its length', { chunkBytes: 16 * 1024, chunkDelayMs: 5 }, true],
    ['in slow pieces, chunked', { chunked: true, chunkBytes: 16 * 1024, chunkDelayMs: 5 }, false],
  ]) {
    test(`the download is sent ${name}`, async () => {
      await api.control('POST', '/__control/release', {
        version: '0.9.0',
        fileName: 'p.tar.gz',
        fileBase64: data.toString('base64'),
        ...knobs,
      });
      const res = await fetch((await api.call('GET', q)).json.url);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-length'), hasLength ? String(data.length) : null);
      assert.equal(res.headers.get('transfer-encoding'), hasLength ? null : 'chunked');
      assert.ok(Buffer.from(await res.arrayBuffer()).equals(data));
    });
  }

  test('a download held after some bytes goes on only when told, and whole; a new release holds again', async () => {
    await api.control('POST', '/__control/release', {
      version: '0.9.0',
      fileName: 'p.tar.gz',
      fileBase64: data.toString('base64'),
      chunkBytes: 16 * 1024,
      holdAfterBytes: 64 * 1024,
    });
    const res = await fetch((await api.call('GET', q)).json.url);
    const reader = res.body.getReader();
    let got = 0;
    const parts = [];
    while (got < 64 * 1024) {
      const { value } = await reader.read();
      parts.push(value);
      got += value.length;
    }
    assert.equal(got, 64 * 1024, 'nothing past the hold');
    // Told to go, whether it has reached the hold yet or not.
    assert.ok([0, 1].includes((await api.control('POST', '/__control/release/go')).json.held));
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      parts.push(value);
    }
    assert.ok(Buffer.concat(parts).equals(data));

    // The same release posted again holds its next download again.
    await api.control('POST', '/__control/release', {
      version: '0.9.0',
      fileName: 'p.tar.gz',
      fileBase64: data.toString('base64'),
      chunkBytes: 16 * 1024,
      holdAfterBytes: 64 * 1024,
    });
    const again = (await fetch((await api.call('GET', q)).json.url)).body.getReader();
    let before = 0;
    while (before < 64 * 1024) before += (await again.read()).value.length;
    // It comes to wait at the hold, and goes on when told.
    while ((await api.control('GET', '/__control/release/held')).json.held === 0);
    assert.equal((await api.control('POST', '/__control/release/go')).json.held, 1);
    while (!(await again.read()).done);
  });
});

describe('e-mail addresses', () => {
  test('are trimmed and compared without regard to case at registration and sign-in', async () => {
    const form = {
      firstName: 'Can',
      lastName: 'Ak',
      phoneNumber: '+905551112233',
      password: 'parola-123',
      kvkkAccepted: true,
    };
    const made = await api.call('POST', '/auth/register', { body: { ...form, email: '  Can.Ak@Nuvak.test ' } });
    assert.equal(made.status, 201);
    assert.equal(made.json.user.email, 'Can.Ak@Nuvak.test');
    for (const email of ['can.ak@nuvak.test', ' CAN.AK@NUVAK.TEST', 'Can.Ak@Nuvak.test\t']) {
      const again = await api.call('POST', '/auth/register', { body: { ...form, email } });
      assert.equal(again.json.code, 'EMAIL_TAKEN', email);
      const signIn = await api.call('POST', '/auth/login', { body: { email, password: form.password } });
      assert.equal(signIn.status, 200, email);
      assert.equal(signIn.json.user.id, made.json.user.id);
    }
    assert.equal(
      (await api.call('POST', '/auth/login', { body: { email: ' HEKIM@nuvak.test ', password: SEED_USER.password } }))
        .status,
      200,
    );
  });
});

describe('wallet', () => {
  // The application's own check, written from the ledger contract and not taken from the
  // stand-in's wallet module: a key the module hashed wrongly must show here. The hashed members
  // in the contract's canonical (ascending) order.
  const HASHED = [
    'actionId',
    'adminUserId',
    'amountMinor',
    'appId',
    'attachmentIds',
    'createdAt',
    'expiresAt',
    'ibanReference',
    'id',
    'idempotencyKey',
    'kind',
    'note',
    'prevHash',
    'pricingVersion',
    'refundOfEntryId',
    'reversesEntryId',
    'source',
    'userId',
  ];

  function verifyChain(entries) {
    let prev = '0'.repeat(64);
    for (const e of entries) {
      const content = {};
      for (const k of HASHED) if (e[k] !== undefined) content[k] = e[k];
      const hash = crypto.createHash('sha256').update(JSON.stringify(content)).digest('hex');
      if (e.prevHash !== prev) return 'link';
      if (e.hash !== hash) return 'hash_mismatch';
      prev = e.hash;
    }
    return 'ok';
  }

  test('top-up, confirm, refund and the hash chain', async () => {
    const { user, tokens } = await login();
    const t = tokens.accessToken;
    for (const amountMinor of [4999, 2500001, 10000.5, '10000']) {
      assert.equal(
        (await api.call('POST', '/me/wallet/topup-request', { token: t, body: { amountMinor } })).json.code,
        'VALIDATION',
      );
    }
    const top = await api.call('POST', '/me/wallet/topup-request', { token: t, body: { amountMinor: 12345 } });
    assert.equal(top.status, 201);
    assert.match(top.json.ibanReference, /^NVK-[0-9A-F]{6}$/);
    assert.equal(top.json.ibanInfo.accountHolder, 'Nuvak Test A.Ş.');
    let wallet = (await api.call('GET', '/me/wallet', { token: t })).json;
    assert.deepEqual(wallet, { balanceMinor: 0, pendingTopUpsMinor: 12345, currency: 'TRY' });
    const refundTooBig = await api.call('POST', '/me/wallet/refund-request', {
      token: t,
      body: { amountMinor: 100, ibanInfo: 'TR', reason: 'iade' },
    });
    assert.equal(refundTooBig.json.code, 'INSUFFICIENT_FUNDS');
    await api.control('POST', `/__control/topups/${top.json.id}/confirm`);
    wallet = (await api.call('GET', '/me/wallet', { token: t })).json;
    assert.equal(wallet.balanceMinor, 12345);
    const refundBad = await api.call('POST', '/me/wallet/refund-request', {
      token: t,
      body: { amountMinor: 100, ibanInfo: 5, reason: 'iade' },
    });
    assert.equal(refundBad.json.code, 'VALIDATION');
    const refund = await api.call('POST', '/me/wallet/refund-request', {
      token: t,
      body: { amountMinor: 199, ibanInfo: 'TR', reason: 'iade' },
    });
    assert.equal(refund.status, 201);
    const { entries } = (await api.call('GET', '/me/wallet/ledger', { token: t })).json;
    assert.equal(entries.length, 2);
    assert.deepEqual(
      entries.map((e) => [e.kind, e.status, e.amountTry, e.balanceAfterTry]),
      [
        ['topup', 'confirmed', 123, 123],
        ['refund', 'pending', -1, 123],
      ],
    );
    assert.ok(entries[0].createdAt < entries[1].createdAt);
    assert.ok(entries.every((e) => (e.userId === user.id && e.confirmedBy === undefined) || e.kind === 'topup'));
    assert.equal(verifyChain(entries), 'ok');
    const tx = (await api.call('GET', '/me/transactions', { token: t })).json.items;
    assert.deepEqual(
      tx.map((i) => i.amountTry),
      [-1.99, 123.45],
    );
  });

  test('entries posted through the control API keep every optional field of the contract', async () => {
    const { user, tokens } = await login();
    const optional = {
      note: 'Hematoloji vizit',
      adminUserId: 'adm_1',
      ibanReference: 'NVK-ABC123',
      attachmentIds: ['att_1', 'att_2'],
      appId: 'hematoloji-vizit',
      actionId: 'act_9',
      pricingVersion: 3,
      reversesEntryId: 'led_x',
      refundOfEntryId: 'led_y',
      confirmedBy: 'adm_1',
      confirmedAt: '2026-02-01T10:00:00.000Z',
      expiresAt: '2026-02-04T10:00:00.000Z',
      idempotencyKey: 'idem-1',
    };
    await api.control('POST', `/__control/ledger/${user.id}`, { kind: 'usage', amountMinor: -500, ...optional });
    await api.control('POST', `/__control/ledger/${user.id}`, {
      kind: 'usage',
      amountMinor: -100,
      note: null,
      appId: 'x',
    });
    const { entries } = (await api.call('GET', '/me/wallet/ledger', { token: tokens.accessToken })).json;
    assert.deepEqual(Object.fromEntries(Object.keys(optional).map((k) => [k, entries[0][k]])), optional);
    assert.equal('note' in entries[1], false);
    assert.equal(entries[1].appId, 'x');
    assert.equal(verifyChain(entries), 'ok');
  });

  test('tampering breaks the chain the way the local check sees it', async () => {
    for (const [mode, index, want] of [
      ['note', 0, 'hash_mismatch'],
      ['link', 1, 'link'],
    ]) {
      await api.control('POST', '/__control/reset', {});
      const { user, tokens } = await login();
      const t = tokens.accessToken;
      await api.call('POST', '/me/wallet/topup-request', { token: t, body: { amountMinor: 5000 } });
      await api.call('POST', '/me/wallet/topup-request', { token: t, body: { amountMinor: 6000 } });
      const before = (await api.call('GET', '/me/wallet/ledger', { token: t })).json.entries;
      assert.equal(verifyChain(before), 'ok');
      await api.control('POST', '/__control/ledger/tamper', { userId: user.id, index, mode });
      const { entries } = (await api.call('GET', '/me/wallet/ledger', { token: t })).json;
      assert.equal(verifyChain(entries), want, mode);
    }
  });
});

describe('faults', () => {
  test('a status fault applies to the next N matching requests', async () => {
    await api.control('POST', '/__control/fault', {
      op: 'catalog.workplaces',
      times: 2,
      status: 503,
      body: { code: 'X', message: 'bakımda' },
    });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await api.call('GET', '/catalog/workplaces')).status);
    assert.deepEqual(statuses, [503, 503, 200]);
  });

  test('an HTML body, a dropped socket and a hang', async () => {
    await api.control('POST', '/__control/fault', {
      method: 'GET',
      path: '/catalog/workplaces',
      status: 500,
      rawBody: '<html>hata</html>',
    });
    const html = await api.call('GET', '/catalog/workplaces');
    assert.deepEqual([html.status, html.json], [500, undefined]);
    await api.control('POST', '/__control/fault', { op: 'catalog.workplaces', drop: true });
    await assert.rejects(api.call('GET', '/catalog/workplaces'), /fetch failed/);
    await api.control('POST', '/__control/fault', { op: 'catalog.workplaces', hang: true });
    const started = Date.now();
    await assert.rejects(
      fetch(`${base.url}/catalog/workplaces`, { headers: { Accept: MEDIA }, signal: AbortSignal.timeout(300) }),
    );
    assert.ok(Date.now() - started >= 250);
    const log = (await api.control('GET', '/__control/requests?op=catalog.workplaces')).json.items;
    assert.deepEqual(
      log.map((e) => e.status),
      [500, -2, -1],
    );
  });

  test('the request log masks secrets and can be cleared', async () => {
    const { tokens } = await login();
    await api.call('POST', '/auth/refresh', { body: { refreshToken: tokens.refreshToken } });
    const log = (await api.control('GET', '/__control/requests')).json.items;
    const text = JSON.stringify(log);
    assert.ok(!text.includes(SEED_USER.password));
    assert.ok(!text.includes(tokens.refreshToken));
    assert.deepEqual(
      log.map((e) => e.op),
      ['auth.login', 'auth.refresh'],
    );
    await api.control('DELETE', '/__control/requests');
    assert.deepEqual((await api.control('GET', '/__control/requests')).json.items, []);
  });
});
