// The HTTP face: the control API behind its token, CORS, routing, the request log, the checks of
// what the client sends (violations), injected faults, and the answer.
import crypto from 'node:crypto';
import { CONTENT_TYPE, HttpFail, MEDIA_TYPE, MiB, errorBody, fail, maskSecrets } from './common.mjs';
import { authenticate } from './auth.mjs';
import { control } from './control.mjs';
import { Download } from './releases.mjs';
import { EXTRA_ROUTES, ROUTES, matchPath } from './routes.mjs';

export async function handle(cloud, req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const path = url.pathname;
  const query = Object.fromEntries(url.searchParams);
  const origin = req.headers.origin;

  if (path.startsWith('/__control/')) {
    // Off for local runs: only tests may change the stand-in's state behind the client's back.
    if (!cloud.controlEnabled) {
      return send(res, 404, { code: 'NOT_FOUND', message: 'İstenen adres bulunamadı.' });
    }
    // No CORS headers here: a page under test cannot reach the control API.
    const given = req.headers['x-control-token'] ?? '';
    const ok =
      given.length === cloud.controlToken.length &&
      crypto.timingSafeEqual(Buffer.from(given), Buffer.from(cloud.controlToken));
    let raw;
    try {
      raw = await readBody(req, 64 * MiB);
    } catch {
      return send(res, 413, { code: 'PAYLOAD_TOO_LARGE', message: 'Gövde çok büyük.' });
    }
    if (!ok) return send(res, 403, { code: 'FORBIDDEN', message: 'Kontrol anahtarı geçersiz.' });
    try {
      const body = raw.length ? JSON.parse(raw.toString('utf8')) : null;
      const [status, value] = control(cloud, req.method, path, body, query);
      cloud.persist();
      return send(res, status, value);
    } catch (e) {
      if (e instanceof HttpFail) return send(res, e.status, errorBody(e));
      return send(res, 400, { code: 'VALIDATION', message: 'Geçersiz JSON gövdesi.' });
    }
  }

  const cors = {
    'Access-Control-Allow-Origin': origin ?? '*',
    'Access-Control-Allow-Methods': 'GET,POST,PUT,PATCH,DELETE,OPTIONS',
    'Access-Control-Allow-Headers': 'Authorization,Content-Type,Accept',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
  if (req.method === 'OPTIONS') {
    res.writeHead(204, cors);
    return res.end();
  }

  const all = [...ROUTES, ...EXTRA_ROUTES];
  let route = null;
  let params = null;
  let pathKnown = false;
  for (const r of all) {
    const p = matchPath(r.path, path);
    if (!p) continue;
    pathKnown = true;
    if (r.method === req.method) {
      route = r;
      params = p;
      break;
    }
  }
  const ctx = {
    method: req.method,
    path,
    query,
    params,
    route,
    headers: req.headers,
    origin: `http://${req.headers.host}`,
  };
  const entry = {
    op: route?.op ?? null,
    method: req.method,
    path,
    query,
    hasAuth: !!req.headers.authorization,
    body: null,
    status: 0,
    at: cloud.iso(),
  };
  cloud.requestLog.push(entry);
  const reply = (status, value, type) => {
    entry.status = status;
    cloud.persist();
    send(res, status, value, cors, type);
  };

  let raw;
  const limit = route?.op === 'me.diagnostics.submit' ? 5 * MiB : 1 * MiB;
  try {
    raw = await readBody(req, limit);
  } catch {
    return reply(413, { code: 'PAYLOAD_TOO_LARGE', message: 'İstek gövdesi çok büyük.' });
  }

  try {
    if (!route) {
      if (pathKnown) fail(405, 'METHOD_NOT_ALLOWED', 'Bu yol için yöntem desteklenmiyor.');
      fail(404, 'NOT_FOUND', 'İstenen adres bulunamadı.');
    }
    if (route.op !== 'releases.file' && route.op !== 'releases.latest' && req.headers.accept !== MEDIA_TYPE) {
      cloud.violation(ctx, `Accept başlığı eksik ya da yanlış: ${req.headers.accept ?? '(yok)'}`);
    }
    if (raw.length && req.method === 'GET') cloud.violation(ctx, 'GET isteğinde gövde var');
    if (raw.length) {
      const ct = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
      if (!ct) {
        cloud.violation(ctx, 'gövde var ama Content-Type yok');
        fail(415, 'UNSUPPORTED_MEDIA_TYPE', 'İçerik türü belirtilmeli (application/json).');
      }
      if (ct !== 'application/json') fail(415, 'UNSUPPORTED_MEDIA_TYPE', 'İçerik türü application/json olmalı.');
      try {
        ctx.body = JSON.parse(raw.toString('utf8'));
      } catch {
        fail(400, 'VALIDATION', 'Geçersiz JSON gövdesi.');
      }
      ctx.raw = raw.toString('utf8');
      entry.body = maskSecrets(ctx.body);
    }
    if (route.auth === false && req.headers.authorization) {
      cloud.violation(ctx, 'kimlik gerektirmeyen işlemde Authorization gönderildi');
    }
    const fault = cloud.takeFault(route, req.method, path);
    if (fault) {
      if (fault.hang) {
        entry.status = -1; // never answered
        return;
      }
      if (fault.drop) {
        entry.status = -2;
        req.socket.destroy();
        return;
      }
      if (fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
      if (fault.rawBody !== undefined) {
        entry.status = fault.status;
        res.writeHead(fault.status, { ...cors, 'Content-Type': 'text/html; charset=utf-8' });
        return res.end(String(fault.rawBody));
      }
      return reply(fault.status, fault.body ?? { code: 'INTERNAL', message: 'Sunucu hatası (test).' });
    }
    if (route.auth) authenticate(cloud, ctx);

    const [status, value, type] = cloud.handlers()[route.op](ctx);
    return reply(status, value, type);
  } catch (e) {
    if (e instanceof HttpFail) return reply(e.status, errorBody(e));
    entry.status = 500;
    return reply(500, { code: 'INTERNAL', message: 'Sunucu iç hatası.' });
  }
}

export function send(res, status, value, headers = {}, type) {
  if (res.headersSent || res.destroyed) return;
  if (value instanceof Download) return value.write(res, status, headers);
  if (status === 204 || value === undefined) {
    res.writeHead(status, headers);
    return res.end();
  }
  if (Buffer.isBuffer(value)) {
    res.writeHead(status, {
      ...headers,
      'Content-Type': type ?? 'application/octet-stream',
      'Content-Length': value.length,
    });
    return res.end(value);
  }
  const text = JSON.stringify(value);
  res.writeHead(status, { ...headers, 'Content-Type': CONTENT_TYPE, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let over = false;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) over = true;
      else chunks.push(c);
    });
    req.on('end', () => (over ? reject(new Error('too large')) : resolve(Buffer.concat(chunks))));
    req.on('error', reject);
  });
}
