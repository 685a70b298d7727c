// The control API of tests: reset, users, faults, the clock, token lifetimes, options, wallet
// confirmations and tampering, releases, packages, user requests, and what the client sent.
// Answers [status, value]; a failure throws like an operation's.
import { fail } from './common.mjs';
import { createUser, findByEmail, publicUser } from './auth.mjs';
import { appendLedger, balanceOf } from './wallet.mjs';

export function control(cloud, method, path, body, query) {
  const ok = (value = { ok: true }) => [200, value];
  if (method === 'POST' && path === '/__control/reset') {
    cloud.reset(body?.seed);
    return ok();
  }
  if (method === 'POST' && path === '/__control/users') {
    const existing = body?.id ? cloud.users.get(body.id) : body?.email ? findByEmail(cloud, body.email) : null;
    if (existing) {
      for (const [k, v] of Object.entries(body)) if (k !== 'id') existing[k] = v;
      return ok({ user: publicUser(existing) });
    }
    if (!body?.email) fail(400, 'VALIDATION', 'email gerekli');
    return ok({ user: publicUser(createUser(cloud, body)) });
  }
  if (method === 'POST' && path === '/__control/fault') {
    if (!body || (!body.op && !(body.method && body.path))) fail(400, 'VALIDATION', 'op ya da method+path gerekli');
    cloud.faults.push({ times: 1, status: 500, ...body });
    return ok();
  }
  if (method === 'DELETE' && path === '/__control/fault') {
    cloud.faults = [];
    return ok();
  }
  if (method === 'POST' && path === '/__control/clock') {
    cloud.clockOffsetMs = Number(body?.offsetMs) || 0;
    return ok({ now: cloud.iso() });
  }
  if (method === 'POST' && path === '/__control/ttl') {
    if (body?.accessSec !== undefined) cloud.accessTtlSec = Number(body.accessSec);
    if (body?.refreshSec !== undefined) cloud.refreshTtlSec = Number(body.refreshSec);
    return ok();
  }
  if (method === 'POST' && path === '/__control/options') {
    if (body?.expectSession !== undefined) cloud.flags.expectSession = !!body.expectSession;
    if (body?.inviteRequired !== undefined) cloud.flags.inviteRequired = !!body.inviteRequired;
    if (body?.emailVerifyRequired !== undefined) cloud.flags.emailVerifyRequired = !!body.emailVerifyRequired;
    return ok({ flags: cloud.flags });
  }
  let m = path.match(/^\/__control\/topups\/([^/]+)\/(confirm|reject)$/);
  if (method === 'POST' && m) {
    for (const [userId, chain] of cloud.ledgers) {
      const e = chain.find((x) => x.id === m[1]);
      if (!e) continue;
      if (m[2] === 'confirm') {
        e.status = 'confirmed';
        e.balanceAfterMinor = balanceOf(cloud, userId);
        e.balanceAfterTry = Math.trunc(e.balanceAfterMinor / 100);
      } else e.status = 'rejected';
      e.confirmedBy = 'admin_standin';
      e.confirmedAt = cloud.iso();
      return ok({ entry: e });
    }
    fail(404, 'NOT_FOUND', 'Kayıt bulunamadı.');
  }
  if (method === 'POST' && path === '/__control/ledger/tamper') {
    const e = cloud.ledgers.get(body?.userId)?.[body?.index];
    if (!e) fail(404, 'NOT_FOUND', 'Kayıt bulunamadı.');
    if (body.mode === 'note') e.note = `${e.note ?? ''} (değiştirildi)`;
    else if (body.mode === 'link') e.prevHash = 'f'.repeat(64);
    else fail(400, 'VALIDATION', 'mode note ya da link olmalı');
    return ok();
  }
  if (method === 'POST' && path === '/__control/release') {
    cloud.release = { ...body };
    cloud.releaseOpen = false;
    return ok();
  }
  if (method === 'DELETE' && path === '/__control/release') {
    cloud.release = null;
    cloud.releaseGo();
    return ok();
  }
  // How many downloads wait at their hold now.
  if (method === 'GET' && path === '/__control/release/held') {
    return ok({ held: cloud.releaseWaiting.length });
  }
  // Downloads held at `holdAfterBytes` go on, and those not there yet pass it.
  if (method === 'POST' && path === '/__control/release/go') {
    return ok({ held: cloud.releaseGo() });
  }
  // A package published for one user: {userId, item: {id, version, name, description?,
  // minNuvakVersion?}, artifact}. The item's size and signer come from the artifact unless
  // given; the same id and version replace an earlier one.
  if (method === 'POST' && path === '/__control/marketplace') {
    const { userId, item, artifact } = body ?? {};
    if (!cloud.users.has(userId)) fail(404, 'NOT_FOUND', 'Kullanıcı bulunamadı.');
    if (
      typeof item?.id !== 'string' ||
      typeof item?.version !== 'string' ||
      !artifact ||
      typeof artifact !== 'object'
    ) {
      fail(400, 'VALIDATION', 'item.id, item.version ve artifact gerekli');
    }
    const full = {
      sizeBytes: Buffer.byteLength(JSON.stringify(artifact)),
      signerKeyId: artifact.signerKeyId ?? '',
      ...item,
    };
    cloud.marketplace = cloud.marketplace.filter(
      (p) => !(p.userId === userId && p.item.id === item.id && p.item.version === item.version),
    );
    cloud.marketplace.push({ userId, item: full, artifact });
    return ok({ item: full });
  }
  m = path.match(/^\/__control\/user-requests\/([^/]+)$/);
  if (method === 'PATCH' && m) {
    const r = cloud.requests.find((x) => x.id === m[1]);
    if (!r) fail(404, 'NOT_FOUND', 'Talep bulunamadı.');
    if (body?.status !== undefined) r.status = body.status;
    if (body?.adminNote !== undefined) r.adminNote = body.adminNote;
    return ok({ request: r });
  }
  if (method === 'GET' && path === '/__control/requests') {
    const items = cloud.requestLog.filter((r) => !query.op || r.op === query.op);
    return ok({ items });
  }
  if (method === 'DELETE' && path === '/__control/requests') {
    cloud.requestLog = [];
    return ok();
  }
  if (method === 'GET' && path === '/__control/mail') return ok({ items: cloud.mail });
  if (method === 'GET' && path === '/__control/violations') return ok({ items: cloud.violations });
  if (method === 'DELETE' && path === '/__control/violations') {
    cloud.violations = [];
    return ok();
  }
  if (method === 'GET' && path === '/__control/state') {
    return ok({
      usageRuns: [...cloud.usageRuns.values()],
      feedback: cloud.feedback,
      diagnostics: cloud.diagnostics,
      notifications: cloud.notifications,
      updateChecks: cloud.updateChecks,
      sessions: cloud.sessions.size,
      userRequests: cloud.requests,
    });
  }
  m = path.match(/^\/__control\/ledger\/([^/]+)$/);
  if (method === 'POST' && m) {
    if (!cloud.ledgers.has(m[1])) fail(404, 'NOT_FOUND', 'Kullanıcı bulunamadı.');
    return ok({ entry: appendLedger(cloud, m[1], body ?? {}) });
  }
  fail(404, 'NOT_FOUND', 'Kontrol yolu bulunamadı.');
}
