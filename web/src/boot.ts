// The page's entry. The main window's first frame is already in the page's markup; the app's
// script (most of it the UI library) is compiled and run only after that frame has been painted,
// so the paint never waits for it. A window that is not shown paints nothing and starts at once.
// The main window sends the cloud start's first questions before anything else, so their answers
// arrive while the app's script loads; when they say nobody is signed in, the sign-in form the
// build prerendered stands at once, and the app takes it over when it has loaded.
import "./styles/index.css";
import { windowKind } from "./app/gate";
import { dropSignInFrame, showSignInWhenNobody } from "./account/signInFrame";
import { askStartQuestions } from "./cloud/startQuestions";

if (windowKind(window.location.search).kind === "main") {
  askStartQuestions();
  showSignInWhenNobody();
} else {
  dropSignInFrame();
}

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
