// The stand-in as local runs start it: its state in one file that survives restarts, and no
// control API. Each case drives real child processes over one state file.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnStandin, client, SEED_USER } from './helpers.mjs';

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'nuvak-standin-state-'));
}

describe('state file', () => {
  test('a restart keeps accounts, sessions and wallets with the same ids', async () => {
    const dir = tempDir();
    const file = path.join(dir, 'cloud-standin.json');
    try {
      const first = await spawnStandin(['--state', file, '--no-control']);
      assert.match(first.line, / control=off$/);
      let api = client(first).call;
      const form = {
        firstName: 'Elif',
        lastName: 'Su',
        phoneNumber: '+905551112233',
        password: 'kalici-parola',
        kvkkAccepted: true,
      };
      const made = await api('POST', '/auth/register', { body: { ...form, email: 'Elif.Su@Nuvak.test' } });
      assert.equal(made.status, 201);
      const token = made.json.tokens.accessToken;
      assert.equal(
        (await api('POST', '/me/wallet/topup-request', { token, body: { amountMinor: 10000 } })).status,
        201,
      );
      const seeded = (await api('POST', '/auth/login', { body: SEED_USER })).json.user.id;
      const wallet = (await api('GET', '/me/wallet', { token })).json;
      const ledger = (await api('GET', '/me/wallet/ledger', { token })).json.entries;
      assert.equal((await first.stop()).code, 0);
      assert.equal(fs.statSync(file).mode & 0o777, 0o600);
      assert.deepEqual(fs.readdirSync(dir), ['cloud-standin.json']);

      const second = await spawnStandin(['--state', file, '--no-control']);
      api = client(second).call;
      const again = await api('POST', '/auth/login', {
        body: { email: ' elif.su@nuvak.test', password: form.password },
      });
      assert.equal(again.status, 200);
      assert.equal(again.json.user.id, made.json.user.id);
      assert.equal((await api('POST', '/auth/login', { body: SEED_USER })).json.user.id, seeded);
      const t2 = again.json.tokens.accessToken;
      assert.deepEqual((await api('GET', '/me/wallet', { token: t2 })).json, wallet);
      assert.deepEqual((await api('GET', '/me/wallet/ledger', { token: t2 })).json.entries, ledger);
      // The session of the first run still holds, and rotates as before.
      assert.equal((await api('GET', '/me', { token })).status, 200);
      const refreshed = await api('POST', '/auth/refresh', { body: { refreshToken: made.json.tokens.refreshToken } });
      assert.equal(refreshed.status, 200);
      await second.stop();
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('without a control API its paths are not found, whatever the token', async () => {
    const dir = tempDir();
    try {
      const run = await spawnStandin(['--state', path.join(dir, 's.json'), '--no-control']);
      const res = await fetch(`${run.url}/__control/reset`, { method: 'POST', headers: { 'X-Control-Token': 'off' } });
      assert.equal(res.status, 404);
      await run.stop();
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('each mail it would send is printed as one line a user can verify with', async () => {
    const dir = tempDir();
    try {
      const run = await spawnStandin(['--state', path.join(dir, 's.json'), '--no-control']);
      const api = client(run).call;
      const form = { firstName: 'Can', lastName: 'Ak', phoneNumber: '+905551112233', password: 'yeni-parola-1' };
      const made = await api('POST', '/auth/register', {
        body: { ...form, kvkkAccepted: true, email: 'can@nuvak.test' },
      });
      assert.equal(made.status, 201);
      const line = await run.nextLine();
      const m = /^MAIL to=(\S+) kind=(\S+) token=(\S+) link=(\S+)$/.exec(line);
      assert.ok(m, line);
      const [, to, kind, token, link] = m;
      assert.deepEqual([to, kind], ['can@nuvak.test', 'verify-email']);
      assert.equal(link, `nuvak://localhost/index.html?token=${token}`);

      // A resend prints a new token; an address nobody registered and a verified one print none.
      for (const email of ['kimse@nuvak.test', SEED_USER.email, 'can@nuvak.test'])
        assert.equal((await api('POST', '/auth/verify-email/resend', { body: { email } })).status, 204);
      const resent = /token=(\S+) /.exec(await run.nextLine())[1];
      assert.notEqual(resent, token);
      assert.deepEqual(run.unread(), []);
      assert.equal((await api('POST', '/auth/verify-email', { body: { token: resent } })).status, 200);
      const me = await api('GET', '/me', { token: made.json.tokens.accessToken });
      assert.equal(me.json.user.emailVerifyRequired, false);
      await run.stop();
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a state file that cannot be read stops the start and is left as it was', async () => {
    const dir = tempDir();
    const file = path.join(dir, 's.json');
    try {
      fs.writeFileSync(file, '{"kırık"');
      await assert.rejects(spawnStandin(['--state', file]), /ended early \(1\)/);
      assert.equal(fs.readFileSync(file, 'utf8'), '{"kırık"');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
