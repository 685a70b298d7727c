// The built-in alarm sounds: three categories and 25 sounds, in catalogue order. The files are
// made at build time by scripts/make-sounds.sh into src/sounds/<category>/<id>.mp3; Vite emits
// each one as /assets/<id>-<hash>.mp3 (never inlined: the page's policy has no data: media).

export type SoundCategoryId = "urgent" | "standard" | "info";

export interface SoundCategory {
  id: SoundCategoryId;
  label: string;
  description: string;
}

export interface AlarmSound {
  id: string;
  name: string;
  category: SoundCategoryId;
  /** The emitted asset's address. */
  url: string;
}

export const SOUND_CATEGORIES: readonly SoundCategory[] = [
  { id: "urgent", label: "Acil", description: "Şiddetli alarm — kritik ya da acil durumlar için." },
  { id: "standard", label: "Standart", description: "Dikkat çekici orta yoğunluk — saldırgan değil." },
  { id: "info", label: "Bilgilendirme", description: "Yumuşak bildirim — konsültasyon haberi." },
];

export const DEFAULT_SOUND_ID = "klasik-alarm";

/** [id, name, category], in catalogue order. */
export const SOUND_TABLE: readonly (readonly [string, string, SoundCategoryId])[] = [
  ["klasik-alarm", "Klasik Alarm", "urgent"],
  ["uyari-alarmi", "Uyarı Alarmı", "urgent"],
  ["kritik-alarm", "Kritik Alarm", "urgent"],
  ["ikaz-dudugu", "İkaz Düdüğü", "urgent"],
  ["guvenlik-ihlali", "Güvenlik İhlali", "urgent"],
  ["sabah-alarmi", "Sabah Alarmı", "standard"],
  ["calar-saat", "Çalar Saat", "standard"],
  ["dijital-saat", "Dijital Saat", "standard"],
  ["saat-dudugu", "Saat Düdüğü", "standard"],
  ["alarm-tonu", "Alarm Tonu", "standard"],
  ["kisa-klasik-alarm", "Kısa Klasik Alarm", "standard"],
  ["uzun-bip", "Uzun Bip", "standard"],
  ["atari-bipi", "Atari Bipi", "standard"],
  ["acil-ton-dongusu", "Acil Ton Döngüsü", "standard"],
  ["anons-tonu", "Anons Tonu", "standard"],
  ["neseli-canlar", "Neşeli Çanlar", "info"],
  ["olumlu-ton", "Olumlu Ton", "info"],
  ["onay-tonu", "Onay Tonu", "info"],
  ["yazilim-acilis", "Yazılım Açılış", "info"],
  ["asansor-tonu", "Asansör Tonu", "info"],
  ["tek-bip", "Tek Bip", "info"],
  ["hazir-bipi", "Hazır Bipi", "info"],
  ["hata-bipi", "Hata Bipi", "info"],
  ["atm-tus-bipi", "ATM Tuş Bipi", "info"],
  ["hizli-ton", "Hızlı Ton", "info"],
];

export const MISSING_ASSET = "[alarm-sounds] missing asset: ";

/** Source path → emitted address, as Vite's glob gives them. */
export type AssetTable = Readonly<Record<string, string>>;

/** Pairs every catalogue entry with its file; a missing file is a build error. */
export function resolveCatalogue(assets: AssetTable): AlarmSound[] {
  return SOUND_TABLE.map(([id, name, category]) => {
    const path = `../sounds/${category}/${id}.mp3`;
    const url = assets[path];
    if (url === undefined) throw new Error(MISSING_ASSET + path);
    return { id, name, category, url };
  });
}

const ASSETS: AssetTable = import.meta.glob("../sounds/*/*.mp3", {
  eager: true,
  query: "?url",
  import: "default",
});

export const SOUNDS: readonly AlarmSound[] = resolveCatalogue(ASSETS);

const BY_ID = new Map(SOUNDS.map((s) => [s.id, s]));

export function findSound(id: string): AlarmSound | undefined {
  return BY_ID.get(id);
}

/** The sounds of each category, for grouped pickers. */
export function soundsByCategory(): { category: SoundCategory; sounds: AlarmSound[] }[] {
  return SOUND_CATEGORIES.map((category) => ({
    category,
    sounds: SOUNDS.filter((s) => s.category === category.id),
  }));
}
