import { StrictMode } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import { applyStoredTheme } from "./theme/themes";
import { AppRoot } from "./app/AppRoot";
import { windowKind } from "./app/gate";

// Before the first render, so the page never shows in the wrong colours.
applyStoredTheme();

const root = document.getElementById("root")!;
const app = (
  <StrictMode>
    <AppRoot />
  </StrictMode>
);
// The page arrives with the main window's first frame already drawn: the main window takes that
// markup over as it stands; a companion window draws over it.
if (windowKind(window.location.search).kind === "main" && root.firstChild) hydrateRoot(root, app);
else createRoot(root).render(app);
