// The windows' life in the real window, one scenario per run (driver_params.scenario):
//
//   crash       the main window's page is killed (SIGKILL, then SIGSEGV as a fault would): each
//               time the page comes back by itself and the window says so. Notes on every load:
//               {load: n, notice, listens}; then {done: true}.
//   closeMain   the main window opens a run's report, as "Raporu aç" does, and its close button is
//               pressed: the program ends. Notes {listed: true} before the press.
//   noteChange  words typed in the report window's note, and the doctor changed at once, as
//               "Hesap Değiştir" does: the first doctor finds the words on return. Notes
//               {result: {typed, noteAfter}}, then {done: true}.
//   dialog      the report window's save dialog is open and the main window's button is clicked:
//               the click arrives and the dialog stays open. Notes {result: {clicked,
//               dialogShown}}, then {done: true}.
//
// Parameters (driver_params): scenario, userId, runId, otherUserId, text. Every step waits for a
// state (an answer, an event, the page's content), never for a time.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;
  var MAIN_TITLE = 'Nuvak';


  // ---- the report window --------------------------------------------------------------------
  if (self.indexOf('report-') === 0) {
    until(function () { return pageText().indexOf('Hastalar (') >= 0; }).then(function () {
      return api.listen('driver:act', function (e) {
        var action = e.payload && e.payload.action;
        if (action === 'type') {
          // The doctor opens the notes of the patient shown and types; its autosave has not come
          // yet.
          var rail = document.querySelector('button[title="Notları aç"]');
          if (rail) rail.click();
          until(function () {
            return document.querySelector('[role="textbox"][contenteditable="true"]');
          }).then(function (box) {
            box.focus();
            document.execCommand('insertText', false, e.payload.text);
            return api.emitTo('main', 'driver:ready', { step: 'typed' });
          }).catch(function (err) { failed('report', err); });
        } else if (action === 'dialog') {
          // Left open: the main window is used meanwhile. Shown before the next call is read.
          api.dialog.save({ purpose: 'report-html', defaultPath: 'rapor.html' }).catch(function () {});
          api.emitTo('main', 'driver:ready', { step: 'dialog' }).catch(function (err) { failed('report', err); });
        }
      });
    }).then(function () {
      return api.emitTo('main', 'driver:ready', { step: 'listed' });
    }).catch(function (e) { failed('report', e); });
    return;
  }
  if (self !== 'main') return;

  // ---- the main window ----------------------------------------------------------------------
  var params = api.invoke('driver_params', {});
  // Named before the app's own start, which then makes nobody the storage user.
  var named = params.then(function (p) {
    return p.scenario === 'crash' ? null : api.invoke('set_current_user', { userId: p.userId });
  });
  var ready = heard('driver:ready');
  var listening = ready.listening;
  var reached = ready.reached;

  // The app's own start makes nobody the storage user; the user is named for good after that.
  async function signIn(userId) {
    await named;
    await appSettled(userId);
    await api.invoke('set_current_user', { userId: userId });
  }

  async function openReport(p) {
    await listening;
    await signIn(p.userId);
    var label = 'report-' + p.runId.replace(/[^A-Za-z0-9_-]/g, '_');
    var gone = new Promise(function (resolve) { api.window.onDestroyed(label, resolve); });
    await api.window.create(label, {
      url: 'index.html?reportRun=' + encodeURIComponent(p.runId),
      title: 'Rapor',
      width: 1000,
      height: 700,
    });
    await reached('listed');
    return { label: label, gone: gone };
  }

  // Each load of the page: the page is there, the window's bar says whether it was loaded again,
  // and the page hears events again. The first two loads end with their page killed.
  async function crash() {
    var load = await api.invoke('driver_count', { key: 'load' });
    await listening;
    await api.emit('driver:ready', { step: 'load' });
    await reached('load');
    var shown = await api.invoke('driver_window', { title: MAIN_TITLE });
    await note({ load: load, notice: shown.notice, listens: true });
    if (load === 1) await api.invoke('driver_kill_page', { signal: 'SIGKILL' });
    else if (load === 2) await api.invoke('driver_kill_page', { signal: 'SIGSEGV' });
    else await note({ done: true });
  }

  async function closeMain(p) {
    await openReport(p);
    await note({ listed: true });
    await api.invoke('driver_close', { title: MAIN_TITLE });
  }

  async function noteChange(p) {
    var report = await openReport(p);
    await api.emitTo(report.label, 'driver:act', { action: 'type', text: p.text });
    await reached('typed');
    await api.invoke('set_current_user', { userId: p.otherUserId });
    await report.gone;
    await api.invoke('set_current_user', { userId: p.userId });
    var out = { noteAfter: {} };
    for (var id of ['p1', 'p2']) out.noteAfter[id] = await settle(api.invoke('note_read', { patientId: id }));
    await note({ result: out });
    await note({ done: true });
  }

  async function dialog(p) {
    var report = await openReport(p);
    // The alarm overlay's button stands for any control of the main window.
    var button = document.createElement('button');
    button.textContent = 'Anlaşıldı';
    button.style.cssText = 'position:fixed;left:20px;top:20px;width:160px;height:60px;z-index:2147483647';
    var clicked = new Promise(function (resolve) { button.addEventListener('click', resolve); });
    document.body.appendChild(button);
    await api.emitTo(report.label, 'driver:act', { action: 'dialog' });
    await reached('dialog');
    await api.invoke('driver_click', { title: MAIN_TITLE, x: 100, y: 50 });
    await clicked;
    var out = { clicked: true };
    out.dialogShown = await settle(api.invoke('driver_save_dialog', { name: 'rapor' }));
    await note({ result: out });
    await note({ done: true });
  }

  var scenarios = { crash: crash, closeMain: closeMain, noteChange: noteChange, dialog: dialog };
  function start() {
    params.then(function (p) { return scenarios[p.scenario](p); })
      .catch(function (e) { failed('main', e); });
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
