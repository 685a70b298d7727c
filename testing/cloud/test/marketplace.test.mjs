// Marketplace packages published per user through the control API, their download by id and
// version, and each user's own workflow requests.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawnStandin, client, SEED_USER } from './helpers.mjs';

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

async function otherUser() {
  const email = 'ikinci@nuvak.test';
  await api.control('POST', '/__control/users', { email, password: 'baska-parola' });
  return login({ email, password: 'baska-parola' });
}

const ARTIFACT = {
  files: { 'manifest.json': 'e30=' },
  contentHash: 'ab',
  signature: 'x.y.z',
  signerKeyId: 'pub-prod-1',
};

test('lists the packages published for the user only, with size and signer from the artifact', async () => {
  const me = await login();
  const other = await otherUser();
  const item = { id: 'ozel-rapor', version: '1.2.0', name: 'Özel rapor', minNuvakVersion: '9.0' };
  const published = await api.control('POST', '/__control/marketplace', {
    userId: me.user.id,
    item,
    artifact: ARTIFACT,
  });
  assert.equal(published.status, 200);
  const list = await api.call('GET', '/marketplace/packages', { token: me.tokens.accessToken });
  assert.deepEqual(list.json.items, [
    { ...item, sizeBytes: Buffer.byteLength(JSON.stringify(ARTIFACT)), signerKeyId: 'pub-prod-1' },
  ]);
  const theirs = await api.call('GET', '/marketplace/packages', { token: other.tokens.accessToken });
  assert.deepEqual(theirs.json.items, []);
});

test('hands over the artifact by id and version; anything else is not found', async () => {
  const me = await login();
  const other = await otherUser();
  const item = { id: 'a b/ç', version: '1.0.0+x', name: 'Boşluklu' };
  await api.control('POST', '/__control/marketplace', { userId: me.user.id, item, artifact: ARTIFACT });
  const path = (id, v) => `/marketplace/packages/${encodeURIComponent(id)}/${encodeURIComponent(v)}/download`;
  const ok = await api.call('GET', path(item.id, item.version), { token: me.tokens.accessToken });
  assert.equal(ok.status, 200);
  assert.deepEqual(ok.json, ARTIFACT);
  for (const [id, v, token] of [
    [item.id, '1.0.0', me.tokens.accessToken],
    ['yok', item.version, me.tokens.accessToken],
    [item.id, item.version, other.tokens.accessToken],
  ]) {
    const r = await api.call('GET', path(id, v), { token });
    assert.equal(r.status, 404);
    assert.equal(r.json.message, 'Paket bulunamadı.');
  }
});

test('lists each user their own requests, newest first, with status and answer', async () => {
  const me = await login();
  const other = await otherUser();
  const create = (who, title, extra = {}) =>
    api.call('POST', '/requests', {
      token: who.tokens.accessToken,
      body: { kind: 'workflow', title, description: 'açıklama', usagePattern: 'daily', ...extra },
    });
  const first = await create(me, 'Birinci', { capture: { host: 'h', requests: [] } });
  assert.equal(first.status, 201);
  await create(me, 'İkinci');
  await create(other, 'Başkasının');
  await api.control('PATCH', `/__control/user-requests/${first.json.id}`, { status: 'answered', adminNote: 'Hazır' });
  const mine = await api.call('GET', '/requests', { token: me.tokens.accessToken });
  assert.deepEqual(
    mine.json.items.map((r) => [r.title, r.status, r.adminNote]),
    [
      ['İkinci', 'new', undefined],
      ['Birinci', 'answered', 'Hazır'],
    ],
  );
  const state = (await api.control('GET', '/__control/state')).json;
  assert.deepEqual(state.userRequests.find((r) => r.title === 'Birinci').capture, { host: 'h', requests: [] });
});
