// The module registry, the sections of the sidebar and the library, the workplace rule that hides
// tools not meant for the user, and what a module's page is given.
import type { PageId } from "../types";

export type ModuleKind = "snapshot" | "monitoring";
export type ModuleGroup = "service" | "workflow";

/** One module of the registry (its page plugs in where the screen exists). */
export interface ModuleEntry {
  id: string;
  name: string;
  icon: string;
  keepMounted: boolean;
  kind: ModuleKind;
  surface: string;
  category: string;
  group?: ModuleGroup;
  description: string;
}

export const module_registry: readonly ModuleEntry[] = [
  {
    id: "automations",
    name: "Vizitler",
    icon: "▤",
    keepMounted: true,
    kind: "snapshot",
    surface: "rich-app",
    category: "vizit",
    description:
      "Servis hastalarının vizit raporlarını HBYS'den toplar; lab, vital ve notlarla tek raporda birleştirir.",
  },
  {
    id: "consultation-alarm",
    name: "Konsültasyon Bildirimi",
    icon: "◎",
    keepMounted: true,
    kind: "monitoring",
    group: "workflow",
    surface: "monitor-panel",
    category: "konsultasyon",
    description: "Birime düşen konsültasyonları arka planda izler, bekleme sürelerine göre sesli alarm üretir.",
  },
  {
    id: "marketplace",
    name: "Özel İş Akışları",
    icon: "✦",
    keepMounted: true,
    kind: "snapshot",
    surface: "gallery-card",
    category: "ozel",
    description: "Size özel hazırlanıp gönderilen iş akışları burada toplanır; kurup çalıştırırsınız.",
  },
];

export interface ModuleListItem {
  id: string;
  label: string;
  kind: ModuleKind;
  surface: string;
  category: string;
  group?: ModuleGroup;
  dev: boolean;
}

export function list_modules(registry: readonly ModuleEntry[] = module_registry): ModuleListItem[] {
  return registry.map((m) => ({
    id: m.id,
    label: m.name,
    kind: m.kind,
    surface: m.surface,
    category: m.category,
    group: m.group,
    dev: m.id === "dev-lab",
  }));
}

export function find_module(id: string, registry: readonly ModuleEntry[] = module_registry): ModuleEntry | undefined {
  return registry.find((m) => m.id === id);
}

export type SectionId = "section:services" | "section:workflows" | "section:dev";

export interface SectionInfo {
  id: SectionId;
  title: string;
  description: string;
  collapsible: boolean;
  verb: string | null;
}

export const SECTIONS: readonly SectionInfo[] = [
  {
    id: "section:services",
    title: "Hizmetler",
    description: "Sizin için hazırlanıp sunulan hizmetler — talep oluşturursunuz, hazırlanıp size iletilir.",
    collapsible: false,
    verb: "Aç/Kapat",
  },
  {
    id: "section:workflows",
    title: "İş Akışları",
    description: "Uygulama içinde kendiniz kullandığınız araçlar — çalıştırır veya açıp kapatır, çıktısını alırsınız.",
    collapsible: true,
    verb: "Çalıştır",
  },
  {
    id: "section:dev",
    title: "Geliştirici",
    description: "Geliştirici araçları — yalnız geliştirme modunda görünür.",
    collapsible: true,
    verb: null,
  },
];

export interface Section extends SectionInfo {
  items: ModuleListItem[];
}

function sectionOf(m: ModuleListItem): SectionId {
  if (m.dev) return "section:dev";
  if (m.group === "service") return "section:services";
  if (m.group === "workflow") return "section:workflows";
  return m.kind === "monitoring" ? "section:services" : "section:workflows";
}

/** Services and workflows always; the developer section only with members. */
export function build_sections(modules: ModuleListItem[]): Section[] {
  return SECTIONS.map((s) => ({ ...s, items: modules.filter((m) => sectionOf(m) === s.id) })).filter(
    (s) => s.id !== "section:dev" || s.items.length > 0,
  );
}

const VISIT_TOOLS = ["hematoloji-vizit", "yogun-bakim-vizit"];

function listed(id: string, hidden: readonly string[]): boolean {
  return hidden.some((h) => id === h || id.startsWith(h + "-"));
}

/** A tool not meant for the user's workplace; "automations" goes when both visit tools go. */
export function is_hidden_for_user(id: string, hidden: readonly string[]): boolean {
  if (listed(id, hidden)) return true;
  return id === "automations" && VISIT_TOOLS.every((t) => listed(t, hidden));
}

export type ToolVisibility = "visible" | "needs-unit" | "wrong-unit";

export function tool_visibility(id: string, hidden: readonly string[], lacksUnit: boolean): ToolVisibility {
  if (!is_hidden_for_user(id, hidden)) return "visible";
  return lacksUnit ? "needs-unit" : "wrong-unit";
}

export interface ModulePageProps {
  /** The engine has said it is ready. */
  sidecarReady: boolean;
  /** This module is the current page (kept-mounted modules stay mounted while hidden). */
  active: boolean;
  onNavigate: (page: PageId) => void;
}
