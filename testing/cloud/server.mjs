// Stand-in cloud service for tests and local runs: a strict, deterministic HTTP API on
// 127.0.0.1 only. State lives in memory, or with --state in one file that survives restarts
// (local runs: the same e-mail stays the same user with the same wallet). A control API
// (guarded by a per-run random token, off with --no-control) injects faults, moves the clock and
// reads what the client sent.
//
//   node server.mjs [--port 0] [--seed seed.json] [--max-lifetime 1800] [--state FILE]
//                   [--no-control]
//
// Prints one line "LISTENING http://127.0.0.1:<port> control=<token|off>" and exits on SIGTERM,
// when a piped stdin closes (the parent died) or after the maximum lifetime.
//
// The areas of the API live in lib/: accounts (auth), the wallet and its ledger (wallet),
// catalog and packages (catalog), releases, notifications, client reports (reports), the
// control API (control), and the HTTP face that routes to them (http).
import http from 'node:http';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { send } from './lib/http.mjs';
import { CloudStandin, DEFAULT_SEED, mailLine } from './lib/standin.mjs';

export { MEDIA_TYPE, maskSecrets } from './lib/common.mjs';
export { ROUTES } from './lib/routes.mjs';
export { ledgerHash } from './lib/wallet.mjs';
export { CloudStandin, mailLink, mailLine } from './lib/standin.mjs';

// Starts the service on 127.0.0.1 (never another interface). Resolves with its address.
// `statePath`: keep the state in that file; `control: false`: no control API.
export async function startStandin({ port = 0, seed, statePath, control = true } = {}) {
  const standin = new CloudStandin(seed ? { ...DEFAULT_SEED, ...seed } : DEFAULT_SEED);
  standin.controlEnabled = control;
  if (statePath) standin.useStateFile(statePath);
  const server = http.createServer((req, res) => {
    standin.handle(req, res).catch(() => {
      if (!res.headersSent) send(res, 500, { code: 'INTERNAL', message: 'Sunucu iç hatası.' });
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;
  const close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return { standin, server, url, controlToken: control ? standin.controlToken : null, close };
}

function parseArgs(argv) {
  const opts = { port: 0, seed: null, maxLifetime: 1800, state: null, control: true };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} bir değer bekliyor`);
      return argv[++i];
    };
    if (a === '--port') opts.port = Number(value());
    else if (a === '--seed') opts.seed = value();
    else if (a === '--max-lifetime') opts.maxLifetime = Number(value());
    else if (a === '--state') opts.state = value();
    else if (a === '--no-control') opts.control = false;
    else throw new Error(`bilinmeyen seçenek: ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('geçersiz port');
  if (!(opts.maxLifetime > 0)) throw new Error('geçersiz --max-lifetime');
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
  const seed = opts.seed ? JSON.parse(fs.readFileSync(opts.seed, 'utf8')) : undefined;
  let started;
  try {
    started = await startStandin({ port: opts.port, seed, statePath: opts.state, control: opts.control });
  } catch (e) {
    process.stderr.write(`${opts.state ? `${opts.state}: ` : ''}${e.message}\n`);
    process.exit(1);
  }
  const { url, controlToken, close } = started;
  // Nothing is mailed from here: each mail is printed instead, one line on standard output.
  started.standin.onMail = (mail) => process.stdout.write(`${mailLine(mail)}\n`);
  const stop = () => close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  setTimeout(stop, opts.maxLifetime * 1000).unref();
  // A piped stdin that closes means the parent is gone; a terminal or /dev/null is not watched.
  const st = fs.fstatSync(0);
  if (st.isFIFO() || st.isSocket()) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }
  // Announced last: whoever reads this line may signal at once.
  process.stdout.write(`LISTENING ${url} control=${controlToken ?? 'off'}\n`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === fs.realpathSync(process.argv[1])) {
  main();
}
