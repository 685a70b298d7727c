// Shows, in the real window, texts whose drawing WebKitGTK may get wrong, and has each state shot
// as the window draws it (driver_shot) for the test to read its pixels:
//   - in the main window, fields with the sign-in form's own field class, one row for each capital
//     with a mark above it (Ö, Ü, Ğ, İ): a line that starts with it as a placeholder (in a field
//     that is enabled, and in one disabled as the sign-up form shows it), as a typed value, and
//     the same line with the bare letter (O, U, G, I) as a placeholder;
//   - a run's report window with its patient list and its notes drawer folded into their rails.
// Each state is noted with the
// places of what the test reads ({shot, places, scale}); the last note is {done} or {failed}.
// Every wait is for a state, and every one has its bound, so that a state never reached fails
// the walk instead of holding it. Parameters (driver_params): userId, runId.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;
  var BOUND_MS = 60000;

  function frames() {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          resolve();
        });
      });
    });
  }
  // Resolves with what `find` answers once it answers something; fails, naming `what`, when it
  // has answered nothing within the bound.
  function until(what, find) {
    return new Promise(function (resolve, reject) {
      var found = find();
      if (found) return resolve(found);
      var observer = new MutationObserver(function () {
        var f = find();
        if (!f) return;
        observer.disconnect();
        clearTimeout(bound);
        resolve(f);
      });
      var bound = setTimeout(function () {
        observer.disconnect();
        reject(new Error('no ' + what + ' within ' + BOUND_MS / 1000 + ' s'));
      }, BOUND_MS);
      observer.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
    });
  }
  function button(title) {
    return function () {
      return document.querySelector('button[title="' + title + '"]');
    };
  }
  function box(el) {
    var r = el.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
  }
  // The window as it draws itself now: the page shows a mark of this shot's own colour in its
  // top-left 4 px square, and the driver waits for a frame that shows it.
  var shots = 0;
  async function shot(title, name, places) {
    if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
    var mark = document.createElement('div');
    var colour = '#ff' + ('0' + (0x20 + 0x10 * ++shots).toString(16)).slice(-2) + '00';
    mark.style.cssText =
      'position:fixed;left:0;top:0;width:4px;height:4px;z-index:2147483647;background:' + colour;
    document.body.appendChild(mark);
    await frames();
    var taken = await api.invoke('driver_shot', { title: title, name: name, mark: colour });
    mark.remove();
    await note({ shot: name, places: places, scale: taken.scale });
  }

  // ---- the report window: both lists folded into their rails ----------------------------------
  if (self.indexOf('report-') === 0) {
    (async function () {
      var first = await until('patient row', function () {
        return document.querySelector('[data-patient]');
      });
      first.click();
      // The notes drawer of the chosen patient starts folded; it is folded here if it is not.
      var notes = await until('notes drawer', function () {
        return button('Notları aç')() || button('Notları gizle')();
      });
      if (notes.title === 'Notları gizle') {
        notes.click();
        notes = await until('notes rail', button('Notları aç'));
      }
      (await until('button that hides the list', button('Listeyi gizle'))).click();
      var list = await until('patient list rail', button('Hasta listesini aç'));
      await shot('Rapor', 'rails', { notes: box(notes), list: box(list) });
      await note({ done: 'report' });
    })().catch(function (e) {
      failed('report', e);
    });
    return;
  }
  if (self !== 'main') return;

  // ---- the main window: placeholders beside typed text, then the report as "Raporu aç" opens it -
  async function fields() {
    var email = await until('sign-in form', function () {
      return document.querySelector('input[type="email"]');
    });
    var sheet = document.createElement('div');
    sheet.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:var(--color-page)';
    var made = {};
    var rows = [
      ['Ö', 'Önce kurum seçin', 'Once kurum seçin'],
      ['Ü', 'Ünvan seçin', 'Unvan seçin'],
      ['Ğ', 'Ğ ile başlayan', 'G ile başlayan'],
      ['İ', 'İzin türü seçin', 'Izin türü seçin'],
    ];
    rows.forEach(function (row, r) {
      var kinds = [
        ['placeholder', { placeholder: row[1] }],
        ['disabled', { placeholder: row[1], disabled: true }],
        ['value', { value: row[1] }],
        ['plain', { placeholder: row[2] }],
      ];
      kinds.forEach(function (kind, i) {
        var input = document.createElement('input');
        input.className = email.className;
        input.style.cssText =
          'position:absolute;width:240px;top:' + (40 + r * 70) + 'px;left:' + (20 + i * 260) + 'px';
        if (kind[1].placeholder) input.setAttribute('placeholder', kind[1].placeholder);
        if (kind[1].value) input.value = kind[1].value;
        input.disabled = !!kind[1].disabled;
        sheet.appendChild(input);
        made[row[0] + ' ' + kind[0]] = input;
      });
    });
    document.body.appendChild(sheet);
    var places = {};
    Object.keys(made).forEach(function (k) {
      places[k] = box(made[k]);
    });
    await shot('Nuvak', 'placeholders', places);
    sheet.remove();
  }

  // With nobody signed in the app, once its start has settled, makes nobody the storage user; the
  // user is named for good after that, as in report_window.js.
  var params = api.invoke('driver_params', {});
  var named = params.then(function (p) {
    return api.invoke('set_current_user', { userId: p.userId });
  });

  async function main() {
    await fields();
    var p = await params;
    await named;
    await appSettled(p.userId);
    await api.invoke('set_current_user', { userId: p.userId });
    await api.window.create('report-' + p.runId.replace(/[^A-Za-z0-9_-]/g, '_'), {
      url: 'index.html?reportRun=' + encodeURIComponent(p.runId),
      title: 'Rapor',
      width: 1000,
      height: 700,
      center: true,
    });
  }
  function start() {
    main().catch(function (e) {
      failed('main', e);
    });
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
