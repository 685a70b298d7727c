// Releases for the native updater: the latest one and its file, which progress tests may ask
// to be sent in pieces.
import { fail } from './common.mjs';

// A file sent in pieces (see 'releases.file'). With `holdAfterBytes` the rest waits, once that
// much is sent, for `held()` to settle: a test sees the download under way for as long as it
// needs, whatever the machine's speed.
export class Download {
  constructor(data, { chunked = false, chunkBytes, delayMs, holdAfterBytes, held } = {}) {
    this.data = data;
    this.chunked = chunked;
    this.chunkBytes = Number.isInteger(chunkBytes) && chunkBytes > 0 ? chunkBytes : 64 * 1024;
    this.delayMs = Number(delayMs) > 0 ? Number(delayMs) : 0;
    this.holdAfterBytes = Number.isInteger(holdAfterBytes) && holdAfterBytes > 0 && held ? holdAfterBytes : 0;
    this.held = held;
  }

  async write(res, status, headers) {
    const head = { ...headers, 'Content-Type': 'application/octet-stream' };
    if (!this.chunked) head['Content-Length'] = this.data.length;
    res.writeHead(status, head);
    let holding = this.holdAfterBytes > 0;
    for (let at = 0; at < this.data.length && !res.destroyed; at += this.chunkBytes) {
      if (holding && at >= this.holdAfterBytes) {
        holding = false;
        await this.held();
      }
      if (at > 0 && this.delayMs) await new Promise((r) => setTimeout(r, this.delayMs));
      res.write(this.data.subarray(at, at + this.chunkBytes));
    }
    res.end();
  }
}

export function releaseHandlers(cloud) {
  return {
    'releases.latest': (req) => {
      cloud.updateChecks.push({
        installId: req.headers['x-nuvak-install-id'] ?? null,
        firstCheck: req.headers['x-nuvak-first-check'] ?? null,
        target: req.query.target ?? null,
        current: req.query.current ?? null,
      });
      if (!cloud.release) return [204];
      const r = cloud.release;
      // `notes: null` is sent as given: a release without notes.
      return [
        200,
        {
          version: r.version,
          notes: r.notes === undefined ? '' : r.notes,
          pub_date: r.pub_date ?? cloud.iso(),
          url: r.url ?? `${req.origin}/releases/files/${encodeURIComponent(r.fileName ?? 'nuvak-update.tar.gz')}`,
          signature: r.signature ?? '',
        },
      ];
    },
    'releases.file': (req) => {
      const r = cloud.release;
      if (!r || !r.fileBase64 || req.params.name !== (r.fileName ?? 'nuvak-update.tar.gz')) {
        fail(404, 'NOT_FOUND', 'Dosya bulunamadı.');
      }
      const file = Buffer.from(r.fileBase64, 'base64');
      // Progress tests: `chunked` drops Content-Length; `chunkBytes` and `chunkDelayMs` send the
      // file in pieces with a pause between them; `holdAfterBytes` stops the file there until
      // POST /__control/release/go.
      if (r.chunked || r.chunkBytes || r.chunkDelayMs || r.holdAfterBytes) {
        return [
          200,
          new Download(file, {
            chunked: !!r.chunked,
            chunkBytes: r.chunkBytes,
            delayMs: r.chunkDelayMs,
            holdAfterBytes: r.holdAfterBytes,
            held: () => cloud.releaseHeld(),
          }),
        ];
      }
      return [200, file, 'application/octet-stream'];
    },
  };
}
