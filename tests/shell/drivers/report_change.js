// A change of doctor while the report window has work in flight, in the real window. The main
// window chooses the storage user (as signing in does) and opens the report window, as
// "Raporu aç" does. Once the report lists its patients the main window keeps the storage lane
// busy (driver_hold_storage), and the report window opens its save dialog and sends a note for
// one of its patients (as its editor does when it loses focus to "Çıkış Yap"). Then the main
// window changes the doctor, which closes the report window; once it is gone the main window
// tries to answer the save dialog, frees the storage lane, signs the first doctor in again and
// reads the note back. Parameters (driver_params): userId, runId, otherUserId, patientId, text.
// Notes: {result: {...}} from the main window, then {done: true}.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;


  // ---- the report window --------------------------------------------------------------------
  if (self.indexOf('report-') === 0) {
    var observer = new MutationObserver(function () {
      var text = document.body ? document.body.innerText : '';
      if (text.indexOf('Hastalar (') < 0) return;
      observer.disconnect();
      api.listen('driver:act', function (e) {
        if (!e.payload || e.payload.action !== 'write') return;
        var p = e.payload;
        // Neither is answered before the window closes.
        api.dialog.save({ purpose: 'report-html', defaultPath: 'rapor.html' }).catch(function () {});
        api.invoke('note_write', { patientId: p.patientId, text: p.text }).catch(function () {});
        // Answered from the command lane after the note was taken there.
        api.invoke('driver_echo', { text: 'sent' }).then(function () {
          return api.emitTo('main', 'driver:ready', { step: 'sent' });
        }).catch(function (e) { failed('report', e); });
      }).then(function () {
        return api.emitTo('main', 'driver:ready', { step: 'listed' });
      }).catch(function (e) { failed('report', e); });
    });
    observer.observe(document, { childList: true, subtree: true, characterData: true });
    return;
  }
  if (self !== 'main') return;

  // ---- the main window ----------------------------------------------------------------------
  var params = api.invoke('driver_params', {});
  var named = params.then(function (p) { return api.invoke('set_current_user', { userId: p.userId }); });
  var reached = heard('driver:ready').reached;

  async function main() {
    var p = await params;
    await named;
    await appSettled(p.userId);
    await api.invoke('set_current_user', { userId: p.userId });
    var label = 'report-' + p.runId.replace(/[^A-Za-z0-9_-]/g, '_');
    var gone = new Promise(function (resolve) { api.window.onDestroyed(label, resolve); });
    await api.window.create(label, {
      url: 'index.html?reportRun=' + encodeURIComponent(p.runId),
      title: 'Rapor',
      width: 1200,
      height: 800,
      center: true,
    });
    await reached('listed');

    var out = {};
    var held = settle(api.invoke('driver_hold_storage', { key: 'lane' }));
    await api.emitTo(label, 'driver:act', { action: 'write', patientId: p.patientId, text: p.text });
    await reached('sent');
    await api.invoke('set_current_user', { userId: p.otherUserId });
    await gone;
    out.dialogAfterClose = await settle(api.invoke('driver_save_dialog', { name: 'geç' }));
    await api.invoke('driver_release', { key: 'lane' });
    out.held = await held;
    await api.invoke('set_current_user', { userId: p.userId });
    out.noteAfter = await settle(api.invoke('note_read', { patientId: p.patientId }));
    await note({ result: out });
    await note({ done: true });
  }
  function start() {
    main().catch(function (e) { failed('main', e); });
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
