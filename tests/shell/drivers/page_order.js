// The order in which a page hears its answers and events in the real window, and the answer of
// every call the page's message handler receives. The main window:
//   - `listens` times: listens for driver:act and, without waiting for the listen's answer, has
//     driver:act sent to itself; once a second event sent after it (driver:ready) has arrived,
//     notes whether the listener heard the first one;
//   - `emits` times: calls a command that sends driver:emitted and then answers; notes how many
//     times the event had been heard when the answer came;
//   - posts each text of `malformed` to the message handler as a hostile page could, then one
//     well-formed call; once that call is answered, notes how each malformed call was settled
//     (the answer's envelope, or "pending");
// and notes {done: true}. Parameters (driver_params): listens, emits, malformed.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api || api.window.label !== 'main') return;
  var handler = window.webkit.messageHandlers.nuvak;


  // What the native side answered: its envelope travels as the text of the reply.
  function envelopeOf(reply) {
    var text = reply && typeof reply.message === 'string' ? reply.message : String(reply);
    try {
      return JSON.parse(text);
    } catch (e) {
      return { unreadable: text };
    }
  }

  async function main() {
    var params = await api.invoke('driver_params', {});
    var marks = [];
    var marked = null;
    await api.listen('driver:ready', function (e) {
      marks.push(e.payload.n);
      if (marked) marked();
    });
    function mark(n) {
      return new Promise(function (resolve) {
        marked = function () {
          if (marks.indexOf(n) < 0) return;
          marked = null;
          resolve();
        };
        marked();
      });
    }

    var heard = 0;
    for (var i = 0; i < params.listens; i++) {
      var got = false;
      var listening = api.listen('driver:act', function () { got = true; });
      var sent = api.emitTo('main', 'driver:act', { n: i });
      var unlisten = await listening;
      await sent;
      var seen = mark(i);
      await api.emitTo('main', 'driver:ready', { n: i });
      await seen;
      if (got) heard++;
      unlisten();
    }
    await note({ listens: params.listens, heard: heard });

    var emitted = 0;
    await api.listen('driver:emitted', function () { emitted++; });
    var heardFirst = 0;
    for (var j = 0; j < params.emits; j++) {
      var before = emitted;
      await api.invoke('driver_emit', { event: 'driver:emitted' });
      if (emitted === before + 1) heardFirst++;
    }
    await note({ emits: params.emits, heardFirst: heardFirst });

    var settled = params.malformed.map(function () { return 'pending'; });
    params.malformed.forEach(function (text, k) {
      handler.postMessage(text).then(
        function (r) { settled[k] = envelopeOf(r); },
        function (r) { settled[k] = envelopeOf(r); }
      );
    });
    var after = await api.invoke('driver_echo', { text: 'after' });
    await note({ malformed: settled, after: after });
    await note({ done: true });
  }

  function start() {
    main().catch(function (e) { note({ failed: String(e && e.message ? e.message : e) }); });
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
