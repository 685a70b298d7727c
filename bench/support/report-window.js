// The driver script of bench/report-window.sh, run by nuvak-window-driver in every window. The
// main window chooses the storage user, then opens the run's report window `opens` times, one
// after the other, as "Raporu aç" does; each report window tells the main window when its page
// started, when the viewer took over from the loading view and when the report's patients were
// shown, and the main window writes one note per opening and a last note {done}.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;

  function note(value) {
    return api.invoke('driver_note', { note: value });
  }

  // ---- a report window: its own moments, on the same clock as the main window's -------------
  if (self.indexOf('report-') === 0) {
    var origin = performance.timeOrigin;
    var at = function () { return origin + performance.now(); };
    var marks = { pageStart: origin, script: at() };
    var observer = new MutationObserver(function () {
      var text = document.body ? document.body.innerText : '';
      if (marks.viewer === undefined && text.indexOf('Rapor yükleniyor') >= 0) marks.viewer = at();
      // The patient list's heading stands once the run has been read and drawn.
      if (marks.content === undefined && text.indexOf('Hastalar (') >= 0) {
        marks.content = at();
        observer.disconnect();
        // The frame that shows it.
        requestAnimationFrame(function () {
          marks.painted = at();
          api.emitTo('main', 'driver:ready', { label: self, marks: marks });
        });
      }
    });
    observer.observe(document, { childList: true, subtree: true, characterData: true });
    return;
  }
  if (self !== 'main') return;

  // ---- the main window ---------------------------------------------------------------------
  async function main() {
    var params = await api.invoke('driver_params', {});
    var label = 'report-' + params.runId.replace(/[^A-Za-z0-9_-]/g, '_');
    var waiting = null;
    await api.listen('driver:ready', function (e) {
      if (waiting && e.payload && e.payload.label === label) waiting(e.payload.marks);
    });
    var gone = null;
    await api.listen('nuvak://window-destroyed', function (e) {
      if (gone && e.payload && e.payload.label === label) gone();
    });
    await api.invoke('set_current_user', { userId: params.userId });
    for (var i = 0; i < params.opens; i++) {
      var shown = new Promise(function (resolve) { waiting = resolve; });
      var created = Date.now();
      await api.window.create(label, {
        url: 'index.html?reportRun=' + encodeURIComponent(params.runId),
        title: 'Rapor',
        width: 1200,
        height: 800,
        center: true,
      });
      var marks = await shown;
      await note({ created: created, marks: marks });
      var closed = new Promise(function (resolve) { gone = resolve; });
      await api.window.close(label);
      await closed;
    }
    await note({ done: params.opens });
  }

  function start() {
    main().catch(function (e) {
      note({ failed: e && e.message ? e.message : JSON.stringify(e) }).catch(function () {});
    });
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
