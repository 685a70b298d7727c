// What every driver script of this folder shares. The window driver puts this file and the
// script together inside one function, so these are the script's own names and none is a global
// of the page.
//
//   note(value)          leaves a note for the test (driver_note)
//   failed(step, error)  notes {failed: "step: message"}, and never fails itself
//   settle(promise)      {ok: true, value} or {ok: false, error}, never a rejection
//   until(test)          test()'s value once it is truthy, checked on every change of the page
//   pageText()           the text of the page as it reads
//   heard(event)         {listening, reached(step)}: `listening` settles once the window hears
//                        `event`; reached(step) resolves once an `event` with that step came,
//                        before the call or after it
//   appSettled(userId)   once the app's own start has made nobody the storage user after the
//                        script named `userId` at its first line (the doctor is named for good
//                        after it); fails after a minute
function note(value) {
  return window.__NUVAK__.invoke('driver_note', { note: value });
}
function failed(step, error) {
  var text = error && error.message ? error.message : JSON.stringify(error);
  return note({ failed: step + ': ' + text }).catch(function () {});
}
function settle(promise) {
  return promise.then(
    function (value) { return { ok: true, value: value === undefined ? null : value }; },
    function (error) { return { ok: false, error: error }; });
}
function until(test) {
  return new Promise(function (resolve) {
    var check = function () {
      var value = test();
      if (!value) return false;
      observer.disconnect();
      resolve(value);
      return true;
    };
    var observer = new MutationObserver(check);
    var start = function () {
      if (check()) return;
      observer.observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  });
}
function pageText() {
  return document.body ? document.body.innerText : '';
}
function heard(event) {
  var steps = {};
  var waiting = {};
  var listening = window.__NUVAK__.listen(event, function (e) {
    var step = e.payload && e.payload.step;
    steps[step] = true;
    if (waiting[step]) waiting[step]();
  });
  return {
    listening: listening,
    reached: function (step) {
      return new Promise(function (resolve) {
        if (steps[step]) return resolve();
        waiting[step] = resolve;
      });
    },
  };
}
async function appSettled(userId) {
  var bound = Date.now() + 60000;
  for (;;) {
    var dir = await window.__NUVAK__.invoke('storage_data_dir_path', {});
    if (!String(dir).endsWith('/users/' + userId)) return;
    if (Date.now() > bound) throw new Error('the app kept ' + userId + ' as its user for 60 s');
    await new Promise(function (r) { setTimeout(r, 100); });
  }
}
