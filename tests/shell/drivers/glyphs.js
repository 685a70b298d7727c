// Shows, in the real window, texts whose drawing WebKitGTK may get wrong, and has each state shot
// as the screen shows it (driver_shot) for the test to read its pixels:
//   - the main window's sign-in form: its Email field with the placeholder "Önce kurum seçin", the
//     same without the dots ("Once kurum seçin"), and with that text typed in;
//   - a run's report window with its patient list and notes drawer folded into their rails.
// Each state is noted with the places of what the test reads. Parameters (driver_params): userId,
// runId.
(function () {
  "use strict";
  var api = window.__NUVAK__;
  if (!api) return;
  var self = api.window.label;

  function note(value) {
    return api.invoke("driver_note", { note: value });
  }
  function failed(step, error) {
    var text = error && error.message ? error.message : JSON.stringify(error);
    return note({ failed: step + ": " + text }).catch(function () {});
  }
  function frames() {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          resolve();
        });
      });
    });
  }
  // Resolves with what `find` answers once it answers something.
  function until(find) {
    return new Promise(function (resolve) {
      var found = find();
      if (found) return resolve(found);
      var observer = new MutationObserver(function () {
        var f = find();
        if (!f) return;
        observer.disconnect();
        resolve(f);
      });
      observer.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
    });
  }
  function box(el) {
    var r = el.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
  }
  async function shot(title, name, places) {
    if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
    await frames();
    await api.invoke("driver_shot", { title: title, name: name });
    await note({ shot: name, places: places, scale: window.devicePixelRatio });
  }

  // ---- the report window: both lists folded into their rails ----------------------------------
  if (self.indexOf("report-") === 0) {
    (async function () {
      var first = await until(function () {
        return document.querySelector("[data-patient]");
      });
      first.click();
      var hideNotes = await until(function () {
        return document.querySelector('button[title="Notları gizle"]');
      });
      hideNotes.click();
      var hideList = await until(function () {
        return document.querySelector('button[title="Listeyi gizle"]');
      });
      hideList.click();
      var notes = await until(function () {
        return document.querySelector('button[title="Notları aç"]');
      });
      var list = await until(function () {
        return document.querySelector('button[title="Hasta listesini aç"]');
      });
      await shot("Rapor", "rails", { notes: box(notes), list: box(list) });
      await note({ done: "report" });
    })().catch(function (e) {
      failed("report", e);
    });
    return;
  }
  if (self !== "main") return;

  // ---- the main window: the sign-in form's Email field ----------------------------------------
  async function fieldStates() {
    var field = await until(function () {
      var labels = document.querySelectorAll("label");
      for (var i = 0; i < labels.length; i++) {
        if (labels[i].textContent.trim() !== "Email") continue;
        var input = document.getElementById(labels[i].htmlFor);
        if (input) return input;
      }
      return null;
    });
    var states = [
      { name: "placeholder-dotted", placeholder: "Önce kurum seçin", value: "" },
      { name: "placeholder-plain", placeholder: "Once kurum seçin", value: "" },
      { name: "value-dotted", placeholder: "", value: "Önce kurum seçin" },
    ];
    for (var i = 0; i < states.length; i++) {
      field.setAttribute("placeholder", states[i].placeholder);
      field.value = states[i].value;
      await shot("Nuvak", states[i].name, { field: box(field) });
    }
  }

  // With nobody signed in the app, once its start has settled, makes nobody the storage user; the
  // user is named for good after that, as in report_window.js.
  var params = api.invoke("driver_params", {});
  var named = params.then(function (p) {
    return api.invoke("set_current_user", { userId: p.userId });
  });
  async function appSettled(userId) {
    for (;;) {
      var dir = await api.invoke("storage_data_dir_path", {});
      if (!String(dir).endsWith("/users/" + userId)) return;
      await new Promise(function (r) {
        setTimeout(r, 100);
      });
    }
  }

  async function main() {
    await fieldStates();
    var p = await params;
    await named;
    await appSettled(p.userId);
    await api.invoke("set_current_user", { userId: p.userId });
    await api.window.create("report-" + p.runId.replace(/[^A-Za-z0-9_-]/g, "_"), {
      url: "index.html?reportRun=" + encodeURIComponent(p.runId),
      title: "Rapor",
      width: 1200,
      height: 800,
      center: true,
    });
  }
  function start() {
    main().catch(function (e) {
      failed("main", e);
    });
  }
  if (document.readyState === "complete") start();
  else window.addEventListener("load", start, { once: true });
})();
