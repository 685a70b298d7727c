// The engine around the main window's first paint. The main window, from the start of its page
// (before the page's own scripts), with `mode` from driver_params:
//   - "ask": asks the engine for its liveness at once, before the page has painted, and notes
//     {ping: answer} or {ping: {failed: message}};
//   - "quiet": asks the engine nothing, listens for its readiness and notes {ready: true,
//     painted} once it is ready, `painted` saying whether the page had painted its first frame
//     after its load by then;
// then notes {done: true}.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api || api.window.label !== 'main') return;

  var painted = false;
  window.addEventListener('load', function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        painted = true;
      });
    });
  });

  async function main() {
    var params = await api.invoke('driver_params', {});
    if (params.mode === 'ask') {
      var ping = await settle(api.invoke('ping_sidecar', {}));
      await note({ ping: ping.ok ? ping.value : { failed: String(ping.error && ping.error.message || ping.error) } });
    } else {
      await new Promise(function (resolve) {
        api.listen('sidecar:engine_ready', function () {
          resolve();
        });
      });
      await note({ ready: true, painted: painted });
    }
    await note({ done: true });
  }
  main().catch(function (e) {
    failed('first paint', e);
  });
})();
