// Every request line received, appended to $NUVAK_STANDIN_LOG as JSON lines, so that tests can
// see exactly what reached the engine. Key material and passwords are never written: they are
// replaced by their length.
const fs = require('fs');

function redactSecrets(message) {
  if (!message || typeof message !== 'object') return message;
  if (message.type === 'crypto.set_master_key' && message.payload && typeof message.payload === 'object') {
    const { key, ...rest } = message.payload;
    return { ...message, payload: { ...rest, key: typeof key === 'string' ? `<${key.length} chars>` : key } };
  }
  if (message.type === 'session.attach' && message.payload && typeof message.payload === 'object') {
    const login = message.payload.silentLogin;
    if (login && typeof login === 'object' && 'password' in login) {
      const { password } = login;
      const masked = typeof password === 'string' ? `<${password.length} chars>` : password;
      return { ...message, payload: { ...message.payload, silentLogin: { ...login, password: masked } } };
    }
  }
  return message;
}

class RequestLog {
  constructor(path) {
    this.path = path || null;
  }

  record(line, message) {
    if (!this.path) return;
    const entry = { ts: new Date().toISOString() };
    if (message === undefined) entry.unreadable = line.slice(0, 512);
    else {
      entry.message = redactSecrets(message);
      entry.keys = message && typeof message === 'object' ? Object.keys(message) : [];
    }
    fs.appendFileSync(this.path, `${JSON.stringify(entry)}\n`);
  }
}

module.exports = { RequestLog };
