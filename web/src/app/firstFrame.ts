// What the build writes into index.html so the window's first paint needs no module script: the
// loading view's markup (with the sign-in screen's beside it, prerender.ts), and a small classic
// script, the page's first, that applies the stored theme before that markup is painted and sends
// the start's two questions (pages carry no inline scripts under the application's policy).
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { EARLY_QUESTIONS_GLOBAL, START_QUESTIONS } from "../cloud/earlyQuestions.ts";
import { BRIDGE_GLOBAL } from "../shell/contract.ts";
import { DEFAULT_THEME, THEME_KEY, THEMES } from "../theme/themes.ts";
import { COMPANION_WINDOW_KEYS } from "./gate.ts";
import { LoadingView } from "./LoadingView.tsx";

/** The markup the main window's first render draws into #root. */
export function firstFrameHtml(): string {
  return renderToString(createElement(LoadingView));
}

/** What applyStoredTheme() does, before the page's markup is painted: the stored theme when it is
 *  a known one, else the default, on `data-theme` and back in storage; unreadable storage counts
 *  as empty. */
export function themeBootScript(): string {
  const ids = JSON.stringify(THEMES.map((t) => t.id));
  const key = JSON.stringify(THEME_KEY);
  return (
    `(function(){var t=null;try{t=localStorage.getItem(${key});}catch(e){}` +
    `if(${ids}.indexOf(t)<0)t=${JSON.stringify(DEFAULT_THEME)};` +
    `document.documentElement.setAttribute("data-theme",t);` +
    `try{localStorage.setItem(${key},t);}catch(e){}})();\n`
  );
}

/** In the main window and where the native side answers, sends the start's questions as the
 *  entry would (a call that throws counts as a failed answer) and leaves them in
 *  EARLY_QUESTIONS_GLOBAL for it; anywhere else does nothing. */
export function startQuestionsBootScript(): string {
  const keys = JSON.stringify(COMPANION_WINDOW_KEYS);
  return (
    `(function(){var q=new URLSearchParams(location.search);` +
    `if(${keys}.some(function(k){return q.get(k);}))return;` +
    `var b=window[${JSON.stringify(BRIDGE_GLOBAL)}];if(!b||typeof b.invoke!=="function")return;var asked={};` +
    `${JSON.stringify(START_QUESTIONS)}.forEach(function(c){var t0=performance.now(),call;` +
    `try{call=b.invoke(c,{});}catch(e){call=Promise.reject(e);}` +
    `call.catch(function(){});asked[c]={t0:t0,call:call};});` +
    `window[${JSON.stringify(EARLY_QUESTIONS_GLOBAL)}]=asked;})();\n`
  );
}

/** The page's first script: the stored theme, then the start's questions. */
export function firstScript(): string {
  return themeBootScript() + startQuestionsBootScript();
}
