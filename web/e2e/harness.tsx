// Mounts shared pieces on their own for end-to-end checks: theme switching, the dialog, and a
// command round trip through the logged wrapper.
import { useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { Modal } from "../src/components/Modal";
import { LocalDataApi } from "../src/lib/localData";
import { errorText } from "../src/lib/uiLog";
import { applyStoredTheme, THEMES } from "../src/theme/themes";
import { useSetTheme, useTheme } from "../src/theme/themeStore";

applyStoredTheme();

function Harness() {
  const theme = useTheme();
  const setTheme = useSetTheme();
  const [open, setOpen] = useState(false);
  const [keyOpen, setKeyOpen] = useState(false);
  const hiddenTarget = useRef<HTMLButtonElement>(null);
  const [result, setResult] = useState("");
  return (
    <main className="p-4 space-y-3">
      <div className="flex gap-2">
        {THEMES.map((t) => (
          <button
            key={t.id}
            aria-pressed={theme === t.id}
            onClick={() => setTheme(t.id)}
            className="rounded border border-border px-2 py-1"
          >
            {t.label}
          </button>
        ))}
      </div>
      <div data-testid="tint" className="bg-accent-tint text-accent shadow-card p-2">
        Vurgu
      </div>
      <button onClick={() => setOpen(true)}>Pencereyi aç</button>
      <button
        onClick={() =>
          LocalDataApi.noteRead("p1").then(
            (t) => setResult("not: " + t),
            (e) => setResult("hata: " + errorText(e)),
          )
        }
      >
        Notu oku
      </button>
      <button
        onClick={() =>
          LocalDataApi.runDelete("../x").then(
            () => setResult("silindi"),
            (e) => setResult("hata: " + errorText(e)),
          )
        }
      >
        Raporu sil
      </button>
      <output data-testid="result">{result}</output>
      {open && (
        <Modal onClose={() => setOpen(false)} labelledBy="modal-title" size="sm">
          <h2 id="modal-title" className="font-bold">
            Not ekle
          </h2>
          <input aria-label="Not" className="border border-border" />
          {/* Nothing below but the checked radio and the close button can take the focus. */}
          <button className="hidden">Gizli</button>
          <button style={{ visibility: "hidden" }}>Görünmez</button>
          <details>
            <summary tabIndex={-1}>Ayrıntı</summary>
            <button>Kapalı panel</button>
          </details>
          <fieldset>
            <legend>Öncelik</legend>
            {["Düşük", "Orta", "Yüksek"].map((p) => (
              <label key={p}>
                <input type="radio" name="oncelik" value={p} defaultChecked={p === "Orta"} /> {p}
              </label>
            ))}
          </fieldset>
          <fieldset disabled>
            <button>Kilitli</button>
          </fieldset>
          <button onClick={() => setOpen(false)}>Kapat</button>
        </Modal>
      )}
      <button onClick={() => setKeyOpen(true)}>Anahtar penceresi</button>
      {keyOpen && (
        <Modal onClose={() => setKeyOpen(false)} ariaLabel="Anahtar" overlayOpacity={0.6} initialFocus={hiddenTarget}>
          <button ref={hiddenTarget} className="hidden">
            Gizli hedef
          </button>
          <button onClick={() => setKeyOpen(false)}>Tamam</button>
        </Modal>
      )}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Harness />);
