// What the build writes into index.html so the window's first paint needs no module script: the
// loading view's markup (with the sign-in screen's beside it, prerender.ts), and a small classic
// script that applies the stored theme before that markup is painted (pages carry no inline
// scripts under the application's policy).
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { DEFAULT_THEME, THEME_KEY, THEMES } from "../theme/themes.ts";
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
