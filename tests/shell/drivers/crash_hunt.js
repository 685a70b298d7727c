// The crash hunt's walk (tools/crash-hunt.sh): the first-day screens a new doctor meets, walked
// in a loop in the real window at a doctor's pace — the sign-up and sign-in forms typed into key
// by key (the password fields too), their tabs and buttons pressed, the page scrolled — until the
// program is ended from outside. A page that dies is loaded again by the shell and this walk
// starts over in it; each load is noted ({load: n}) so that the hunt can count them.
(function () {
  'use strict';
  var api = window.__NUVAK__;
  if (!api || api.window.label !== 'main') return;

  var TEXT = 'Dr. Ayşe Öztürk ğüşiöç İĞÜŞÖÇ 0123456789 !?';
  var step = 0;

  function shown(el) {
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && !el.disabled;
  }
  function all(selector) {
    return Array.from(document.querySelectorAll(selector)).filter(shown);
  }
  // Buttons that stay on the first-day screens: none that ends the program or leaves it.
  function safeButtons() {
    return all('button, [role="tab"], a[href^="#"]').filter(function (b) {
      var t = (b.textContent || '').trim();
      return !/Çıkış|Kapat|Güncelle|İndir|Yeniden başlat/i.test(t);
    });
  }

  function act() {
    step++;
    var inputs = all('input:not([type="checkbox"]):not([type="radio"]):not([type="file"]), textarea');
    var buttons = safeButtons();
    var kind = step % 7;
    if (kind < 4 && inputs.length) {
      // A key typed into the next field; a field is emptied once it is long.
      var input = inputs[step % inputs.length];
      input.focus();
      if (input.value.length > 24) input.value = '';
      document.execCommand('insertText', false, TEXT[step % TEXT.length]);
    } else if (kind < 6 && buttons.length) {
      buttons[step % buttons.length].click();
    } else {
      window.scrollBy(0, step % 2 ? 120 : -120);
      var scrollers = all('[class*="overflow"]');
      if (scrollers.length) scrollers[step % scrollers.length].scrollTop += step % 2 ? 80 : -80;
    }
    setTimeout(act, 120);
  }

  function start() {
    api.invoke('driver_count', { key: 'load' })
      .then(function (n) { return api.invoke('driver_note', { note: { load: n } }); })
      .then(act)
      .catch(function () {});
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
