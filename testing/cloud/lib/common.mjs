// What every area of the stand-in shares: the media type, the failure that becomes an error
// answer, small checks of request bodies, random ids and the masking of secrets.
import crypto from 'node:crypto';

export const MEDIA_TYPE = 'application/vnd.nuvak.v1+json';
export const CONTENT_TYPE = `${MEDIA_TYPE}; charset=utf-8`;
export const MiB = 1024 * 1024;
const MASKED_KEYS = new Set(['password', 'currentPassword', 'newPassword', 'refreshToken']);

export class HttpFail extends Error {
  constructor(status, code, message, details) {
    super(message);
    this.status = status;
    this.code = code;
    this.details = details;
  }
}
export const fail = (status, code, message, details) => {
  throw new HttpFail(status, code, message, details);
};

export const hex = (n) => crypto.randomBytes(n).toString('hex');
export const sha256hex = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');

export function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value).sort()) out[k] = sortKeys(value[k]);
    return out;
  }
  return value;
}

// Masks secret-shaped values so that logs and artefacts carry none.
export function maskSecrets(value) {
  if (Array.isArray(value)) return value.map(maskSecrets);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = MASKED_KEYS.has(k) ? '***' : maskSecrets(v);
    return out;
  }
  return value;
}

export function errorBody(e) {
  const body = { code: e.code, message: e.message };
  if (e.details !== undefined) body.details = e.details;
  return body;
}

// A malformed body answers 400 VALIDATION with the given text.
export const need = (cond, message) => {
  if (!cond) fail(400, 'VALIDATION', message);
};
export const isText = (v) => typeof v === 'string';

// One address is one account: compared trimmed and without regard to case.
export function emailKey(email) {
  return String(email).trim().toLowerCase();
}
