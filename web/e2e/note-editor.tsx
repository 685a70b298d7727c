// The doctor's note editor on its own, reading and writing through the real storage commands:
// ?patient=<id>. Buttons switch the patient and await the editor's flush, as its window would.
import { useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { LocalDataApi } from "../src/lib/localData";
import { DoctorNoteEditor, type DoctorNoteEditorHandle } from "../src/notes/DoctorNoteEditor";
import type { NoteStorage } from "../src/notes/noteSession";
import { applyStoredTheme } from "../src/theme/themes";

applyStoredTheme();

// The native storage, with every write also listed for the test to read.
const writes: { patientId: string; text: string }[] = [];
(window as unknown as { __noteWrites: typeof writes }).__noteWrites = writes;
const storage: NoteStorage = {
  read: (id) => LocalDataApi.noteRead(id),
  write: (patientId, text) => {
    writes.push({ patientId, text });
    return LocalDataApi.noteWrite(patientId, text);
  },
};

const first = new URLSearchParams(location.search).get("patient") ?? "p1";

function Harness() {
  const [patient, setPatient] = useState(first);
  const [flushed, setFlushed] = useState(0);
  const editor = useRef<DoctorNoteEditorHandle>(null);
  return (
    <main className="mx-auto flex max-w-[720px] flex-col gap-3 p-4" data-ready="1">
      <div className="flex gap-2 text-sm">
        {["p1", "p2"].map((id) => (
          <button key={id} className="rounded border border-border px-2 py-1" onClick={() => setPatient(id)}>
            Hasta {id}
          </button>
        ))}
        <button
          className="rounded border border-border px-2 py-1"
          onClick={() => editor.current?.flush().then(() => setFlushed((n) => n + 1))}
        >
          Kapatmadan yaz
        </button>
        <output data-testid="flushed">{flushed}</output>
      </div>
      <DoctorNoteEditor
        ref={editor}
        storage={storage}
        patientId={patient}
        patientName={patient === "p1" ? "Ayşe Yılmaz" : null}
      />
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Harness />);
