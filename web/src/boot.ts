// The page's entry. The main window's first frame is already in the page's markup; the app's
// script (most of it the UI library) is compiled and run only after that frame has been painted,
// so the paint never waits for it. A window that is not shown paints nothing and starts at once.
// The main window sends the cloud start's first questions before anything else, so their answers
// arrive while the app's script loads; when they say nobody is signed in, the sign-in form the
// build prerendered stands at once, and the app takes it over when it has loaded.
//
// Running the app's script holds the page's thread for a long while (hundreds of milliseconds on
// a busy machine), and answers that arrive meanwhile wait behind it, the form with them. So the
// main window's app starts once both answers are in, or after ANSWER_WAIT_MS if the native side
// is slow to answer: its start would only wait for them itself.
import "./styles/index.css";
import { windowKind } from "./app/gate";
import { dropSignInFrame, showSignInWhenNobody } from "./cloud/signInFrame";
import { askStartQuestions, whenStartAnswered } from "./cloud/startQuestions";

const ANSWER_WAIT_MS = 250;
let answered: Promise<void> = Promise.resolve();

if (windowKind(window.location.search).kind === "main") {
  askStartQuestions();
  showSignInWhenNobody();
  answered = whenStartAnswered(ANSWER_WAIT_MS);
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
  requestAnimationFrame(() => setTimeout(() => void answered.then(start), 0));
  document.addEventListener("visibilitychange", start, { once: true });
} else {
  start();
}
