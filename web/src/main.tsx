import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { applyStoredTheme } from "./theme/themes";
import { AppRoot } from "./app/AppRoot";

// Before the first render, so the page never shows in the wrong colours.
applyStoredTheme();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
