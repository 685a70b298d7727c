// consultation.fetch: the open consultation requests of one HBYS unit, read with the session the
// account opened. A session the hospital system no longer knows answers AUTH_SESSION_LOST; a
// system that cannot be reached answers HBYS_UNREACHABLE.
const { EngineError, HOST_MAX_DEPTH, nestsWithin } = require('../protocol');
const { baseUrlOf, HbysClient, LoginFailure, MAX_ANSWER_BYTES } = require('./session');

// A record lies three containers deep in its reply line: the line, its payload, the list.
const RECORD_MAX_DEPTH = HOST_MAX_DEPTH - 3;

function registerConsultation(engine, state) {
  const fetchImpl = state.fetch || fetch;

  engine.register('consultation.fetch', async (payload) => {
    if (
      !payload ||
      typeof payload !== 'object' ||
      typeof payload.accountId !== 'string' ||
      typeof payload.baseUrl !== 'string' ||
      !Number.isInteger(payload.birimId)
    ) {
      throw new EngineError('BAD_REQUEST', 'consultation.fetch needs accountId, baseUrl and birimId');
    }
    const base = baseUrlOf(payload.baseUrl);
    if (!base) throw new EngineError('INVALID_URL', 'Yalnız http ve https adresleri açılabilir');
    const session = state.sessions && state.sessions.get(payload.accountId);
    if (!session) throw new EngineError('AUTH_SESSION_LOST', 'HBYS oturumu açık değil');
    let r;
    try {
      r = await new HbysClient(base, fetchImpl).request(`api/konsultasyonlar?birimId=${payload.birimId}`, {
        session: session.session,
      });
    } catch (e) {
      if (e instanceof LoginFailure) throw new EngineError('HBYS_UNREACHABLE', e.message);
      throw e;
    }
    if (r.status === 401) {
      state.sessions.delete(payload.accountId);
      engine.out.event('session.status', {
        accountId: payload.accountId,
        state: 'disconnected',
        message: 'HBYS oturumu sona erdi',
      });
      throw new EngineError('AUTH_SESSION_LOST', 'HBYS oturumu sona erdi');
    }
    if (r.tooLarge) {
      throw new EngineError(
        'HBYS_BAD_ANSWER',
        `HBYS beklenmeyen yanıt verdi (HTTP ${r.status}, ${MAX_ANSWER_BYTES >> 20} MiB üstü)`,
      );
    }
    if (r.status >= 500) throw new EngineError('HBYS_UNREACHABLE', `HBYS yanıt vermiyor (HTTP ${r.status})`);
    if (r.status !== 200 || !r.value || !Array.isArray(r.value.consultations)) {
      throw new EngineError('HBYS_BAD_ANSWER', `HBYS beklenmeyen yanıt verdi (HTTP ${r.status})`);
    }
    // A record the host could not read costs only itself: left out here, as the host leaves out a
    // record of the wrong shape, so that the rest arrive. Said by its place, never its content.
    const consultations = [];
    r.value.consultations.forEach((record, place) => {
      if (nestsWithin(record, RECORD_MAX_DEPTH)) consultations.push(record);
      else engine.out.diag(`consultation.fetch: ${place}. sıradaki kayıt ${HOST_MAX_DEPTH} düzeyden derin, bırakıldı`);
    });
    return { consultations };
  });
}

module.exports = { registerConsultation };
