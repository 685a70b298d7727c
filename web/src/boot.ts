// The page's entry. The main window's first frame is already in the page's markup; the app's
// script (most of it the UI library) is compiled and run only after that frame has been painted,
// so the paint never waits for it. A window that is not shown paints nothing and starts at once.
// The main window takes the cloud start's first questions, which the page's first script has
// already sent (or sends them itself before anything else), so their answers arrive while the
// app's script loads; when they say nobody is signed in, the sign-in form the build prerendered
// stands at once, and the app takes it over when it has loaded.
//
// The build loads this script `async`: it runs as soon as it has arrived, while the parser may
// still be held by the first script. What touches the markup waits until it is all in
// (onPageParsed).
//
// Running the app's script holds the page's thread for a long while (hundreds of milliseconds on
// a busy machine), and answers that arrive meanwhile wait behind it, the form with them. So the
// main window's app starts once both answers are in, or after ANSWER_WAIT_MS if the native side
// is slow to answer: its start would only wait for them itself. When the answers put the sign-in
// form up, the app starts after the form has been painted: compiling it first would hold the
// form's first paint for as long.
import "./styles/index.css";
import { windowKind } from "./app/gate";
import { dropSignInFrame, showSignInWhenNobody, signInFrameShown } from "./cloud/signInFrame";
import { askStartQuestions, whenStartAnswered } from "./cloud/startQuestions";
import { fetchAppScript } from "./lib/appScript";
import { onPageParsed } from "./lib/pageParsed";

const ANSWER_WAIT_MS = 250;
let answered: Promise<void> = Promise.resolve();

if (windowKind(window.location.search).kind === "main") {
  askStartQuestions();
  showSignInWhenNobody();
  answered = whenStartAnswered(ANSWER_WAIT_MS);
  // Behind the answers: fetched beside them, its bytes held up their way in.
  void answered.then(fetchAppScript);
} else {
  dropSignInFrame();
}

let started = false;
function start(): void {
  if (started) return;
  started = true;
  // The app's script takes #root over as it stands.
  onPageParsed(() => void import("./main"));
}

/** The next frame painted, then `fn`. */
function afterPaint(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn, 0));
}

if (document.visibilityState === "visible") {
  afterPaint(
    () =>
      void answered.then(() =>
        // The form's paint is taken in the same turn as the answers: one more frame for it.
        onPageParsed(() => (signInFrameShown() ? afterPaint(start) : start())),
      ),
  );
  document.addEventListener("visibilitychange", start, { once: true });
} else {
  start();
}
