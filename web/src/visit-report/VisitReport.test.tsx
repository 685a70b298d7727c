import { describe, expect, it } from "vitest";
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge } from "../../test/fakeBridge";
import { completePatient, day, emptyPatient, FAULT_CASES, type FixturePatient } from "../../test/visitReportFixtures";
import { GANTT_KEY, useGanttStore } from "./ganttStore";
import { VisitReport, type ReportLayout } from "./VisitReport";

function show(p: FixturePatient, layout: ReportLayout = "classic", withMeta = true) {
  return render(
    <VisitReport
      patient={{ id: p.id, name: p.name, meta: withMeta ? p.meta : undefined, visit: p.visit }}
      layout={layout}
    />,
  );
}

const section = (id: string) => document.querySelector<HTMLElement>(`[data-section="${id}"]`)!;
const text = (id: string) => section(id).textContent;
const order = () => [...document.querySelectorAll("[data-section]")].map((s) => s.getAttribute("data-section"));

describe("empty record", () => {
  it("says plainly that each section has no record, hides diagnoses and intensive care", () => {
    installFakeBridge();
    show(emptyPatient());
    expect(order()).toEqual([
      "warnings",
      "allergies",
      "lab-trend",
      "lab",
      "culture",
      "screening",
      "radiology",
      "order",
      "consult",
      "clinical-notes",
    ]);
    const cases: [string, string][] = [
      ["warnings", "HBYS'de bu hasta için kayıtlı uyarı bulunamadı."],
      ["allergies", "HBYS'de bu hasta için kayıtlı alerji bulunamadı."],
      ["lab-trend", "Bu hastanın grafiklenebilir lab değeri yok (en az 3 ölçüm gerekli)."],
      ["lab", "Bu hastanın lab sonucu yok."],
      ["culture", "Bu hastanın henüz kültür sonucu yok."],
      ["screening", "Bu hastanın tarama (antijen/PCR + rektal sürüntü) sonucu yok."],
      ["radiology", "Bu hastanın henüz görüntüleme sonucu yok."],
      ["order", "Bu hastanın aktif order'ı yok."],
      ["consult", "Bu hastanın konsültasyon kaydı yok."],
      ["clinical-notes", "Bu hastanın klinik izlem kaydı yok."],
    ];
    for (const [id, t] of cases) expect(text(id), id).toContain(t);
    expect(text("warnings")).toMatch(/^▸Uyarılar0/);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reads the patient record with patient_read_meta when it is not given", async () => {
    const fake = installFakeBridge({
      commands: { patient_read_meta: { value: { ad: "Can Yücel", oda: "305", yatak: "2", cinsiyet: "E" } } },
    });
    show({ ...emptyPatient(), name: "eski ad" }, "classic", false);
    // A loaded machine may take a while to settle the call; the wait ends on the heading.
    expect(await screen.findByRole("heading", { name: "Can Yücel" }, { timeout: 15_000 })).toBeTruthy();
    expect(screen.getByText("305/2")).toBeTruthy();
    expect(fake.callsOf("patient_read_meta").map((c) => c.args)).toEqual([{ id: "p-bos" }]);
  });
});

describe("fetch-health notice and the warning and allergy boxes", () => {
  it("draws a failed warnings fetch in danger colours with the verify line", () => {
    installFakeBridge();
    show(FAULT_CASES["warnings-failed"]());
    const notice = screen.getByRole("status");
    expect(notice.dataset.tone).toBe("danger");
    expect(notice.textContent).toBe(
      "⚠ Bu raporda eksik bölümler var — KLİNİK KARAR ÖNCESİ HBYS UI'sından DOĞRULAYIN" +
        "HBYS'den alınamadı: Uyarılar" +
        "Atlandı (HBYS payload eksikliği): Lab sonuçları" +
        'Bu bölümler raporda "kayıt yok" değil "alınamadı" placeholder\'ı ile gösterildi. ' +
        "Hastanın gerçek durumu HBYS UI'sından kontrol edilmelidir.",
    );
    expect(text("warnings")).toBe(
      "▸Uyarılar⚠⚠ Uyarı bilgisi HBYS'den alınamadı" +
        "Endpoint hata verdi. Eczacı uyarısı, ilaç etkileşimi, kritik flag olabilir veya olmayabilir" +
        " — karar vermeden önce MUTLAKA HBYS UI'sından doğrulayın.",
    );
    const bold = [...section("warnings").querySelectorAll("strong")].map((b) => b.textContent);
    expect(bold).toEqual([" olabilir veya olmayabilir", " MUTLAKA HBYS UI'sından doğrulayın"]);
  });

  it("keeps warning colours when neither warnings nor allergies are missing", () => {
    installFakeBridge();
    show(FAULT_CASES["parts-skipped"]());
    const notice = screen.getByRole("status");
    expect(notice.dataset.tone).toBe("warning");
    expect(notice.textContent).toContain("HBYS'den alınamadı: Konsültasyon");
    expect(notice.textContent).toContain("Atlandı (HBYS payload eksikliği): Order/Tedavi, Görüntüleme");
    expect(notice.textContent).not.toContain("DOĞRULAYIN");
    // A part not fetched never reads as "no record" in the notice.
    expect(notice.textContent).toContain("placeholder'ı");
  });

  it("shows the skipped boxes for warnings and allergies", () => {
    installFakeBridge();
    show(FAULT_CASES["allergies-skipped"]());
    const second =
      "HBYS payload'ında hasta kimliği bulunamadı, fetch atlandı. Karar vermeden önce MUTLAKA HBYS UI'sından doğrulayın.";
    expect(text("warnings")).toBe("▸Uyarılar⚠⚠ Uyarı bilgisi alınamadı (önkoşul eksik)" + second);
    expect(text("allergies")).toBe("▸Alerjiler⚠⚠ Alerji bilgisi alınamadı (önkoşul eksik)" + second);
    expect(screen.getByRole("status").dataset.tone).toBe("danger");
  });

  it("asks for a cross-check when no allergy is recorded but a warning mentions one", () => {
    installFakeBridge();
    show(FAULT_CASES["allergy-in-warnings"]());
    expect(text("allergies")).toBe(
      "▸Alerjiler⚠Sistemde girilmiş bir alerji kaydı bulunamadı, ancak uyarılarda alerji notu tespit edildi. " +
        "Uyarılar bölümündeki alerji notunu inceleyin ve gerekli doğrulamaları yapın.",
    );
    expect(text("warnings")).toContain("Hasta beyanı: ALERJİ öyküsü (ilaç adı bilinmiyor)");
  });

  it("shows a failed allergy fetch and recorded allergies with the note about warnings", () => {
    installFakeBridge();
    const p = completePatient();
    p.visit.extras.fetchHealth = { allergies: "failed" };
    const { unmount } = show(p);
    expect(text("allergies")).toBe(
      "▸Alerjiler⚠⚠ Alerji bilgisi HBYS'den alınamadı" +
        "Endpoint hata verdi. Bu hastada alerji olabilir veya olmayabilir — karar vermeden önce " +
        "MUTLAKA HBYS UI'sından doğrulayın.",
    );
    unmount();
    const q = completePatient();
    q.visit.extras.warnings = ["Alerji: penisilin, uyarıya bakınız"];
    show(q);
    expect(text("allergies")).toBe(
      "▸Alerjiler1Penisilin (döküntü)Not: Uyarılarda da alerji notu geçiyor — Uyarılar bölümünü kontrol edin.",
    );
  });
});

describe("the complete patient", () => {
  it("renders the header and both layouts in their section order", () => {
    installFakeBridge();
    const { unmount } = show(completePatient(), "classic");
    expect(screen.getByRole("banner").textContent).toBe(
      "Elif Karadağ312/BYaş/Cinsiyet: 67 / KadınBirim: DahiliyeYatış: 8 Mart 2026",
    );
    expect(order()).toEqual([
      "diagnoses",
      "warnings",
      "allergies",
      "lab-trend",
      "lab",
      "culture",
      "ceiba",
      "screening",
      "radiology",
      "order",
      "consult",
      "clinical-notes",
    ]);
    unmount();
    show(completePatient(), "two-col");
    expect(order().slice(3)).toEqual([
      "lab-trend",
      "lab",
      "culture",
      "ceiba",
      "screening",
      "radiology",
      "order",
      "clinical-notes",
      "consult",
    ]);
    // Compact laboratory table: five earlier columns.
    expect(section("lab").querySelectorAll("thead th")).toHaveLength(7);
  });

  it("marks the sections that collapse on narrow pages and toggles with the checkbox", async () => {
    installFakeBridge();
    show(completePatient());
    const narrow = [...document.querySelectorAll("[data-collapse-narrow]")].map((s) => s.getAttribute("data-section"));
    expect(narrow).toEqual(["culture", "ceiba", "screening", "radiology", "order", "consult", "clinical-notes"]);
    const toggle = within(section("lab")).getByRole("checkbox", { name: /Laboratuvar/ });
    expect((toggle as HTMLInputElement).checked).toBe(true);
    await userEvent.setup().click(toggle);
    expect((toggle as HTMLInputElement).checked).toBe(false);
  });

  it("renders record texts as text, never as markup", () => {
    installFakeBridge();
    show(completePatient());
    expect(section("radiology").querySelector("b")).toBeNull();
    expect(text("radiology")).toContain("<b>Plevral efüzyon yok.</b>");
    expect(section("clinical-notes").querySelector("i")).toBeNull();
  });

  it("shows the notes by day, newest open, and each earlier lab value's full date as its hint", () => {
    installFakeBridge();
    show(completePatient());
    const days = [...section("clinical-notes").querySelectorAll("details")];
    expect(days.map((d) => [d.open, d.querySelector("summary")!.textContent, d.lastElementChild!.textContent])).toEqual(
      [
        [
          true,
          "14 Mart 2026 2 not Dr. Selin Öztürk, Dr. Murat Kılıç",
          "Dr. Selin ÖztürkAteş 38,4. Genel durum orta. <i>Takip</i>.Dr. Murat KılıçGece oligüri, sıvı dengesi izleniyor.",
        ],
        [false, "13 Mart 2026 1 not Dr. Selin Öztürk", "Solunum sesleri sağ bazalde azalmış."],
      ],
    );
    const crp = [...section("lab").querySelectorAll('tr[data-test="CRP"] td')].slice(0, 3);
    const hint = (c: Element) => c.querySelector("[data-flag]")!.closest("[title]")!.getAttribute("title");
    expect(crp.map((c) => [c.textContent, hint(c)])).toEqual([
      ["7,214 Mart", "0-5 — 14 Mart 2026, 08:00"],
      ["5,113 Mart", "13 Mart 2026, 08:00"],
      ["3,011 Mart", "11 Mart 2026, 08:00"],
    ]);
  });

  it("draws the trend chart's rules, points and their hints in order", () => {
    installFakeBridge();
    show(completePatient());
    const chart = section("lab-trend").querySelector("svg")!;
    expect(chart.getAttribute("aria-label")).toBe("CRP");
    expect(chart.querySelectorAll("circle")).toHaveLength(3);
    expect([...chart.querySelectorAll("text, title")].map((t) => t.textContent)).toEqual([
      // The value rules, then each point's hint and day, oldest first.
      "0,00",
      "2,0",
      "4,0",
      "6,0",
      "8,0",
      "3,0 — 11 Mart 2026, 08:00",
      "11 Mart",
      "5,1 — 13 Mart 2026, 08:00",
      "13 Mart",
      "7,2 — 14 Mart 2026, 08:00",
      "14 Mart",
    ]);
  });

  it("copies a panic message and confirms for a moment", async () => {
    const fake = installFakeBridge();
    // user-event puts a clipboard of its own in place of the page's.
    const user = userEvent.setup();
    show(completePatient());
    const banner = screen.getAllByRole("alert")[0];
    expect(banner.textContent).toMatch(/^⚠ Panik Bildirim 1Potasyum/);
    const button = within(banner).getByRole("button", { name: "Kopyala" });
    expect(button.title).toBe("Panik bildirim metnini kopyala");
    await user.click(button);
    expect(await navigator.clipboard.readText()).toBe("Potasyum 6,8 mmol/L — panik değer");
    expect(button.textContent).toBe("✓ Kopyalandı");
    expect(fake.calls.filter((c) => c.cmd !== "frontend_log_batch")).toEqual([]);
  });
});

describe("drug menu and its stored preference", () => {
  const menuButton = () => screen.getByRole("button", { name: /^⚙ İlaçlar/ });

  // Meropenem was started on day −6, Seftriakson on day −1; the chart begins after day −6.
  it.each([
    ["admitted the day Meropenem started: its clipped bar claims nothing", day(-6).slice(0, 10), []],
    ["admitted after Meropenem started", day(-3).slice(0, 10), ["Meropenem"]],
    ["admission unknown", "", []],
  ])("marks a start before admission only by the admission date: %s", async (_, yatis, marked) => {
    installFakeBridge();
    await act(() => useGanttStore.persist.rehydrate());
    const p = completePatient();
    show({ ...p, meta: { ...p.meta, yatis } });
    const before = [...document.querySelectorAll("[data-bar]")].filter((b) => b.getAttribute("data-before") === "1");
    expect(before.map((b) => b.getAttribute("data-bar"))).toEqual(marked);
    expect(before.map((b) => b.textContent)).toEqual(marked.map((m) => "⚠ yatış öncesi başlamış" + m));
    expect(screen.queryAllByTitle(/yatış öncesi/).length).toBe(marked.length);
  });

  it("shows antibiotics by default and remembers a ticked other drug", async () => {
    installFakeBridge();
    await act(() => useGanttStore.persist.rehydrate());
    show(completePatient());
    expect(menuButton().textContent).toBe("⚙ İlaçlar (2/4)");
    expect(menuButton().title).toBe("Gantt'ta gösterilecek ilaçları seç (tercih kaydedilir)");
    const bars = () => [...document.querySelectorAll("[data-bar]")].map((b) => b.getAttribute("data-bar"));
    expect(bars()).toEqual(["Meropenem", "Seftriakson"]);
    const user = userEvent.setup();
    await user.click(menuButton());
    const menu = screen.getByRole("group", { name: "Gantt'ta gösterilecek ilaçları seç (tercih kaydedilir)" });
    expect(menu.textContent).toBe("AntibiyotiklerMeropenem×1Seftriakson×1Diğer order'larCLEXANE 4000×1PAROL 500×1");
    await user.click(within(menu).getByRole("checkbox", { name: /PAROL 500/ }));
    expect(bars()).toEqual(["Meropenem", "Seftriakson", "PAROL 500"]);
    expect(JSON.parse(localStorage.getItem(GANTT_KEY)!)).toEqual({
      state: { hidden: [], shown: ["PAROL 500"] },
      version: 0,
    });
    await user.click(within(menu).getByRole("checkbox", { name: /Meropenem/ }));
    await user.click(within(menu).getByRole("checkbox", { name: /Seftriakson/ }));
    await user.click(within(menu).getByRole("checkbox", { name: /PAROL 500/ }));
    expect(
      screen.getByText("Gantt'ta gösterilecek ilaç seçili değil — sağ üstteki ⚙ İlaçlar'dan ekleyin."),
    ).toBeTruthy();
  });

  it.each([
    ["{bozuk", { hidden: [], shown: [] }],
    [JSON.stringify({ state: { hidden: "Meropenem", shown: [] }, version: 0 }), { hidden: [], shown: [] }],
    [JSON.stringify({ state: { hidden: ["Meropenem"], shown: [1] }, version: 0 }), { hidden: [], shown: [] }],
    [
      JSON.stringify({ state: { hidden: ["Meropenem"], shown: ["PAROL 500"] }, version: 0 }),
      { hidden: ["Meropenem"], shown: ["PAROL 500"] },
    ],
  ])("reads the stored value %s", async (stored, prefs) => {
    useGanttStore.getState().reset();
    localStorage.setItem(GANTT_KEY, stored);
    await act(() => useGanttStore.persist.rehydrate());
    const s = useGanttStore.getState();
    expect({ hidden: s.hidden, shown: s.shown }).toEqual(prefs);
  });
});
