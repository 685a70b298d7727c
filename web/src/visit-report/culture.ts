// The cultures section as data: each culture's category, the cards and the viral panel.
import { collatorBase, dateKey, fold, wordRegex } from "../lib/turkish";
import type { Culture } from "./records";
import { cultureScore, growthOf, normaliseResultText, type Growth } from "./results";

export type Susceptibility = "danger" | "warning" | "success" | "muted";

export function susceptibilityTone(s: string): Susceptibility {
  const f = fold(s);
  if (f.includes("diren")) return "danger";
  if (f.includes("orta")) return "warning";
  if (f.includes("duyar")) return "success";
  return "muted";
}

// ---- cultures -------------------------------------------------------------------------------

export type CultureCategory =
  | "kan-kulturu"
  | "kan-kateter"
  | "balgam"
  | "idrar"
  | "gaita"
  | "doku"
  | "kateter-ucu"
  | "mantar"
  | "viral-panel"
  | "diger";

export const CATEGORY_LABELS: Record<CultureCategory, string> = {
  "kan-kulturu": "Kan kültürü",
  "kan-kateter": "Kan kateter kültürü",
  balgam: "Balgam kültürü",
  idrar: "İdrar kültürü",
  gaita: "Gaita kültürü",
  doku: "Doku kültürü",
  "kateter-ucu": "Kateter ucu kültürü",
  mantar: "Mantar kültürü",
  "viral-panel": "Solunum Yolu Viral Panel",
  diger: "Diğer kültür",
};

const VIRAL = new RegExp(
  [
    "respiratory.*pcr",
    "viral panel",
    "(?<![\\p{L}\\p{N}])vtm(?![\\p{L}\\p{N}])",
    "adenovirus",
    "influenza",
    "metapneumovirus",
    "rhinovirus",
    "(?<![\\p{L}\\p{N}])rsv(?![\\p{L}\\p{N}])",
    "sars-cov",
    "coronavirus",
    "hcov",
    "bocavirus",
    "enterovirus",
  ].join("|"),
  "u",
);
const BLOOD = wordRegex(["blood", "kan", "hemo"]);

export interface CultureClass {
  category: CultureCategory;
  /** "Sağ Kol Aerob", "Anaerob", …; empty for the ungrouped categories. */
  sub: string;
}

export function classifyCulture(c: Culture): CultureClass {
  const name = fold(c.tetkikAdi);
  const all = fold(`${c.tetkikAdi} ${c.materyal}`);
  const has = (...w: string[]) => w.some((x) => all.includes(fold(x)));
  const anaerob = name.includes("anaerob");
  if (VIRAL.test(all)) return { category: "viral-panel", sub: "" };
  if (has("kateter ucu", "catheter tip")) return { category: "kateter-ucu", sub: "" };
  const blood = BLOOD.test(all);
  if (blood && has("kateter", "catheter")) return { category: "kan-kateter", sub: anaerob ? "Anaerob" : "Aerob" };
  if (blood && has("kült", "kult")) {
    const side =
      name.includes("sağ kol") || name.includes("sag kol") ? "Sağ Kol " : name.includes("sol kol") ? "Sol Kol " : "";
    return { category: "kan-kulturu", sub: side + (anaerob ? "Anaerob" : "Aerob") };
  }
  if (has("mantar", "fungal", "fungus", "maya", "candida")) return { category: "mantar", sub: "" };
  if (has("doku", "tissue")) return { category: "doku", sub: "" };
  if (has("balgam", "sputum")) return { category: "balgam", sub: "" };
  if (has("idrar", "urine", "urin")) return { category: "idrar", sub: "" };
  if (has("gaita", "stool", "dışkı", "diski")) return { category: "gaita", sub: "" };
  return { category: "diger", sub: "" };
}

export type CardStatus = "growth" | "no-growth" | "pending" | "none";

export interface CultureRecordView {
  culture: Culture;
  sub: string;
  growth: Growth;
  /** Shown in the record line. */
  label: string;
  status: CardStatus;
  resultText: string;
  /** Grew or carries panic notifications: the details can be opened. */
  expandable: boolean;
}

export interface CultureCard {
  key: string;
  category: CultureCategory;
  label: string;
  grouped: boolean;
  records: CultureRecordView[];
  status: CardStatus;
  statusText: string;
  requestDate: string;
  resultDate: string;
}

export const PENDING_TEXT = "Analiz aşamasında";

const BLOOD_ORDER = ["Sağ Kol Aerob", "Sağ Kol Anaerob", "Sol Kol Aerob", "Sol Kol Anaerob", "Aerob", "Anaerob"];
const GROUPED: CultureCategory[] = ["kan-kulturu", "kan-kateter", "gaita"];

function recordStatus(c: Culture, g: Growth): CardStatus {
  if (g === "positive") return "growth";
  if (c.sonuc.trim()) return "no-growth";
  if (c.durum.trim()) return "pending";
  return "none";
}

function recordView(c: Culture, cls: CultureClass): CultureRecordView {
  const growth = growthOf(c.sonuc);
  const status = recordStatus(c, growth);
  const resultText =
    status === "pending"
      ? c.durum.trim() || PENDING_TEXT
      : status === "none"
        ? "Sonuç yok"
        : normaliseResultText(c.sonuc.trim());
  return {
    culture: c,
    sub: cls.sub,
    growth,
    label: cls.sub || c.tetkikAdi || c.materyal || "—",
    status,
    resultText,
    expandable: growth === "positive" || c.panik.length > 0,
  };
}

function cardStatus(records: CultureRecordView[]): { status: CardStatus; text: string } {
  if (records.some((r) => r.growth === "positive")) return { status: "growth", text: "⚠ Üreme oldu" };
  if (records.every((r) => r.culture.sonuc.trim())) return { status: "no-growth", text: "Üreme yok" };
  const pending = records.filter((r) => !r.culture.sonuc.trim() && r.culture.durum.trim());
  if (pending.length > 0) {
    const first = pending[0].culture.durum.trim();
    return {
      status: "pending",
      text: pending.every((r) => r.culture.durum.trim() === first) ? first : PENDING_TEXT,
    };
  }
  return { status: "none", text: "Sonuç yok" };
}

const cdate = (c: Culture) => c.kabulTarihi || c.tarih;

/** The culture cards, newest first, the viral panel last (null when there is none). */
export function cultureCards(cultures: readonly Culture[]): { cards: CultureCard[]; viral: ViralPanel | null } {
  const groups = new Map<string, { category: CultureCategory; items: [Culture, CultureClass][] }>();
  const viral: Culture[] = [];
  cultures.forEach((c, i) => {
    const cls = classifyCulture(c);
    if (cls.category === "viral-panel") {
      viral.push(c);
      return;
    }
    const key = GROUPED.includes(cls.category) ? `${cls.category}|${cdate(c)}` : `one|${i}`;
    const g = groups.get(key);
    if (g) g.items.push([c, cls]);
    else groups.set(key, { category: cls.category, items: [[c, cls]] });
  });
  const cards: CultureCard[] = [];
  for (const [key, g] of groups) {
    let items = g.items;
    if (g.category === "kan-kulturu" || g.category === "kan-kateter") {
      const rank = (sub: string) => {
        const i = BLOOD_ORDER.indexOf(sub);
        return i < 0 ? BLOOD_ORDER.length : i;
      };
      items = items
        .map((it, i) => ({ it, i }))
        .sort((a, b) => rank(a.it[1].sub) - rank(b.it[1].sub) || a.i - b.i)
        .map((x) => x.it);
    } else if (g.category === "gaita") {
      const best = new Map<string, [Culture, CultureClass]>();
      for (const it of items) {
        const cur = best.get(it[0].tetkikAdi);
        if (!cur || cultureScore(it[0]) > cultureScore(cur[0])) best.set(it[0].tetkikAdi, it);
      }
      items = [...best.values()].sort((a, b) => collatorBase.compare(a[0].tetkikAdi, b[0].tetkikAdi));
    }
    const records = items.map(([c, cls]) => recordView(c, cls));
    const st = cardStatus(records);
    const first = items[0][0];
    cards.push({
      key,
      category: g.category,
      label: CATEGORY_LABELS[g.category],
      grouped: GROUPED.includes(g.category),
      records,
      status: st.status,
      statusText: st.text,
      requestDate: first.tarih,
      resultDate: first.kabulTarihi,
    });
  }
  const cardKey = (c: CultureCard) => Math.max(...c.records.map((r) => dateKey(cdate(r.culture))));
  const ordered = cards
    .map((c, i) => ({ c, i, k: cardKey(c) }))
    .sort((a, b) => b.k - a.k || a.i - b.i)
    .map((x) => x.c);
  return { cards: ordered, viral: viral.length ? viralPanel(viral) : null };
}

export interface ViralPanel {
  rows: { name: string; result: string; date: string; growth: Growth }[];
  positives: number;
}

function viralPanel(list: Culture[]): ViralPanel {
  const rows = list.map((c) => ({
    name: c.tetkikAdi || c.materyal || "—",
    result: normaliseResultText(c.sonuc.trim()) || "Sonuç yok",
    date: c.kabulTarihi || c.tarih,
    growth: growthOf(c.sonuc),
  }));
  return { rows, positives: rows.filter((r) => r.growth === "positive").length };
}
