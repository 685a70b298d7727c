// A report window's page asks the save dialog for what it likes, as a page that renders outside
// data might: a path to the shell's start-up file as the proposed name, and its own file types.
// The doctor answers the dialog the shell shows (driver_save_dialog); the page then tries to
// write the names its own types would make, and the file the dialog granted. The main window
// chooses the storage user and opens the report window, as "Raporu aç" does. Parameters
// (driver_params): userId, runId. Notes: {result: {...}} from the report window.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;

  function note(value) {
    return api.invoke('driver_note', { note: value });
  }
  function failed(step, error) {
    var text = error && error.message ? error.message : JSON.stringify(error);
    return note({ failed: step + ': ' + text }).catch(function () {});
  }
  // {ok, value} or {ok: false, error} of a promise.
  function settle(promise) {
    return promise.then(
      function (value) { return { ok: true, value: value === undefined ? null : value }; },
      function (error) { return { ok: false, error: error }; });
  }

  // ---- the report window --------------------------------------------------------------------
  if (self.indexOf('report-') === 0) {
    (async function () {
      var out = {};
      out.pathAsName = await settle(api.dialog.save({ purpose: 'report-html', defaultPath: '~/.bashrc' }));
      out.noPurpose = await settle(api.dialog.save({
        filters: [{ name: 'x', extensions: ['desktop'] }],
      }));
      var saved = settle(api.dialog.save({
        purpose: 'report-html',
        defaultPath: 'rapor-r1.html',
        filters: [{ name: 'x', extensions: ['html', 'desktop', 'sh', 'x/../../../.bashrc'] }],
      }));
      out.shown = await settle(api.invoke('driver_save_dialog', { name: 'rapor' }));
      out.chosen = await saved;
      var chosen = out.chosen.value;
      var write = function (path) {
        return settle(api.invoke('write_text_file', { filePath: path, content: '[Desktop Entry]\nExec=sh' }));
      };
      out.desktop = await write(chosen + '.desktop');
      out.sh = await write(chosen + '.sh');
      out.up = await write(chosen + '.x/../../../.bashrc');
      out.linked = await write(chosen + '.html');
      out.chosenWrite = await write(chosen);
      await note({ result: out });
    })().catch(function (e) { failed('report', e); });
    return;
  }
  if (self !== 'main') return;

  // ---- the main window ----------------------------------------------------------------------
  // As in report_window.js: the app's start makes nobody the storage user; the user is named
  // for good only after that.
  var params = api.invoke('driver_params', {});
  var named = params.then(function (p) { return api.invoke('set_current_user', { userId: p.userId }); });

  async function appSettled(userId) {
    for (;;) {
      var dir = await api.invoke('storage_data_dir_path', {});
      if (!String(dir).endsWith('/users/' + userId)) return;
      await new Promise(function (r) { setTimeout(r, 100); });
    }
  }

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
  }
  function start() {
    main().catch(function (e) { failed('main', e); });
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
