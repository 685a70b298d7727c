// Mounts shared pieces on their own for end-to-end checks: theme switching, the dialog, and a
// command round trip through the logged wrapper.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { Modal } from "../src/components/Modal";
import { LocalDataApi } from "../src/lib/localData";
import { error_text } from "../src/lib/uiLog";
import { apply_stored_theme, THEMES, useThemeStore } from "../src/theme/themes";

apply_stored_theme();

function Harness() {
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.set);
  const [open, setOpen] = useState(false);
  const [result, setResult] = useState("");
  return (
    <main className="p-4 space-y-3">
      <div className="flex gap-2">
        {THEMES.map((t) => (
          <button key={t.id} aria-pressed={theme === t.id} onClick={() => setTheme(t.id)}
            className="rounded border border-border px-2 py-1">
            {t.label}
          </button>
        ))}
      </div>
      <div data-testid="tint" className="bg-accent-tint text-accent shadow-card p-2">Vurgu</div>
      <button onClick={() => setOpen(true)}>Pencereyi aç</button>
      <button onClick={() => LocalDataApi.noteRead("p1").then((t) => setResult("not: " + t), (e) => setResult("hata: " + error_text(e)))}>
        Notu oku
      </button>
      <button onClick={() => LocalDataApi.runDelete("../x").then(() => setResult("silindi"), (e) => setResult("hata: " + error_text(e)))}>
        Raporu sil
      </button>
      <output data-testid="result">{result}</output>
      {open && (
        <Modal onClose={() => setOpen(false)} labelledBy="modal-title" size="sm">
          <h2 id="modal-title" className="font-bold">Not ekle</h2>
          <input aria-label="Not" className="border border-border" />
          <button onClick={() => setOpen(false)}>Kapat</button>
        </Modal>
      )}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Harness />);
