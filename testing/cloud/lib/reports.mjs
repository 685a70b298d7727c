// What the client reports: usage rows of automation runs, feedback and problem reports.
import { fail, isText, need } from './common.mjs';

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const USAGE_ID_RE = /^[0-9a-z][0-9a-z._-]{0,79}$/;
const ISO_RE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/;

function validUsageRow(r) {
  if (!r || typeof r !== 'object') return false;
  const count = (v) => Number.isInteger(v) && v >= 0;
  return (
    typeof r.runId === 'string' &&
    UUID_RE.test(r.runId) &&
    typeof r.automationId === 'string' &&
    (r.automationId === 'yerel' || USAGE_ID_RE.test(r.automationId)) &&
    ['completed', 'cancelled', 'failed'].includes(r.outcome) &&
    count(r.patientCount) &&
    count(r.durationMs) &&
    r.durationMs <= 604800000 &&
    typeof r.startedAt === 'string' &&
    ISO_RE.test(r.startedAt) &&
    typeof r.finishedAt === 'string' &&
    ISO_RE.test(r.finishedAt) &&
    typeof r.installId === 'string' &&
    UUID_RE.test(r.installId)
  );
}

export function reportHandlers(cloud) {
  return {
    'me.usage.runs': (req) => {
      const b = req.body ?? {};
      need(Array.isArray(b.runs), 'runs dizisi gerekli.');
      if (b.runs.length > 100) fail(413, 'PAYLOAD_TOO_LARGE', 'En fazla 100 satır gönderilebilir.');
      let accepted = 0;
      let rejected = 0;
      for (const r of b.runs) {
        if (!validUsageRow(r)) {
          rejected += 1;
          continue;
        }
        if (!cloud.usageRuns.has(r.runId)) cloud.usageRuns.set(r.runId, { userId: req.user.id, run: r });
        accepted += 1; // a repeated runId is accepted again without a second row
      }
      return [200, { accepted, rejected }];
    },
    'feedback.send': (req) => {
      const b = req.body ?? {};
      need(['bug', 'feature', 'question', 'other'].includes(b.type), 'Geri bildirim türü geçersiz.');
      need(isText(b.subject) && b.subject.length >= 1 && b.subject.length <= 120, 'Konu 1-120 karakter olmalı.');
      need(isText(b.body) && b.body.length >= 1 && b.body.length <= 4000, 'Mesaj 1-4000 karakter olmalı.');
      const id = cloud.nextId('fb');
      cloud.feedback.push({ id, userId: req.user.id, type: b.type, subject: b.subject, body: b.body });
      return [201, { id }];
    },
    'me.diagnostics.submit': (req) => {
      const b = req.body ?? {};
      need(isText(b.description), 'Açıklama gerekli.');
      need(b.severity !== undefined, 'Önem derecesi gerekli.');
      need(b.bundle === null || (typeof b.bundle === 'object' && !Array.isArray(b.bundle)), 'Paket geçersiz.');
      // The body is kept exactly as it arrived (the request log masks some keys): tests look
      // in it for anything that should never leave the machine.
      cloud.diagnostics.push({
        n: cloud.diagnostics.length + 1,
        userId: req.user?.id ?? null,
        bearer: req.session?.accessToken ?? null,
        invalidBearer: !!req.invalidBearer,
        description: b.description,
        severity: b.severity,
        raw: req.raw,
      });
      return [201, { id: `diag_${cloud.diagnostics.length}` }];
    },
  };
}
