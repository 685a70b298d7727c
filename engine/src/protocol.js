// The engine's side of the line protocol: one compact JSON object per line on stdout,
// diagnostics on stderr. Writes to pipes are synchronous in Node on Linux, so lines never
// interleave and everything is out before the process exits.
const crypto = require('crypto');

class EngineError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

class Output {
  constructor(stdout = process.stdout, stderr = process.stderr) {
    this.stdout = stdout;
    this.stderr = stderr;
  }

  send(message) {
    this.stdout.write(`${JSON.stringify(message)}\n`);
  }

  // A line exactly as given (tests use this for malformed lines).
  raw(text, newline = true) {
    this.stdout.write(newline ? `${text}\n` : text);
  }

  // Answers whether the stream takes more now; false means wait for its 'drain'.
  rawBytes(buffer) {
    return this.stdout.write(buffer);
  }

  event(type, payload) {
    this.send(payload === undefined ? { type } : { type, payload });
  }

  result(id, payload) {
    this.send(payload === undefined ? { id, type: 'result' } : { id, type: 'result', payload });
  }

  error(id, code, message) {
    this.send({ id, type: 'error', payload: { code, message } });
  }

  diag(text) {
    this.stderr.write(`[standin] ${text}\n`);
  }
}

function randomId() {
  return crypto.randomUUID();
}

module.exports = { EngineError, Output, randomId };
