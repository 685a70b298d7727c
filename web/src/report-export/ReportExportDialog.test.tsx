import { afterEach, describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge } from "../../test/fakeBridge";
import { completePatient, FIXTURE_UNIT } from "../../test/visitReportFixtures";
import { composeDocument, EXPORT_CSP, PAGE_SCRIPT, themeVariables } from "./document";
import { produceHtml } from "./produce";
import { EXPORT_TEXT, ReportExportDialog } from "./ReportExportDialog";
import type { ExportEnv } from "./steps";
import type { ExportPatient } from "./types";

const patients = (): ExportPatient[] => {
  const a = completePatient();
  const b = {
    ...completePatient(),
    id: "p-can",
    name: "Can Öztürk",
    meta: { ...a.meta, ad: "Can Öztürk", oda: "314" },
  };
  const c = { ...completePatient(), id: "p-ece", name: "Ece <Su>", meta: { ...a.meta, ad: "Ece <Su>", oda: "" } };
  return [a, b, c].map((p) => ({ ...p, unit: FIXTURE_UNIT }));
};

afterEach(() => {
  document.head.querySelectorAll("style[data-test]").forEach((s) => s.remove());
  document.documentElement.removeAttribute("style");
});

describe("composed document", () => {
  it("has the exact head, one style and one script", () => {
    const html = composeDocument({
      title: "rapor <a> & b",
      markup: "<div data-export-root></div>",
      themeVars: [["--color-bg", "#fff"]],
      rules: ["p { color: red; }", 'p::after { content: "</style>"; }'],
    });
    const lines = html.split("\n");
    expect(lines.slice(0, 10)).toEqual([
      "<!DOCTYPE html>",
      '<html lang="tr">',
      "<head>",
      '<meta charset="UTF-8">',
      `<meta http-equiv="Content-Security-Policy" content="${EXPORT_CSP}">`,
      '<meta name="viewport" content="width=device-width, initial-scale=1">',
      '<meta name="generator" content="Nuvak">',
      "<title>rapor &lt;a&gt; &amp; b</title>",
      "<style>",
      ":root {",
    ]);
    expect(lines[10]).toBe("  --color-bg: #fff;");
    expect(lines[11]).toBe("}");
    expect(lines[12]).toBe("p { color: red; }");
    expect(EXPORT_CSP).toBe(
      "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'",
    );
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.querySelectorAll("style")).toHaveLength(1);
    expect(doc.querySelectorAll("script")).toHaveLength(1);
    expect(doc.querySelector("script")!.textContent!.trim()).toBe(PAGE_SCRIPT.trim());
    expect(doc.querySelector("[data-export-root]")).not.toBeNull();
    expect(doc.title).toBe("rapor <a> & b");
  });

  it("leaves the theme out when there is none", () => {
    const html = composeDocument({ title: "t", markup: "", themeVars: [], rules: [] });
    expect(html).not.toContain(":root {");
  });

  it("reads theme variables declared in the style sheets when the computed style does not list them", () => {
    const style = document.createElement("style");
    style.setAttribute("data-test", "");
    style.textContent = ":root { --ex-test-accent: #0969da; --ex-test-empty: ; }";
    document.head.append(style);
    document.documentElement.style.setProperty("--ex-test-accent", "#0969da");
    expect(themeVariables()).toContainEqual(["--ex-test-accent", "#0969da"]);
    expect(themeVariables().map(([n]) => n)).not.toContain("--ex-test-empty");
  });
});

describe("produce_html", () => {
  it("renders one section per patient and masks every identity when anonymising", async () => {
    installFakeBridge();
    const request = {
      runId: "r1",
      title: "rapor-r1",
      runRecord: { scope: { unit: "Dahiliye" } },
      date: "2026-03-14",
      patients: patients(),
      anonymise: true,
      notes: { "p-elif": "Elif Karadağ için <img src=x onerror=alert(1)> **dikkat**" },
      layout: "classic" as const,
    };
    const html = await produceHtml(request);
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect([...doc.querySelectorAll("section.ex-patient")].map((s) => s.id)).toEqual([
      "hasta-h1",
      "hasta-h2",
      "hasta-h3",
    ]);
    expect(doc.querySelector("h1")!.textContent).toBe("Dahiliye Klinik Rapor — 2026-03-14");
    expect(doc.querySelector(".ex-sub")!.textContent).toBe("Dahiliye Servisi • 3 hasta");
    expect(doc.querySelector(".ex-side-title")!.textContent).toBe("Hastalar (3)");
    for (const name of ["Elif Karadağ", "ELİF KARADAĞ", "Can Öztürk", "Ece <Su>", "Ece &lt;Su&gt;"])
      expect(html).not.toContain(name);
    const aside = doc.querySelector("#hasta-h1 aside")!;
    expect(aside.querySelector("h2")!.textContent).toBe("Doktor Notu");
    expect(aside.querySelector("img, script, [onerror]")).toBeNull();
    expect(aside.querySelector("strong")!.textContent).toBe("dikkat");
    expect(doc.querySelector("#hasta-h2 aside")).toBeNull();
    expect(document.body.children).toHaveLength(0); // the stage is gone
  });
});

describe("produce_html drug timeline", () => {
  it("marks a start before admission by the admission date, not by the chart's first day", async () => {
    installFakeBridge();
    const marked = async (yatis: string) => {
      const p = completePatient();
      const html = await produceHtml({
        runId: "r1",
        title: "rapor-r1",
        runRecord: {},
        date: "2026-03-14",
        patients: [{ id: p.id, name: p.name, meta: { ...p.meta, yatis }, visit: p.visit }],
        anonymise: false,
        notes: {},
        layout: "classic",
      });
      const doc = new DOMParser().parseFromString(html, "text/html");
      return [...new Set([...doc.querySelectorAll('[data-before="1"]')].map((b) => b.getAttribute("data-bar")))];
    };
    // Meropenem was started on the day of admission: clipped by the chart, yet not before admission.
    expect(await marked("2026-03-08")).toEqual([]);
    expect(await marked("2026-03-11")).toEqual(["Meropenem"]);
  });
});

describe("ReportExportDialog", () => {
  function env(over: Partial<ExportEnv> = {}): ExportEnv {
    return {
      saveDialog: async () => "/out/r",
      fileExists: async () => false,
      writeTextFile: async () => {},
      openPath: async () => {},
      noteRead: async () => null,
      now: () => new Date(2026, 2, 14),
      ...over,
    };
  }

  it("shows both option states with their texts", async () => {
    const user = userEvent.setup();
    render(<ReportExportDialog runId="r1" patients={[]} date="" layout="classic" onClose={() => {}} env={env()} />);
    expect(screen.getByText(EXPORT_TEXT.title)).toBeTruthy();
    expect(screen.getByText("HTML — ekrandaki gibi")).toBeTruthy();
    expect(screen.getByText(EXPORT_TEXT.anonOn)).toBeTruthy();
    expect(screen.getByText(EXPORT_TEXT.notesOn)).toBeTruthy();
    await user.click(screen.getByText(EXPORT_TEXT.anonOn));
    await user.click(screen.getByText(EXPORT_TEXT.notesOn));
    expect(screen.getByText(EXPORT_TEXT.anonOff)).toBeTruthy();
    expect(screen.getByText(EXPORT_TEXT.anonOffHint)).toBeTruthy();
    expect(screen.getByText(EXPORT_TEXT.notesOff)).toBeTruthy();
  });

  it("keeps the dialog and its choices with the error when the page cannot be written", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const e = env({
      writeTextFile: async () => {
        await gate;
        throw "Dosya yazılamadı: izin yok";
      },
    });
    render(<ReportExportDialog runId="r1" patients={[]} date="" layout="classic" onClose={onClose} env={e} />);
    await user.click(screen.getByText(EXPORT_TEXT.anonOn));
    await user.click(screen.getByRole("button", { name: EXPORT_TEXT.submit }));
    // Busy: both buttons off, Escape does nothing.
    await vi.waitFor(() =>
      expect(screen.getByRole("button", { name: EXPORT_TEXT.busy })).toHaveProperty("disabled", true),
    );
    expect(screen.getByRole("button", { name: EXPORT_TEXT.cancel })).toHaveProperty("disabled", true);
    await user.keyboard("{Escape}");
    expect(onClose).not.toHaveBeenCalled();
    release();
    await screen.findByText("Dosya yazılamadı: izin yok");
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText(EXPORT_TEXT.anonOff)).toBeTruthy();
    expect(screen.getByRole("button", { name: EXPORT_TEXT.submit })).toHaveProperty("disabled", false);
  });

  it("closes after a done export and stays quiet on cancel", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const { unmount } = render(
      <ReportExportDialog
        runId="r1"
        patients={[]}
        date=""
        layout="classic"
        onClose={onClose}
        env={env({ saveDialog: async () => null })}
      />,
    );
    await user.click(screen.getByRole("button", { name: EXPORT_TEXT.submit }));
    await screen.findByRole("button", { name: EXPORT_TEXT.submit });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole("alert")).toBeNull();
    unmount();
    render(<ReportExportDialog runId="r1" patients={[]} date="" layout="classic" onClose={onClose} env={env()} />);
    await user.click(screen.getByRole("button", { name: EXPORT_TEXT.submit }));
    await vi.waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
  });
});
