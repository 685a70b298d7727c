// Walks the manual HBYS login in the real window, as the doctor did when the window crashed:
// the companion opens and the login waits; "İptal" in the companion ends it and the window
// closes; a second companion of the same label opens for a new login; the doctor logs in at the
// hospital system's page and presses "Yetkilendir"; the login answers and the main window closes
// the companion while the companion's own call is still on its way back. `rounds` times.
//
// The main window plays what the HBYS dialog's "Tarayıcıyı Aç" does (open the companion, start
// the login, close the companion once the login has answered); the companion is the real page,
// whose buttons are pressed. Every step waits for a state (an event, an answer, a button); the
// outcome of each round and the end go to driver_note. Parameters (driver_params): hbysUrl,
// rounds, and idleMs, a pause of the doctor's before each press (0 in the tests; by hand it lets
// the answers come late).
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;
  var ACCOUNT = 'manual-session';
  var PANEL = 'auth-panel-' + ACCOUNT;



  function button(text) {
    return Array.from(document.querySelectorAll('button')).find(function (b) {
      return b.textContent.trim() === text && !b.disabled;
    });
  }

  // ---- the companion: says it is ready once its buttons are shown, presses what it is told --
  function companion() {
    until(function () { return button('İptal'); })
      .then(function () {
        return api.listen('driver:act', function (e) {
          var action = e.payload && e.payload.action;
          var b = button(action === 'cancel' ? 'İptal' : 'Yetkilendir');
          if (b) b.click();
          else failed('companion', 'no button for ' + action);
        });
      })
      .then(function () { return api.emitTo('main', 'driver:ready', { label: self }); })
      .catch(function (e) { failed('companion', e); });
  }

  // ---- the main window --------------------------------------------------------------------
  // One waiter per kind of thing the main window waits for; a value that came first is kept.
  function slot() {
    var s = { value: undefined, waiter: null };
    s.put = function (v) {
      if (s.waiter) {
        var w = s.waiter;
        s.waiter = null;
        w(v);
      } else {
        s.value = v;
      }
    };
    s.take = function () {
      return new Promise(function (resolve) {
        if (s.value !== undefined) {
          var v = s.value;
          s.value = undefined;
          resolve(v);
        } else {
          s.waiter = resolve;
        }
      });
    };
    s.clear = function () { s.value = undefined; };
    return s;
  }

  async function engineReady() {
    for (;;) {
      if ((await api.invoke('sidecar_status', {})) === true) return;
      await new Promise(function (r) { setTimeout(r, 100); });
    }
  }

  async function main() {
    var params = await api.invoke('driver_params', {});
    var ready = slot();
    var awaiting = slot();
    var destroyed = slot();
    await api.listen('driver:ready', function (e) { ready.put(e.payload); });
    await api.listen('sidecar:session_status', function (e) {
      var p = e.payload || {};
      if (p.accountId === ACCOUNT && p.state === 'awaiting_user_login') awaiting.put(p);
    });
    await api.listen('nuvak://window-destroyed', function (e) {
      if (e.payload && e.payload.label === PANEL) destroyed.put(true);
    });
    await note({ step: 'started' });
    await engineReady();
    await note({ step: 'engine ready' });

    // The companion opens and its login starts, as "Tarayıcıyı Aç" does.
    async function open() {
      ready.clear();
      awaiting.clear();
      destroyed.clear();
      await api.window.create(PANEL, {
        url: 'index.html?authPanel=' + encodeURIComponent(ACCOUNT) + '&target=' + encodeURIComponent(params.hbysUrl),
        title: 'Yetkilendirme — Nuvak',
        width: 380,
        height: 420,
        resizable: false,
        alwaysOnTop: true,
      });
      await note({ step: 'companion opened' });
      var login = api.invoke('auth_attach_target', {
        accountId: ACCOUNT,
        url: params.hbysUrl,
        successSelector: '.ux-desktop-shortcut',
      });
      // Known failures only: the outcome is read below.
      login.catch(function () {});
      return { login: login };
    }
    // Once the login has answered the companion is closed, and the next one waits until it is
    // gone (as the dialog's opener does with a window of the same label).
    async function closeAfter(started) {
      var outcome = await started.login.catch(function (e) { return { rejected: e }; });
      if (await api.window.getByLabel(PANEL)) await api.window.close(PANEL);
      return outcome;
    }

    // What the waiting login brings (its page address) unless the login ends first.
    function awaitingOf(started) {
      var ended = started.login.then(
        function (r) { throw new Error('the login answered before it waited: ' + JSON.stringify(r)); },
        function (e) { throw new Error('the login failed before it waited: ' + JSON.stringify(e)); },
      );
      return Promise.race([awaiting.take(), ended]);
    }

    for (var round = 1; round <= params.rounds; round++) {
      var first = await open();
      await awaitingOf(first);
      await note({ step: 'round ' + round + ': first login waits' });
      await ready.take();
      if (params.idleMs) await new Promise(function (r) { setTimeout(r, params.idleMs); });
      await api.emitTo(PANEL, 'driver:act', { action: 'cancel' });
      var cancelled = await closeAfter(first);
      await destroyed.take();

      var second = await open();
      var waitingLogin = await awaitingOf(second);
      await api.invoke('driver_browser_login', {
        loginUrl: waitingLogin.loginUrl,
        username: 'dr.deniz',
        password: 'deniz-2026',
        doctor: 'Dr. Deniz Aksoy',
      });
      await ready.take();
      if (params.idleMs) await new Promise(function (r) { setTimeout(r, params.idleMs); });
      await api.emitTo(PANEL, 'driver:act', { action: 'authorize' });
      var authorized = await closeAfter(second);
      await destroyed.take();
      await api.invoke('auth_logout', { accountId: ACCOUNT });
      await note({ round: round, cancelled: cancelled, authorized: authorized });
    }
    await note({ done: params.rounds });
  }

  // After the page's own start: a new document forgets the listeners of the one before it.
  function start() {
    if (self === 'main') main().catch(function (e) { failed('main', e); });
    else if (self.indexOf('auth-panel-') === 0) companion();
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
