// Request dispatch: each request line gets exactly one reply with its id (unless a fault knob
// says otherwise), from the handler registered for its type.
const { EngineError, randomId, toLine } = require('./protocol');

// Control messages of the test knobs are never delayed, dropped or reordered themselves.
const isControl = (type) => type.startsWith('standin.');

class Engine {
  constructor(out, scenario, requestLog) {
    this.out = out;
    this.scenario = scenario;
    this.requestLog = requestLog;
    this.handlers = new Map();
    this.arrivals = new Map();
    this.children = new Set();
    this.atExit = [];
    this.held = null; // a reply kept back by the "reverse" knob
    this.inflight = new Set();
  }

  register(type, handler) {
    this.handlers.set(type, handler);
  }

  // `heard` learns of a request of `type` as it arrives, before any knob delays or drops it: a
  // run asked but not yet begun can be cancelled.
  onArrival(type, heard) {
    this.arrivals.set(type, heard);
  }

  onLine(line) {
    if (line.trim() === '') return;
    let message;
    try {
      message = JSON.parse(line);
    } catch (e) {
      this.requestLog.record(line, undefined);
      this.out.diag(`unreadable request line: ${e.message}`);
      return;
    }
    this.requestLog.record(line, message);
    if (!message || typeof message !== 'object' || typeof message.id !== 'string' || typeof message.type !== 'string') {
      this.out.diag('request without a text id and type ignored');
      return;
    }
    const done = this.handle(message)
      .catch((e) => this.out.diag(`handler crashed: ${e.stack || e}`))
      .finally(() => this.inflight.delete(done));
    this.inflight.add(done);
  }

  async handle(request) {
    const { id, type } = request;
    const s = this.scenario;
    if (!isControl(type)) {
      const heard = this.arrivals.get(type);
      if (heard) heard(request.payload);
      if (s.crashAfter && s.crashAfter.type === type) {
        setTimeout(() => process.exit(3), Number(s.crashAfter.ms) || 0);
        return;
      }
      if (Array.isArray(s.noReply) && s.noReply.includes(type)) return;
      const delay = s.delay && Number(s.delay[type]);
      if (delay > 0) await new Promise((r) => setTimeout(r, delay));
    }
    const raw = !isControl(type) && s.rawReply && s.rawReply[type];
    if (typeof raw === 'string') {
      this.out.raw(raw.split('$ID').join(id));
      return;
    }
    let reply;
    const forced = !isControl(type) && s.errorReply && s.errorReply[type];
    const canned = !isControl(type) && s.resultReply && Object.prototype.hasOwnProperty.call(s.resultReply, type);
    const huge = !isControl(type) && s.hugeReply && Number(s.hugeReply[type]);
    if (forced) {
      reply = this.errorReply(id, forced.code, forced.message);
    } else if (huge > 0) {
      reply = { id, type: 'result', payload: 'x'.repeat(huge) };
    } else if (canned) {
      reply = { id, type: 'result', payload: s.resultReply[type] };
    } else {
      const handler = this.handlers.get(type);
      try {
        if (!handler) throw new EngineError('UNKNOWN_TYPE', `Unknown message type: ${type}`);
        // Synchronous handlers answer at once, so replies keep the order of their requests.
        let value = handler(request.payload, request);
        if (value && typeof value.then === 'function') value = await value;
        reply = { id, type: 'result', payload: value };
      } catch (e) {
        reply =
          e instanceof EngineError
            ? this.errorReply(id, e.code, e.message)
            : this.errorReply(id, 'INTERNAL', String(e && e.message ? e.message : e));
      }
    }
    this.deliver(type, reply);
  }

  errorReply(id, code, message) {
    const mode = this.scenario.malformedError;
    if (mode === 'string') return { id, type: 'error', payload: `${code}: ${message}` };
    if (mode === 'codeOnly') return { id, type: 'error', payload: { code } };
    return { id, type: 'error', payload: { code, message } };
  }

  deliver(type, reply) {
    const s = this.scenario;
    if (!isControl(type) && s.reverse) {
      if (!this.held) {
        this.held = reply;
        return;
      }
      const first = this.held;
      this.held = null;
      this.send(reply);
      this.send(first);
      return;
    }
    this.send(reply);
    if (!isControl(type) && s.replyTwice) this.send(reply);
  }

  // A reply that cannot be written as JSON (a page nested too deep, a value JSON has no form for)
  // is answered as an error all the same: the request must never wait for a line that never comes.
  send(reply) {
    let line;
    try {
      line = toLine(reply);
    } catch (e) {
      this.out.diag(`reply could not be written: ${e.message}`);
      line = JSON.stringify(this.errorReply(reply.id, 'INTERNAL', `Yanıt yazılamadı: ${e.message}`));
    }
    if (this.scenario.replyUnknownId) this.out.send({ ...reply, id: randomId() });
    this.out.raw(line);
  }

  // At the end of input: answers still being worked out go out first (for a bounded time).
  async drain(limitMs = 2000) {
    const timer = new Promise((r) => setTimeout(r, limitMs).unref());
    await Promise.race([Promise.allSettled([...this.inflight]), timer]);
  }

  // Ends every child process the engine started (its browser, which is given a moment to close
  // and leave no files behind), then the engine itself.
  shutdown(code = 0) {
    if (this.shuttingDown) return;
    this.shuttingDown = true;
    const finish = () => {
      for (const child of this.children) {
        try {
          child.kill('SIGKILL');
        } catch {
          // already gone
        }
      }
      process.exit(code);
    };
    if (this.atExit.length === 0) {
      finish();
      return;
    }
    const bound = setTimeout(finish, 5000);
    Promise.allSettled(this.atExit.map((end) => Promise.resolve().then(end))).then(() => {
      clearTimeout(bound);
      finish();
    });
  }
}

module.exports = { Engine };
