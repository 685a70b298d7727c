// Automation runs: the built-in mock automations and the packages found in the package folders
// at start-up. A run reports its phases, progress, log lines and prompts as events, writes a
// checkpoint after each step into the folder the run names (so a later run of the same doctor can
// resume), leaves a run folder under the output
// root (with "_meta.json" beside "_run.json" for a development run) and, with the master key of
// the run's storage user, that user's sealed tree of the run.
//
// Knobs (scenario): runStepMs (pause between steps, default 20); runSteps (default 4);
// runPrompt (ask a question after the first step and wait for the answer); ownRunId (use an id
// of the engine's own, its lifecycle events naming the asked one as askedRunId, and answer
// "automation.run" only after the terminal event; by default the given runId is used and the
// answer comes at the end of the run too); runAnswerAtStart (answer "automation.run" once the run
// has started, the run going on); runAnswerWithoutId (the answer has no runId); runFailAt (step index that fails the run); packageChanged (an object merged
// over the computed answer; a key set to null is left out); automations (descriptors listed and
// run after the built-in ones); runPromptOptions (the options of the run's prompt, default a
// text question); runObservation (a completed run also leaves an observation output: a send
// folder with two files, reported in the run result).
const fs = require('fs');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const { EngineError } = require('../protocol');
const { sealText } = require('../seal');

const BUILTIN = [
  {
    id: 'vizit-mock',
    name: 'Vizit (deneme)',
    version: '1.0.0',
    description: 'Servis hastalarını deneme verisiyle toplar.',
    category: 'vizit',
    session: { kind: 'hbys-web' },
    configSchema: { limit: { type: 'number', label: 'Hasta sınırı', default: 0 } },
  },
];

const home = () => process.env.HOME || os.homedir();
// The data root the native side reads: NUVAK_DATA_DIR, else "data" in the application folder.
const dataRoot = () =>
  (process.env.NUVAK_DATA_DIR || '').trim() ||
  path.join(process.env.XDG_DATA_HOME || path.join(home(), '.local', 'share'), 'nuvak', 'data');
const safeId = (id) => typeof id === 'string' && /^[A-Za-z0-9_-]+$/.test(id);

// Packages are read at start-up; a changed package folder needs a restart, unless the
// packageChanged knob says none is needed (then the folders are read again at once).
function loadPackages() {
  const found = [];
  for (const rel of ['.config/nuvak/automations', '.config/nuvak/dev-automations']) {
    const dir = path.join(home(), rel);
    let names = [];
    try {
      names = fs.readdirSync(dir).sort();
    } catch {
      continue;
    }
    for (const name of names) {
      // Hidden folders are the installer's own (a package being written, an old one going).
      if (name.startsWith('.')) continue;
      try {
        const manifest = JSON.parse(fs.readFileSync(path.join(dir, name, 'manifest.json'), 'utf8'));
        found.push({
          id: typeof manifest.id === 'string' ? manifest.id : name,
          name: manifest.name || name,
          version: manifest.version || '0.0.0',
          description: manifest.description || '',
          category: manifest.category || 'ozel',
          session: manifest.session || { kind: 'none' },
          // The settings as the author declared them, in their order.
          ...(manifest.configSchema !== undefined ? { configSchema: manifest.configSchema } : {}),
          dev: rel.endsWith('dev-automations'),
        });
      } catch {
        // a folder without a readable manifest is not a package
      }
    }
  }
  return found;
}

function runFolderName(date) {
  return `${date.toISOString().replace(/:/g, '-').replace('.', '-')}__${crypto.randomBytes(2).toString('hex')}`;
}

function writeFileMade(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}

// An observation output as a screen-recording automation leaves it: what was seen, what could
// not be read, and a send folder of files for the developers (one finding looks like patient data).
function writeObservation(runDir) {
  const dir = path.join(runDir, 'gozlem');
  const sendDir = path.join(dir, 'gonderilecek');
  const files = ['ozet.md', 'harita.json'];
  writeFileMade(path.join(sendDir, files[0]), '# Gözlem özeti\n\n## Hasta verisi taraması\n- harita.json: 1 alan\n');
  writeFileMade(path.join(sendDir, files[1]), '{"ekranlar":14}\n');
  const screens = Array.from({ length: 14 }, (_, i) => ({
    id: `e${i + 1}`,
    window: `Pencere ${i + 1}`,
    ...(i === 0 ? { mdiChild: 'Hasta Listesi' } : {}),
    visits: i + 1,
  }));
  return {
    sendDir,
    dir,
    files,
    findings: [{ file: 'harita.json', field: 'ad' }],
    screens,
    interruptions: [
      { className: 'TMessageForm', kind: 'uyarı', buttons: ['Tamam'], count: 2 },
      { className: 'TWaitForm', kind: 'bekleme', buttons: [], count: 1 },
    ],
    unreadable: { clicks: 3, unboundClicks: 1, truncatedSkeletons: 0, screenErrors: 0, dropped: 0, targetGone: false },
    transitions: 20,
    marks: 2,
    events: 57,
    mapWritten: true,
    zipPath: path.join(dir, 'gonderilecek.zip'),
  };
}

function registerAutomation(engine, state) {
  let packages = loadPackages();
  const extra = () => (Array.isArray(engine.scenario.automations) ? engine.scenario.automations : []);
  const automations = () => [...BUILTIN, ...packages, ...extra()];
  state.run = null; // the run in progress
  state.waiting = new Map(); // asked runId -> {dropped}: asked, not yet begun
  state.prompts = new Map(); // promptId -> resolve

  const emit = (type, payload) => engine.out.event(type, payload);
  const knob = (name, fallback) => (engine.scenario[name] !== undefined ? engine.scenario[name] : fallback);

  engine.register('automation.list', () => automations());

  engine.register('automation.status', () => {
    const run = state.run;
    return {
      inFlight: Boolean(run),
      current: run
        ? { runId: run.runId, automationId: run.automationId, state: 'running', percent: run.percent }
        : null,
    };
  });

  // Without a payload the run in progress is cancelled; one naming a run cancels only that run
  // (named by the id it was asked under or by its own), so a cancel meant for a run that has
  // ended never reaches the next one. A run asked but not yet begun is dropped: it never starts.
  engine.onArrival('automation.run', (payload) => {
    if (payload && typeof payload.runId === 'string') state.waiting.set(payload.runId, { dropped: false });
  });
  engine.register('automation.cancel', (payload) => {
    const named = payload && typeof payload.runId === 'string' ? payload.runId : null;
    const waiting = named !== null && state.waiting.get(named);
    if (waiting && !waiting.dropped) {
      waiting.dropped = true;
      return { cancelled: true };
    }
    if (!state.run) return { cancelled: false };
    if (named !== null && named !== state.run.runId && named !== state.run.askedId) {
      return { cancelled: false };
    }
    state.run.cancelled = true;
    for (const [promptId, resolve] of state.prompts) {
      state.prompts.delete(promptId);
      emit('automation.prompt_closed', { promptId });
      resolve(undefined);
    }
    if (state.run.wake) state.run.wake();
    return { cancelled: true };
  });

  engine.register('automation.promptResponse', (payload) => {
    if (!payload || typeof payload !== 'object' || typeof payload.promptId !== 'string') {
      throw new EngineError('BAD_PROMPT', 'promptId must be a text');
    }
    const resolve = state.prompts.get(payload.promptId);
    if (!resolve) throw new EngineError('NO_PROMPT', `No open prompt: ${payload.promptId}`);
    state.prompts.delete(payload.promptId);
    emit('automation.prompt_closed', { promptId: payload.promptId });
    resolve(payload.value);
    return { accepted: true, value: payload.value };
  });

  engine.register('automation.packageChanged', (payload) => {
    const answer = {
      restartNeeded: true,
      sessionKind: 'desktop-app',
      hbysSessionOpen: Boolean(state.sessions && state.sessions.size > 0),
      running: Boolean(state.run),
      automationId: payload && payload.automationId,
    };
    const merged = { ...answer, ...(knob('packageChanged', {}) || {}) };
    for (const key of Object.keys(merged)) if (merged[key] === null) delete merged[key];
    // An engine that needs no restart has taken the change in place.
    if (merged.restartNeeded === false) packages = loadPackages();
    return merged;
  });

  engine.register('automation.run', (payload) => {
    const p = payload || {};
    if (!knob('runAnswerAtStart', false)) return run(p, () => {});
    // Answered as soon as the run has started; a run that cannot start answers its error.
    return new Promise((resolve, reject) => {
      run(p, resolve).catch(reject);
    });
  });

  const answerOf = (runId, phase) => (knob('runAnswerWithoutId', false) ? { phase } : { runId, phase });

  async function run(p, onStarted) {
    const askedId = typeof p.runId === 'string' ? p.runId : null;
    const waiting = askedId !== null && state.waiting.get(askedId);
    if (waiting) state.waiting.delete(askedId);
    if (waiting && waiting.dropped) throw new EngineError('RUN_CANCELLED', 'The run was cancelled before it began');
    const automation = automations().find((a) => a.id === p.automationId);
    if (!automation) throw new EngineError('UNKNOWN_AUTOMATION', `Unknown automation: ${p.automationId}`);
    if (state.run) throw new EngineError('RUN_IN_PROGRESS', 'Another run is in progress');
    const runId = knob('ownRunId', false) || typeof p.runId !== 'string' ? crypto.randomUUID() : p.runId;
    const started = new Date();
    const current = { runId, askedId, automationId: automation.id, percent: 0, cancelled: false, wake: null };
    state.run = current;
    const steps = Number(knob('runSteps', 4));
    const stepMs = Number(knob('runStepMs', 20));
    const automationId = automation.id;
    const log = (level, message, channel = 'user') =>
      emit('automation.log', { runId, automationId, level, message, channel, timestamp: new Date().toISOString() });
    const pause = (ms) =>
      new Promise((resolve) => {
        const t = setTimeout(resolve, ms);
        current.wake = () => {
          clearTimeout(t);
          resolve();
        };
      });

    // Resume: the steps the checkpoint names as done are not run again. Resume points are the
    // doctor's: the run names their folder, and a run that names none keeps none (a folder shared
    // by everyone on the computer would hand one doctor's resume point to the next).
    const cpDir = typeof p.checkpointDir === 'string' && path.isAbsolute(p.checkpointDir) ? p.checkpointDir : null;
    const cpFile = cpDir && path.join(cpDir, 'checkpoint.json');
    const writeCheckpoint = (value) => {
      fs.mkdirSync(cpDir, { recursive: true, mode: 0o700 });
      fs.writeFileSync(cpFile, JSON.stringify(value), { mode: 0o600 });
    };
    let first = 0;
    const resume = p.config && typeof p.config === 'object' && p.config.__nuvakCardResume === true;
    if (resume && cpFile) {
      try {
        first = Number(JSON.parse(fs.readFileSync(cpFile, 'utf8')).nextStep) || 0;
      } catch {
        first = 0;
      }
    }

    // The lifecycle events name the id the run was asked under too: an engine id of its own is
    // learned from them, never guessed.
    const asked = askedId !== null ? { askedRunId: askedId } : {};
    emit('automation.lifecycle', { runId, ...asked, automationId: automation.id, phase: 'started' });
    onStarted(answerOf(runId, 'started'));
    log('info', resume ? `Kaldığı yerden devam: adım ${first + 1}` : 'Koşu başladı');
    let phase = 'completed';
    let error = null;
    let answer = null;
    const patients = [];
    for (let step = first; step < steps; step++) {
      if (current.cancelled) break;
      if (Number(knob('runFailAt', -1)) === step) {
        phase = 'failed';
        error = { message: `Adım ${step + 1} başarısız` };
        log('error', error.message);
        break;
      }
      patients.push({ id: `p${step + 1}`, ad: `Hasta ${step + 1}` });
      current.percent = Math.round(((step + 1) * 100) / steps);
      emit('automation.progress', {
        runId,
        automationId,
        percent: current.percent,
        message: `Adım ${step + 1}/${steps}`,
      });
      log('ok', `Adım ${step + 1} tamam`);
      log('debug', `adım ${step + 1} ayrıntısı`, 'debug');
      if (cpFile) writeCheckpoint({ runId, nextStep: step + 1, at: new Date().toISOString() });
      if (step === first && knob('runPrompt', false) && answer === null) {
        const promptId = crypto.randomUUID();
        const value = await new Promise((resolve) => {
          state.prompts.set(promptId, resolve);
          emit('automation.prompt_request', {
            runId,
            promptId,
            question: 'Devam edilsin mi?',
            options: knob('runPromptOptions', { type: 'text', defaultValue: '' }),
          });
        });
        answer = value === undefined ? null : value;
        if (!current.cancelled) log('info', `Yanıt: ${JSON.stringify(answer)}`);
      }
      if (!current.cancelled && stepMs > 0) await pause(stepMs);
    }
    if (current.cancelled) phase = 'cancelled';
    // A finished run needs no resume point; an interrupted one keeps it.
    if (phase === 'completed' && cpFile) fs.rmSync(cpFile, { force: true });

    const finished = new Date();
    const outRoot = process.env.NUVAK_OUTPUT_ROOT;
    let artifactDir = null;
    let artifactFileCount = 0;
    if (outRoot && safeId(automation.id)) {
      artifactDir = path.join(outRoot, automation.id, runFolderName(started));
      writeFileMade(path.join(artifactDir, 'rapor.txt'), `${patients.length} hasta\n`);
      artifactFileCount = 1;
      writeFileMade(
        path.join(artifactDir, '_run.json'),
        JSON.stringify({
          // The doctor the run was made for: the application lists the run to that doctor only.
          ...(typeof p.storageUserId === 'string' ? { userId: p.storageUserId } : {}),
          automationId: automation.id,
          automationName: automation.name,
          category: automation.category,
          startedAt: started.toISOString(),
          finishedAt: finished.toISOString(),
          status: phase,
          progress: current.percent,
          fileCount: artifactFileCount,
          dev: Boolean(automation.dev),
        }),
      );
    }

    // A development run leaves its record for the developer lab.
    if (artifactDir && (automation.dev || p.source === 'dev')) {
      writeFileMade(
        path.join(artifactDir, '_meta.json'),
        JSON.stringify({
          runId,
          automationId: automation.id,
          version: automation.version,
          source: typeof p.source === 'string' ? p.source : null,
          startedAt: started.toISOString(),
          finishedAt: finished.toISOString(),
          status: phase,
          patientCount: patients.length,
          ...(error ? { error: error.message } : {}),
        }),
      );
    }

    let observationOutput;
    if (artifactDir && phase === 'completed' && knob('runObservation', false)) {
      observationOutput = writeObservation(artifactDir);
    }

    // The user's sealed tree: only under that user's own key. The key handed over last may be
    // another user's (the doctor switched accounts); files sealed with it could never be opened.
    let storageRunId = null;
    const userId = typeof p.storageUserId === 'string' ? p.storageUserId : null;
    const key = userId !== null ? state.masterKeys.get(userId) : undefined;
    if (userId && !key && phase === 'completed') {
      engine.out.diag("no master key for the run's storage user; the run's data is not written");
    }
    if (key && userId && safeId(userId) && phase === 'completed') {
      const userDir = path.join(dataRoot(), 'users', userId);
      const sealed = (rel, value) => writeFileMade(path.join(userDir, rel), sealText(key, JSON.stringify(value)));
      storageRunId = runId;
      sealed(path.join('runs', runId, 'run.json'), {
        meta: {
          automationId: automation.id,
          category: automation.category,
          startedAt: started.toISOString(),
          finishedAt: finished.toISOString(),
          hastaSayisi: patients.length,
        },
        patientIds: patients.map((x) => x.id),
      });
      const index = {};
      for (const patient of patients) {
        sealed(path.join('patients', patient.id, 'meta.json'), { ad: patient.ad });
        sealed(path.join('patients', patient.id, 'visits', `${runId}.json`), {
          runId,
          unit: { id: 1, name: 'Servis' },
        });
        index[patient.id] = { ad: patient.ad };
      }
      sealed(path.join('.index', 'patients.json'), index);
    }

    state.run = null;
    const lifecycle = { runId, ...asked, automationId: automation.id, phase };
    if (phase === 'completed') {
      lifecycle.runResult = {
        data: {
          patientCount: patients.length,
          storageRunId,
          artifactDir,
          artifactFileCount,
          answer,
          observationOutput,
        },
      };
    }
    if (error) lifecycle.error = error;
    emit('automation.lifecycle', lifecycle);
    log('info', `Koşu bitti: ${phase}`);
    return answerOf(runId, phase);
  }
}

module.exports = { registerAutomation };
