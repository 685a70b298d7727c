import { StrictMode } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import { applyStoredTheme } from "./theme/themes";
import { AppRoot } from "./app/AppRoot";
import { windowKind } from "./app/gate";
import { appTakesOver } from "./cloud/signInFrame";

// Before the first render, so the page never shows in the wrong colours.
applyStoredTheme();

// The entry may already have put up the sign-in form (the cloud store, made as this script ran,
// starts from it); from now on the app alone draws.
appTakesOver();

const root = document.getElementById("root")!;
const app = (
  <StrictMode>
    <AppRoot />
  </StrictMode>
);
// The page arrives with the main window's first frame already drawn (the loading view or the
// sign-in form): the main window takes that markup over as it stands; a companion window draws
// over it.
if (windowKind(window.location.search).kind === "main" && root.firstChild) hydrateRoot(root, app);
else createRoot(root).render(app);
