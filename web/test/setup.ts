import { afterEach, beforeEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { reset_ui_log_for_tests } from "../src/lib/uiLog";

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
