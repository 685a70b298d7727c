// The stand-in's guided capture: recording, the end by completion or discard, reading, the
// personal-data check on writing back, and a discard-stop that never deletes a completed capture.
const test = require('node:test');
const assert = require('node:assert/strict');
const { EngineProc, WAIT_LIMIT_MS } = require('./helpers.cjs');

async function withEngine(scenario, fn) {
  const e = new EngineProc(scenario);
  try {
    await e.until(() => e.parsed().some((m) => m && m.type === 'engine.ready'), WAIT_LIMIT_MS, 'ready');
    await fn(e);
  } finally {
    await e.kill();
  }
}

const ask = async (e, type, payload) => (await e.request(type, payload)).payload;
const events = (e, type) =>
  e
    .parsed()
    .filter((m) => m && m.type === type)
    .map((m) => m.payload);

test('a completed capture reads host, requests and navigations and survives the discard-stop', async () => {
  await withEngine(null, async (e) => {
    assert.deepEqual(await ask(e, 'capture.start', { accountId: 'guided-capture', url: 'http://127.0.0.1:9/hbys/' }), {
      success: true,
    });
    assert.deepEqual(events(e, 'capture.status'), [{ accountId: 'guided-capture', state: 'recording' }]);
    assert.deepEqual(await ask(e, 'capture.status', { accountId: 'guided-capture' }), {
      recording: true,
      lastOutcome: null,
    });
    const stopped = await ask(e, 'capture.stop', { accountId: 'guided-capture' });
    assert.equal(stopped.success, true);
    assert.match(stopped.captureId, /^cap-/);
    assert.deepEqual(events(e, 'capture.completed'), [{ accountId: 'guided-capture', captureId: stopped.captureId }]);
    assert.deepEqual(await ask(e, 'capture.status', { accountId: 'guided-capture' }), {
      recording: false,
      lastOutcome: { kind: 'completed', captureId: stopped.captureId },
    });
    // The closing discard-stop of the request form comes after the completion.
    assert.deepEqual(await ask(e, 'capture.stop', { accountId: 'guided-capture', discard: true }), { success: true });
    assert.deepEqual(await ask(e, 'capture.status', { accountId: 'guided-capture' }), {
      recording: false,
      lastOutcome: null,
    });
    const read = await ask(e, 'capture.read', { captureId: stopped.captureId });
    assert.equal(read.success, true);
    assert.equal(read.capture.host, '127.0.0.1:9');
    assert.ok(Array.isArray(read.capture.requests) && read.capture.requests.length > 0);
    assert.ok(Array.isArray(read.capture.navigations) && read.capture.navigations.length > 0);
    assert.ok(read.capture.startedAt <= read.capture.finishedAt);
    assert.deepEqual(await ask(e, 'capture.write', { captureId: stopped.captureId, capture: read.capture }), {
      success: true,
    });
    assert.deepEqual(await ask(e, 'capture.discard', { captureId: stopped.captureId }), { success: true });
    assert.deepEqual(await ask(e, 'capture.read', { captureId: stopped.captureId }), {
      success: false,
      error: 'Kayıt bulunamadı.',
    });
  });
});

test('a discard-stop during recording throws the recording away and says so', async () => {
  await withEngine(null, async (e) => {
    await ask(e, 'capture.start', { accountId: 'a', url: 'https://hbys.example/' });
    assert.deepEqual(await ask(e, 'capture.stop', { accountId: 'a', discard: true }), { success: true });
    assert.deepEqual(events(e, 'capture.status').at(-1), { accountId: 'a', state: 'discarded' });
    assert.deepEqual(await ask(e, 'capture.status', { accountId: 'a' }), {
      recording: false,
      lastOutcome: { kind: 'discarded' },
    });
    assert.deepEqual(events(e, 'capture.completed'), []);
    assert.deepEqual(await ask(e, 'capture.stop', { accountId: 'a' }), {
      success: false,
      error: 'Süren bir gezinme kaydı yok.',
    });
  });
});

test('refuses addresses that are not http(s) and requests without an account', async () => {
  await withEngine(null, async (e) => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'yok']) {
      const r = await ask(e, 'capture.start', { accountId: 'a', url });
      assert.equal(r.success, false, url);
    }
    assert.equal((await ask(e, 'capture.start', { url: 'http://x/' })).success, false);
    assert.deepEqual(await ask(e, 'capture.status', { accountId: 'a' }), { recording: false, lastOutcome: null });
  });
});

test('the seeded personal data is refused on writing back, with a hint per finding', async () => {
  await withEngine({ capturePii: true }, async (e) => {
    await ask(e, 'capture.start', { accountId: 'a', url: 'http://127.0.0.1:9/' });
    const { captureId } = await ask(e, 'capture.stop', { accountId: 'a' });
    const { capture } = await ask(e, 'capture.read', { captureId });
    const text = JSON.stringify(capture);
    assert.match(text, /ali\.veli@example\.com/);
    assert.match(text, /\d{11}/);
    const refused = await ask(e, 'capture.write', { captureId, capture });
    assert.equal(refused.success, false);
    assert.equal(refused.code, 'PII_LINT_FAILED');
    assert.deepEqual(
      refused.findings.map((f) => f.hint),
      ['navigations[2].path: 11 haneli numara (TC kimlik no olabilir)', 'requests[4].path: e-posta adresi'],
    );
    const cleaned = JSON.parse(text.replace('ali.veli@example.com', '').replace(/\d{11}/, ''));
    assert.deepEqual(await ask(e, 'capture.write', { captureId, capture: cleaned }), { success: true });
    assert.deepEqual((await ask(e, 'capture.read', { captureId })).capture, cleaned);
    assert.deepEqual(await ask(e, 'capture.write', { captureId, capture: [1] }), {
      success: false,
      error: 'Kayıt geçersiz.',
    });
    assert.deepEqual(await ask(e, 'capture.write', { captureId: 'yok', capture: {} }), {
      success: false,
      error: 'Kayıt bulunamadı.',
    });
  });
});
