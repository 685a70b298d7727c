// The page's own questions in the real window: the main window asks the sign-out confirmation
// (as "Çıkış Yap" does) and shows an alert (as a failed save does), and the doctor answers each
// from the keyboard. Before each question the page asks driver_script_dialog to read the dialog
// that comes and press the case's keys; each case is noted as {case, answer, shown}, the last
// note is {done} or {failed}. Every wait is bounded (the driver's own 60 s).
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api || api.window.label !== 'main') return;
  var SIGN_OUT = 'Nuvak hesabınızdan çıkış yapmak istediğinize emin misiniz?';
  var FAILED = 'Not kaydedilemedi: disk dolu';
  var cases = [
    { name: 'confirm-escape', ask: 'confirm', text: SIGN_OUT, keys: ['Escape'] },
    { name: 'confirm-enter', ask: 'confirm', text: SIGN_OUT, keys: ['Return'] },
    { name: 'alert-enter', ask: 'alert', text: FAILED, keys: ['Return'] },
  ];


  async function main() {
    for (var i = 0; i < cases.length; i++) {
      var c = cases[i];
      var read = api.invoke('driver_script_dialog', { keys: c.keys, name: 'dialog-' + c.name });
      // Synchronous, as the page's own questions are: the page waits here for the answer.
      var answer = c.ask === 'confirm' ? window.confirm(c.text) : window.alert(c.text);
      var shown = await read;
      await note({ case: c.name, answer: answer === undefined ? null : answer, shown: shown });
    }
    await note({ done: true });
  }
  function start() {
    main().catch(function (e) {
      var text = e && e.message ? e.message : JSON.stringify(e);
      note({ failed: text }).catch(function () {});
    });
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
