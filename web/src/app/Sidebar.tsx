import { useEffect, useState, type ReactNode } from "react";
import { useHiddenBuiltinIds, useLacksUnit } from "../cloud/sessionStore";
import { storageGet, storageSet, type StorageKey } from "../lib/storage";
import { useMarketplaceInbox } from "../marketplace/inboxStore";
import { shell } from "../shell/adapter";
import type { PageId } from "../types";
import { RunningDot, useHbysSessionOpen } from "../library/RunningDot";
import { useUpdateAvailable } from "../updates/updaterStore";
import { request_settings_tab } from "../lib/settingsRequestStore";
import { build_sections, find_module, is_hidden_for_user, list_modules } from "../lib/modules";

export const COLLAPSE_KEY: StorageKey = "nuvak:panel-collapsed";

/** The collapse map: section id → true; missing or unreadable storage gives none collapsed. */
export function readCollapseMap(): Record<string, boolean> {
  try {
    const parsed: unknown = JSON.parse(storageGet("local", COLLAPSE_KEY) ?? "{}");
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter(([, v]) => v === true)) as Record<string, boolean>;
  } catch {
    return {};
  }
}

function Item({
  icon,
  label,
  current,
  onClick,
  badge = 0,
  children,
}: {
  icon: string;
  label: string;
  current: boolean;
  onClick: () => void;
  /** A count shown beside the label when above zero. */
  badge?: number;
  children?: ReactNode;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-current={current ? "page" : undefined}
      className={`flex w-full items-center gap-2 rounded-lg px-3 py-1.5 text-left text-sm ${
        current ? "bg-accent-tint font-semibold text-accent" : "text-text hover:bg-bg-tertiary"
      }`}
    >
      <span aria-hidden="true" className="w-5 text-center">
        {icon}
      </span>
      <span className="min-w-0 leading-tight">{label}</span>
      {badge > 0 && (
        <span
          className="ml-auto min-w-5 rounded-full bg-accent px-1.5 text-center text-xs font-semibold text-on-accent"
          aria-label={`${badge} yeni`}
          data-badge={badge}
        >
          {badge}
        </span>
      )}
      {children}
    </button>
  );
}

export function Sidebar({ currentPage, onNavigate }: { currentPage: PageId; onNavigate: (page: PageId) => void }) {
  const hidden = useHiddenBuiltinIds();
  const lacksUnit = useLacksUnit();
  // The modules whose entries carry a count: the marketplace's unseen packages.
  const badges: Record<string, number> = { marketplace: useMarketplaceInbox((s) => s.unseenCount) };
  const update = useUpdateAvailable();
  const sessionOpen = useHbysSessionOpen();
  const [version, setVersion] = useState("");
  const [collapsed, setCollapsed] = useState(readCollapseMap);

  useEffect(() => {
    let live = true;
    shell.appVersion().then(
      (v) => live && setVersion(typeof v === "string" ? v : ""),
      () => live && setVersion(""),
    );
    return () => {
      live = false;
    };
  }, []);

  // With an update waiting, "Ayarlar" opens on the update tab.
  const navigate = (page: PageId) => {
    if (page === "settings" && update) request_settings_tab("update");
    onNavigate(page);
  };

  const toggle = (id: string) => {
    const next = { ...collapsed };
    if (next[id]) delete next[id];
    else next[id] = true;
    setCollapsed(next);
    storageSet("local", COLLAPSE_KEY, JSON.stringify(next));
  };

  const sections = build_sections(list_modules().filter((m) => !is_hidden_for_user(m.id, hidden))).filter(
    (s) => s.items.length > 0,
  );

  return (
    <nav
      aria-label="Ana menü"
      className="flex w-(--sidebar-width) shrink-0 flex-col border-r border-border bg-bg-secondary"
    >
      <div className="flex h-(--header-height) shrink-0 items-center gap-2 border-b border-border px-4">
        <span
          aria-hidden="true"
          className="flex h-7 w-7 items-center justify-center rounded-md bg-accent text-sm font-bold text-on-accent"
        >
          N
        </span>
        <span className="font-bold text-text">Nuvak</span>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto p-2">
        <Item icon="⌂" label="Anasayfa" current={currentPage === "home"} onClick={() => onNavigate("home")} />
        <Item icon="▦" label="Kütüphane" current={currentPage === "library"} onClick={() => onNavigate("library")} />
        {lacksUnit && hidden.length > 0 && (
          <button
            type="button"
            onClick={() => navigate("settings")}
            className="mt-1 rounded-lg border border-warning bg-warning-tint px-3 py-2 text-left text-xs text-text"
          >
            Araçlarınızı kullanmak için <strong>kurum ve biriminizi</strong> seçin → Ayarlar
          </button>
        )}
        {sections.map((s) => (
          <div key={s.id} className="mt-3 flex flex-col gap-1">
            <div className="flex items-center gap-1 px-1">
              {s.collapsible ? (
                <button
                  type="button"
                  aria-label={collapsed[s.id] ? "Bölümü aç" : "Bölümü kapat"}
                  aria-expanded={!collapsed[s.id]}
                  onClick={() => toggle(s.id)}
                  className="w-5 text-xs text-text-muted hover:text-text"
                >
                  {collapsed[s.id] ? "▸" : "▾"}
                </button>
              ) : (
                <span className="w-5" aria-hidden="true" />
              )}
              <button
                type="button"
                onClick={() => onNavigate(s.id)}
                aria-current={currentPage === s.id ? "page" : undefined}
                className={`text-xs font-semibold tracking-wide uppercase ${
                  currentPage === s.id ? "text-accent" : "text-text-muted hover:text-text"
                }`}
              >
                {s.title}
              </button>
            </div>
            {!collapsed[s.id] &&
              s.items.map((m) => (
                <Item
                  key={m.id}
                  icon={find_module(m.id)?.icon ?? "•"}
                  label={m.label}
                  current={currentPage === m.id}
                  onClick={() => onNavigate(m.id)}
                  badge={badges[m.id]}
                >
                  {m.kind === "monitoring" && sessionOpen && <RunningDot />}
                </Item>
              ))}
          </div>
        ))}
      </div>
      <div className="flex flex-col gap-1 border-t border-border p-2">
        <Item icon="?" label="Yardım" current={currentPage === "help"} onClick={() => onNavigate("help")} />
        <Item icon="⚙" label="Ayarlar" current={currentPage === "settings"} onClick={() => navigate("settings")}>
          {update && <span aria-label="Yeni sürüm" className="ml-auto h-2 w-2 rounded-full bg-warning" />}
        </Item>
        <p className="px-3 pt-1 text-xs text-text-subtle">{"Nuvak" + (version ? " v" + version : "") + " — Beta"}</p>
        {update && (
          <button
            type="button"
            onClick={() => {
              request_settings_tab("update");
              onNavigate("settings");
            }}
            className="px-3 text-left text-xs text-accent hover:underline"
          >
            {`v${update.version} mevcut · Güncelle`}
          </button>
        )}
      </div>
    </nav>
  );
}
