// Placeholder page shown until the web interface is built into web/dist.
const shell = window.__NUVAK__;
const version = document.getElementById('version');
if (shell) {
  shell.app.getVersion().then((v) => { version.textContent = 'Sürüm ' + v; });
} else {
  version.textContent = 'Yerel kabuk bulunamadı';
}
