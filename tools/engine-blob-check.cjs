#!/usr/bin/env node
// The engine's side of the EngineBlob contract, written with Node's own crypto:
//   0x01 | nonce(12) | ciphertext | tag(16), AES-256-GCM, no associated data.
//
//   node tools/engine-blob-check.cjs open <key-b64> <file>          prints the plaintext in base64
//   node tools/engine-blob-check.cjs seal <key-b64> <file> <text>   writes a blob of the UTF-8 text
'use strict';
const crypto = require('crypto');
const fs = require('fs');

function open(key, blob) {
  if (blob.length < 29) throw new Error('engine blob too short');
  if (blob[0] !== 0x01) throw new Error('bad engine blob header');
  const nonce = blob.subarray(1, 13);
  const tag = blob.subarray(blob.length - 16);
  const d = crypto.createDecipheriv('aes-256-gcm', key, nonce);
  d.setAuthTag(tag);
  return Buffer.concat([d.update(blob.subarray(13, blob.length - 16)), d.final()]);
}

function seal(key, plain) {
  const nonce = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const ct = Buffer.concat([c.update(plain), c.final()]);
  return Buffer.concat([Buffer.from([0x01]), nonce, ct, c.getAuthTag()]);
}

const [mode, keyB64, file, text] = process.argv.slice(2);
const key = Buffer.from(keyB64 || '', 'base64');
if (key.length !== 32 || !file || (mode !== 'open' && mode !== 'seal')) {
  console.error('usage: engine-blob-check.cjs open|seal <key-b64> <file> [text]');
  process.exit(2);
}
try {
  if (mode === 'open') {
    process.stdout.write(open(key, fs.readFileSync(file)).toString('base64') + '\n');
  } else {
    fs.writeFileSync(file, seal(key, Buffer.from(text || '', 'utf8')));
  }
} catch (e) {
  console.error(`engine-blob-check: ${e.message}`);
  process.exit(1);
}
