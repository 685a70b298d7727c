// The visit record as the report reads it. The record is whatever the engine collected from the
// hospital system and the storage kept, so every field is read defensively: a text is a text (a
// number becomes its digits), anything else is the empty text, and lists hold only objects.

export interface Earlier {
  sonuc: string;
  tarih: string;
}

export interface LabResult {
  tup: string;
  tetkikAdi: string;
  sonuc: string;
  referansAralik: string;
  tarih: string;
  kabulTarihi: string;
  onceki: Earlier[];
}

export interface Antibiogram {
  antibiyotik: string;
  sonuc: string;
  duyarlilik: string;
}

export interface Organism {
  organizma: string;
  koloni: string;
  antibiyogramlar: Antibiogram[];
}

export interface Panic {
  mesaj: string;
  tarih: string;
}

export interface Culture {
  materyal: string;
  tetkikAdi: string;
  sonuc: string;
  mikroskopi: string;
  tarih: string;
  kabulTarihi: string;
  durum: string;
  organizmalar: Organism[];
  panik: Panic[];
}

export interface PanicNotice {
  tetkikAdi: string;
  materyal: string;
  mesaj: string;
  tarih: string;
}

export interface Radiology {
  modalite: string;
  altTip: string;
  kodAdi: string;
  tarih: string;
  onayPersonel: string;
  istemAciklama: string;
  raporPlain: string;
}

export interface Order {
  ilacAdi: string;
  doz: string;
  /** Day of treatment; null when missing or not a number. */
  gun: number | null;
}

export interface Consultation {
  birim: string;
  doktor: string;
  tarih: string;
  istemSebebi: string;
  sonucAciklama: string;
}

export interface ClinicalNote {
  tarih: string;
  doktor: string;
  izlem: string;
}

export interface Catheter {
  name: string;
  days: string;
  area: string;
  startDate: string;
  endDate: string;
}

export interface CeibaDrug {
  name: string;
  days: string;
  startDate: string;
  endDate: string;
}

export interface Ceiba {
  fever: { maxTemp: number | null; maxAt: string; isHigh: boolean } | null;
  ventilator: { mode: string; fio2: string; peepSetting: string } | null;
  vasopressors: string[];
  activeCatheters: Catheter[];
  pastCatheters: Catheter[];
  activeAntibiotics: CeibaDrug[];
  pastAntibiotics: CeibaDrug[];
}

export const HEALTH_PARTS = ["detay", "warnings", "allergies", "labs", "orders", "consultations", "radiology"] as const;
export type HealthPart = (typeof HEALTH_PARTS)[number];
export type PartHealth = "failed" | "skipped" | "ok";

export interface Extras {
  panikBildirimleri: PanicNotice[];
  fetchHealth: Record<HealthPart, PartHealth>;
  diagnoses: { icdKod: string; adi: string }[];
  warnings: string[];
  allergies: string[];
  labResults: LabResult[];
  cultures: Culture[];
  screening: LabResult[];
  radiology: Radiology[];
  orders: Order[];
  consultations: Consultation[];
  clinicalNotes: ClinicalNote[];
  ceiba: Ceiba | null;
}

/** The patient record fields the report shows. */
export interface PatientMeta {
  ad: string;
  oda: string;
  yatak: string;
  yas: string;
  cinsiyet: string;
  servis: string;
  yatis: string;
}

type Obj = Record<string, unknown>;

export const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

/** A text field: texts as they are, finite numbers as digits, anything else empty. */
export function text(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  return "";
}

function objects(v: unknown): Obj[] {
  return Array.isArray(v) ? v.filter(isObj) : [];
}

function texts(v: unknown): string[] {
  return Array.isArray(v) ? v.map(text).filter((s) => s.trim() !== "") : [];
}

function num(v: unknown): number | null {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v.trim().replace(",", "."));
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function earlier(v: unknown): Earlier[] {
  return objects(v).map((e) => ({ sonuc: text(e.sonuc), tarih: text(e.tarih) }));
}

export function readLab(o: Obj): LabResult {
  return {
    tup: text(o.tup),
    tetkikAdi: text(o.tetkikAdi),
    sonuc: text(o.sonuc),
    referansAralik: text(o.referansAralik),
    tarih: text(o.tarih),
    kabulTarihi: text(o.kabulTarihi),
    onceki: earlier(o.onceki),
  };
}

export function readCulture(o: Obj): Culture {
  return {
    materyal: text(o.materyal),
    tetkikAdi: text(o.tetkikAdi),
    sonuc: text(o.sonuc),
    mikroskopi: text(o.mikroskopi),
    tarih: text(o.tarih),
    kabulTarihi: text(o.kabulTarihi),
    durum: text(o.durum),
    organizmalar: objects(o.organizmalar).map((g) => ({
      organizma: text(g.organizma),
      koloni: text(g.koloni),
      antibiyogramlar: objects(g.antibiyogramlar).map((a) => ({
        antibiyotik: text(a.antibiyotik),
        sonuc: text(a.sonuc),
        duyarlilik: text(a.duyarlilik),
      })),
    })),
    panik: objects(o.panik).map((p) => ({ mesaj: text(p.mesaj), tarih: text(p.tarih) })),
  };
}

function catheters(v: unknown): Catheter[] {
  return objects(v).map((c) => ({
    name: text(c.name),
    days: text(c.days),
    area: text(c.area),
    startDate: text(c.startDate),
    endDate: text(c.endDate),
  }));
}

function ceibaDrugs(v: unknown): CeibaDrug[] {
  return objects(v).map((c) => ({
    name: text(c.name),
    days: text(c.days),
    startDate: text(c.startDate),
    endDate: text(c.endDate),
  }));
}

function readCeiba(v: unknown): Ceiba | null {
  if (!isObj(v)) return null;
  const f = isObj(v.fever) ? v.fever : null;
  const vent = isObj(v.ventilator) ? v.ventilator : null;
  return {
    fever: f ? { maxTemp: num(f.maxTemp), maxAt: text(f.maxAt), isHigh: f.isHigh === true } : null,
    ventilator: vent ? { mode: text(vent.mode), fio2: text(vent.fio2), peepSetting: text(vent.peepSetting) } : null,
    vasopressors: objects(v.vasopressors)
      .map((x) => text(x.name))
      .filter(Boolean),
    activeCatheters: catheters(v.activeCatheters),
    pastCatheters: catheters(v.pastCatheters),
    activeAntibiotics: ceibaDrugs(v.activeAntibiotics),
    pastAntibiotics: ceibaDrugs(v.pastAntibiotics),
  };
}

/** The `extras` of a visit record (absent parts are empty). */
export function readExtras(visit: unknown): Extras {
  const x = isObj(visit) && isObj(visit.extras) ? visit.extras : {};
  const h = isObj(x.fetchHealth) ? x.fetchHealth : {};
  const fetchHealth = {} as Record<HealthPart, PartHealth>;
  for (const part of HEALTH_PARTS) {
    fetchHealth[part] = h[part] === "failed" ? "failed" : h[part] === "skipped" ? "skipped" : "ok";
  }
  return {
    panikBildirimleri: objects(x.panikBildirimleri).map((p) => ({
      tetkikAdi: text(p.tetkikAdi),
      materyal: text(p.materyal),
      mesaj: text(p.mesaj),
      tarih: text(p.tarih),
    })),
    fetchHealth,
    diagnoses: objects(x.diagnoses).map((d) => ({ icdKod: text(d.icdKod), adi: text(d.adi) })),
    warnings: texts(x.warnings),
    allergies: texts(x.allergies),
    labResults: objects(x.labResults).map(readLab),
    cultures: objects(x.cultures).map(readCulture),
    screening: objects(x.screening).map(readLab),
    radiology: objects(x.radiology).map((r) => ({
      modalite: text(r.modalite),
      altTip: text(r.altTip),
      kodAdi: text(r.kodAdi),
      tarih: text(r.tarih),
      onayPersonel: text(r.onayPersonel),
      istemAciklama: text(r.istemAciklama),
      raporPlain: text(r.raporPlain),
    })),
    orders: objects(x.orders).map((o) => ({ ilacAdi: text(o.ilacAdi), doz: text(o.doz), gun: num(o.gun) })),
    consultations: objects(x.consultations).map((c) => ({
      birim: text(c.birim),
      doktor: text(c.doktor),
      tarih: text(c.tarih),
      istemSebebi: text(c.istemSebebi),
      sonucAciklama: text(c.sonucAciklama),
    })),
    clinicalNotes: objects(x.clinicalNotes).map((n) => ({
      tarih: text(n.tarih),
      doktor: text(n.doktor),
      izlem: text(n.izlem),
    })),
    ceiba: readCeiba(x.ceiba),
  };
}

export function readMeta(meta: unknown): PatientMeta {
  const m = isObj(meta) ? meta : {};
  return {
    ad: text(m.ad),
    oda: text(m.oda),
    yatak: text(m.yatak),
    yas: text(m.yas),
    cinsiyet: text(m.cinsiyet),
    servis: text(m.servis),
    yatis: text(m.yatis),
  };
}
