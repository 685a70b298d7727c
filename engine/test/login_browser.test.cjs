// The engine's login browser keeps nothing of a doctor: a login window closes once its attach has
// settled (the browser ends with the last one, profile and all), "session.close" ends a login
// still under way (in the browser or silent), and "browser.close" ends the browser at a change of
// doctor, so the next login starts in a fresh profile.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');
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

function control(h, route) {
  return fetch(new URL(route, h.url), { headers: { 'x-control-token': h.controlToken } }).then((r) => r.json());
}

function statuses(e, accountId) {
  return e
    .parsed()
    .filter((m) => m && m.type === 'session.status' && m.payload.accountId === accountId)
    .map((m) => m.payload);
}

function start(e, type, payload) {
  const id = `r-${Math.random().toString(16).slice(2)}`;
  e.send({ id, type, payload });
  return { id, reply: () => e.until(() => e.repliesTo(id)[0], WAIT_LIMIT_MS, `reply to ${type}`) };
}

// The doctor logs in on the page the engine opened for the ticket.
async function browserLogin(h, loginUrl) {
  const ticket = new URL(loginUrl).searchParams.get('ticket');
  const r = await fetch(new URL('/login', h.url), {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ username: 'dr1', password: 'pw', ticket }).toString(),
    redirect: 'manual',
  });
  assert.equal(r.status, 303);
}

// A manual login whose page the engine's browser shows: resolves with its waiting state.
async function loginShown(e, accountId, h, extra = {}) {
  const earlier = statuses(e, accountId).length;
  const attach = start(e, 'session.attach', { accountId, url: h.url, ...extra });
  const awaiting = await e.until(
    () =>
      statuses(e, accountId)
        .slice(earlier)
        .find((s) => s.state === 'awaiting_user_login'),
    WAIT_LIMIT_MS,
    `the waiting state of ${accountId}`,
  );
  assert.equal(awaiting.browserOpened, true);
  await e.untilAsync(async () => (await e.browserPages()).includes(awaiting.loginUrl), 'the login page');
  return { attach, loginUrl: awaiting.loginUrl };
}

const CANCELLED = { success: false, error: 'Oturum kapatıldı', code: 'USER_CANCELLED' };

test('a login window closes once its attach settles, whichever way; the browser ends with the last one', async () => {
  await rig(
    async (h, e) => {
      const ways = [
        ['noticed by itself', {}, async (w) => browserLogin(h, w.loginUrl), { success: true }],
        [
          'authorized',
          { loginDetection: 'user-confirm' },
          async (w) => {
            await browserLogin(h, w.loginUrl);
            assert.equal((await e.request('session.authorize', { accountId: 'm' })).payload, true);
          },
          { success: true },
        ],
        [
          'cancelled',
          { loginDetection: 'user-confirm' },
          async () => assert.equal((await e.request('session.attach.cancel', { accountId: 'm' })).payload, true),
          { success: false, error: 'Giriş iptal edildi', code: 'USER_CANCELLED' },
        ],
        [
          'closed while under way',
          { loginDetection: 'user-confirm' },
          async () => assert.equal((await e.request('session.close', { accountId: 'm' })).payload, true),
          CANCELLED,
        ],
      ];
      const profiles = new Set();
      for (const [way, extra, settle, answer] of ways) {
        const w = await loginShown(e, 'm', h, extra);
        const [profile] = e.browserProfiles();
        assert.ok(!profiles.has(profile), `${way}: a fresh profile`);
        profiles.add(profile);
        await settle(w);
        assert.deepEqual((await w.attach.reply()).payload, answer, way);
        await e.untilAsync(() => e.browserProfiles().length === 0, `${way}: the browser ended`);
        assert.deepEqual(await e.browserPages(), [], way);
        // Logged in or not, the session is closed between the rounds.
        await e.request('session.close', { accountId: 'm' });
      }
    },
    { browser: 'real' },
  );
});

test('with two logins waiting, the settled one closes its window and the other stays', async () => {
  await rig(
    async (h, e) => {
      const first = await loginShown(e, 'a', h, { loginDetection: 'user-confirm' });
      const second = await loginShown(e, 'b', h, { loginDetection: 'user-confirm' });
      const [profile] = e.browserProfiles();
      assert.equal((await e.request('session.attach.cancel', { accountId: 'a' })).payload, true);
      await first.attach.reply();
      await e.untilAsync(async () => {
        const pages = await e.browserPages();
        return pages.length === 1 && pages[0] === second.loginUrl;
      }, 'only the second login page');
      assert.deepEqual(e.browserProfiles(), [profile]);
      await browserLogin(h, second.loginUrl);
      assert.equal((await e.request('session.authorize', { accountId: 'b' })).payload, true);
      assert.deepEqual((await second.attach.reply()).payload, { success: true });
      await e.untilAsync(() => e.browserProfiles().length === 0, 'the browser ended');
    },
    { browser: 'real' },
  );
});

test('a login settled while its window opens never leaves that window behind', async () => {
  await rig(
    async (h, e) => {
      const attach = start(e, 'session.attach', { accountId: 'm', url: h.url, loginDetection: 'user-confirm' });
      // The browser has been asked for the window and has not shown it yet when the doctor cancels.
      await e.untilAsync(() => e.browserRecord().some((r) => r.method === 'Target.createTarget'), 'the window asked');
      assert.equal((await e.request('session.attach.cancel', { accountId: 'm' })).payload, true);
      assert.equal((await attach.reply()).payload.code, 'USER_CANCELLED');
      process.kill(e.browserRecord()[0].pid, 'SIGUSR1');
      await e.untilAsync(() => e.browserProfiles().length === 0, 'the browser ended');
      assert.equal(
        statuses(e, 'm').filter((s) => s.state === 'awaiting_user_login').length,
        0,
        'no waiting state after the end',
      );
    },
    { browser: 'held' },
  );
});

// A hospital whose login answers only when the test lets it: a login under way at a given moment,
// without timing. Forwards everything else at once and notes each request's path.
async function heldLogins(h) {
  const seen = [];
  const held = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      seen.push(`${req.method} ${req.url}`);
      const forward = async () => {
        const r = await fetch(new URL(req.url, h.url), {
          method: req.method,
          headers: Object.fromEntries(
            ['accept', 'content-type', 'cookie'].filter((k) => req.headers[k]).map((k) => [k, req.headers[k]]),
          ),
          body: chunks.length ? Buffer.concat(chunks) : undefined,
          redirect: 'manual',
        });
        res.writeHead(r.status, { 'content-type': r.headers.get('content-type') || 'text/plain' });
        res.end(Buffer.from(await r.arrayBuffer()));
      };
      if (req.method === 'POST' && req.url === '/login') held.push(forward);
      else forward();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    seen,
    held,
    release: () => held.splice(0).forEach((f) => f()),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

test('session.close ends a silent login under way: the attach answers cancelled and the late session is logged out', async () => {
  await rig(async (h, e) => {
    const slow = await heldLogins(h);
    try {
      const attach = start(e, 'session.attach', {
        accountId: 'manual-session',
        url: slow.url,
        silentLogin: { username: 'dr1', password: 'pw' },
      });
      await e.untilAsync(() => slow.held.length === 1, 'the login at the hospital');
      assert.equal((await e.request('session.close', { accountId: 'manual-session' })).payload, true);
      assert.deepEqual((await attach.reply()).payload, CANCELLED);
      assert.equal(statuses(e, 'manual-session').at(-1).state, 'disconnected');
      // The hospital answers the login after the close: that session is nobody's and is ended.
      slow.release();
      await e.untilAsync(() => slow.seen.includes('POST /logout'), 'the logout of the late session');
      assert.deepEqual(await control(h, '/_control/sessions'), []);
      assert.equal((await e.request('session.check', { accountId: 'manual-session' })).payload, false);
      assert.ok(!statuses(e, 'manual-session').some((s) => s.state === 'connected'));
    } finally {
      await slow.close();
    }
  });
});

test('browser.close ends the browser, its profile and the logins waiting in it; the next starts afresh', async () => {
  await rig(
    async (h, e) => {
      const before = await loginShown(e, 'manual-session', h, { loginDetection: 'user-confirm' });
      const [profile] = e.browserProfiles();
      assert.equal((await e.request('browser.close')).payload, true);
      assert.deepEqual(e.browserProfiles(), [], 'no profile once answered');
      assert.deepEqual((await before.attach.reply()).payload, CANCELLED);
      // The login made afterwards on the old page finds nobody to take it.
      await browserLogin(h, before.loginUrl);
      assert.equal((await e.request('session.authorize', { accountId: 'manual-session' })).payload, false);

      const after = await loginShown(e, 'manual-session', h, { loginDetection: 'user-confirm' });
      assert.notDeepEqual(e.browserProfiles(), [profile]);
      assert.deepEqual(await e.browserPages(), [after.loginUrl]);
      assert.equal((await e.request('browser.close')).payload, true);
      await after.attach.reply();
      // Nothing to end: still a yes.
      assert.equal((await e.request('browser.close')).payload, true);
    },
    { browser: 'real' },
  );
});

test('an engine starts by removing the profiles engines killed with their browser left, and no profile in use', async () => {
  await rig(
    async (h, e) => {
      start(e, 'session.attach', { accountId: 'm', url: h.url, loginDetection: 'user-confirm' });
      await e.untilAsync(() => e.browserRecord().some((r) => r.method === 'Target.createTarget'), 'the login window');
      const [left] = e.browserProfiles();
      const browserPid = e.browserRecord()[0].pid;
      await e.kill();
      // The browser ends too (as the host ends the engine's process group).
      try {
        process.kill(browserPid, 'SIGKILL');
      } catch {
        // ended with its engine
      }
      await e.untilAsync(() => {
        try {
          process.kill(browserPid, 0);
          return false;
        } catch {
          return true;
        }
      }, 'the browser gone');
      assert.ok(fs.existsSync(left));

      // Folders that stay: one a live process uses, one whose engine lives, a link, another user's
      // kind of name.
      const used = path.join(e.runtimeDir, 'nuvak-engine-browser-used');
      const ownerLives = path.join(e.runtimeDir, `nuvak-engine-browser-${process.pid}-x1`);
      const link = path.join(e.runtimeDir, 'nuvak-engine-browser-link');
      const other = path.join(e.runtimeDir, 'nuvak-other');
      for (const dir of [used, ownerLives, other]) fs.mkdirSync(dir);
      fs.symlinkSync(other, link);
      const user = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1 << 30)', used], { stdio: 'ignore' });
      try {
        const next = new EngineProc(undefined, { XDG_RUNTIME_DIR: e.runtimeDir });
        try {
          await next.until(() => next.parsed().some((m) => m && m.type === 'engine.ready'), WAIT_LIMIT_MS, 'ready');
        } finally {
          await next.kill();
        }
      } finally {
        user.kill('SIGKILL');
      }
      assert.equal(fs.existsSync(left), false, 'the killed engine’s profile is swept');
      for (const kept of [used, ownerLives, link, other]) assert.ok(fs.existsSync(kept), kept);
    },
    { browser: 'fake' },
  );
});
