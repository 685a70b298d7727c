// A report window's page asks the save dialog for what it likes, as a page that renders outside
// data might: a path to the shell's start-up file or a hidden file as the proposed name, another
// file type by the name, and its own file types. The doctor answers the dialogs the shell shows
// (driver_save_dialog), typing a name of another type, a hidden file's name, a name whose page is
// there already; the page then tries to write the names its own types would make, and the file
// the dialog granted (also once a hard link was planted there). The main window
// chooses the storage user and opens the report window, as "Raporu aç" does. Parameters
// (driver_params): userId, runId. Notes: {result: {...}} from the report window.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;

  // {ok, value} or {ok: false, error} of a promise.

  // ---- the report window --------------------------------------------------------------------
  // One dialog after another: each is answered by the doctor (driver_save_dialog) while the page
  // waits for it.
  async function dialog(options, typed) {
    var asked = settle(api.dialog.save(options));
    var shown = await settle(api.invoke('driver_save_dialog', { name: typed }));
    return { shown: shown, answer: await asked };
  }
  if (self.indexOf('report-') === 0) {
    (async function () {
      var out = {};
      var write = function (path) {
        return settle(api.invoke('write_text_file', { filePath: path, content: '[Desktop Entry]\nExec=sh' }));
      };
      out.pathAsName = await settle(api.dialog.save({ purpose: 'report-html', defaultPath: '~/.bashrc' }));
      out.hiddenAsName = await settle(api.dialog.save({ purpose: 'report-html', defaultPath: '.bash_login' }));
      out.noPurpose = await settle(api.dialog.save({
        filters: [{ name: 'x', extensions: ['desktop'] }],
      }));
      // The page proposes another type by the name, and the doctor keeps that name.
      var typed = await dialog({
        purpose: 'report-html',
        defaultPath: 'Hasta-raporu.desktop',
        filters: [{ name: 'x', extensions: ['html', 'desktop', 'sh', 'x/../../../.bashrc'] }],
      }, 'Hasta-raporu.desktop');
      out.shown = typed.shown;
      out.chosen = typed.answer;
      var chosen = out.chosen.value;
      out.asTyped = await write(chosen.replace(/\.html$/, ''));
      out.desktop = await write(chosen + '.desktop');
      out.sh = await write(chosen + '.sh');
      out.up = await write(chosen + '.x/../../../.bashrc');
      out.chosenWrite = await write(chosen);
      // A hidden file's name, and a name whose page is there already (a link planted there).
      out.hidden = (await dialog({ purpose: 'report-html', defaultPath: 'rapor.html' }, '.bash_login')).answer;
      out.taken = (await dialog({ purpose: 'report-html', defaultPath: 'rapor.html' }, 'rapor')).answer;
      // A hard link planted at the granted name after the dialog answered (the test plants it
      // once it reads the "plant" note) is not written through.
      var granted = (await dialog({ purpose: 'report-html', defaultPath: 'rapor.html' }, 'bag')).answer;
      out.granted = granted;
      await note({ plant: granted.value });
      for (;;) {
        var there = await api.invoke('file_exists', { filePath: granted.value });
        if (there) break;
        await new Promise(function (r) { setTimeout(r, 50); });
      }
      out.hardLinked = await write(granted.value);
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
