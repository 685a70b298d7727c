// A large answer in the real window: the main window mirrors `entries` wallet entries into the
// ledger (ledger_append, `batch` at a time), then asks for the whole ledger and, right after,
// one probe on each lane: file_exists (the command lane), sidecar_status (the task threads) and
// run_list (the storage lane). Notes the order in which the four answers reached the page, and the
// number of entries the ledger answered. Parameters (driver_params): entries, batch.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api || api.window.label !== 'main') return;


  function hex(n, width) {
    var s = n.toString(16);
    while (s.length < width) s = '0' + s;
    return s;
  }

  function entry(i) {
    var balance = (i + 1) * 2500;
    return {
      id: 'kayit-' + i,
      userId: 'u-hekim',
      kind: 'topup',
      amountMinor: 2500,
      amountTry: 25,
      balanceAfterMinor: balance,
      balanceAfterTry: Math.trunc(balance / 100),
      status: 'confirmed',
      source: 'iban',
      prevHash: hex(i, 64),
      hash: hex(i + 1, 64),
      signature: 'imza-' + hex(i, 80),
      createdAt: '2026-03-14T08:00:00.000Z',
    };
  }

  // The mirror is the signed-in doctor's. With nobody signed in the app, once its start has
  // settled, makes nobody the storage user; the doctor is named for good after that, as in
  // report_window.js.
  var named = api.invoke('set_current_user', { userId: 'u-hekim' });

  async function main() {
    var params = await api.invoke('driver_params', {});
    await named;
    await appSettled('u-hekim');
    await api.invoke('set_current_user', { userId: 'u-hekim' });
    for (var first = 0; first < params.entries; first += params.batch) {
      var entries = [];
      for (var i = first; i < Math.min(first + params.batch, params.entries); i++) entries.push(entry(i));
      await api.invoke('ledger_append', { entries: entries });
    }
    await note({ mirrored: params.entries });

    var order = [];
    var listed = 0;
    function settled(name) {
      return function () { order.push(name); };
    }
    var calls = [
      api.invoke('ledger_list', {}).then(function (entries) {
        listed = entries.length;
        order.push('ledger_list');
      }),
      api.invoke('file_exists', { filePath: '/' }).then(settled('file_exists'), settled('file_exists')),
      api.invoke('sidecar_status', {}).then(settled('sidecar_status'), settled('sidecar_status')),
      api.invoke('run_list', {}).then(settled('run_list'), settled('run_list')),
    ];
    await Promise.all(calls);
    await note({ order: order, listed: listed });
    await note({ done: true });
  }

  function start() {
    main().catch(function (e) { note({ failed: String(e && e.message ? e.message : e) }); });
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
