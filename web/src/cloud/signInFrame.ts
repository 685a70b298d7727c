// The sign-in form before the app's script has run. The build writes the form's markup, as the
// sign-in screen first draws it, into index.html in an inert <template>. As soon as the start
// questions say nobody is signed in, the entry puts it in #root in place of the loading view; the
// app then hydrates it as it stands, so what was typed and the focus stay. When a session is
// saved, or the app starts before the answers are in, the template is dropped unused and the
// window shows loading until the start has decided, as it always did.
//
// Until the app has taken over, the "Giriş Yap" button stays as drawn: off, the fields being empty
// when the markup was made. A click on it is no click at all, Enter in a field submits nothing,
// and the app turns it on as soon as it has read what was typed. Kept free of other imports (the
// store library's core alone, which carries no UI library): the entry script carries it.
import { createStore } from "zustand";
import { onPageParsed } from "../lib/pageParsed";
import { peekStartAnswer } from "./startQuestions";

/** The id of the <template> holding the sign-in screen's markup. */
export const SIGN_IN_FRAME_ID = "sign-in-frame";

interface SignInFrameState {
  /** Waiting for the answers; the form put up; or the app drawing. */
  stage: "waiting" | "shown" | "app";
  /** The page as just loaded. */
  reset: () => void;
}

const signInFrame = createStore<SignInFrameState>()((set) => ({
  stage: "waiting",
  reset: () => set({ stage: "waiting" }),
}));

const stage = () => signInFrame.getState().stage;

function dropTemplate(): void {
  document.getElementById(SIGN_IN_FRAME_ID)?.remove();
}

function show(): void {
  const template = document.getElementById(SIGN_IN_FRAME_ID);
  const root = document.getElementById("root");
  if (!(template instanceof HTMLTemplateElement) || !root) return;
  root.replaceChildren(template.content.cloneNode(true));
  template.remove();
  signInFrame.setState({ stage: "shown" });
  // Whatever happens before the app's handler is in place, the form never goes to the network.
  root.querySelector("form")?.addEventListener("submit", (e) => e.preventDefault());
}

/** The main window's entry, right after asking the start questions: shows the sign-in form once
 *  both are answered, the address without error and the last user as nobody, unless the app
 *  has started first. Any other answer drops the template. Either waits for the page's markup. */
export function showSignInWhenNobody(): void {
  const address = peekStartAnswer("cloud_get_api_url");
  const last = peekStartAnswer("cloud_get_last_user");
  if (!address || !last) {
    onPageParsed(dropTemplate);
    return;
  }
  Promise.all([address.call, last.call]).then(
    ([, user]) =>
      onPageParsed(() => {
        if (stage() !== "waiting") return;
        if (user) dropTemplate();
        else show();
      }),
    () =>
      onPageParsed(() => {
        if (stage() === "waiting") dropTemplate();
      }),
  );
}

/** Any window that draws no sign-in form drops the template, once the page's markup is in. */
export function dropSignInFrame(): void {
  onPageParsed(dropTemplate);
}

/** Whether the sign-in form stands in #root for the app to take over. The cloud session's store
 *  reads it when it is made, as the app's script runs: its first state, which the app's first
 *  render (a hydration) draws from, then names the window's start as settled. */
export function signInFrameShown(): boolean {
  return stage() === "shown";
}

/** The app, just before its first render: from now on it alone draws. */
export function appTakesOver(): void {
  signInFrame.setState({ stage: "app" });
  dropTemplate();
}
