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

// A lone UTF-16 surrogate (half of a broken character in a page's text) has no UTF-8 form:
// JSON.stringify writes it as a \udXXX escape, which the host's strict reader refuses, and with
// it the whole line and every record on it. It is written as U+FFFD instead, as a text decoder
// does with a broken character. Only those escapes have lowercase hex digits here.
const LONE_SURROGATE_ESCAPE = /\\ud[89a-f][0-9a-f]{2}/;

function wellFormed(value) {
  if (typeof value === 'string') return value.toWellFormed();
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return value;
  const entries = Object.entries(value);
  if (entries.every(([key]) => key.isWellFormed())) return value;
  return Object.fromEntries(entries.map(([key, v]) => [key.toWellFormed(), v]));
}

// One message as its line's text (without the line end). Throws what JSON.stringify throws.
function toLine(message) {
  const text = JSON.stringify(message);
  if (!LONE_SURROGATE_ESCAPE.test(text)) return text;
  return JSON.stringify(message, (key, value) => wellFormed(value));
}

class Output {
  constructor(stdout = process.stdout, stderr = process.stderr) {
    this.stdout = stdout;
    this.stderr = stderr;
  }

  send(message) {
    this.stdout.write(`${toLine(message)}\n`);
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

// The host reads a line nested at most this deep, the line's own object counted; a deeper line it
// refuses whole, and with it every record the line carries.
const HOST_MAX_DEPTH = 256;

// Whether `value` nests at most `limit` containers deep (itself counted). Walked without
// recursion: a hospital's record may be nested deeper than the stack allows.
function nestsWithin(value, limit) {
  const pending = [[value, 1]];
  while (pending.length > 0) {
    const [v, depth] = pending.pop();
    if (v === null || typeof v !== 'object') continue;
    if (depth > limit) return false;
    for (const child of Object.values(v)) {
      if (child !== null && typeof child === 'object') pending.push([child, depth + 1]);
    }
  }
  return true;
}

function randomId() {
  return crypto.randomUUID();
}

module.exports = { EngineError, HOST_MAX_DEPTH, nestsWithin, Output, randomId, toLine };
