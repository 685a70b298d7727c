const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const { EngineProc, AGENT } = require('./helpers.cjs');

const KEY = Buffer.alloc(32, 7).toString('base64');

test('announces readiness, answers ping and exits 0 at the end of input', async () => {
  const e = new EngineProc();
  await e.until(() => e.lines.length > 0);
  assert.equal(e.lines[0], '{"type":"engine.ready"}');
  const reply = await e.request('ping', undefined, 'p1');
  assert.deepEqual(reply, { id: 'p1', type: 'result', payload: 'pong' });
  assert.deepEqual(await e.close(), { code: 0, signal: null });
  assert.equal(e.repliesTo('p1').length, 1);
});

test('answers a ping without the application-only environment', async () => {
  const e = new EngineProc(null, { NUVAK_APP_VERSION: '', NUVAK_OUTPUT_ROOT: '' });
  const reply = await e.request('ping');
  assert.equal(reply.payload, 'pong');
  await e.close();
});

test('every reply is compact JSON', async () => {
  const e = new EngineProc();
  await e.request('ping', undefined, 'c1');
  await e.request('nope', { a: 1 }, 'c2');
  await e.close();
  for (const line of e.lines) assert.equal(line, JSON.stringify(JSON.parse(line)));
});

test('unknown types and bad request lines', async () => {
  const e = new EngineProc();
  const reply = await e.request('no.such.type', { x: 1 }, 'u1');
  assert.deepEqual(reply, {
    id: 'u1',
    type: 'error',
    payload: { code: 'UNKNOWN_TYPE', message: 'Unknown message type: no.such.type' },
  });
  e.send('this is not json');
  e.send('{"type":"ping"}');
  await e.until(() => e.stderr().includes('unreadable request line') && e.stderr().includes('without a text id'));
  const after = await e.request('ping');
  assert.equal(after.payload, 'pong');
  await e.close();
});

const keyCases = [
  { name: 'valid key with user', payload: { key: KEY, userId: 'u-1' }, ok: true, user: 'u-1' },
  { name: 'valid key without user', payload: { key: KEY }, ok: true, user: null },
  { name: 'short key', payload: { key: Buffer.alloc(16).toString('base64') }, ok: false },
  { name: 'not base64', payload: { key: '!!!!' }, ok: false },
  { name: 'missing key', payload: { userId: 'u-1' }, ok: false },
  { name: 'no payload', payload: undefined, ok: false },
];
for (const c of keyCases) {
  test(`crypto.set_master_key: ${c.name}`, async () => {
    const e = new EngineProc();
    const reply = await e.request('crypto.set_master_key', c.payload);
    const state = await e.request('standin.state');
    await e.close();
    if (c.ok) {
      assert.deepEqual(reply.payload, true);
      assert.deepEqual(state.payload, { masterKeySet: true, masterKeyUserId: c.user });
    } else {
      assert.equal(reply.type, 'error');
      assert.equal(reply.payload.code, 'BAD_KEY');
      assert.equal(state.payload.masterKeySet, false);
    }
  });
}

test('the request log records every request, key sets, and never the key', async () => {
  const e = new EngineProc();
  await e.request('ping', undefined, 'l1');
  await e.request('crypto.set_master_key', { key: KEY, userId: 'u-9' }, 'l2');
  await e.close();
  const log = e.requestLog();
  assert.deepEqual(
    log.map((r) => r.message.id),
    ['l1', 'l2'],
  );
  assert.deepEqual(log[0].keys, ['id', 'type']);
  assert.deepEqual(log[1].keys, ['id', 'type', 'payload']);
  assert.equal(log[1].message.payload.userId, 'u-9');
  assert.ok(!JSON.stringify(log).includes(KEY));
});

test('a text with a lone surrogate is written as U+FFFD: every line is UTF-8 that reads back', async () => {
  const page = {
    consultations: [
      { id: 'K-1', note: 'a\ud800b' },
      { id: 'K-2', ['k\udc00']: '\ud83d\ude00' },
    ],
  };
  const e = new EngineProc({ resultReply: { 'consultation.fetch': page } });
  const reply = await e.request('consultation.fetch', {}, 's1');
  await e.close();
  const line = e.lines.find((l) => l.includes('"s1"'));
  assert.ok(!/\\ud[89a-f]/.test(line), line);
  assert.ok(Buffer.from(line, 'utf8').toString('utf8') === line);
  assert.deepEqual(reply.payload.consultations, [
    { id: 'K-1', note: 'a\ufffdb' },
    { id: 'K-2', 'k\ufffd': '\ud83d\ude00' },
  ]);
});

test('knob: rawReply writes the reply line as given, with the request id', async () => {
  const e = new EngineProc({ rawReply: { ping: '{"id":"$ID","id":"x","type":"result"}' } });
  e.send({ id: 'w1', type: 'ping' });
  await e.until(() => e.lines.some((l) => l.includes('w1')));
  await e.close();
  assert.ok(e.lines.includes('{"id":"w1","id":"x","type":"result"}'));
});

test('knob: delay holds a reply', async () => {
  const e = new EngineProc({ delay: { ping: 300 } });
  const start = Date.now();
  await e.request('ping');
  assert.ok(Date.now() - start >= 290);
  await e.close();
});

test('knob: reverse answers two requests in reverse order', async () => {
  const e = new EngineProc({ reverse: true });
  e.send({ id: 'r1', type: 'ping' });
  e.send({ id: 'r2', type: 'ping' });
  await e.until(() => e.repliesTo('r1').length && e.repliesTo('r2').length);
  const ids = e
    .parsed()
    .filter((m) => m && m.id)
    .map((m) => m.id);
  assert.deepEqual(ids, ['r2', 'r1']);
  await e.close();
});

test('knobs: replyTwice, replyUnknownId, noReply', async () => {
  const twice = new EngineProc({ replyTwice: true });
  await twice.request('ping', undefined, 't1');
  await twice.close();
  assert.equal(twice.repliesTo('t1').length, 2);

  const unknown = new EngineProc({ replyUnknownId: true });
  await unknown.request('ping', undefined, 'k1');
  await unknown.close();
  const replies = unknown.parsed().filter((m) => m && m.id);
  assert.equal(replies.length, 2);
  assert.notEqual(replies[0].id, 'k1');
  assert.equal(replies[1].id, 'k1');

  const silent = new EngineProc({ noReply: ['ping'] });
  silent.send({ id: 's1', type: 'ping' });
  const other = await silent.request('nope', undefined, 's2');
  assert.equal(other.type, 'error');
  await silent.close();
  assert.equal(silent.repliesTo('s1').length, 0);
});

const malformed = [
  { mode: 'string', check: (p) => assert.equal(typeof p, 'string') },
  { mode: 'codeOnly', check: (p) => assert.deepEqual(p, { code: 'UNKNOWN_TYPE' }) },
];
for (const c of malformed) {
  test(`knob: malformedError ${c.mode}`, async () => {
    const e = new EngineProc({ malformedError: c.mode });
    const reply = await e.request('nope');
    await e.close();
    assert.equal(reply.type, 'error');
    c.check(reply.payload);
  });
}

test('knob: errorReply forces an error for a type', async () => {
  const e = new EngineProc({ errorReply: { ping: { code: 'BUSY', message: 'meşgul' } } });
  const reply = await e.request('ping');
  await e.close();
  assert.deepEqual(reply.payload, { code: 'BUSY', message: 'meşgul' });
});

test('knobs: emitRaw and emit come before readiness', async () => {
  const e = new EngineProc({
    emitRaw: ['', '   ', 'not json', '{"type":"a.b.c"}'],
    emit: [{ type: 'x.y', payload: { n: 1 } }],
  });
  await e.until(() => e.lines.includes('{"type":"engine.ready"}'));
  assert.deepEqual(e.lines.slice(0, 6), [
    '',
    '   ',
    'not json',
    '{"type":"a.b.c"}',
    '{"type":"x.y","payload":{"n":1}}',
    '{"type":"engine.ready"}',
  ]);
  await e.close();
});

test('knobs: readiness variants', async () => {
  const spaced = new EngineProc({ readySpaced: true });
  await spaced.until(() => spaced.lines.length);
  assert.equal(spaced.lines[0], '{"type": "engine.ready"}');
  await spaced.close();

  const early = new EngineProc({ pongBeforeReady: true });
  await early.until(() => early.lines.length >= 2);
  assert.deepEqual(early.lines.slice(0, 2), [
    '{"id":"smoke-1","type":"result","payload":"pong"}',
    '{"type":"engine.ready"}',
  ]);
  await early.close();

  const none = new EngineProc({ noReady: true });
  const reply = await none.request('ping', undefined, 'n1');
  assert.equal(reply.payload, 'pong');
  await none.close();
  assert.ok(!none.lines.some((l) => l.includes('engine.ready')));
});

test('knob: invalid UTF-8 on stdout and stderr', async () => {
  const out = new EngineProc({ invalidUtf8: 'stdout' });
  await out.until(() => out.lines.includes('{"type":"engine.ready"}'));
  await out.close();
  assert.ok(Buffer.concat(out.stdoutBytes).includes(Buffer.from([0xff, 0xfe])));

  const err = new EngineProc({ invalidUtf8: 'stderr' });
  await err.until(() => Buffer.concat(err.stderrBytes).includes(Buffer.from([0xc3, 0x28])));
  await err.close();
});

test('knob: stderrFlood writes the lines and keeps answering', async () => {
  const e = new EngineProc({ stderrFlood: 2000 });
  const reply = await e.request('ping');
  assert.equal(reply.payload, 'pong');
  await e.until(() => e.stderr().includes('flood done: 2000 lines'));
  await e.close();
  assert.equal(
    e
      .stderr()
      .split('\n')
      .filter((l) => l.startsWith('flood ')).length,
    2000,
  );
});

test('knob: crashAfter ends the engine without a reply', async () => {
  const e = new EngineProc({ crashAfter: { type: 'automation.run', ms: 50 } });
  e.send({ id: 'x1', type: 'automation.run', payload: {} });
  const exit = await e.exit;
  assert.equal(exit.code, 3);
  assert.equal(e.repliesTo('x1').length, 0);
});

test('knob: ignoreStdinEof keeps running after the end of input', async () => {
  const e = new EngineProc({ ignoreStdinEof: true });
  await e.request('ping');
  e.child.stdin.end();
  await e.until(() => e.stderr().includes('end of input ignored'));
  assert.equal(e.exited, undefined);
  const exit = await e.kill();
  assert.equal(exit.signal, 'SIGKILL');
});

test('knob: rawTail writes a last line without a line end and exits', async () => {
  const e = new EngineProc({ rawTail: '{"type":"tail.event"}' });
  const exit = await e.exit;
  assert.equal(exit.code, 0);
  assert.ok(Buffer.concat(e.stdoutBytes).toString().endsWith('{"type":"engine.ready"}\n{"type":"tail.event"}'));
});

test('standin.configure changes knobs at run time and runs output actions', async () => {
  const e = new EngineProc();
  const ok = await e.request('standin.configure', {
    pingPayload: { not: 'text' },
    emit: [{ type: 'automation.log', payload: { message: 'hi' } }],
  });
  assert.equal(ok.payload, true);
  await e.until(() => e.lines.includes('{"type":"automation.log","payload":{"message":"hi"}}'));
  const ping = await e.request('ping');
  assert.deepEqual(ping.payload, { not: 'text' });
  await e.close();
});

const agentCases = [
  { mode: '', status: 0, reply: { id: 'smoke-agent', type: 'result', payload: { protocol: 1 } } },
  { mode: 'noprotocol', status: 0, reply: { id: 'smoke-agent', type: 'result', payload: { ok: true } } },
  { mode: 'exit', status: 1, reply: null },
];
for (const c of agentCases) {
  test(`stub desktop agent, mode "${c.mode || 'normal'}"`, () => {
    const r = spawnSync(AGENT, [], {
      input: '{"id":"smoke-agent","type":"hello"}\n',
      env: { ...process.env, AGENT_MODE: c.mode },
      encoding: 'utf8',
      timeout: 60_000,
    });
    assert.equal(r.status, c.status);
    if (c.reply) assert.deepEqual(JSON.parse(r.stdout), c.reply);
    else assert.equal(r.stdout, '');
  });
}

test('stub desktop agent, mode "silent" never answers and stays up', () => {
  const r = spawnSync(AGENT, [], {
    input: '{"id":"smoke-agent","type":"hello"}\n',
    env: { ...process.env, AGENT_MODE: 'silent' },
    encoding: 'utf8',
    timeout: 1000,
  });
  assert.equal(r.stdout, '');
  assert.equal(r.signal, 'SIGTERM');
});
