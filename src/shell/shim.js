// The page side of the native bridge, injected into every window before the page's own scripts.
//
//   window.__NUVAK__.invoke(cmd, args)      -> Promise: the command's JSON value, or rejects with
//                                              its JSON error value exactly as the command gave it
//   window.__NUVAK__.listen(event, handler) -> Promise<unlisten()>; handler({event, payload})
//   window.__NUVAK__.emit(event, payload) / emitTo(label, event, payload)
//   window.__NUVAK__.window.{label, create, getByLabel, list, focus, close, onDestroyed}
//   window.__NUVAK__.app.{getName, getVersion, getIdentifier, getShellVersion}
//   window.__NUVAK__.dialog.{save, open, message}
//   window.__NUVAK__.path.{downloadDir, join, basename, dirname, extname, normalize, resolve,
//                          isAbsolute}
//
// Every request is one JSON text {id, t, cmd, args}; every answer is one JSON text
// {ok: true, value} or {ok: false, error} (over the socket with the request's id). Events arrive
// as {event, payload}: through window.__nuvakEvt(text) in the webview, as {t: "event", event,
// payload} over the socket.
//
// Transport: the webview's reply-capable message handler when present; otherwise, when the page
// address carries `nuvak-token` (the headless test shell), a WebSocket to /ipc on the page's own
// host with that token and the `nuvak-label` window label; otherwise no bridge at all.
(function () {
  'use strict';
  if (window.__NUVAK__) return;
  var CLOSED_TEXT = 'the connection to the application is closed';

  function deliver(message) {
    var set = listeners.get(message.event);
    if (!set) return;
    Array.from(set.values()).forEach(function (fn) {
      try {
        fn({ event: message.event, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  // WORKAROUND(webkit-reply-context): the native side answers with the envelope's text as the
  // reply's error message (a text that no JavaScript value of the native process carries), so it
  // arrives as the rejection's message.
  // A rejection of the engine's own (the reply dropped) is no envelope and fails the call.
  function webviewTransport(handler) {
    function envelopeOf(reply) {
      var text = reply && typeof reply.message === 'string' ? reply.message : String(reply);
      try {
        var envelope = JSON.parse(text);
        if (envelope && typeof envelope.ok === 'boolean') return envelope;
      } catch (e) {}
      return { ok: false, error: text };
    }
    return function (text) {
      return handler.postMessage(text).then(envelopeOf, envelopeOf);
    };
  }

  function socketTransport(token, label) {
    var pending = new Map();  // request id -> resolve(envelope)
    var waiting = [];         // texts sent before the socket opened
    var closed = false;
    var socket = new WebSocket('ws://' + location.host + '/ipc?label=' + encodeURIComponent(label) +
                               '&token=' + encodeURIComponent(token));
    socket.onopen = function () {
      waiting.forEach(function (text) { socket.send(text); });
      waiting = [];
    };
    socket.onmessage = function (m) {
      var message = JSON.parse(m.data);
      if (message.t === 'event') return deliver(message);
      var resolve = pending.get(message.id);
      if (!resolve) return;
      pending.delete(message.id);
      resolve(message);
    };
    socket.onclose = function () {
      closed = true;
      pending.forEach(function (resolve) { resolve({ ok: false, error: CLOSED_TEXT }); });
      pending.clear();
    };
    return function (text, id) {
      if (closed) return Promise.resolve({ ok: false, error: CLOSED_TEXT });
      return new Promise(function (resolve) {
        pending.set(id, resolve);
        if (socket.readyState === WebSocket.OPEN) socket.send(text);
        else waiting.push(text);
      });
    };
  }

  var label = window.__nuvakLabel || '';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nuvak;
  var transport = null;
  if (handler) {
    transport = webviewTransport(handler);
  } else {
    var query = new URLSearchParams(location.search);
    var token = query.get('nuvak-token');
    if (token) {
      label = query.get('nuvak-label') || 'main';
      transport = socketTransport(token, label);
    }
  }
  if (!transport) return;

  var nextRequest = 1;
  function send(t, cmd, args) {
    var id = nextRequest++;
    var text;
    try {
      text = JSON.stringify({ id: id, t: t, cmd: cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return transport(text, id).then(function (envelope) {
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  }
  function builtin(cmd, args) { return send('builtin', cmd, args); }

  var listeners = new Map();  // event name -> Map(id -> handler)
  var nextId = 1;

  function listen(event, fn) {
    return builtin('event.listen', { event: event }).then(function () {
      var id = nextId++;
      var set = listeners.get(event);
      if (!set) { set = new Map(); listeners.set(event, set); }
      set.set(id, fn);
      var active = true;
      return function unlisten() {
        if (!active) return;
        active = false;
        var s = listeners.get(event);
        if (s) { s.delete(id); if (s.size === 0) listeners.delete(event); }
        builtin('event.unlisten', { event: event }).catch(function () {});
      };
    });
  }

  Object.defineProperty(window, '__nuvakEvt', {
    value: function (text) { deliver(JSON.parse(text)); },
  });

  var api = {
    invoke: function (cmd, args) { return send('invoke', cmd, args); },
    listen: listen,
    emit: function (event, payload) {
      return builtin('event.emit', { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (label, event, payload) {
      return builtin('event.emit_to', {
        label: label, event: event, payload: payload === undefined ? null : payload,
      });
    },
    window: {
      label: label,
      // options: {url (application-relative), title, width, height, resizable, alwaysOnTop,
      // center}
      create: function (label, options) {
        var o = Object.assign({}, options || {});
        var url = o.url;
        delete o.url;
        return builtin('window.create', { label: label, url: url === undefined ? '' : url, options: o });
      },
      // Whether a window with this label exists.
      getByLabel: function (label) {
        return builtin('window.get_by_label', { label: label }).then(function (found) {
          return found !== null;
        });
      },
      list: function () { return builtin('window.list', {}); },
      focus: function (label) { return builtin('window.focus', { label: label }); },
      close: function (label) { return builtin('window.close', { label: label }); },
      onDestroyed: function (label, fn) {
        return listen('nuvak://window-destroyed', function (e) {
          if (e.payload && e.payload.label === label) fn(e.payload);
        });
      },
    },
    app: {
      getName: function () { return builtin('app.name', {}); },
      getVersion: function () { return builtin('app.version', {}); },
      getIdentifier: function () { return builtin('app.identifier', {}); },
      getShellVersion: function () { return builtin('app.shell_version', {}); },
    },
    dialog: {
      // options: {title, defaultPath, filters: [{name, extensions}]} -> path or null
      save: function (options) { return builtin('dialog.save', options || {}); },
      open: function (options) { return builtin('dialog.open', options || {}); },
      // options: {title, kind: "info" | "warning" | "error"}
      message: function (text, options) {
        return builtin('dialog.message', Object.assign({ message: text }, options || {}));
      },
    },
    path: {
      downloadDir: function () { return builtin('path.download_dir', {}); },
      join: function () { return builtin('path.join', { paths: Array.from(arguments) }); },
      basename: function (path, ext) { return builtin('path.basename', { path: path, ext: ext }); },
      dirname: function (path) { return builtin('path.dirname', { path: path }); },
      extname: function (path) { return builtin('path.extname', { path: path }); },
      normalize: function (path) { return builtin('path.normalize', { path: path }); },
      resolve: function () { return builtin('path.resolve', { paths: Array.from(arguments) }); },
      isAbsolute: function (path) { return builtin('path.is_absolute', { path: path }); },
    },
  };
  Object.freeze(api.window);
  Object.freeze(api.app);
  Object.freeze(api.dialog);
  Object.freeze(api.path);
  Object.defineProperty(window, '__NUVAK__', { value: Object.freeze(api) });
})();
