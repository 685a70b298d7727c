// The exported page's script, embedded verbatim. It writes text only (textContent), never markup.
/* global document, window, history, location */
(function () {
  "use strict";
  var doc = document.documentElement;
  doc.classList.add("ex-scripted");
  var sections = Array.prototype.slice.call(document.querySelectorAll(".ex-patient"));
  var entries = Array.prototype.slice.call(document.querySelectorAll(".ex-entry"));
  var wide = function () {
    return window.matchMedia("(min-width: 901px)").matches;
  };

  function choose(key) {
    sections.forEach(function (s) {
      s.setAttribute("data-chosen", s.getAttribute("data-patient-id") === key ? "1" : "0");
    });
    entries.forEach(function (e) {
      e.classList.toggle("ex-active", e.getAttribute("data-key") === key);
    });
  }

  entries.forEach(function (e) {
    var link = e.querySelector("a");
    if (!link) return;
    link.addEventListener("click", function (ev) {
      var key = e.getAttribute("data-key");
      choose(key);
      if (!wide()) return;
      ev.preventDefault();
      history.replaceState(null, "", "#hasta-" + key);
      window.scrollTo(0, 0);
    });
  });
  Array.prototype.forEach.call(document.querySelectorAll(".ex-strip a[data-key]"), function (a) {
    a.addEventListener("click", function () {
      choose(a.getAttribute("data-key"));
    });
  });

  Array.prototype.forEach.call(document.querySelectorAll("select[data-trend-picker]"), function (sel) {
    sel.addEventListener("change", function () {
      var box = sel.closest('[data-section="lab-trend"]');
      if (!box) return;
      Array.prototype.forEach.call(box.querySelectorAll(".ex-chart"), function (c) {
        if (c.getAttribute("data-chart") === sel.value) c.setAttribute("data-shown", "1");
        else c.removeAttribute("data-shown");
      });
    });
  });

  Array.prototype.forEach.call(document.querySelectorAll("[data-generic]"), function (bar) {
    var box = bar.closest(".vr-timeline") || bar.parentNode;
    var heading = box ? box.querySelector(".vr-timeline-heading") : null;
    if (!heading) return;
    var original = heading.textContent;
    bar.addEventListener("mouseenter", function () {
      var parts = [bar.getAttribute("data-generic") + " — " + bar.getAttribute("data-drug")];
      var dose = bar.getAttribute("data-dose");
      if (dose) parts.push("Son doz: " + dose);
      var day = bar.getAttribute("data-day");
      parts.push(day ? day + ". gün" : "yeni başladı");
      if (bar.getAttribute("data-before") === "1") parts.push("⚠ yatış öncesi başlamış");
      heading.textContent = parts.join(" · ");
    });
    bar.addEventListener("mouseleave", function () {
      heading.textContent = original;
    });
  });

  var fromHash = /^#hasta-(.+)$/.exec(location.hash);
  var first = sections[0] ? sections[0].getAttribute("data-patient-id") : null;
  var wanted =
    fromHash &&
    sections.some(function (s) {
      return s.getAttribute("data-patient-id") === fromHash[1];
    })
      ? fromHash[1]
      : first;
  if (wanted) choose(wanted);
})();
