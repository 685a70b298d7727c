// Accounts and sessions: sign-up and sign-in, token rotation, e-mail verification, the signed-in
// user's own record and password, and the key backup.
import { emailKey, fail, hex, isText, need } from './common.mjs';
import { appendLedger } from './wallet.mjs';

export function createUser(cloud, fields) {
  const id = fields.id ?? `usr_${hex(6)}`;
  const user = {
    id,
    email: String(fields.email).trim(),
    password: fields.password ?? '',
    firstName: fields.firstName ?? '',
    lastName: fields.lastName ?? '',
    phoneNumber: fields.phoneNumber ?? '',
    mustChangePassword: !!fields.mustChangePassword,
    emailVerifyRequired: fields.emailVerifyRequired ?? false,
    emailVerifiedAt: fields.emailVerifiedAt ?? null,
    passwordChangedAt: fields.passwordChangedAt ?? null,
    workplace: fields.workplace ?? null,
    suspended: !!fields.suspended,
    deleted: !!fields.deleted,
  };
  cloud.users.set(id, user);
  cloud.ledgers.set(id, []);
  for (const e of fields.ledger ?? []) appendLedger(cloud, id, e);
  return user;
}

// One address is one account: compared trimmed and without regard to case.
export function findByEmail(cloud, email) {
  const want = emailKey(email);
  for (const u of cloud.users.values()) if (emailKey(u.email) === want) return u;
  return null;
}

export function publicUser(u) {
  const { password: _p, suspended: _s, deleted: _d, ...rest } = u;
  return structuredClone(rest);
}

export function issueTokens(cloud, userId) {
  const now = cloud.now();
  const session = {
    userId,
    accessToken: `at_${hex(16)}`,
    refreshToken: `rt_${hex(16)}`,
    accessExpiresMs: now + cloud.accessTtlSec * 1000,
    refreshExpiresMs: now + cloud.refreshTtlSec * 1000,
  };
  cloud.sessions.set(session.accessToken, session);
  cloud.refreshIndex.set(session.refreshToken, session);
  return {
    accessToken: session.accessToken,
    refreshToken: session.refreshToken,
    accessExpiresAt: cloud.iso(session.accessExpiresMs),
    refreshExpiresAt: cloud.iso(session.refreshExpiresMs),
  };
}

export function revoke(cloud, session) {
  cloud.sessions.delete(session.accessToken);
  cloud.refreshIndex.delete(session.refreshToken);
}

// Reads the bearer token into ctx.session and ctx.user; an "optional" route takes a missing or
// refused one as ctx.invalidBearer instead of failing.
export function authenticate(cloud, ctx) {
  const header = ctx.headers.authorization;
  const optional = ctx.route.auth === 'optional';
  if (!header) {
    if (optional) return;
    if (cloud.flags.expectSession) cloud.violation(ctx, 'oturum beklenirken Authorization gönderilmedi');
    fail(401, 'TOKEN_INVALID', 'Oturum anahtarı gerekli.');
  }
  const m = /^Bearer (\S+)$/.exec(header);
  const session = m ? cloud.sessions.get(m[1]) : undefined;
  if (!session) {
    if (optional) {
      ctx.invalidBearer = true;
      return;
    }
    fail(401, 'TOKEN_INVALID', 'Oturum anahtarı geçersiz.');
  }
  if (session.accessExpiresMs <= cloud.now()) {
    if (optional) {
      ctx.invalidBearer = true;
      return;
    }
    fail(401, 'TOKEN_EXPIRED', 'Oturum süresi doldu.');
  }
  const user = cloud.users.get(session.userId);
  if (!user || user.deleted) fail(401, 'TOKEN_INVALID', 'Oturum anahtarı geçersiz.');
  if (user.suspended) fail(403, 'USER_SUSPENDED', 'Hesap askıya alınmış.');
  ctx.session = session;
  ctx.user = user;
}

function workplaceCheck(cloud, w) {
  if (w === null) return;
  need(w && typeof w === 'object' && isText(w.orgId), 'İş yeri bilgisi hatalı.');
  need(
    cloud.orgs.some((o) => o.id === w.orgId),
    'Kurum bulunamadı.',
  );
  if (w.unitId !== undefined && w.unitId !== null) {
    need(
      cloud.units.some((u) => u.id === w.unitId && u.orgId === w.orgId),
      'Birim bulunamadı.',
    );
  }
}

export function authHandlers(cloud) {
  return {
    'auth.register': (req) => {
      const b = req.body ?? {};
      if (b.kvkkAccepted !== true) fail(400, 'KVKK_REQUIRED', 'KVKK aydınlatma metni onaylanmalı.');
      const missing = ['firstName', 'lastName', 'email', 'phoneNumber', 'password'].filter(
        (k) => !isText(b[k]) || b[k].trim() === '',
      );
      if (missing.length) fail(400, 'VALIDATION', `Eksik alan: ${missing.join(', ')}`);
      if (b.password.length < 8) fail(400, 'PASSWORD_WEAK', 'Parola en az 8 karakter olmalı.');
      if (findByEmail(cloud, b.email)) fail(409, 'EMAIL_TAKEN', 'Bu e-posta adresi zaten kayıtlı.');
      if (cloud.flags.inviteRequired && !cloud.inviteCodes.has(b.inviteCode)) {
        fail(400, 'VALIDATION', 'Davet kodu geçersiz');
      }
      if (b.workplace !== undefined) workplaceCheck(cloud, b.workplace);
      const user = createUser(cloud, {
        email: b.email.trim(),
        password: b.password,
        firstName: b.firstName,
        lastName: b.lastName,
        phoneNumber: b.phoneNumber,
        workplace: b.workplace ?? null,
        emailVerifyRequired: cloud.flags.emailVerifyRequired,
      });
      const token = `ev_${hex(12)}`;
      cloud.verifyTokens.set(token, { userId: user.id, expiresMs: cloud.now() + 24 * 3600 * 1000 });
      cloud.sendMail(user.email, 'verify-email', token);
      return [201, { user: publicUser(user), tokens: issueTokens(cloud, user.id) }];
    },
    'auth.login': (req) => {
      const b = req.body ?? {};
      need(isText(b.email) && isText(b.password), 'E-posta ve parola gerekli.');
      const key = emailKey(b.email);
      const now = cloud.now();
      const recent = (cloud.loginFailures.get(key) ?? []).filter((t) => now - t < 60_000);
      cloud.loginFailures.set(key, recent);
      if (recent.length >= 5) {
        fail(429, 'RATE_LIMITED', 'Çok fazla hatalı deneme. Lütfen bekleyin.', {
          retryAfterMs: 60_000 - (now - recent[0]),
        });
      }
      const user = findByEmail(cloud, b.email);
      if (!user || user.password !== b.password) {
        recent.push(now);
        fail(401, 'INVALID_CREDENTIALS', 'E-posta veya parola hatalı.');
      }
      if (user.deleted) fail(403, 'USER_DELETED', 'Bu hesap silinmiş.');
      if (user.suspended) fail(403, 'USER_SUSPENDED', 'Hesap askıya alınmış.');
      return [200, { user: publicUser(user), tokens: issueTokens(cloud, user.id) }];
    },
    'auth.refresh': (req) => {
      const b = req.body ?? {};
      need(isText(b.refreshToken), 'Yenileme anahtarı gerekli.');
      const session = cloud.refreshIndex.get(b.refreshToken);
      if (!session) fail(401, 'TOKEN_INVALID', 'Oturum anahtarı geçersiz.');
      if (session.refreshExpiresMs <= cloud.now()) {
        revoke(cloud, session);
        fail(401, 'TOKEN_EXPIRED', 'Oturum süresi doldu.');
      }
      revoke(cloud, session); // rotation: the old pair is dead from now on
      const user = cloud.users.get(session.userId);
      return [200, { tokens: issueTokens(cloud, user.id), user: publicUser(user) }];
    },
    'auth.logout': (req) => {
      revoke(cloud, req.session);
      return [204];
    },
    'auth.passwordReset.request': () => fail(501, 'NOT_IMPLEMENTED', 'Parola sıfırlama henüz yok.'),
    'auth.passwordReset.confirm': () => fail(501, 'NOT_IMPLEMENTED', 'Parola sıfırlama henüz yok.'),
    'auth.verifyEmail': (req) => {
      const b = req.body ?? {};
      const entry = isText(b.token) ? cloud.verifyTokens.get(b.token) : undefined;
      if (!entry) fail(400, 'TOKEN_INVALID', 'Doğrulama bağlantısı geçersiz.');
      if (entry.expiresMs <= cloud.now()) fail(400, 'TOKEN_EXPIRED', 'Doğrulama bağlantısının süresi doldu.');
      cloud.verifyTokens.delete(b.token);
      const user = cloud.users.get(entry.userId);
      user.emailVerifiedAt = cloud.iso();
      user.emailVerifyRequired = false;
      return [200, { user: publicUser(user) }];
    },
    'auth.resendVerifyEmail': (req) => {
      const b = req.body ?? {};
      need(isText(b.email), 'E-posta gerekli.');
      const key = emailKey(b.email);
      const last = cloud.resendTimes.get(key);
      if (last !== undefined && cloud.now() - last < 30_000) {
        fail(429, 'RATE_LIMITED', 'Lütfen biraz bekleyin.', { retryAfterMs: 30_000 - (cloud.now() - last) });
      }
      cloud.resendTimes.set(key, cloud.now());
      const user = findByEmail(cloud, b.email);
      if (user && !user.emailVerifiedAt) {
        // unknown addresses answer the same (no enumeration)
        const token = `ev_${hex(12)}`;
        cloud.verifyTokens.set(token, { userId: user.id, expiresMs: cloud.now() + 24 * 3600 * 1000 });
        cloud.sendMail(user.email, 'verify-email', token);
      }
      return [204];
    },
    'me.get': (req) => [200, { user: publicUser(req.user) }],
    'me.patch': (req) => {
      const b = req.body ?? {};
      if ('workplace' in b) {
        workplaceCheck(cloud, b.workplace);
        req.user.workplace =
          b.workplace === null ? null : { orgId: b.workplace.orgId, unitId: b.workplace.unitId ?? null };
      }
      return [200, { user: publicUser(req.user) }];
    },
    'me.passwordChange': (req) => {
      const b = req.body ?? {};
      // Never 401 here: the client would take it for a refused session and refresh.
      if (b.currentPassword !== req.user.password) fail(400, 'INVALID_CREDENTIALS', 'Mevcut parola hatalı.');
      if (!isText(b.newPassword) || b.newPassword.length < 8)
        fail(400, 'PASSWORD_WEAK', 'Parola en az 8 karakter olmalı.');
      req.user.password = b.newPassword;
      req.user.passwordChangedAt = cloud.iso();
      req.user.mustChangePassword = false;
      for (const s of [...cloud.sessions.values()]) {
        if (s.userId === req.user.id && s !== req.session) revoke(cloud, s);
      }
      return [204];
    },
    'me.keyBackup.put': (req) => {
      const b = req.body ?? {};
      const blobOk =
        isText(b.blob) &&
        /^[A-Za-z0-9+/]*={0,2}$/.test(b.blob) &&
        b.blob.length % 4 === 0 &&
        Buffer.from(b.blob, 'base64').length <= 4096;
      need(blobOk, 'Yedek verisi geçersiz.');
      need(
        b.kdfParams && typeof b.kdfParams === 'object' && b.kdfParams.algo === 'argon2id',
        'Anahtar türetme bilgisi geçersiz.',
      );
      need(Number.isInteger(b.keyVersion), 'Anahtar sürümü geçersiz.');
      const prev = cloud.keyBackups.get(req.user.id);
      cloud.keyBackups.set(req.user.id, {
        blob: b.blob,
        kdfParams: b.kdfParams,
        keyVersion: b.keyVersion,
        updatedAt: cloud.iso(),
        lastReadAt: prev?.lastReadAt ?? null,
      });
      return [204];
    },
    'me.keyBackup.get': (req) => {
      const kb = cloud.keyBackups.get(req.user.id);
      if (!kb) fail(404, 'NOT_FOUND', 'Anahtar yedeği bulunamadı.');
      kb.lastReadAt = cloud.iso();
      return [200, { blob: kb.blob, kdfParams: kb.kdfParams, keyVersion: kb.keyVersion, updatedAt: kb.updatedAt }];
    },
    'me.keyBackup.status': (req) => {
      const kb = cloud.keyBackups.get(req.user.id);
      if (!kb) return [200, { exists: false }];
      return [200, { exists: true, keyVersion: kb.keyVersion, updatedAt: kb.updatedAt, lastReadAt: kb.lastReadAt }];
    },
  };
}
