const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { EngineProc, tempDir } = require('./helpers.cjs');

const KEY = Buffer.alloc(32, 9);

function open(file, key = KEY) {
  const blob = fs.readFileSync(file);
  assert.equal(blob[0], 0x01);
  const d = crypto.createDecipheriv('aes-256-gcm', key, blob.subarray(1, 13));
  d.setAuthTag(blob.subarray(blob.length - 16));
  return JSON.parse(Buffer.concat([d.update(blob.subarray(13, blob.length - 16)), d.final()]).toString('utf8'));
}

const events = (e, type) => e.parsed().filter((m) => m && m.type === type && m.id === undefined);

function engineWithFolders(scenario) {
  const out = tempDir();
  const data = tempDir();
  const e = new EngineProc(scenario, { NUVAK_OUTPUT_ROOT: out, NUVAK_DATA_DIR: data });
  return { e, out, data };
}

test('a run streams its phases, progress and log, leaves its outputs and the sealed tree', async () => {
  const { e, out, data } = engineWithFolders({ runStepMs: 0 });
  await e.request('crypto.set_master_key', { key: KEY.toString('base64'), userId: 'u1' });
  const runId = crypto.randomUUID();
  const reply = await e.request('automation.run', {
    automationId: 'vizit-mock',
    runId,
    accountId: 'manual-session',
    storageUserId: 'u1',
    config: null,
    source: 'prod',
  });
  assert.deepEqual(reply.payload, { runId, phase: 'completed' });
  const phases = events(e, 'automation.lifecycle').map((m) => m.payload.phase);
  assert.deepEqual(phases, ['started', 'completed']);
  assert.deepEqual(
    events(e, 'automation.progress').map((m) => m.payload.percent),
    [25, 50, 75, 100],
  );
  assert.ok(events(e, 'automation.log').every((m) => m.payload.runId === runId));
  const done = events(e, 'automation.lifecycle')[1].payload;
  assert.equal(done.runResult.data.patientCount, 4);
  assert.equal(done.runResult.data.storageRunId, runId);
  const runMeta = JSON.parse(fs.readFileSync(path.join(done.runResult.data.artifactDir, '_run.json'), 'utf8'));
  assert.equal(runMeta.status, 'completed');
  assert.ok(done.runResult.data.artifactDir.startsWith(path.join(out, 'vizit-mock')));
  const user = path.join(data, 'users', 'u1');
  assert.deepEqual(open(path.join(user, 'runs', runId, 'run.json')).patientIds, ['p1', 'p2', 'p3', 'p4']);
  assert.equal(open(path.join(user, 'patients', 'p2', 'meta.json')).ad, 'Hasta 2');
  assert.deepEqual(Object.keys(open(path.join(user, '.index', 'patients.json'))), ['p1', 'p2', 'p3', 'p4']);
  await e.close();
});

test("a run's data is sealed under its own storage user's key, never under the last one handed over", async () => {
  const { e, data } = engineWithFolders({ runStepMs: 0 });
  const other = Buffer.alloc(32, 4);
  await e.request('crypto.set_master_key', { key: KEY.toString('base64'), userId: 'u1' });
  await e.request('crypto.set_master_key', { key: other.toString('base64'), userId: 'u2' });
  const cases = [
    { user: 'u1', key: KEY },
    { user: 'u2', key: other },
    { user: 'u3', key: null },
  ];
  for (const c of cases) {
    const runId = crypto.randomUUID();
    const reply = await e.request('automation.run', { automationId: 'vizit-mock', runId, storageUserId: c.user });
    assert.equal(reply.payload.phase, 'completed', c.user);
    const done = events(e, 'automation.lifecycle').at(-1).payload;
    const runFile = path.join(data, 'users', c.user, 'runs', runId, 'run.json');
    if (c.key) {
      assert.equal(done.runResult.data.storageRunId, runId, c.user);
      assert.equal(open(runFile, c.key).meta.automationId, 'vizit-mock', c.user);
    } else {
      // No key of that user: nothing is written that could never be opened.
      assert.equal(done.runResult.data.storageRunId, null, c.user);
      assert.equal(fs.existsSync(path.join(data, 'users', c.user)), false, c.user);
    }
  }
  await e.close();
});

test('a development run leaves its _meta.json beside _run.json; another run does not', async () => {
  const out = tempDir();
  const home = tempDir();
  const pkg = path.join(home, '.config/nuvak/dev-automations/lab-1');
  fs.mkdirSync(pkg, { recursive: true });
  fs.writeFileSync(path.join(pkg, 'manifest.json'), JSON.stringify({ id: 'lab-1', dev: true, version: '0.2.0' }));
  const e = new EngineProc({ runStepMs: 0, runFailAt: 2 }, { HOME: home, NUVAK_OUTPUT_ROOT: out });
  const runDirsOf = (id) => {
    try {
      return fs.readdirSync(path.join(out, id)).map((d) => path.join(out, id, d));
    } catch {
      return [];
    }
  };
  const cases = [
    { automationId: 'lab-1', source: 'dev', version: '0.2.0' },
    { automationId: 'vizit-mock', source: 'dev', version: '1.0.0' },
    { automationId: 'vizit-mock', source: 'prod', version: null },
  ];
  for (const c of cases) {
    const what = `${c.automationId}/${c.source}`;
    const before = new Set(runDirsOf(c.automationId));
    const runId = crypto.randomUUID();
    const reply = await e.request('automation.run', { automationId: c.automationId, runId, source: c.source });
    assert.equal(reply.payload.phase, 'failed', what);
    const [runDir] = runDirsOf(c.automationId).filter((d) => !before.has(d));
    assert.ok(fs.existsSync(path.join(runDir, '_run.json')), what);
    const metaFile = path.join(runDir, '_meta.json');
    assert.equal(fs.existsSync(metaFile), c.version !== null, what);
    if (c.version === null) continue;
    const meta = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
    assert.equal(meta.runId, runId, what);
    assert.equal(meta.automationId, c.automationId, what);
    assert.equal(meta.version, c.version, what);
    assert.equal(meta.status, 'failed', what);
    assert.equal(meta.error, 'Adım 3 başarısız', what);
    assert.equal(meta.patientCount, 2, what);
    assert.ok(meta.startedAt <= meta.finishedAt, what);
  }
  await e.close();
});

test('a prompt is answered with its value unchanged; status reports the open run', async () => {
  const { e } = engineWithFolders({ runPrompt: true, runStepMs: 0 });
  e.send({ id: 'r1', type: 'automation.run', payload: { automationId: 'vizit-mock', runId: 'x-1' } });
  await e.until(() => events(e, 'automation.prompt_request').length === 1);
  const status = await e.request('automation.status');
  assert.deepEqual(status.payload.current, { runId: 'x-1', automationId: 'vizit-mock', state: 'running', percent: 25 });
  assert.equal(status.payload.inFlight, true);
  const { promptId } = events(e, 'automation.prompt_request')[0].payload;
  for (const value of [7]) {
    const r = await e.request('automation.promptResponse', { promptId, value });
    assert.deepEqual(r.payload, { accepted: true, value });
  }
  await e.until(() => e.repliesTo('r1').length === 1);
  assert.equal(events(e, 'automation.lifecycle')[1].payload.runResult.data.answer, 7);
  assert.deepEqual(events(e, 'automation.prompt_closed')[0].payload, { promptId });
  assert.equal((await e.request('automation.status')).payload.inFlight, false);
  await e.close();
});

test('a cancelled run ends "cancelled" and resumes from the checkpoint in the folder the run names', async () => {
  const { e } = engineWithFolders({ runPrompt: true, runStepMs: 0 });
  const folderA = path.join(e.dir, 'cp', 'dr-a', 'vizit-mock');
  const folderB = path.join(e.dir, 'cp', 'dr-b', 'vizit-mock');
  e.send({
    id: 'r1',
    type: 'automation.run',
    payload: { automationId: 'vizit-mock', runId: 'c-1', checkpointDir: folderA },
  });
  await e.until(() => events(e, 'automation.prompt_request').length === 1);
  assert.deepEqual((await e.request('automation.cancel')).payload, { cancelled: true });
  await e.until(() => e.repliesTo('r1').length === 1);
  assert.equal(e.repliesTo('r1')[0].payload.phase, 'cancelled');
  const checkpoint = path.join(folderA, 'checkpoint.json');
  assert.equal(JSON.parse(fs.readFileSync(checkpoint, 'utf8')).nextStep, 1);
  assert.equal(fs.statSync(folderA).mode & 0o777, 0o700);
  // Nothing in the folder once shared by everyone on the computer.
  assert.equal(fs.existsSync(path.join(e.dir, '.config/nuvak/dev-state')), false);

  await e.request('standin.configure', { runPrompt: false });
  const resume = { __nuvakCardResume: true };
  // Another doctor's resumed run starts at the beginning; the first doctor's run goes on where it stopped.
  for (const [runId, checkpointDir, percents] of [
    ['c-2', folderB, [25, 50, 75, 100]],
    ['c-3', folderA, [50, 75, 100]],
  ]) {
    const reply = await e.request('automation.run', {
      automationId: 'vizit-mock',
      runId,
      checkpointDir,
      config: resume,
    });
    assert.equal(reply.payload.phase, 'completed');
    const progress = events(e, 'automation.progress').filter((m) => m.payload.runId === runId);
    assert.deepEqual(
      progress.map((m) => m.payload.percent),
      percents,
    );
  }
  assert.equal(fs.existsSync(checkpoint), false);
  await e.close();
});

test('a run that names no checkpoint folder keeps no resume point', async () => {
  const { e } = engineWithFolders({ runFailAt: 2, runStepMs: 0 });
  const reply = await e.request('automation.run', { automationId: 'vizit-mock', runId: 'f-1' });
  assert.equal(reply.payload.phase, 'failed');
  assert.equal(fs.existsSync(path.join(e.dir, '.config/nuvak/dev-state')), false);
  await e.close();
});

test('a cancel naming a run cancels only that run', async () => {
  const { e } = engineWithFolders({ runPrompt: true, runStepMs: 0 });
  e.send({ id: 'r1', type: 'automation.run', payload: { automationId: 'vizit-mock', runId: 'n-1' } });
  await e.until(() => events(e, 'automation.prompt_request').length === 1);
  for (const [payload, cancelled] of [
    [{ runId: 'another-run' }, false],
    [{ runId: 'n-1' }, true],
  ]) {
    assert.deepEqual((await e.request('automation.cancel', payload)).payload, { cancelled }, payload.runId);
  }
  await e.until(() => e.repliesTo('r1').length === 1);
  assert.equal(e.repliesTo('r1')[0].payload.phase, 'cancelled');
  await e.close();
});

test('a cancel naming a run asked but not yet begun drops it: it never starts', async () => {
  const { e } = engineWithFolders({ delay: { 'automation.run': 300 }, runStepMs: 0 });
  e.send({ id: 'r1', type: 'automation.run', payload: { automationId: 'vizit-mock', runId: 'w-1' } });
  assert.deepEqual((await e.request('automation.cancel', { runId: 'w-1' })).payload, { cancelled: true });
  // Dropped once: a second cancel finds nothing to drop or cancel.
  assert.deepEqual((await e.request('automation.cancel', { runId: 'w-1' })).payload, { cancelled: false });
  await e.until(() => e.repliesTo('r1').length === 1);
  assert.equal(e.repliesTo('r1')[0].type, 'error');
  assert.equal(e.repliesTo('r1')[0].payload.code, 'RUN_CANCELLED');
  assert.deepEqual(events(e, 'automation.lifecycle'), []);
  // The next run is taken as if the dropped one had never been asked.
  const next = await e.request('automation.run', { automationId: 'vizit-mock', runId: 'w-2' });
  assert.deepEqual(next.payload, { runId: 'w-2', phase: 'completed' });
  await e.close();
});

test('a run under an id of its own names the asked id and is cancelled by either', async () => {
  for (const by of ['asked', 'own']) {
    const { e } = engineWithFolders({ ownRunId: true, runPrompt: true, runStepMs: 0 });
    e.send({ id: 'r1', type: 'automation.run', payload: { automationId: 'vizit-mock', runId: 'given' } });
    await e.until(() => events(e, 'automation.prompt_request').length === 1);
    const started = events(e, 'automation.lifecycle')[0].payload;
    assert.equal(started.askedRunId, 'given', by);
    assert.notEqual(started.runId, 'given', by);
    const runId = by === 'asked' ? 'given' : started.runId;
    assert.deepEqual((await e.request('automation.cancel', { runId })).payload, { cancelled: true }, by);
    await e.until(() => e.repliesTo('r1').length === 1);
    assert.deepEqual(e.repliesTo('r1')[0].payload, { runId: started.runId, phase: 'cancelled' }, by);
    assert.equal(events(e, 'automation.lifecycle')[1].payload.askedRunId, 'given', by);
    await e.close();
  }
});

test('the own-id knob answers with an id of its own after the terminal event', async () => {
  const { e } = engineWithFolders({ ownRunId: true, runStepMs: 0 });
  const reply = await e.request('automation.run', { automationId: 'vizit-mock', runId: 'given' }, 'r1');
  assert.notEqual(reply.payload.runId, 'given');
  const terminal = e.lines.findIndex((l) => l.includes('"phase":"completed"'));
  const answer = e.lines.findIndex((l) => l.includes('"id":"r1"'));
  assert.ok(terminal >= 0 && terminal < answer);
  await e.close();
});

test('package changes are answered from the engine state and the knob', async () => {
  const { e } = engineWithFolders({ runPrompt: true, runStepMs: 0 });
  const idle = await e.request('automation.packageChanged', { automationId: 'p' });
  assert.deepEqual(idle.payload, {
    restartNeeded: true,
    sessionKind: 'desktop-app',
    hbysSessionOpen: false,
    running: false,
    automationId: 'p',
  });
  e.send({ id: 'r1', type: 'automation.run', payload: { automationId: 'vizit-mock', runId: 'k-1' } });
  await e.until(() => events(e, 'automation.prompt_request').length === 1);
  assert.equal((await e.request('automation.packageChanged', { automationId: 'p' })).payload.running, true);
  await e.request('standin.configure', { packageChanged: { restartNeeded: 'true', hbysSessionOpen: null } });
  const changed = (await e.request('automation.packageChanged', {})).payload;
  assert.equal(changed.restartNeeded, 'true');
  assert.equal('hbysSessionOpen' in changed, false);
  await e.request('automation.cancel');
  await e.close();
});

test('a package change that needs no restart is listed at once; one that needs a restart is not', async () => {
  const { e } = engineWithFolders({ packageChanged: { restartNeeded: false } });
  const ids = async () => (await e.request('automation.list')).payload.map((a) => `${a.id}@${a.version}`);
  assert.deepEqual(await ids(), ['vizit-mock@1.0.0']);
  const dir = path.join(e.dir, '.config/nuvak/automations/ozel-1');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ id: 'ozel-1', name: 'Özel', version: '2.0.0' }));
  assert.deepEqual(await ids(), ['vizit-mock@1.0.0']);
  await e.request('automation.packageChanged', { automationId: 'ozel-1' });
  assert.deepEqual(await ids(), ['vizit-mock@1.0.0', 'ozel-1@2.0.0']);
  await e.request('standin.configure', { packageChanged: {} });
  fs.rmSync(dir, { recursive: true });
  assert.equal((await e.request('automation.packageChanged', { automationId: 'ozel-1' })).payload.restartNeeded, true);
  assert.deepEqual(await ids(), ['vizit-mock@1.0.0', 'ozel-1@2.0.0']);
  await e.close();
});

test('a package is listed with its settings in the order its manifest declares them', async () => {
  const { e } = engineWithFolders({ packageChanged: { restartNeeded: false } });
  const dir = path.join(e.dir, '.config/nuvak/automations/sirali');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, 'manifest.json'),
    '{"id":"sirali","configSchema":{"birimler":{"type":"birim-select","label":"Birimler"},"ayrintiliRapor":{"type":"boolean"}}}',
  );
  await e.request('automation.packageChanged', { automationId: 'sirali' });
  const listed = (await e.request('automation.list')).payload.find((a) => a.id === 'sirali');
  assert.deepEqual(Object.keys(listed.configSchema), ['birimler', 'ayrintiliRapor']);
  assert.deepEqual(Object.keys(listed.configSchema.birimler), ['type', 'label']);
  await e.close();
});

test('the answer-at-start knobs answer once the run has started, with or without its id', async () => {
  for (const withoutId of [false, true]) {
    const { e } = engineWithFolders({ runAnswerAtStart: true, runAnswerWithoutId: withoutId, runStepMs: 60000 });
    const reply = await e.request('automation.run', { automationId: 'vizit-mock', runId: 'given' });
    assert.deepEqual(reply.payload, withoutId ? { phase: 'started' } : { runId: 'given', phase: 'started' });
    assert.equal((await e.request('automation.status')).payload.inFlight, true);
    await e.request('automation.cancel');
    await e.close();
  }
});

test('the spawnChild knob starts a child in the engine group and names its pid', async () => {
  const { e } = engineWithFolders({ spawnChild: true });
  const { childPid } = (await e.request('standin.state')).payload;
  assert.equal(typeof childPid, 'number');
  process.kill(childPid, 0);
  await e.close();
});

test('installed packages found at start-up are listed; unknown automations are refused', async () => {
  const home = tempDir();
  const pkg = path.join(home, '.config/nuvak/dev-automations/ozel-is');
  fs.mkdirSync(pkg, { recursive: true });
  fs.writeFileSync(path.join(pkg, 'manifest.json'), JSON.stringify({ id: 'ozel-is', name: 'Özel iş' }));
  // A package being written (or an old one going) sits in a hidden folder beside its place.
  const staging = path.join(home, '.config/nuvak/automations/.kurulum-0a1b');
  fs.mkdirSync(staging, { recursive: true });
  fs.writeFileSync(path.join(staging, 'manifest.json'), JSON.stringify({ id: 'yarim', name: 'Yarım' }));
  const e = new EngineProc(null, { HOME: home });
  const list = await e.request('automation.list');
  assert.deepEqual(
    list.payload.map((a) => a.id),
    ['vizit-mock', 'ozel-is'],
  );
  const refused = await e.request('automation.run', { automationId: 'yok' });
  assert.equal(refused.payload.code, 'UNKNOWN_AUTOMATION');
  await e.close();
});

test('knobs: extra automations are listed and run, events name their automation, the prompt takes given options, and an observation output is left', async () => {
  const extra = {
    id: 'vizit-birim',
    name: 'Birim vizit',
    category: 'vizit',
    session: { kind: 'none' },
    configSchema: { birimler: { type: 'birim-select', label: 'Birimler' } },
  };
  const { e } = engineWithFolders({
    runStepMs: 0,
    automations: [extra],
    runPrompt: true,
    runPromptOptions: { type: 'number', min: 1 },
    runObservation: true,
  });
  const list = await e.request('automation.list');
  assert.deepEqual(list.payload.at(-1), extra);
  e.send({ id: 'r1', type: 'automation.run', payload: { automationId: 'vizit-birim', runId: 'x-2' } });
  await e.until(() => events(e, 'automation.prompt_request').length === 1);
  const prompt = events(e, 'automation.prompt_request')[0].payload;
  assert.deepEqual(prompt.options, { type: 'number', min: 1 });
  await e.request('automation.promptResponse', { promptId: prompt.promptId, value: 12 });
  await e.until(() => e.repliesTo('r1').length === 1);
  for (const type of ['automation.progress', 'automation.log']) {
    assert.ok(
      events(e, type).every((m) => m.payload.automationId === 'vizit-birim'),
      type,
    );
  }
  const done = events(e, 'automation.lifecycle')[1].payload;
  const o = done.runResult.data.observationOutput;
  assert.deepEqual(o.files, ['ozet.md', 'harita.json']);
  for (const f of o.files) assert.ok(fs.existsSync(path.join(o.sendDir, f)), f);
  assert.ok(o.sendDir.startsWith(done.runResult.data.artifactDir));
  assert.equal(o.screens.length, 14);
  await e.close();
});
