// The wallet and its hash-chained ledger: balance, transactions, top-up and refund requests.
import { fail, hex, isText, need, sha256hex, sortKeys } from './common.mjs';

const ZERO_HASH = '0'.repeat(64);

const LEDGER_CONTENT_KEYS = [
  'amountMinor',
  'createdAt',
  'id',
  'kind',
  'prevHash',
  'source',
  'userId',
  'actionId',
  'adminUserId',
  'appId',
  'attachmentIds',
  'expiresAt',
  'ibanReference',
  'idempotencyKey',
  'note',
  'pricingVersion',
  'refundOfEntryId',
  'reversesEntryId',
];

// The entry contract's optional keys, kept as given (an absent or null one is left out).
const LEDGER_OPTIONAL_KEYS = [
  'note',
  'adminUserId',
  'ibanReference',
  'attachmentIds',
  'appId',
  'actionId',
  'pricingVersion',
  'reversesEntryId',
  'refundOfEntryId',
  'confirmedBy',
  'confirmedAt',
  'expiresAt',
  'idempotencyKey',
];

export function ledgerHash(entry) {
  const content = {};
  for (const k of LEDGER_CONTENT_KEYS) if (entry[k] !== undefined && entry[k] !== null) content[k] = entry[k];
  return sha256hex(JSON.stringify(sortKeys(content)));
}

// Ledger entries carry every key the wallet reads; the hash covers the canonical content.
export function appendLedger(cloud, userId, fields) {
  const chain = cloud.ledgers.get(userId);
  let ms = cloud.now();
  const last = cloud.lastLedgerMs.get(userId) ?? 0;
  if (ms <= last) ms = last + 1; // createdAt strictly increasing per user
  cloud.lastLedgerMs.set(userId, ms);
  const confirmed = chain.filter((e) => e.status === 'confirmed');
  const balance = confirmed.reduce((sum, e) => sum + e.amountMinor, 0);
  const status = fields.status ?? 'confirmed';
  const balanceAfterMinor = status === 'confirmed' ? balance + fields.amountMinor : balance;
  const entry = {
    id: fields.id ?? `led_${hex(8)}`,
    userId,
    kind: fields.kind,
    amountMinor: fields.amountMinor,
    amountTry: Math.trunc(fields.amountMinor / 100),
    balanceAfterMinor,
    balanceAfterTry: Math.trunc(balanceAfterMinor / 100),
    status,
    source: fields.source ?? 'cloud',
    prevHash: chain.length ? chain[chain.length - 1].hash : ZERO_HASH,
    hash: '',
    signature: `sig_${hex(8)}`,
    createdAt: cloud.iso(ms),
  };
  for (const k of LEDGER_OPTIONAL_KEYS) {
    if (fields[k] !== undefined && fields[k] !== null) entry[k] = structuredClone(fields[k]);
  }
  entry.hash = ledgerHash(entry);
  chain.push(entry);
  return entry;
}

export function balanceOf(cloud, userId) {
  return cloud.ledgers
    .get(userId)
    .filter((e) => e.status === 'confirmed')
    .reduce((sum, e) => sum + e.amountMinor, 0);
}

export function walletHandlers(cloud) {
  return {
    'me.wallet': (req) => {
      const chain = cloud.ledgers.get(req.user.id);
      const pending = chain
        .filter((e) => e.kind === 'topup' && e.status === 'pending')
        .reduce((s, e) => s + e.amountMinor, 0);
      return [200, { balanceMinor: balanceOf(cloud, req.user.id), pendingTopUpsMinor: pending, currency: 'TRY' }];
    },
    'me.transactions': (req) => {
      const items = [...cloud.ledgers.get(req.user.id)].reverse().map((e) => ({
        id: e.id,
        kind: e.kind,
        note: e.note ?? '',
        createdAt: e.createdAt,
        status: e.status,
        amountTry: e.amountMinor / 100,
        balanceAfterTry: e.balanceAfterMinor / 100,
      }));
      return [200, { items }];
    },
    'me.wallet.topupRequest': (req) => {
      const a = (req.body ?? {}).amountMinor;
      need(Number.isInteger(a) && a >= 5000 && a <= 2500000, 'Tutar 50 TL ile 25.000 TL arasında olmalı.');
      const ibanReference = `NVK-${hex(3).toUpperCase()}`;
      const expiresAt = cloud.iso(cloud.now() + 72 * 3600 * 1000);
      const e = appendLedger(cloud, req.user.id, {
        kind: 'topup',
        amountMinor: a,
        status: 'pending',
        ibanReference,
        expiresAt,
        note: 'Havale ile bakiye yükleme',
      });
      return [
        201,
        {
          id: e.id,
          ibanReference,
          expiresAt,
          ibanInfo: {
            iban: 'TR00 0000 0000 0000 0000 0000 00',
            accountHolder: 'Nuvak Test A.Ş.',
            bankName: 'Test Bankası',
          },
        },
      ];
    },
    'me.wallet.ledger': (req) => [200, { entries: cloud.ledgers.get(req.user.id) }],
    'me.wallet.refundRequest': (req) => {
      const b = req.body ?? {};
      need(Number.isInteger(b.amountMinor) && b.amountMinor > 0, 'Tutar geçersiz.');
      if (b.amountMinor > balanceOf(cloud, req.user.id)) fail(400, 'INSUFFICIENT_FUNDS', 'Bakiye yetersiz.');
      need(isText(b.ibanInfo) && isText(b.reason), 'IBAN ve açıklama gerekli.');
      const e = appendLedger(cloud, req.user.id, {
        kind: 'refund',
        amountMinor: -b.amountMinor,
        status: 'pending',
        note: b.reason,
      });
      return [201, { id: e.id }];
    },
    'me.refunds.list': (req) => [
      200,
      {
        items: cloud.ledgers.get(req.user.id).filter((e) => e.kind === 'refund'),
      },
    ],
  };
}
