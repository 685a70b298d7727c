// Page calls whose answers come late and large in the real window, while windows of the same
// label open and close around them. The main window walks `rounds` rounds; each round:
//   - `calls` calls of driver_echo, `parallel` at a time, each with its own text of `size`
//     characters, and every answer checked against its text;
//   - a companion window whose own call (driver_hold) still waits when the companion is closed;
//     the call is answered after the window is gone, and a companion of the same label opens again
//     as soon as the first is destroyed;
//   - a companion that closes itself with a call still waiting, answered as it goes.
// Every step waits for a state (an answer, an event); the outcome goes to driver_note.
// Parameters (driver_params): rounds, calls, parallel, size.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;
  var PANEL = 'auth-panel-answers';


  // A text of `size` characters that no other call of the walk has.
  function textOf(round, call, size) {
    var head = 'r' + round + 'c' + call + ':';
    var body = 'ğüşiöçĞÜŞİÖÇ-' + head;
    var text = head;
    while (text.length < size) text += body;
    return text.slice(0, size);
  }

  // ---- the companion: holds a call, says so, and closes itself when told -----------------
  function companion() {
    var round = new URLSearchParams(location.search).get('round') || '0';
    var held = api.invoke('driver_hold', { key: self + ':' + round });
    held.catch(function () {});
    api
      .listen('driver:act', function (e) {
        if (!e.payload || e.payload.action !== 'close-self') return;
        // A second call that waits while its own window goes.
        api.invoke('driver_hold', { key: self + ':' + round + ':self' }).catch(function () {});
        api.window.close(self).catch(function () {});
      })
      .then(function () { return api.emitTo('main', 'driver:ready', { label: self, round: round }); })
      .catch(function () {});
  }

  // ---- the main window --------------------------------------------------------------------
  function waiter() {
    var w = { value: undefined, resolve: null };
    w.put = function (v) {
      if (w.resolve) {
        var r = w.resolve;
        w.resolve = null;
        r(v);
      } else w.value = v;
    };
    w.take = function () {
      return new Promise(function (resolve) {
        if (w.value !== undefined) {
          var v = w.value;
          w.value = undefined;
          resolve(v);
        } else w.resolve = resolve;
      });
    };
    return w;
  }

  async function echoes(round, params) {
    var next = 0;
    var wrong = [];
    async function caller() {
      while (next < params.calls) {
        var call = next++;
        var text = textOf(round, call, params.size);
        var got = await api.invoke('driver_echo', { text: text });
        if (got !== text) wrong.push(call);
      }
    }
    var callers = [];
    for (var i = 0; i < params.parallel; i++) callers.push(caller());
    await Promise.all(callers);
    return wrong;
  }

  async function main() {
    var params = await api.invoke('driver_params', {});
    var ready = waiter();
    var destroyed = waiter();
    await api.listen('driver:ready', function (e) { ready.put(e.payload); });
    await api.listen('nuvak://window-destroyed', function (e) {
      if (e.payload && e.payload.label === PANEL) destroyed.put(true);
    });
    function open(round) {
      return api.window.create(PANEL, {
        url: 'index.html?authPanel=answers&round=' + round + '&target=' + encodeURIComponent('http://127.0.0.1:9/'),
        title: 'Yetkilendirme — Nuvak',
        width: 380,
        height: 420,
      });
    }
    await note({ step: 'started' });
    for (var round = 1; round <= params.rounds; round++) {
      // Once: a call that waits while every page is quiet, as a login waits while the doctor is
      // at the hospital system's page. The quiet has to last: the web engine replaces its
      // JavaScript context of page calls only after some idle seconds.
      if (round === 1 && params.quietMs) {
        var late = api.invoke('driver_hold', { key: 'quiet' });
        await new Promise(function (r) { setTimeout(r, params.quietMs); });
        await api.invoke('driver_release', { key: 'quiet' });
        if ((await late) !== 'quiet') await note({ failed: 'the quiet call got another answer' });
      }
      var wrong = await echoes(round, params);

      // Closed by the main window while its call waits; answered once it is gone; the same
      // label opens again right away.
      await open(round + 'a');
      await ready.take();
      await api.window.close(PANEL);
      await destroyed.take();
      await api.invoke('driver_release', { key: PANEL + ':' + round + 'a' });
      await open(round + 'b');
      await ready.take();

      // Closes itself while a call waits; both its calls are answered while it goes.
      await api.emitTo(PANEL, 'driver:act', { action: 'close-self' });
      var release = [
        api.invoke('driver_release', { key: PANEL + ':' + round + 'b' }),
        api.invoke('driver_release', { key: PANEL + ':' + round + 'b:self' }),
      ];
      await destroyed.take();
      await Promise.all(release);
      await note({ round: round, wrong: wrong });
    }
    await note({ done: params.rounds });
  }

  function start() {
    if (self === 'main') main().catch(function (e) { note({ failed: String(e && e.message ? e.message : e) }); });
    else if (self === PANEL) companion();
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
