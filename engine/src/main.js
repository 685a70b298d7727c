// Stand-in engine: reads requests on stdin, answers on stdout, reports readiness with
// "engine.ready" and ends when its input ends.
const readline = require('readline');
const { spawn } = require('child_process');
const { Output } = require('./protocol');
const { loadScenario, runOutputActions } = require('./scenario');
const { RequestLog } = require('./request_log');
const { Engine } = require('./engine');
const { sweepProfiles } = require('./browser');
const { registerCore } = require('./handlers/core');
const { registerAutomation } = require('./handlers/automation');
const { registerSession } = require('./handlers/session');
const { registerConsultation } = require('./handlers/consultation');
const { registerCapture } = require('./handlers/capture');

const out = new Output();
const scenario = loadScenario(process.env, out);
const engine = new Engine(out, scenario, new RequestLog(process.env.NUVAK_STANDIN_LOG));
const state = { masterKey: null, masterKeys: new Map() };
registerCore(engine, state);
registerAutomation(engine, state);
registerSession(engine, state);
registerConsultation(engine, state);
registerCapture(engine);

out.diag(`started (node ${process.version}, pid ${process.pid})`);
// What an engine killed while its login browser ran left in the temporary folders.
sweepProfiles(process.env);
// The "spawnChild" knob: a long-lived child in the engine's process group, as its browser is.
if (scenario.spawnChild) {
  const child = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1 << 30)'], { stdio: 'ignore' });
  engine.children.add(child);
  state.childPid = child.pid;
}
if (scenario.pongBeforeReady) out.raw('{"id":"smoke-1","type":"result","payload":"pong"}');
runOutputActions(scenario, out);
if (!scenario.noReady) {
  if (scenario.readySpaced) out.raw('{"type": "engine.ready"}');
  else out.event('engine.ready');
}
if (typeof scenario.rawTail === 'string') {
  out.raw(scenario.rawTail, false);
  engine.shutdown(0);
}

const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity, terminal: false });
rl.on('line', (line) => engine.onLine(line));
// The "stopReading" knob: an engine whose event loop no longer takes its input, so the pipe
// fills up behind it.
engine.applyInputKnobs = () => {
  if (!engine.scenario.stopReading) return;
  rl.pause();
  process.stdin.pause();
  // A paused input keeps nothing alive; the engine stays up as a wedged one would.
  if (!engine.keepAlive) engine.keepAlive = setInterval(() => {}, 1 << 30);
};
engine.applyInputKnobs();
rl.on('close', () => {
  if (engine.scenario.ignoreStdinEof) {
    out.diag('end of input ignored');
    setInterval(() => {}, 1 << 30);
    return;
  }
  engine.drain().then(() => engine.shutdown(0));
});
