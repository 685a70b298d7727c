// Invented patients and visit records for the report's tests, the end-to-end run and the browser
// benchmark: one deterministic generator (no clock, no randomness without a seed), and the files
// of a storage tree laid out as the native storage reads them.

export const FIXTURE_RUN = "vizit-20260314-0800";
export const FIXTURE_UNIT = { id: "u-dah", name: "Dahiliye Servisi (3. Kat)" };
/** The last day of the fixtures' stay. */
const TODAY = Date.UTC(2026, 2, 14, 8, 0);
const DAY = 86_400_000;

type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

export interface FixturePatient {
  id: string;
  name: string;
  meta: Record<string, Json>;
  visit: { automationId: string; ts: string; unit: typeof FIXTURE_UNIT; extras: Record<string, Json> };
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "2026-03-14 08:00" shifted by whole or fractional days. */
export function day(offset: number, hour = 8, minute = 0): string {
  const d = new Date(TODAY + offset * DAY);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(hour)}:${pad(minute)}`;
}

/** "14.3.2026" (the hospital's day.month.year form). */
function dmy(offset: number): string {
  const d = new Date(TODAY + offset * DAY);
  return `${d.getUTCDate()}.${d.getUTCMonth() + 1}.${d.getUTCFullYear()}`;
}

function visit(extras: Record<string, Json>): FixturePatient["visit"] {
  return { automationId: "vizit-dahiliye", ts: day(0), unit: FIXTURE_UNIT, extras };
}

const lab = (tup: string, name: string, sonuc: string, range: string, at: number, onceki: [string, number][] = []) => ({
  tup,
  tetkikAdi: name,
  sonuc,
  referansAralik: range,
  tarih: day(at),
  kabulTarihi: day(at),
  onceki: onceki.map(([v, o]) => ({ sonuc: v, tarih: day(o) })),
});

type Culture = {
  materyal: string;
  tetkikAdi: string;
  sonuc: string;
  mikroskopi: string;
  tarih: string;
  kabulTarihi: string;
  durum: string;
  organizmalar: Json[];
  panik: Json[];
};

/** A culture taken and accepted on day `at`, with nothing more unless `more` gives it. */
const culture = (
  materyal: string,
  tetkikAdi: string,
  sonuc: string,
  at: number,
  more: Partial<Culture> = {},
): Culture => ({
  materyal,
  tetkikAdi,
  sonuc,
  mikroskopi: "",
  tarih: day(at),
  kabulTarihi: day(at),
  durum: "",
  organizmalar: [],
  panik: [],
  ...more,
});

const viral = (name: string, sonuc: string, at: number) =>
  culture("VTM", `Solunum Yolu Viral Panel - ${name}`, sonuc, at);

/** A patient with something in every section. */
export function completePatient(): FixturePatient {
  return {
    id: "p-elif",
    name: "Elif Karadağ",
    meta: {
      ad: "Elif Karadağ",
      oda: "312",
      yatak: "B",
      yas: "67",
      cinsiyet: "KADIN",
      servis: "Dahiliye",
      yatis: day(-6).slice(0, 10),
    },
    visit: visit({
      panikBildirimleri: [
        { tetkikAdi: "Potasyum", materyal: "Serum", mesaj: "Potasyum 6,8 mmol/L — panik değer", tarih: day(0, 6, 40) },
      ],
      diagnoses: [
        { icdKod: "J18.9", adi: "Pnömoni, tanımlanmamış" },
        { icdKod: "N17.9", adi: "Akut böbrek yetmezliği" },
      ],
      warnings: ["Eczacı uyarısı: Meropenem doz ayarı böbrek fonksiyonuna göre yapılmalı"],
      allergies: ["Penisilin (döküntü)"],
      labResults: [
        lab("Biyokimya", "CRP", "7,2", "0-5", 0, [
          ["5,1", -1],
          ["3,0", -3],
          ["1,2", -20],
        ]),
        lab("Hemogram", "WBC", "3,1", "4-10", 0, [
          ["4,2", -1],
          ["5,0", -2],
        ]),
        lab("Hemogram", "NEU#", "2,4", "2-7", 0),
        lab("Hemogram", "PLT", "210", "150-400", -1, [["190", -2]]),
        lab("Biyokimya", "Procalcitonin", "0,3", "<0,5", 0),
        lab("Biyokimya", "Kreatinin", "1,6", "0,6–1,2", 0, [
          ["1,4", -1],
          ["1,1", -2],
        ]),
        lab("Biyokimya", "e-GFR", "45", "≥ 60", 0),
        lab("Biyokimya", "Albümin", "3,1", "3,5-5,2", 0, [
          ["3,3", -2],
          ["3,4", -4],
        ]),
        lab("Mikrobiyoloji", "Kan Kültürü", "Üreme yok", "", -4),
      ],
      cultures: [
        culture("Kan", "Kan Kültürü Sağ Kol Aerob", "ÜREME OLDU", -3, {
          mikroskopi: "Gram negatif basil",
          kabulTarihi: day(-3, 9),
          durum: "Sonuçlandı",
          organizmalar: [
            {
              organizma: "Escherichia coli",
              koloni: ">100.000 cfu/mL",
              antibiyogramlar: [
                { antibiyotik: "Ampisilin", sonuc: ">32", duyarlilik: "Dirençli" },
                { antibiyotik: "Seftriakson", sonuc: "2", duyarlilik: "Orta duyarlı" },
                { antibiyotik: "Meropenem", sonuc: "≤0,25", duyarlilik: "Duyarlı" },
              ],
            },
          ],
          panik: [{ mesaj: "Kan kültüründe üreme: Gram negatif basil", tarih: day(-2, 14, 5) }],
        }),
        culture("Kan", "Kan Kültürü Sol Kol Anaerob", "Üreme olmadı", -3, {
          kabulTarihi: day(-3, 9),
          durum: "Sonuçlandı",
        }),
        culture("İdrar", "İdrar Kültürü", "ÜREME SAPTANMADI", -2),
        culture("Balgam", "Balgam Kültürü", "", -1, { durum: "Ön rapor bekleniyor" }),
        viral("INFLUENZA A", "POSITIVE", -1),
        viral("RHINOVIRUS", "NEGATIVE", -1),
        culture("Rektal Sürüntü", "VRE tarama", "Üreme olmadı", -2),
      ],
      screening: [
        lab("Serum", "HBsAg", "Negatif", "negatif", -5),
        lab("Nazofarenks", "SARS-CoV-2 PCR", "Negatif, Influenza A pozitif", "", -1),
        lab("Rektal", "CRE-Rektal Sürüntü Kültürü", "Karbapenem dirençli Klebsiella üredi", "", -2),
        lab("Rektal", "ESBL-Rektal Sürüntü Kültürü", "", "", -2),
      ],
      radiology: [
        {
          modalite: "BT",
          altTip: "Toraks",
          kodAdi: "Toraks BT (kontrastsız) yüksek çözünürlüklü akciğer protokolü",
          tarih: day(-2, 11, 20),
          onayPersonel: "Uzm. Dr. Kerem Aydoğan",
          istemAciklama: "Pnömoni ön tanısı, konsolidasyon?",
          raporPlain: "Sağ alt lobda konsolidasyon. <b>Plevral efüzyon yok.</b>",
        },
        {
          modalite: "BT",
          altTip: "",
          kodAdi: "Beyin BT",
          tarih: day(-5),
          onayPersonel: "Uzm. Dr. Nil Sarıkaya",
          istemAciklama: "",
          raporPlain: "",
        },
        {
          modalite: "USG",
          altTip: "Abdomen",
          kodAdi: "Tüm batın USG",
          tarih: day(-1),
          onayPersonel: "Uzm. Dr. Nil Sarıkaya",
          istemAciklama: "Karın ağrısı",
          raporPlain: "Karaciğer boyutu normal.",
        },
        {
          modalite: "DİREKT GRAFİ",
          altTip: "",
          kodAdi: "PA akciğer grafisi",
          tarih: day(-1),
          onayPersonel: "",
          istemAciklama: "",
          raporPlain: "",
        },
      ],
      orders: [
        { ilacAdi: "MEROSİD 1 G IV FLAKON [Meropenem]", doz: "3x1 g", gun: 6 },
        { ilacAdi: "İESEF 1 G IM/IV FLAKON", doz: "1x1 g", gun: 1 },
        { ilacAdi: "PAROL 500 MG TABLET [Parasetamol]", doz: "3x1", gun: 2 },
        { ilacAdi: "CLEXANE 4000 IU ENJ", doz: "1x1", gun: 4 },
      ],
      consultations: [
        {
          birim: "Enfeksiyon Hastalıkları",
          doktor: "Doç. Dr. Ceren Uysal",
          tarih: day(-2, 10),
          istemSebebi: "Kan kültüründe üreme, antibiyotik önerisi",
          sonucAciklama: "Meropenem 3x1 g ile devam, kontrol kültür önerilir.",
        },
        {
          birim: "Nefroloji",
          doktor: "Uzm. Dr. Burak Tezcan",
          tarih: day(-1, 15),
          istemSebebi: "Kreatinin yüksekliği",
          sonucAciklama: "",
        },
      ],
      clinicalNotes: [
        { tarih: day(0, 9, 15), doktor: "Dr. Selin Öztürk", izlem: "Ateş 38,4. Genel durum orta. <i>Takip</i>." },
        { tarih: day(0, 7, 30), doktor: "Dr. Murat Kılıç", izlem: "Gece oligüri, sıvı dengesi izleniyor." },
        { tarih: day(-1, 9), doktor: "Dr. Selin Öztürk", izlem: "Solunum sesleri sağ bazalde azalmış." },
      ],
      ceiba: {
        fever: { maxTemp: 38.4, maxAt: day(0, 3, 10), isHigh: true },
        ventilator: { mode: "SIMV", fio2: "40", peepSetting: "" },
        vasopressors: [{ name: "Noradrenalin 0,1 mcg/kg/dk" }],
        activeCatheters: [
          { name: "Santral venöz kateter", days: "4", area: "Sağ juguler", startDate: dmy(-4), endDate: "" },
        ],
        pastCatheters: [{ name: "Periferik", days: "3", area: "Sol kol", startDate: dmy(-7), endDate: dmy(-4) }],
        activeAntibiotics: [{ name: "Meropenem", days: "6", startDate: dmy(-6), endDate: "" }],
        pastAntibiotics: [{ name: "Seftriakson", days: "2", startDate: dmy(-8), endDate: dmy(-6) }],
      },
    }),
  };
}

/** A patient whose visit holds nothing. */
export function emptyPatient(): FixturePatient {
  return {
    id: "p-bos",
    name: "Can Yücel",
    meta: { ad: "Can Yücel", oda: "305", yas: "41", cinsiyet: "E" },
    visit: visit({}),
  };
}

/** The named fault cases: each one thing the hospital system failed to give. */
export const FAULT_CASES = {
  /** The warnings could not be fetched: the notice turns danger-coloured. */
  "warnings-failed": (): FixturePatient => ({
    id: "p-uyari",
    name: "Hakan Demirtaş",
    meta: { ad: "Hakan Demirtaş", oda: "308", yatak: "A", yas: "72", cinsiyet: "1" },
    visit: visit({ fetchHealth: { warnings: "failed", labs: "skipped" }, allergies: [] }),
  }),
  /** No allergy recorded but a warning speaks of one. */
  "allergy-in-warnings": (): FixturePatient => ({
    id: "p-alerji",
    name: "Gül Akın",
    meta: { ad: "Gül Akın", yatak: "C" },
    visit: visit({ warnings: ["Hasta beyanı: ALERJİ öyküsü (ilaç adı bilinmiyor)"], allergies: [] }),
  }),
  /** Orders and radiology skipped for a missing identity; consultations failed. */
  "parts-skipped": (): FixturePatient => ({
    id: "p-atlandi",
    name: "Orhan Sezer",
    meta: { ad: "Orhan Sezer", oda: "310" },
    visit: visit({ fetchHealth: { orders: "skipped", radiology: "skipped", consultations: "failed" } }),
  }),
  /** Allergies fetch skipped. */
  "allergies-skipped": (): FixturePatient => ({
    id: "p-alerji-atlandi",
    name: "Sevgi Tan",
    meta: { ad: "Sevgi Tan" },
    visit: visit({ fetchHealth: { allergies: "skipped", warnings: "skipped" } }),
  }),
} as const;

export type FaultCase = keyof typeof FAULT_CASES;

// A small deterministic generator (mulberry32).
function rng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const DRUGS = [
  "MEROSİD 1 G IV FLAKON",
  "VANCOTEK 500 MG FLAKON",
  "PAROL 500 MG TABLET [Parasetamol]",
  "CLEXANE 4000 IU ENJ",
  "FLUKOPOL 200 MG IV",
  "PANTO 40 MG FLAKON [Pantoprazol]",
];

/** A stay of `days` days: daily panel values, notes, orders and a culture every third day. */
export function longStay(days: number, seed = 7): FixturePatient {
  const r = rng(seed);
  const v = (base: number, spread: number) => (base + (r() - 0.5) * spread).toFixed(1).replace(".", ",");
  const labs: Json[] = [];
  const notes: Json[] = [];
  const cultures: Json[] = [];
  const orders: Json[] = [];
  for (let d = -days + 1; d <= 0; d++) {
    labs.push(lab("Biyokimya", "CRP", v(40, 60), "0-5", d));
    labs.push(lab("Hemogram", "WBC", v(9, 8), "4-10", d));
    labs.push(lab("Hemogram", "PLT", v(220, 120), "150-400", d));
    labs.push(lab("Biyokimya", "Kreatinin", v(1.1, 0.8), "0,6-1,2", d));
    notes.push({ tarih: day(d, 9), doktor: "Dr. Selin Öztürk", izlem: `Gün ${d + days}: genel durum stabil.` });
    if ((d + days) % 3 === 0) {
      const side = (d + days) % 2 ? "Sağ" : "Sol";
      cultures.push(culture("Kan", `Kan Kültürü ${side} Kol Aerob`, r() < 0.2 ? "Üreme oldu" : "Üreme olmadı", d));
    }
  }
  for (let i = 0; i < Math.min(days, 40); i++) {
    orders.push({ ilacAdi: DRUGS[i % DRUGS.length], doz: "1x1", gun: Math.floor(r() * days) });
  }
  return {
    id: `p-uzun-${days}`,
    name: "Zeynep Uzunyatan",
    meta: { ad: "Zeynep Uzunyatan", oda: "401", yatak: "A", yas: "58", cinsiyet: "K", yatis: day(-days + 1) },
    visit: visit({ labResults: labs, cultures, orders, clinicalNotes: notes }),
  };
}

/** The report's fixture patients in run order. */
export function fixturePatients(): FixturePatient[] {
  return [completePatient(), emptyPatient(), ...Object.values(FAULT_CASES).map((f) => f())];
}

export interface TreeFile {
  /** Relative to the user's folder. */
  path: string;
  content: string;
}

/** The files of one run of these patients, as the native storage lays them out. */
export function fixtureTree(patients: readonly FixturePatient[], runId = FIXTURE_RUN): TreeFile[] {
  const json = (v: unknown) => JSON.stringify(v, null, 1);
  const index: Record<string, Json> = {};
  const files: TreeFile[] = [
    {
      path: `runs/${runId}/run.json`,
      content: json({
        meta: {
          automationId: "vizit-dahiliye",
          category: "vizit",
          startedAt: day(0),
          finishedAt: day(0, 8, 20),
          hastaSayisi: patients.length,
          scope: { unit: FIXTURE_UNIT.name },
        },
        patientIds: patients.map((p) => p.id),
      }),
    },
  ];
  for (const p of patients) {
    index[p.id] = { ad: p.name, lastVisit: runId, lastVisitTs: p.visit.ts };
    files.push({ path: `patients/${p.id}/meta.json`, content: json(p.meta) });
    files.push({ path: `patients/${p.id}/visits/${runId}.json`, content: json(p.visit) });
  }
  files.push({ path: ".index/patients.json", content: json(index) });
  return files;
}
