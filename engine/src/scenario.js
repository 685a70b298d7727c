// Fault knobs for tests. Read once from NUVAK_STANDIN_SCENARIO (inline JSON, or "@file") and
// changed at run time by the request "standin.configure".
//
// Knobs: delay {type: ms}; noReply [types]; replyTwice; replyUnknownId; reverse; malformedError
// ("string" | "codeOnly"); errorReply {type: {code, message}}; resultReply {type: payload};
// pingPayload; emitRaw [lines]; emit [messages]; rawTail (text written without a line end, then
// exit); invalidUtf8 ("stdout" | "stderr"); stderrFlood N; noReady; readySpaced; pongBeforeReady;
// ignoreStdinEof; crashAfter {type, ms}; stopReading (standard input is no longer read, its end
// not seen); spawnChild (a long-lived child process in the engine's group, its pid in
// "standin.state"); stdoutFlood (event lines on standard output without end; a number sets the
// payload's length, default 200); capturePii (captures carry an e-mail address and an 11-digit
// number); hugeReply {type: N} (the reply's payload is a text of N bytes); rawReply {type: line}
// (the reply line written as given, every "$ID" in it replaced by the request's id); browserArgs
// [texts] (more arguments for the engine's browser: tests run it headless with a debugging port).
const fs = require('fs');

function loadScenario(env, out) {
  const text = env.NUVAK_STANDIN_SCENARIO;
  if (!text) return {};
  try {
    const json = text.startsWith('@') ? fs.readFileSync(text.slice(1), 'utf8') : text;
    const scenario = JSON.parse(json);
    return scenario && typeof scenario === 'object' && !Array.isArray(scenario) ? scenario : {};
  } catch (e) {
    out.diag(`scenario unreadable, running without one: ${e.message}`);
    return {};
  }
}

// Output faults that happen at once: at start-up, or when a configure request sets them.
function runOutputActions(scenario, out) {
  for (const line of scenario.emitRaw || []) out.raw(String(line));
  for (const message of scenario.emit || []) out.send(message);
  if (scenario.invalidUtf8 === 'stdout') {
    out.rawBytes(Buffer.from([0x7b, 0x22, 0x74, 0xff, 0xfe, 0x22, 0x7d, 0x0a]));
  } else if (scenario.invalidUtf8 === 'stderr') {
    out.stderr.write(Buffer.from([0x62, 0x61, 0x64, 0x20, 0xc3, 0x28, 0xff, 0x0a]));
  }
  if (scenario.stdoutFlood) {
    const size = typeof scenario.stdoutFlood === 'number' ? scenario.stdoutFlood : 200;
    const line = `${JSON.stringify({ type: 'flood', payload: 'x'.repeat(size) })}\n`;
    const chunk = line.repeat(Math.max(1, Math.floor(12800 / size)));
    // Without end, but at the pace the reader takes it: writes queued past a full pipe would
    // grow without bound until the write itself fails and the stand-in dies.
    const pump = () => {
      if (out.rawBytes(chunk)) setImmediate(pump);
      else out.stdout.once('drain', pump);
    };
    pump();
  }
  const flood = Number(scenario.stderrFlood) || 0;
  if (flood > 0) {
    const line = `flood ${'x'.repeat(200)}\n`;
    for (let i = 0; i < flood; i++) out.stderr.write(line);
    out.diag(`flood done: ${flood} lines`);
  }
}

module.exports = { loadScenario, runOutputActions };
