import { describe, expect, it } from "vitest";
import {
  DEFAULT_SOUND_ID,
  findSound,
  resolveCatalogue,
  SOUND_CATEGORIES,
  SOUND_TABLE,
  SOUNDS,
  soundsByCategory,
} from "./sounds";

describe("sound catalogue", () => {
  it("lists the 25 sounds in order with their names and categories", () => {
    expect(SOUNDS.map((s) => [s.id, s.name, s.category])).toEqual([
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
    ]);
  });

  it("has the three categories in order, each sound's file resolved", () => {
    expect(SOUND_CATEGORIES.map((c) => [c.id, c.label, c.description])).toEqual([
      ["urgent", "Acil", "Şiddetli alarm — kritik ya da acil durumlar için."],
      ["standard", "Standart", "Dikkat çekici orta yoğunluk — saldırgan değil."],
      ["info", "Bilgilendirme", "Yumuşak bildirim — konsültasyon haberi."],
    ]);
    expect(soundsByCategory().map((g) => g.sounds.length)).toEqual([5, 10, 10]);
    for (const s of SOUNDS) expect(s.url).toMatch(new RegExp(`/sounds/${s.category}/${s.id}\\.mp3`));
  });

  it("defaults to Klasik Alarm and finds sounds by id only", () => {
    expect(DEFAULT_SOUND_ID).toBe("klasik-alarm");
    expect(findSound(DEFAULT_SOUND_ID)?.name).toBe("Klasik Alarm");
    expect(findSound("Klasik Alarm")).toBeUndefined();
  });

  it("fails resolution on a missing file, naming its path", () => {
    const all = Object.fromEntries(SOUND_TABLE.map(([id, , c]) => [`../sounds/${c}/${id}.mp3`, `/x/${id}.mp3`]));
    expect(resolveCatalogue(all)).toHaveLength(25);
    delete all["../sounds/info/tek-bip.mp3"];
    expect(() => resolveCatalogue(all)).toThrow(new Error("[alarm-sounds] missing asset: ../sounds/info/tek-bip.mp3"));
  });
});
