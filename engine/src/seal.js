// The per-user tree's sealed file form: 0x01 | nonce(12) | ciphertext | tag(16), AES-256-GCM
// under the master key the native side handed over with "crypto.set_master_key".
const crypto = require('crypto');

function sealText(key, text) {
  const nonce = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([c.update(Buffer.from(text, 'utf8')), c.final()]);
  return Buffer.concat([Buffer.from([0x01]), nonce, body, c.getAuthTag()]);
}

module.exports = { sealText };
