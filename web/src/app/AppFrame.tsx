import { useEffect } from "react";
import { install_ui_log_bridge } from "../lib/uiLog";

/** The main window's frame; the screens mount here. */
export function AppFrame() {
  useEffect(() => {
    install_ui_log_bridge();
  }, []);
  return (
    <div className="flex h-full items-center justify-center">
      <h1 className="text-2xl font-bold text-text">Nuvak</h1>
    </div>
  );
}
