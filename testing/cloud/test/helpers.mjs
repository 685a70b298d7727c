// Starts the stand-in as a real child process and talks to it over HTTP on 127.0.0.1.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const MEDIA = 'application/vnd.nuvak.v1+json';
const SERVER = join(dirname(fileURLToPath(import.meta.url)), '..', 'server.mjs');

export async function spawnStandin(args = []) {
  const child = spawn(process.execPath, [SERVER, '--port', '0', ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  // Lines after the first (the mails it prints), for `nextLine()`.
  const later = [];
  let waiter = null;
  const line = await new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout });
    let first = true;
    rl.on('line', (l) => {
      if (first) {
        first = false;
        resolve(l);
      } else if (waiter) {
        waiter(l);
        waiter = null;
      } else later.push(l);
    });
    child.once('exit', (code) => reject(new Error(`stand-in ended early (${code})`)));
  });
  const m = /^LISTENING (http:\/\/127\.0\.0\.1:\d+) control=([0-9a-f]+|off)$/.exec(line);
  if (!m) throw new Error(`unexpected first line: ${line}`);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    url: m[1],
    token: m[2],
    line,
    exited,
    /** The next line it prints after the first. */
    nextLine: () => (later.length ? Promise.resolve(later.shift()) : new Promise((resolve) => (waiter = resolve))),
    /** The lines printed after the first that nobody took yet. */
    unread: () => later.splice(0),
    stop: () => {
      child.kill('SIGTERM');
      return exited;
    },
  };
}

// A small client that sends what the web client sends: Accept always, JSON bodies, bearer.
export function client(base) {
  const call = async (method, path, { body, token, headers = {}, rawBody } = {}) => {
    const h = { Accept: MEDIA, ...headers };
    let payload;
    if (body !== undefined) {
      h['Content-Type'] = 'application/json';
      payload = JSON.stringify(body);
    }
    if (rawBody !== undefined) payload = rawBody;
    if (token) h.Authorization = `Bearer ${token}`;
    const res = await fetch(base.url + path, { method, headers: h, body: payload });
    const text = await res.text();
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      json = undefined;
    }
    return { status: res.status, json, text, headers: res.headers };
  };
  const control = async (method, path, body) => {
    const res = await fetch(base.url + path, {
      method,
      headers: { 'X-Control-Token': base.token, ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}) },
      body: body !== undefined ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    return { status: res.status, json: text ? JSON.parse(text) : null, headers: res.headers };
  };
  return { call, control };
}

// Sends exactly the given headers and body (fetch refuses a GET body and adds a Content-Type).
export function rawRequest(base, method, path, headers, body) {
  return new Promise((resolve, reject) => {
    const all = body === undefined ? headers : { ...headers, 'Content-Length': Buffer.byteLength(body) };
    const req = http.request(base.url + path, { method, headers: all }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        resolve({ status: res.statusCode, text, json: text ? JSON.parse(text) : null });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

export const SEED_USER = { email: 'hekim@nuvak.test', password: 'deneme-parola' };
