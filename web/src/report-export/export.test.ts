import { describe, expect, it, vi } from "vitest";
import { anonymise, escapedForms } from "./anonymise";
import { buildNotesBackup, notesMdToHtml } from "./notes";
import { exportFormat, type ExportFormat } from "./formats";
import {
  backupPath,
  BACKUP_EXISTS_TEXT,
  EXISTS_TEXT,
  exportBaseName,
  exportFileName,
  runExport,
  withExtension,
  type ExportChoice,
  type ExportEnv,
} from "./steps";
import type { ExportPatient, ExportRequest } from "./types";

const patient = (id: string, meta: Record<string, unknown>, extra: Partial<ExportPatient> = {}): ExportPatient => ({
  id,
  name: null,
  meta,
  visit: {},
  ...extra,
});

describe("file names", () => {
  it.each([
    [
      "no default, anonymised",
      "20250131_083000_vizit_yb_extra",
      undefined,
      true,
      "rapor-20250131_083000_viz-anonim.html",
    ],
    ["short run id taken whole", "r1", undefined, true, "rapor-r1-anonim.html"],
    ["no default, not anonymised", "r1", undefined, false, "rapor-r1.html"],
    ["default given", "r1", "rapor-vizit_yb-2025-01-31", true, "rapor-vizit_yb-2025-01-31-anonim.html"],
    ["default given, not anonymised", "r1", "rapor-x-2025", false, "rapor-x-2025.html"],
  ])("%s", (_n, runId, given, anon, expected) => {
    expect(exportFileName(exportBaseName(runId, given), anon, "html")).toBe(expected);
  });

  it.each([
    ["/d/rapor", "/d/rapor.html", true],
    ["/d/rapor.html", "/d/rapor.html", false],
    ["/d/X.HTML", "/d/X.HTML", false],
    ["/d/rapor.htm", "/d/rapor.htm.html", true],
  ])("extension of %s", (path, expected, changed) => {
    expect(withExtension(path, "html")).toEqual({ path: expected, changed });
  });

  it.each([
    ["/d/rapor.html", "/d/rapor-notlar.md"],
    ["/d/a.b.html", "/d/a.b-notlar.md"],
    ["/d/.html", "/d/.html-notlar.md"],
    ["/d.x/rapor", "/d.x/rapor-notlar.md"],
  ])("backup of %s", (path, expected) => {
    expect(backupPath(path)).toBe(expected);
  });

  it("refuses an unknown format with its fixed text", () => {
    expect(exportFormat("html").extension).toBe("html");
    expect(() => exportFormat("pdf")).toThrow("Bilinmeyen export format'ı: pdf");
  });
});

describe("anonymise", () => {
  const ali = [patient("p1", { ad: "Ali" })];
  it.each([
    [
      "inside words and attributes",
      ali,
      '<b title="Ali">Alican ali</b>',
      '<b title="Anonim Hasta">Anonim Hastacan ali</b>',
    ],
    ["upper case of a name", ali, "ALİ geldi", "Anonim Hasta geldi"],
    [
      "doctor with a title: whole and name alone",
      [patient("p1", { doktor: "Dr. Ayşe Kaya" })],
      "Dr. Ayşe Kaya / Ayşe Kaya / AYŞE KAYA",
      "Anonim Hekim / Anonim Hekim / Anonim Hekim",
    ],
    [
      "doctor without a title: with Dr. and Dr",
      [patient("p1", { hekim: "Ayşe Kaya" })],
      "Dr. Ayşe Kaya | Dr Ayşe Kaya | Ayşe Kaya",
      "Anonim Hekim | Anonim Hekim | Anonim Hekim",
    ],
    [
      "birth date in every written form",
      [patient("p1", { dogumTarihi: "1985-03-07" })],
      "1985-03-07 07.03.1985 07/03/1985 7 Mart 1985 07 Mart 1985",
      "****-**-** ****-**-** ****-**-** ****-**-** ****-**-**",
    ],
    [
      "birth date with a time, and written with slashes",
      [patient("p1", { dogum: "07/03/1985" }), patient("p2", { dogum_tarihi: "1990-01-02T00:00:00" })],
      "07.03.1985 7 Mart 1985 1990-01-02 2 Ocak 1990",
      "****-**-** ****-**-** ****-**-** ****-**-**",
    ],
    ["national id of 7 characters stays", [patient("p1", { tc: "1234567" })], "1234567", "1234567"],
    ["national id of 11", [patient("p1", { tckimlik: "12345678901" })], "TC 12345678901", "TC ***********"],
    [
      "file number, phone, e-mail",
      [patient("p1", { protokolNo: "P-991", telefon: "0532 111 22 33", email: "ali@x.tr" })],
      "P-991 0532 111 22 33 ali@x.tr",
      "**** *** *** ** ** anonim@***",
    ],
    ["short variants are dropped", [patient("p1", { ad: "Al", protokolNo: "991" })], "Al 991", "Al 991"],
    [
      "longer rules first",
      [patient("p1", { ad: "Ali" }), patient("p2", { ad: "Ali Veli" })],
      "Ali Veli ve Ali",
      "Anonim Hasta ve Anonim Hasta",
    ],
    [
      "every distinct name of the record and the list",
      [patient("p1", { ad: "AYŞE  KAYA" }, { name: "Ayşe Kaya" })],
      "AYŞE  KAYA / Ayşe Kaya",
      "Anonim Hasta / Anonim Hasta",
    ],
    [
      "escaped forms in text and attributes",
      [patient("p1", { ad: "Ali & Veli <Küçük>", doktor: 'Dr. "Can"' })],
      '<p>Ali &amp; Veli &lt;Küçük&gt;</p><b title="Ali &amp; Veli &lt;Küçük&gt;" data-x="Dr. &quot;Can&quot;">',
      '<p>Anonim Hasta</p><b title="Anonim Hasta" data-x="Anonim Hekim">',
    ],
    [
      "overlapping names: the longer rule wins where they overlap",
      [patient("p1", { ad: "Ali Can" }), patient("p2", { ad: "Can Demir" })],
      "Ali Can Demir / Ali Can",
      "Ali Anonim Hasta / Anonim Hasta",
    ],
    [
      "a mask is never masked again",
      [patient("p1", { ad: "Ali Veli" }), patient("p2", { ad: "Hasta" }), patient("p3", { ad: "Anonim" })],
      "Ali Veli, Hasta, Anonim",
      "Anonim Hasta, Anonim Hasta, Anonim Hasta",
    ],
    [
      "the same value in two rules takes the mask of the rule with the longer texts",
      [patient("p1", { ad: "Ayşe Kaya", doktor: "Ayşe Kaya" })],
      "Ayşe Kaya",
      "Anonim Hekim",
    ],
    [
      "pattern syntax and characters outside the basic plane are plain text",
      [patient("p1", { ad: "(.*)|[a]" }), patient("p2", { ad: "Ali 🙂 Veli" })],
      "x(.*)|[a]y abc Ali 🙂 Veli Ali 🙃 Veli",
      "xAnonim Hastay abc Anonim Hasta Ali 🙃 Veli",
    ],
    [
      "no-break space as &nbsp;",
      [patient("p1", { ad: "Ali\u00a0Veli" })],
      "<td>Ali&nbsp;Veli</td>",
      "<td>Anonim Hasta</td>",
    ],
  ])("%s", (_n, patients, input, expected) => {
    expect(anonymise(input, patients)).toBe(expected);
  });

  it("lists each escaped form once and never the raw text", () => {
    expect(escapedForms("Ali")).toEqual([]);
    expect(escapedForms('a"b')).toEqual(["a&quot;b"]);
    expect(escapedForms("a<b")).toEqual(["a&lt;b"]);
  });
});

describe("notes_md_to_html", () => {
  it.each([
    [
      "headings and lists",
      "# Başlık\n## Alt\n- a\n* b\n1. bir\n2. iki\n\nson",
      "<h2>Başlık</h2><h3>Alt</h3><ul><li>a</li><li>b</li></ul><ol><li>bir</li><li>iki</li></ol><p>son</p>",
    ],
    ["bold and italic in paragraphs", "**kalın** ve *eğik*  ", "<p><strong>kalın</strong> ve <em>eğik</em></p>"],
    ["text is escaped", "a < b & c > d", "<p>a &lt; b &amp; c &gt; d</p>"],
    ["a script stays text", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
    ["an img with onerror stays text", '<img src=x onerror="alert(1)">', '<p>&lt;img src=x onerror="alert(1)"&gt;</p>'],
    ["a javascript link stays text", "[a](javascript:alert(1))", "<p>[a](javascript:alert(1))</p>"],
    ["a bullet list is closed by a paragraph", "- a\nb", "<ul><li>a</li></ul><p>b</p>"],
  ])("%s", (_n, md, html) => {
    const out = notesMdToHtml(md);
    expect(out).toBe(html);
    const host = document.createElement("div");
    host.innerHTML = out;
    expect(host.querySelector("script, img, a, [onerror]")).toBeNull();
  });
});

describe("build_notes_backup", () => {
  const now = new Date(2025, 0, 31, 14, 5, 9);
  const stamp = now.toLocaleString("tr-TR");
  const dah = { id: "u1", name: "Dahiliye (3. Kat)" };
  const kar = { id: "u2", name: "Kardiyoloji" };
  it("is flat for one unit, with rooms and trimmed notes", () => {
    const patients = [
      patient("p1", { ad: "Ali Veli", oda: "12", yatak: "3" }, { unit: dah }),
      patient("p2", { oda: "14" }, { name: "Ayşe", unit: dah }),
      patient("p3", {}, { unit: dah }),
      patient("p4", { ad: "Boş" }, { unit: dah }),
    ];
    const md = buildNotesBackup({
      baseName: "rapor-r1",
      patients,
      notes: { p1: "  not bir \n", p2: "iki", p3: "üç", p4: "   " },
      anonymise: false,
      now,
    });
    expect(md.split("\n")).toEqual([
      "# Nuvak Doktor Notları — rapor-r1",
      `Üretildi: ${stamp}`,
      "",
      "",
      "## Ali Veli (12/3)",
      "",
      "not bir",
      "",
      "---",
      "",
      "## Ayşe (14)",
      "",
      "iki",
      "",
      "---",
      "",
      "## p3",
      "",
      "üç",
      "",
      "---",
    ]);
  });

  it("groups two units by first appearance, the patients without unit last, anonymised", () => {
    const patients = [
      patient("p1", { ad: "Ali Veli" }, { unit: kar }),
      patient("p2", { ad: "Zeynep Ak" }),
      patient("p3", { ad: "Can Er", oda: "5" }, { unit: dah }),
      patient("p4", { ad: "Ece Su" }, { unit: kar }),
    ];
    const md = buildNotesBackup({
      baseName: "b",
      patients,
      notes: { p1: "Ali Veli ateşli", p2: "Zeynep Ak", p3: "Can Er iyi", p4: "ECE SU" },
      anonymise: true,
      now,
    });
    const headings = md.split("\n").filter((l) => l.startsWith("#") || l.startsWith(">"));
    expect(headings).toEqual([
      "# Nuvak Doktor Notları — b",
      "> Anonimleştirilmiş — hasta kimlik bilgileri maskeli.",
      "## Kardiyoloji",
      "### Anonim Hasta",
      "### Anonim Hasta",
      "## Dahiliye (3. Kat)",
      "### Anonim Hasta (5)",
      "## Birim atanmamış",
      "### Anonim Hasta",
    ]);
    for (const name of ["Ali Veli", "Zeynep Ak", "Can Er", "Ece Su", "ECE SU"]) expect(md).not.toContain(name);
    expect(md).toContain("Anonim Hasta ateşli");
  });
});

describe("run_export", () => {
  const patients = [patient("p1", { ad: "Ali Veli" }), patient("p2", { ad: "Can Er" })];
  const choice: ExportChoice = {
    runId: "20250131_083000_vizit_yb",
    patients,
    runRecord: null,
    date: "2025-01-31",
    layout: "classic",
    anonymise: true,
    includeNotes: true,
  };

  function world(over: Partial<ExportEnv> & { existing?: string[]; notes?: Record<string, string | Error> } = {}) {
    const steps: string[] = [];
    const written = new Map<string, string>();
    const produced: ExportRequest[] = [];
    const format: ExportFormat = {
      ...exportFormat("html"),
      produce: async (r) => {
        steps.push("produce");
        produced.push(r);
        return "<html>" + r.title + "</html>";
      },
    };
    const env: ExportEnv = {
      saveDialog: async (o) => {
        steps.push("dialog " + JSON.stringify(o));
        return "/out/rapor";
      },
      fileExists: async (p) => {
        steps.push("exists " + p);
        return (over.existing ?? []).includes(p);
      },
      writeTextFile: async (p, c) => {
        steps.push("write " + p);
        written.set(p, c);
      },
      openPath: async (p) => void steps.push("open " + p),
      noteRead: async (id) => {
        steps.push("note " + id);
        const n = (over.notes ?? { p1: "not", p2: "  " })[id];
        if (n instanceof Error) throw n;
        return n ?? null;
      },
      now: () => new Date(2025, 0, 31),
      ...over,
    };
    return { env, format, steps, written, produced };
  }

  it("runs the steps in order and writes the page and the backup", async () => {
    const w = world();
    const out = await runExport(w.env, w.format, choice);
    expect(out).toEqual({ kind: "done", path: "/out/rapor.html", backup: "/out/rapor-notlar.md" });
    expect(w.steps).toEqual([
      'dialog {"purpose":"report-html","defaultPath":"rapor-20250131_083000_viz-anonim.html"}',
      "exists /out/rapor.html",
      "note p1",
      "note p2",
      "exists /out/rapor-notlar.md",
      "produce",
      "write /out/rapor.html",
      "write /out/rapor-notlar.md",
      "open /out/rapor.html",
    ]);
    expect(w.produced[0]).toMatchObject({ title: "rapor-20250131_083000_viz", anonymise: true, notes: { p1: "not" } });
    expect(w.written.get("/out/rapor-notlar.md")).toContain("## Anonim Hasta");
  });

  it("stops quietly when the dialog is cancelled", async () => {
    const w = world({ saveDialog: async () => null });
    expect(await runExport(w.env, w.format, choice)).toEqual({ kind: "cancelled" });
    expect(w.written.size).toBe(0);
  });

  it.each([
    ["the appended extension names an existing file", ["/out/rapor.html"], EXISTS_TEXT],
    ["the notes backup exists", ["/out/rapor-notlar.md"], BACKUP_EXISTS_TEXT],
  ])("refuses when %s, writing nothing", async (_n, existing, error) => {
    const w = world({ existing });
    expect(await runExport(w.env, w.format, choice)).toEqual({ kind: "refused", error });
    expect(w.written.size).toBe(0);
    expect(w.steps).not.toContain("produce");
  });

  it("takes a chosen existing page with its extension as confirmed by the dialog", async () => {
    const w = world({ existing: ["/out/rapor.html"], saveDialog: async () => "/out/rapor.html", notes: {} });
    expect(await runExport(w.env, w.format, choice)).toEqual({ kind: "done", path: "/out/rapor.html", backup: null });
  });

  it("writes no backup without notes, skipping notes that cannot be read", async () => {
    const w = world({ notes: { p1: new Error("okunamadı"), p2: "" } });
    expect(await runExport(w.env, w.format, choice)).toMatchObject({ backup: null });
    expect(w.produced[0]!.notes).toEqual({});
    const off = world();
    await runExport(off.env, off.format, { ...choice, includeNotes: false });
    expect(off.steps.some((s) => s.startsWith("note"))).toBe(false);
    expect(off.produced[0]!.notes).toBeUndefined();
  });

  it("rejects with the failure when the page cannot be written: no backup, nothing opened", async () => {
    const w = world({
      writeTextFile: async () => {
        throw "Yazılamadı: izin yok";
      },
    });
    await expect(runExport(w.env, w.format, choice)).rejects.toThrow("Yazılamadı: izin yok");
    expect(w.steps.some((s) => s.startsWith("open"))).toBe(false);
  });

  it("only logs a failed backup or a failed opening", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const w = world();
    w.env.writeTextFile = async (p, c) => {
      if (p.endsWith(".md")) throw "disk dolu";
      w.written.set(p, c);
    };
    w.env.openPath = async () => {
      throw "açıcı yok";
    };
    expect(await runExport(w.env, w.format, choice)).toMatchObject({ kind: "done" });
    expect(warn.mock.calls.map((c) => c[1])).toEqual(["disk dolu", "açıcı yok"]);
    warn.mockRestore();
  });
});
