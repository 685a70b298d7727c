import { describe, expect, it } from "vitest";
import { complete_patient, day, long_stay } from "../../test/visitReportFixtures";
import { exam_name, imaging_model } from "./imaging";
import { classify_culture, culture_cards } from "./culture";
import { note_days, order_consultations } from "./clinical";
import { notice_model, header_model } from "./header";
import { lab_table, panel_test } from "./lab";
import { apply_gap_rule, flag_value, group_results, growth_of, normalise_result_text, reclassify } from "./results";
import { rectal_tone, screening_model, split_findings } from "./screening";
import { read_extras, read_meta, type Culture, type LabResult } from "./records";

const lab = (over: Partial<LabResult>): LabResult => ({
  tup: "Biyokimya",
  tetkikAdi: "CRP",
  sonuc: "",
  referansAralik: "",
  tarih: "",
  kabulTarihi: "",
  onceki: [],
  ...over,
});

const culture = (over: Partial<Culture>): Culture => ({
  materyal: "",
  tetkikAdi: "",
  sonuc: "",
  mikroskopi: "",
  tarih: "",
  kabulTarihi: "",
  durum: "",
  organizmalar: [],
  panik: [],
  ...over,
});

describe("value colouring", () => {
  it.each([
    ["7,2", "0-5", "high"],
    ["0,3", "<0,5", "normal"],
    ["0,7", "<0,5", "high"],
    ["45", "≥ 60", "low"],
    ["61", ">60", "normal"],
    ["3,2", "3,5–5,1", "low"],
    ["5,2", "3,5—5,1", "high"],
    ["4", "3,5-5,1", "normal"],
    ["Pozitif", "0-5", "normal"],
    ["7", "negatif", "normal"],
    ["7", "", "normal"],
    ["12.5", "0-10 mg/L", "high"],
  ])("%j against %j is %s", (value, range, flag) => {
    expect(flag_value(value, range)).toBe(flag);
  });
});

describe("panel matching", () => {
  it.each([
    ["CRP", "CRP"],
    [" crp ", "CRP"],
    ["CRP, kantitatif", "CRP"],
    ["CRP (serum)", "CRP"],
    ["CRPX", null],
    ["NEU# mutlak", "NEU#"],
    ["E-GFR", "e-GFR"],
    ["kreatinin", "Kreatinin"],
    ["Kreatinin kinaz", "Kreatinin"],
    ["Albümin", null],
  ])("%j → %j", (name, test) => {
    expect(panel_test(name)).toBe(test);
  });
});

describe("result grouping and the gap rule", () => {
  it("keeps a single result's earlier values without its own, newest first", () => {
    const [row] = group_results([
      lab({
        sonuc: "7",
        tarih: day(0),
        onceki: [
          { sonuc: "3", tarih: day(-3) },
          { sonuc: "7", tarih: day(0) },
          { sonuc: "5", tarih: day(-1) },
        ],
      }),
    ]);
    expect(row.earlier).toEqual([
      { sonuc: "5", tarih: day(-1) },
      { sonuc: "3", tarih: day(-3) },
    ]);
  });

  it("makes the newest of several the row and merges the rest, dropping undated, duplicate and equal entries", () => {
    const rows = group_results([
      lab({ sonuc: "4", tarih: day(-2), onceki: [{ sonuc: "2", tarih: day(-4) }] }),
      lab({ sonuc: "6", tarih: day(0), onceki: [{ sonuc: "9", tarih: "" }] }),
      lab({ sonuc: "5", tarih: day(-1), onceki: [{ sonuc: "6", tarih: day(0) }] }),
      lab({ sonuc: "8", tarih: day(-2, 8), onceki: [{ sonuc: "?", tarih: "bozuk" }] }),
      lab({ tup: "Hemogram", sonuc: "1", tarih: day(0) }),
    ]);
    expect(rows).toHaveLength(2);
    expect(rows[0].sonuc).toBe("6");
    // day(-2) twice: the first (value 4) stays.
    expect(rows[0].earlier).toEqual([
      { sonuc: "5", tarih: day(-1) },
      { sonuc: "4", tarih: day(-2) },
      { sonuc: "2", tarih: day(-4) },
    ]);
  });

  it("keeps at most ten earlier values", () => {
    const results = Array.from({ length: 15 }, (_, i) => lab({ sonuc: String(i), tarih: day(-i) }));
    expect(group_results(results)[0].earlier).toHaveLength(10);
  });

  it("sorts a timed entry beside an untimed one of a later day by the day", () => {
    const [row] = group_results([
      lab({ sonuc: "1", tarih: "2026-03-13 23:00" }),
      lab({ sonuc: "2", tarih: "2026-03-14" }),
    ]);
    expect(row.sonuc).toBe("2");
  });

  it.each([
    ["1, 3 and 20 days back: the 17-day gap cuts", [-1, -3, -20], [-1, -3]],
    ["a gap right after the row", [-12, -13], []],
    ["no gap", [-2, -4, -6], [-2, -4, -6]],
  ])("%s", (_, offsets, kept) => {
    const earlier = offsets.map((o) => ({ sonuc: "1", tarih: day(o) }));
    expect(apply_gap_rule(day(0), earlier).map((e) => e.tarih)).toEqual(kept.map((o) => day(o)));
  });

  it("never cuts at a pair with an unreadable date", () => {
    const earlier = [
      { sonuc: "1", tarih: "geçen ay" },
      { sonuc: "2", tarih: day(-30) },
    ];
    expect(apply_gap_rule(day(0), earlier)).toEqual(earlier);
    expect(apply_gap_rule("bozuk", [{ sonuc: "1", tarih: day(-40) }])).toHaveLength(1);
  });
});

describe("result text and growth", () => {
  it.each([
    ["ÜREME SAPTANMADI", "Üreme saptanmadı"],
    ["NEGATIF", "Negatif"],
    ["negatif, POZİTİF kontrol", "Negatif, Pozitif kontrol"],
    ["Seronegatif", "Seronegatif"],
    ["üreme olmadı.", "Üreme olmadı."],
    ["TESPIT EDILMEDI", "Tespit edilmedi"],
    ["", ""],
  ])("%j reads %j", (input, out) => {
    expect(normalise_result_text(input)).toBe(out);
  });

  it.each([
    ["NEGATIVE", "negative"],
    ["POSITIVE", "positive"],
    ["Üreme  yok", "negative"],
    ["ÜREMEDİ", "negative"],
    ["Klebsiella saptandı", "positive"],
    ["Klebsiella SAPTANDI", "positive"],
    ["MRSA saptanıldı", "positive"],
    ["saptanmadı", "negative"],
    ["ÜREME OLDU", "positive"],
    ["Tespit edildi", "positive"],
    ["Çalışılıyor", "none"],
    ["", "none"],
  ] as const)("%j is %s", (text, growth) => {
    expect(growth_of(text)).toBe(growth);
  });

  it.each([
    ["Karbapenem dirençli Klebsiella üredi", "positive"],
    ["+", "positive"],
    ["Üreme olmadı", "negative"],
    ["Çalışılmadı", "neutral"],
  ] as const)("rectal swab %j is %s", (text, tone) => {
    expect(rectal_tone(text)).toBe(tone);
  });
});

describe("reclassification", () => {
  it("moves a laboratory culture to the cultures unless the same culture is there", () => {
    const r = reclassify({
      labResults: [
        lab({ tetkikAdi: "Kan Kültürü", tarih: "2026-03-10", sonuc: "Üreme yok" }),
        lab({ tup: "Balgam K.", tetkikAdi: "ARB boyama", tarih: "2026-03-10" }),
        lab({ tetkikAdi: "İdrar Kültürü", tarih: "2026-03-09" }),
        lab({ tetkikAdi: "CRP", tarih: "2026-03-10" }),
        lab({ tetkikAdi: "Kandida antijeni", tarih: "2026-03-10" }),
      ],
      cultures: [culture({ tetkikAdi: "İdrar Kültürü", tarih: "2026-03-09", sonuc: "x" })],
      screening: [],
    });
    expect(r.labs.map((l) => l.tetkikAdi)).toEqual(["İdrar Kültürü", "CRP", "Kandida antijeni"]);
    expect(r.cultures.map((c) => [c.tetkikAdi, c.materyal, c.kabulTarihi])).toEqual([
      ["İdrar Kültürü", "", ""],
      ["Kan Kültürü", "Biyokimya", "2026-03-10"],
      ["ARB boyama", "Balgam K.", "2026-03-10"],
    ]);
  });

  it("keeps the best scored of duplicate cultures at the first one's place", () => {
    const key = { materyal: "Kan", tetkikAdi: "Kan Kültürü", kabulTarihi: "2026-03-10" };
    const r = reclassify({
      labResults: [],
      cultures: [
        culture({ ...key, durum: "Çalışılıyor" }),
        culture({ tetkikAdi: "Başka" }),
        culture({
          ...key,
          sonuc: "Üreme oldu",
          organizmalar: [{ organizma: "E. coli", koloni: "", antibiyogramlar: [] }],
        }),
        culture({ ...key, sonuc: "Üreme oldu" }),
      ],
      screening: [],
    });
    expect(r.cultures.map((c) => c.tetkikAdi)).toEqual(["Kan Kültürü", "Başka"]);
    expect(r.cultures[0].organizmalar).toHaveLength(1);
  });

  it.each([
    ["VRE tarama", "Rektal", true],
    ["Rektal sürüntü kültürü", "", true],
    ["CRE", "Sürüntü", true],
    ["Kültür", "İESEF VRE", true],
    ["VREKA", "", false],
    ["Kan Kültürü", "Kan", false],
  ])("culture %j / %j goes to screening: %s", (test, material, moves) => {
    const r = reclassify({
      labResults: [],
      cultures: [culture({ tetkikAdi: test, materyal: material, tarih: "2026-03-10", sonuc: "Negatif" })],
      screening: [],
    });
    expect(r.screening.length === 1).toBe(moves);
    expect(r.cultures.length === 0).toBe(moves);
  });
});

describe("culture cards", () => {
  it.each([
    ["Kan Kültürü Sağ Kol Aerob", "Kan", "kan-kulturu", "Sağ Kol Aerob"],
    ["KAN KÜLTÜRÜ SOL KOL ANAEROB", "", "kan-kulturu", "Sol Kol Anaerob"],
    ["Hemokültür", "", "diger", ""],
    ["Hemokültür", "Kan", "kan-kulturu", "Aerob"],
    ["Kan kateter kültürü anaerob", "", "kan-kateter", "Anaerob"],
    ["Kateter ucu kültürü", "", "kateter-ucu", ""],
    ["Solunum Yolu VIRAL PANEL", "", "viral-panel", ""],
    ["RHINOVIRUS PCR", "", "viral-panel", ""],
    ["Kültür", "VTM", "viral-panel", ""],
    ["Mantar kültürü", "", "mantar", ""],
    ["Doku kültürü", "", "doku", ""],
    ["Balgam kültürü", "", "balgam", ""],
    ["IDRAR KÜLTÜRÜ", "", "idrar", ""],
    ["Gaita kültürü", "", "gaita", ""],
    ["Kültür", "DIŞKI", "gaita", ""],
    ["Kültür", "Plevra sıvısı", "diger", ""],
  ])("%j / %j → %s %j", (test, material, category, sub) => {
    expect(classify_culture(culture({ tetkikAdi: test, materyal: material }))).toEqual({ category, sub });
  });

  it("makes one blood card of a pair of one acceptance date, grown when either grew, in arm order", () => {
    const date = "2026-03-10 09:00";
    const { cards, viral } = culture_cards([
      culture({ tetkikAdi: "Kan Kültürü Sol Kol Anaerob", kabulTarihi: date, sonuc: "Üreme olmadı" }),
      culture({ tetkikAdi: "Kan Kültürü Sağ Kol Aerob", kabulTarihi: date, sonuc: "ÜREME OLDU" }),
      culture({ tetkikAdi: "Kan Kültürü", kabulTarihi: date, sonuc: "Üreme olmadı" }),
      culture({ tetkikAdi: "Kan Kültürü Sağ Kol Anaerob", kabulTarihi: "2026-03-08", sonuc: "Üreme olmadı" }),
    ]);
    expect(viral).toBeNull();
    expect(cards).toHaveLength(2);
    expect(cards[0].records.map((r) => r.label)).toEqual(["Sağ Kol Aerob", "Sol Kol Anaerob", "Aerob"]);
    expect([cards[0].status, cards[0].statusText]).toEqual(["growth", "⚠ Üreme oldu"]);
    expect([cards[1].status, cards[1].statusText]).toEqual(["no-growth", "Üreme yok"]);
  });

  it.each([
    [["Ön rapor", "Ön rapor"], "Ön rapor"],
    [["Ön rapor", "Çalışılıyor"], "Analiz aşamasında"],
    [["", ""], "Sonuç yok"],
  ])("pending records %j read %j", (states, text) => {
    const { cards } = culture_cards(
      states.map((durum) => culture({ tetkikAdi: "Kan Kültürü", kabulTarihi: "2026-03-10", durum })),
    );
    expect(cards[0].statusText).toBe(text);
  });

  it("orders cards newest first, keeps one stool record per test and puts the viral panel last", () => {
    const { cards, viral } = culture_cards([
      culture({ tetkikAdi: "Viral panel Influenza", tarih: "2026-03-12", sonuc: "POSITIVE" }),
      culture({ tetkikAdi: "İdrar kültürü", tarih: "2026-03-09", sonuc: "Negatif" }),
      culture({ tetkikAdi: "Gaita kültürü Salmonella", tarih: "2026-03-11", durum: "x" }),
      culture({ tetkikAdi: "Gaita kültürü Salmonella", tarih: "2026-03-11", sonuc: "Üreme yok" }),
      culture({ tetkikAdi: "Gaita kültürü Campylobacter", tarih: "2026-03-11", sonuc: "Üreme yok" }),
    ]);
    expect(cards.map((c) => c.category)).toEqual(["gaita", "idrar"]);
    expect(cards[0].records.map((r) => [r.label, r.resultText])).toEqual([
      ["Gaita kültürü Campylobacter", "Üreme yok"],
      ["Gaita kültürü Salmonella", "Üreme yok"],
    ]);
    expect(viral?.positives).toBe(1);
  });
});

describe("screening, imaging, consultations and notes", () => {
  it("splits rectal swabs from antigen and PCR results and drops rectal ones without a result", () => {
    const m = screening_model([
      lab({ tetkikAdi: "CRE-Rektal Sürüntü Kültürü", sonuc: "Üreme oldu", tarih: "2026-03-10" }),
      lab({ tetkikAdi: "VRE-Rektal Sürüntü Kültürü", sonuc: "", tarih: "2026-03-10" }),
      lab({ tetkikAdi: "HBsAg", sonuc: "Negatif", tarih: "2026-03-10" }),
    ]);
    expect(m.rectal).toEqual([{ name: "CRE", date: "2026-03-10", result: "Üreme oldu", tone: "positive" }]);
    expect(m.antigen.map((r) => r.name)).toEqual(["HBsAg"]);
    expect(split_findings("Negatif, Influenza A pozitif;RSV negatif/HMPV")).toEqual([
      "Negatif",
      "Influenza A pozitif",
      "RSV negatif",
      "HMPV",
    ]);
  });

  it("counts only the seven modalities and groups sub-types only when there are several", () => {
    const r = (modalite: string, altTip = "") => ({
      modalite,
      altTip,
      kodAdi: "",
      tarih: "",
      onayPersonel: "",
      istemAciklama: "",
      raporPlain: "",
    });
    const m = imaging_model([r("BT", "Toraks"), r("bt"), r("USG"), r("Bronkoskopi"), r("Direkt grafi"), r("MR", "x")]);
    expect(m.summary).toBe("2 BT, 1 MR, 1 USG, 1 Bronkoskopi");
    expect(m.groups[0].subGroups?.map((g) => g.altTip)).toEqual(["Toraks", "(Genel)"]);
    expect(m.groups[1].subGroups).toBeNull();
    expect(exam_name("a".repeat(40))).toBe("a".repeat(40));
    expect(exam_name("a".repeat(41))).toBe("a".repeat(37) + "...");
  });

  it("puts unanswered consultations first, then newest", () => {
    const c = (tarih: string, sonucAciklama: string) => ({ tarih, sonucAciklama });
    const ordered = order_consultations([c("2026-03-12", "tamam"), c("2026-03-10", ""), c("2026-03-13", "ok")]);
    expect(ordered.map((x) => x.tarih)).toEqual(["2026-03-10", "2026-03-13", "2026-03-12"]);
  });

  it("groups notes by day, newest first, with the day's doctors", () => {
    const days = note_days([
      { tarih: "2026-03-13 09:00", doktor: "Dr. A" },
      { tarih: "2026-03-14 07:00", doktor: "Dr. B" },
      { tarih: "2026-03-14 09:00", doktor: "Dr. A" },
      { tarih: "14.3.2026", doktor: "Dr. A" },
    ]);
    expect(days.map((d) => [d.notes.length, d.doctors])).toEqual([
      [3, ["Dr. A", "Dr. B"]],
      [1, ["Dr. A"]],
    ]);
  });
});

describe("header, notice and the laboratory table of the fixture patient", () => {
  const p = complete_patient();
  const extras = read_extras(p.visit);

  it("builds the header from the patient record", () => {
    expect(header_model(read_meta(p.meta), p.name)).toEqual({
      name: "Elif Karadağ",
      room: "312/B",
      ageSex: "67 / Kadın",
      unit: "Dahiliye",
      admission: "8 Mart 2026",
    });
    expect(header_model(read_meta(null), null).name).toBe("—");
  });

  it.each([
    [{ warnings: "failed" }, ["Uyarılar"], [], true],
    [{ labs: "skipped", orders: "failed" }, ["Order/Tedavi"], ["Lab sonuçları"], false],
    [{ allergies: "skipped" }, [], ["Alerjiler"], true],
    [{ detay: "fine" }, null, null, null],
  ])("fetch health %j", (health, failed, skipped, danger) => {
    const m = notice_model(read_extras({ extras: { fetchHealth: health } }).fetchHealth);
    expect(m && [m.failed, m.skipped, m.danger]).toEqual(failed === null ? null : [failed, skipped, danger]);
  });

  it("fills the panel rows in panel order after the culture left the laboratory", () => {
    const r = reclassify(extras);
    const table = lab_table(group_results(r.labs))!;
    expect(table.map((t) => t.test)).toEqual([
      "CRP",
      "WBC",
      "NEU#",
      "LYM#",
      "PLT",
      "Procalcitonin",
      "Kreatinin",
      "e-GFR",
      "ALT",
      "LDH",
    ]);
    expect(table.filter((t) => t.row).length).toBe(7);
    expect(table[0].earlier.map((e) => e.sonuc)).toEqual(["5,1", "3,0"]);
    expect(r.cultures.some((c) => c.tetkikAdi === "Kan Kültürü")).toBe(true);
    expect(lab_table(group_results([lab({ tetkikAdi: "Albümin" })]))).toBeNull();
  });

  it("reads a long stay of 90 days into ten earlier values per panel test", () => {
    const stay = read_extras(long_stay(90).visit);
    const rows = group_results(stay.labResults);
    expect(rows.map((r) => [r.name, r.earlier.length])).toEqual([
      ["CRP", 10],
      ["WBC", 10],
      ["PLT", 10],
      ["Kreatinin", 10],
    ]);
  });
});
