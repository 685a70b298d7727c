// The core messages: liveness, the master key, update notices and the test knobs.
const { EngineError } = require('../protocol');
const { runOutputActions } = require('../scenario');

function registerCore(engine, state) {
  engine.register('ping', () => (engine.scenario.pingPayload !== undefined ? engine.scenario.pingPayload : 'pong'));

  // The keys that seal the per-user files this engine writes, one per user (null: the key of no
  // user); kept in memory only. A run's files are sealed under its own storage user's key.
  engine.register('crypto.set_master_key', (payload) => {
    if (!payload || typeof payload !== 'object' || typeof payload.key !== 'string') {
      throw new EngineError('BAD_KEY', 'key must be a base64 text');
    }
    const key = Buffer.from(payload.key, 'base64');
    if (key.length !== 32 || key.toString('base64') !== payload.key) {
      throw new EngineError('BAD_KEY', 'key must be 32 bytes in standard base64');
    }
    if (payload.userId !== undefined && payload.userId !== null && typeof payload.userId !== 'string') {
      throw new EngineError('BAD_KEY', 'userId must be a text');
    }
    const userId = typeof payload.userId === 'string' ? payload.userId : null;
    state.masterKey = { key, userId };
    state.masterKeys.set(userId, key);
    return true;
  });

  engine.register('desktop.prepareUpdate', () => true);
  engine.register('desktop.updateAborted', () => true);

  engine.register('standin.configure', (payload) => {
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) {
      throw new EngineError('BAD_SCENARIO', 'configure takes an object');
    }
    Object.assign(engine.scenario, payload);
    runOutputActions(payload, engine.out);
    if (engine.applyInputKnobs) setImmediate(engine.applyInputKnobs);
    return true;
  });

  // What the engine holds, for tests (never the key itself).
  engine.register('standin.state', () => ({
    masterKeySet: Boolean(state.masterKey),
    masterKeyUserId: state.masterKey ? state.masterKey.userId : null,
    ...(state.childPid ? { childPid: state.childPid } : {}),
  }));
}

module.exports = { registerCore };
