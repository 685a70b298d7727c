// consultation.fetch against the fake hospital system: the unit's list with the account's
// session, and the two codes the poll reacts to.
const test = require('node:test');
const assert = require('node:assert/strict');
const { EngineProc } = require('./helpers.cjs');
const { startFakeHbys } = require('../hbys/server.cjs');

function control(h, route, body) {
  return fetch(new URL(route, h.url), {
    method: 'POST',
    headers: { 'x-control-token': h.controlToken },
    body: JSON.stringify(body),
  }).then((r) => r.json());
}

const REQUEST = {
  id: 'K-1',
  receivedAt: '2026-01-01T08:00:00Z',
  department: 'Dahiliye',
  patientRef: 'P-1',
  priority: 'urgent',
  status: 'pending',
  requestingDept: 'Acil',
  requestingBranch: 'Acil Tıp',
  patientAge: 70,
  triage: 'Sarı',
  istemSebebi: 'Ateş',
};

test('the unit list comes with the session; a lost session and a silent system have their codes', async () => {
  const h = await startFakeHbys();
  const e = new EngineProc();
  try {
    const fetchReq = (birimId = 101) => e.request('consultation.fetch', { accountId: 'a', baseUrl: h.url, birimId });
    assert.deepEqual((await fetchReq()).payload, { code: 'AUTH_SESSION_LOST', message: 'HBYS oturumu açık değil' });

    await e.request('session.attach', { accountId: 'a', url: h.url, silentLogin: { username: 'dr1', password: 'pw' } });
    await control(h, '/_control/consultations', { birimId: 101, consultations: [REQUEST] });
    assert.deepEqual((await fetchReq()).payload, { consultations: [REQUEST] });
    assert.deepEqual((await fetchReq(102)).payload, { consultations: [] });

    await control(h, '/_control/configure', { down: true });
    assert.equal((await fetchReq()).payload.code, 'HBYS_UNREACHABLE');
    await control(h, '/_control/configure', { down: false });

    await control(h, '/_control/expire-sessions', {});
    const lost = await fetchReq();
    assert.equal(lost.type, 'error');
    assert.equal(lost.payload.code, 'AUTH_SESSION_LOST');

    const bad = await e.request('consultation.fetch', { accountId: 'a', baseUrl: 'file:///etc', birimId: 1 });
    assert.equal(bad.payload.code, 'INVALID_URL');
  } finally {
    await e.kill();
    await h.close();
  }
});

test('an address where nothing listens is unreachable', async () => {
  const h = await startFakeHbys();
  const e = new EngineProc();
  try {
    await e.request('session.attach', { accountId: 'a', url: h.url, silentLogin: { username: 'dr1', password: 'pw' } });
    const url = h.url;
    await h.close();
    const r = await e.request('consultation.fetch', { accountId: 'a', baseUrl: url, birimId: 101 });
    assert.equal(r.payload.code, 'HBYS_UNREACHABLE');
  } finally {
    await e.kill();
  }
});

test('a record nested too deep for the host is left out, and a page without end is answered with an error', async () => {
  const h = await startFakeHbys();
  const e = new EngineProc();
  try {
    await e.request('session.attach', { accountId: 'a', url: h.url, silentLogin: { username: 'dr1', password: 'pw' } });
    const fetchReq = () => e.request('consultation.fetch', { accountId: 'a', baseUrl: h.url, birimId: 101 });

    // Deeper than the engine's stack allows to write: left out, not a failed answer.
    await control(h, '/_control/configure', { consultationPage: { deep: 100000 } });
    assert.deepEqual((await fetchReq()).payload, { consultations: [] });

    await control(h, '/_control/configure', { consultationPage: 'endless' });
    assert.deepEqual((await fetchReq()).payload, {
      code: 'HBYS_BAD_ANSWER',
      message: 'HBYS beklenmeyen yanıt verdi (HTTP 200, 8 MiB üstü)',
    });

    // The engine goes on answering.
    await control(h, '/_control/configure', { consultationPage: null });
    await control(h, '/_control/consultations', { birimId: 101, consultations: [REQUEST] });
    assert.deepEqual((await fetchReq()).payload, { consultations: [REQUEST] });
  } finally {
    await e.kill();
    await h.close();
  }
});

// The host reads a reply line up to 256 containers deep; a record lies three deep in it.
test('of three records the one nested deeper than the host reads is left out by its place alone', async () => {
  const h = await startFakeHbys();
  const e = new EngineProc();
  const nested = (levels, inner) => {
    let v = inner;
    for (let i = 0; i < levels; i += 1) v = [v];
    return v;
  };
  try {
    await e.request('session.attach', { accountId: 'a', url: h.url, silentLogin: { username: 'dr1', password: 'pw' } });
    // The record is one level, the arrays around its member's text the others: 253 and 254.
    const fits = { ...REQUEST, id: 'K-2', istemSebebi: nested(252, 'Ayşe Yılmaz') };
    const deep = { ...REQUEST, id: 'K-3', istemSebebi: nested(253, 'Fatma Demir') };
    const far = { ...REQUEST, id: 'K-4', istemSebebi: nested(300, 'Fatma Demir') };
    await control(h, '/_control/consultations', { birimId: 101, consultations: [REQUEST, fits, deep, far] });
    const r = await e.request('consultation.fetch', { accountId: 'a', baseUrl: h.url, birimId: 101 });
    assert.deepEqual(
      r.payload.consultations.map((c) => c.id),
      ['K-1', 'K-2'],
    );
    assert.match(e.stderr(), /consultation\.fetch: 2\. sıradaki kayıt 256 düzeyden derin, bırakıldı/);
    assert.match(e.stderr(), /consultation\.fetch: 3\. sıradaki kayıt 256 düzeyden derin, bırakıldı/);
    assert.doesNotMatch(e.stderr(), /Fatma/);
  } finally {
    await e.kill();
    await h.close();
  }
});
