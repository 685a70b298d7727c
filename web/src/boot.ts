// The page's entry. The main window's first frame is already in the page's markup; the app's
// script (most of it the UI library) is compiled and run only after that frame has been painted,
// so the paint never waits for it. A window that is not shown paints nothing and starts at once.
import "./styles/index.css";

let started = false;
function start(): void {
  if (started) return;
  started = true;
  void import("./main");
}

if (document.visibilityState === "visible") {
  requestAnimationFrame(() => setTimeout(start, 0));
  document.addEventListener("visibilitychange", start, { once: true });
} else {
  start();
}
