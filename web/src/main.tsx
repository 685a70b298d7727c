import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { apply_stored_theme } from "./theme/themes";
import { AppRoot } from "./app/AppRoot";

// Before the first render, so the page never shows in the wrong colours.
apply_stored_theme();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
