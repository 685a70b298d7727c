// The markup the build writes into index.html's body: the loading view in #root and the sign-in
// screen in an inert template beside it, each drawn by its own component. The build loads this
// module on its own (it brings the sign-in screen's whole module graph), not with its settings.
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { CloudLoginScreen } from "../account/CloudLoginScreen";
import { firstFrameHtml } from "./firstFrame";
import { SIGN_IN_FRAME_ID } from "../cloud/signInFrame";

/** The markup the main window's first render draws into #root when nobody is signed in: the
 *  sign-in screen with empty fields, no error and no list of known accounts yet. */
export function signInFrameHtml(): string {
  return renderToString(createElement(CloudLoginScreen));
}

/** index.html with the first frame in its empty #root and the sign-in screen in a template. */
export function withFirstFrames(html: string): string {
  const root = '<div id="root"></div>';
  if (!html.includes(root)) throw new Error("index.html has no empty #root for the first frame");
  return html.replace(
    root,
    `<div id="root">${firstFrameHtml()}</div>\n    <template id="${SIGN_IN_FRAME_ID}">${signInFrameHtml()}</template>`,
  );
}
