// Guided capture of HBYS pages. The stand-in has no browser: a capture is a synthetic recording
// of the address given, held in memory. The contract it keeps:
//
//   "capture.start"   {accountId, url}        -> {success} / {success: false, error}
//   "capture.status"  {accountId}             -> {recording, lastOutcome}
//                     lastOutcome: null | {kind: "completed", captureId}
//                                         | {kind: "discarded"} | {kind: "rejected", message}
//   "capture.stop"    {accountId, discard?}   -> ends the recording of the account: with discard
//                     it is thrown away; without, it becomes a capture ({success, captureId}).
//                     A discard-stop with no recording running is a no-op: a completed capture
//                     is never deleted by it.
//   "capture.read"    {captureId}             -> {success, capture} / {success: false, error}
//   "capture.write"   {captureId, capture}    -> {success} / {success: false, code:
//                     "PII_LINT_FAILED", error, findings: [{hint}]} / {success: false, error}
//   "capture.discard" {captureId}             -> {success}
//
// A capture reads {version, host, startedAt, finishedAt, navigations: [{path, title}],
// requests: [{method, path, status}]}. Events: "capture.status" {accountId, state, message?}
// with "recording", "discarded"; "capture.completed" {accountId, captureId}.
//
// Knob (standin.configure or the scenario): capturePii seeds an e-mail address and an 11-digit
// number into the next captures, for the personal-data check to find.
const crypto = require('crypto');

const EMAIL = /[A-Za-z0-9_.+-]+@[A-Za-z0-9_-]+\.[A-Za-z0-9_.]+/;
const ELEVEN_DIGITS = /(^|\D)\d{11}(?!\d)/;

function httpUrl(text) {
  try {
    const url = new URL(String(text).trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}

function syntheticCapture(url, startedAt, pii) {
  const navigations = [
    { path: '/', title: 'Giriş' },
    { path: '/hasta/liste', title: 'Hasta listesi' },
    { path: '/hasta/detay', title: 'Hasta detayı' },
  ];
  const requests = [
    { method: 'GET', path: '/api/hasta/liste', status: 200 },
    { method: 'GET', path: '/api/hasta/{id}/ozet', status: 200 },
    { method: 'GET', path: '/api/hasta/{id}/lab', status: 200 },
    { method: 'POST', path: '/api/konsultasyon/ara', status: 200 },
  ];
  if (pii) {
    navigations[2].path = '/hasta/detay?tc=10000000146';
    requests.push({ method: 'GET', path: '/api/iletisim?eposta=ali.veli@example.com', status: 200 });
  }
  return {
    version: 1,
    host: url.host,
    startedAt,
    finishedAt: new Date().toISOString(),
    navigations,
    requests,
  };
}

// Every text value with an e-mail address or an 11-digit number, named by its place.
function lint(value, place = 'kayıt', out = []) {
  if (typeof value === 'string') {
    if (EMAIL.test(value)) out.push({ hint: `${place}: e-posta adresi` });
    if (ELEVEN_DIGITS.test(value)) out.push({ hint: `${place}: 11 haneli numara (TC kimlik no olabilir)` });
  } else if (Array.isArray(value)) {
    value.forEach((v, i) => lint(v, `${place}[${i}]`, out));
  } else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) {
      lint(k, place, out);
      lint(v, place === 'kayıt' ? k : `${place}.${k}`, out);
    }
  }
  return out;
}

function registerCapture(engine) {
  const recordings = new Map(); // accountId -> {url, startedAt}
  const outcomes = new Map(); // accountId -> lastOutcome
  const captures = new Map(); // captureId -> capture

  const accountOf = (payload) =>
    payload && typeof payload.accountId === 'string' && payload.accountId !== '' ? payload.accountId : null;
  const status = (accountId, state, extra = {}) => engine.out.event('capture.status', { accountId, state, ...extra });

  engine.register('capture.start', (payload) => {
    const accountId = accountOf(payload);
    if (!accountId) return { success: false, error: 'Hesap kimliği eksik.' };
    const url = httpUrl(payload.url);
    if (!url) return { success: false, error: 'Geçersiz adres: yalnız http(s) adresleri açılır.' };
    recordings.set(accountId, { url, startedAt: new Date().toISOString() });
    outcomes.delete(accountId);
    status(accountId, 'recording');
    return { success: true };
  });

  engine.register('capture.status', (payload) => {
    const accountId = accountOf(payload);
    return { recording: recordings.has(accountId), lastOutcome: outcomes.get(accountId) ?? null };
  });

  engine.register('capture.stop', (payload) => {
    const accountId = accountOf(payload);
    const recording = recordings.get(accountId);
    const discard = payload && payload.discard === true;
    if (!recording) {
      return discard ? { success: true } : { success: false, error: 'Süren bir gezinme kaydı yok.' };
    }
    recordings.delete(accountId);
    if (discard) {
      outcomes.set(accountId, { kind: 'discarded' });
      status(accountId, 'discarded');
      return { success: true };
    }
    const captureId = `cap-${crypto.randomUUID()}`;
    captures.set(captureId, syntheticCapture(recording.url, recording.startedAt, engine.scenario.capturePii === true));
    outcomes.set(accountId, { kind: 'completed', captureId });
    engine.out.event('capture.completed', { accountId, captureId });
    return { success: true, captureId };
  });

  engine.register('capture.read', (payload) => {
    const capture = payload && captures.get(payload.captureId);
    return capture ? { success: true, capture } : { success: false, error: 'Kayıt bulunamadı.' };
  });

  engine.register('capture.write', (payload) => {
    if (!payload || !captures.has(payload.captureId)) return { success: false, error: 'Kayıt bulunamadı.' };
    const capture = payload.capture;
    if (!capture || typeof capture !== 'object' || Array.isArray(capture)) {
      return { success: false, error: 'Kayıt geçersiz.' };
    }
    const findings = lint(capture);
    if (findings.length > 0) {
      return {
        success: false,
        code: 'PII_LINT_FAILED',
        error: 'Kayıtta kişisel veri olabilecek desenler var.',
        findings,
      };
    }
    captures.set(payload.captureId, capture);
    return { success: true };
  });

  engine.register('capture.discard', (payload) => {
    if (payload) captures.delete(payload.captureId);
    return { success: true };
  });
}

module.exports = { registerCapture };
