// Opens a run's report in its own window, as "Raporu aç" does, in the real window: the main window
// chooses the storage user (as signing in does) and opens the report window; the report window says, once it shows the
// run's patients, which patients it lists. Parameters (driver_params): userId, runId.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;


  // ---- the report window: waits until the run's patients are listed ---------------------------
  if (self.indexOf('report-') === 0) {
    var observer = new MutationObserver(function () {
      var text = document.body ? document.body.innerText : '';
      if (text.indexOf('Hastalar (') < 0) return;
      observer.disconnect();
      var heading = text.match(/Hastalar \(\d+\)/);
      // Said once the frame that shows it has been drawn.
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          note({ shown: heading ? heading[0] : null, text: text.slice(0, 400) }).catch(function (e) {
            failed('report', e);
          });
        });
      });
    });
    observer.observe(document, { childList: true, subtree: true, characterData: true });
    return;
  }
  if (self !== 'main') return;

  // ---- the main window ----------------------------------------------------------------------
  // With nobody signed in the app, once its start has settled, makes nobody the storage user. The
  // driver names its user before the app's script runs and waits for the app to have put nobody
  // in its place; only then is the user named for good.
  var params = api.invoke('driver_params', {});
  var named = params.then(function (p) { return api.invoke('set_current_user', { userId: p.userId }); });

  async function main() {
    var p = await params;
    await named;
    await appSettled(p.userId);
    await api.invoke('set_current_user', { userId: p.userId });
    await api.window.create('report-' + p.runId.replace(/[^A-Za-z0-9_-]/g, '_'), {
      url: 'index.html?reportRun=' + encodeURIComponent(p.runId),
      title: 'Rapor',
      width: 1200,
      height: 800,
      center: true,
    });
    await note({ step: 'report window opened' });
  }
  function start() {
    main().catch(function (e) { failed('main', e); });
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
