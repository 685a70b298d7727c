// What the build writes into index.html so the window's first paint needs no module script: the
// loading view's markup, and a small classic script that applies the stored theme before that
// markup is painted (pages carry no inline scripts under the application's policy).
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { THEME_KEY, THEMES } from "../theme/themes";
import { LoadingView } from "./LoadingView";

/** The markup the main window's first render draws into #root. */
export function firstFrameHtml(): string {
  return renderToString(createElement(LoadingView));
}

/** Sets `data-theme` from storage as readTheme() does; an unknown or unreadable value keeps the
 *  default (no attribute). */
export function themeBootScript(): string {
  const ids = JSON.stringify(THEMES.map((t) => t.id));
  return `(function(){try{var t=localStorage.getItem(${JSON.stringify(THEME_KEY)});if(${ids}.indexOf(t)>=0)document.documentElement.setAttribute("data-theme",t);}catch(e){}})();\n`;
}
