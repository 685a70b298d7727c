import { afterEach, beforeEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { resetAllStores } from "./storeReset";

// Every store is recorded as it is made, so that each test starts from fresh ones (the store
// library's own testing guide does the same).
vi.mock("zustand", async (importOriginal) => {
  const actual = await importOriginal<typeof import("zustand")>();
  const { recordingMakers } = await import("./storeReset");
  return { ...actual, ...recordingMakers(actual) };
});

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

afterEach(async () => {
  cleanup();
  await resetAllStores();
  delete (window as { __NUVAK__?: unknown }).__NUVAK__;
  delete (window as { __fake?: unknown }).__fake;
  document.documentElement.removeAttribute("data-theme");
});
