import { useState } from "react";
import { AccountSettings } from "../account/AccountSettings";
import { tabId, Tabs } from "../components/Tabs";
import { UpdateSettings } from "../updates/UpdateSettings";
import { UPDATE_TEXT, useUpdateAvailable } from "../updates/updaterStore";
import { AboutPanel } from "./AboutPanel";
import { ThemeSettings } from "./ThemeSettings";
import { take_requested_settings_tab, type SettingsTab } from "./navigation";

const TABS: readonly { id: SettingsTab; label: string }[] = [
  { id: "cloud", label: "Hesap" },
  { id: "theme", label: "Tema" },
  { id: "update", label: "Güncelleme" },
  { id: "about", label: "Hakkında" },
];

/** The opening tab: the requested one when it names a tab (the slot is emptied either way). */
function openingTab(): SettingsTab {
  const requested = take_requested_settings_tab();
  return TABS.find((t) => t.id === requested)?.id ?? "cloud";
}

export function SettingsPage() {
  const [tab, setTab] = useState<SettingsTab>(openingTab);
  const updateOffered = useUpdateAvailable() !== null;
  return (
    <div className="mx-auto flex max-w-3xl flex-col gap-5">
      <Tabs
        aria-label="Ayarlar"
        panelId="settings-panel"
        selected={tab}
        onSelect={setTab}
        tabs={TABS.map((t) => ({
          ...t,
          extra: t.id === "update" && updateOffered && (
            <span
              role="img"
              aria-label={UPDATE_TEXT.newVersionDot}
              title={UPDATE_TEXT.newVersionDot}
              className="ml-1.5 inline-block h-2 w-2 rounded-full bg-danger align-middle"
            />
          ),
        }))}
      />
      <div role="tabpanel" id="settings-panel" aria-labelledby={tabId("settings-panel", tab)}>
        {tab === "cloud" && <AccountSettings />}
        {tab === "theme" && <ThemeSettings />}
        {tab === "update" && <UpdateSettings />}
        {tab === "about" && <AboutPanel />}
      </div>
    </div>
  );
}
