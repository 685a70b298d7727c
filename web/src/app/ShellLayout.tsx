import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { useCloudAuth, useCloudUser } from "../cloud/session";
import type { PageId } from "../types";
import { page_title } from "./navigation";
import { SessionFileBanner } from "./SessionFileBanner";
import { StartupDialogSequence } from "./StartupDialogSequence";

export const SIGN_OUT_CONFIRM = "Nuvak hesabınızdan çıkış yapmak istediğinize emin misiniz?";

export interface ShellLayoutProps {
  page: PageId;
  onNavigate: (page: PageId) => void;
  sidecarReady: boolean;
  /** A key screen is up: the start-up dialogs wait. */
  blocked: boolean;
  /** Overlays above the layout (the key screens). */
  children?: ReactNode;
}

function TopBar({ title }: { title: string }) {
  const user = useCloudUser();
  const name = [user?.firstName, user?.lastName].filter(Boolean).join(" ") || user?.email || "";
  const signOut = () => {
    if (window.confirm(SIGN_OUT_CONFIRM)) void useCloudAuth.getState().logout();
  };
  return (
    <header className="flex h-(--header-height) shrink-0 items-center justify-between border-b border-border bg-bg px-5">
      <h1 className="text-base font-semibold text-text">{title}</h1>
      <div className="flex items-center gap-3 text-sm">
        <span className="text-text-muted">{name}</span>
        <Button variant="secondary" className="px-3 py-1" onClick={signOut}>
          Çıkış Yap
        </Button>
      </div>
    </header>
  );
}

/** The application layout once the gate lets the user in. */
export function ShellLayout({ page, blocked, children }: ShellLayoutProps) {
  return (
    <div className="flex h-full bg-page">
      <div className="flex min-w-0 flex-1 flex-col">
        <TopBar title={page_title(page)} />
        <StartupDialogSequence blocked={blocked} />
        <SessionFileBanner />
        <main className="min-h-0 flex-1 overflow-y-auto p-6" />
      </div>
      {children}
    </div>
  );
}
