import { afterEach, beforeEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { reset_ui_log_for_tests } from "../src/lib/uiLog";

// jsdom lays nothing out, so every element would have no boxes and count as hidden to code that
// asks the browser (the dialog's focus rules). Here an element has a box unless it or an
// ancestor is not displayed; what CSS hides is checked in Chromium.
function hasBox(el: Element | null): boolean {
  for (; el; el = el.parentElement) {
    if (!el.isConnected || (el as HTMLElement).hidden || getComputedStyle(el).display === "none") return false;
  }
  return true;
}
Element.prototype.getClientRects = function (this: Element) {
  return (hasBox(this) ? [new DOMRect(0, 0, 10, 10)] : []) as unknown as DOMRectList;
};

// A search waits for what must come, however loaded the machine is; 1 s was short on two cores
// with the whole suite running in parallel.
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(() => {
  cleanup();
  reset_ui_log_for_tests();
  delete (window as { __NUVAK__?: unknown }).__NUVAK__;
  delete (window as { __fake?: unknown }).__fake;
  document.documentElement.removeAttribute("data-theme");
});
