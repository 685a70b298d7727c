import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useCloudAuth, useCloudUser } from "../cloud/sessionStore";
import { avatarLetter, SIGN_OUT_CONFIRM } from "../account/identity";
import { HbysButton } from "../hbys/HbysButton";
import type { PageId } from "../types";
import { useWallet } from "../wallet/walletStore";
import { formatMoney } from "../lib/format";

function Avatar({ firstName, large = false }: { firstName?: string; large?: boolean }) {
  return (
    <span
      aria-hidden="true"
      className={`flex shrink-0 items-center justify-center rounded-full bg-accent font-semibold text-on-accent ${
        large ? "h-9 w-9 text-base" : "h-6 w-6 text-xs"
      }`}
    >
      {avatarLetter(firstName)}
    </span>
  );
}

export interface AccountMenuProps {
  trigger: (p: { open: boolean; onClick: () => void; ref: RefObject<HTMLButtonElement | null> }) => ReactNode;
  onOpenSettings: () => void;
  align?: "right" | "left";
}

export function AccountMenu({ trigger, onOpenSettings, align = "right" }: AccountMenuProps) {
  const user = useCloudUser();
  const wallet = useWallet();
  const [open, setOpen] = useState(false);
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!triggerRef.current?.contains(t) && !menuRef.current?.contains(t)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  if (!user) return null;
  const firstName = typeof user.firstName === "string" ? user.firstName : "";
  const lastName = typeof user.lastName === "string" ? user.lastName : "";
  const item = "flex w-full items-center gap-2 px-3 py-2 text-left text-sm hover:bg-bg-secondary";

  return (
    <div className="relative">
      {trigger({ open, onClick: () => setOpen(!open), ref: triggerRef })}
      {open && (
        <div
          ref={menuRef}
          role="menu"
          className={`absolute top-full z-50 mt-1 w-64 overflow-hidden rounded-xl border border-border bg-bg shadow-card ${
            align === "right" ? "right-0" : "left-0"
          }`}
        >
          <div className="flex items-center gap-3 border-b border-border px-3 py-3">
            <Avatar firstName={firstName} large />
            <div className="min-w-0">
              <p className="truncate text-sm font-semibold">{`${firstName} ${lastName}`}</p>
              <p className="truncate text-xs text-text-muted">{user.email}</p>
              {wallet && (
                <p className="mt-1 text-xs text-text-muted" data-balance="">
                  Bakiye{" "}
                  <span className={`font-semibold ${wallet.balanceMinor < 0 ? "text-danger" : "text-text"}`}>
                    {formatMoney(wallet.balanceMinor)}
                  </span>
                </p>
              )}
            </div>
          </div>
          <button
            type="button"
            role="menuitem"
            className={item}
            onClick={() => {
              setOpen(false);
              onOpenSettings();
            }}
          >
            <span aria-hidden="true">⚙</span> Hesabım
          </button>
          <button
            type="button"
            role="menuitem"
            className={item}
            onClick={() => {
              setOpen(false);
              void useCloudAuth.getState().logout();
            }}
          >
            <span aria-hidden="true">⇄</span> Hesap Değiştir
          </button>
          <div role="separator" className="border-t border-border" />
          <button
            type="button"
            role="menuitem"
            className={`${item} text-danger`}
            onClick={() => {
              setOpen(false);
              if (window.confirm(SIGN_OUT_CONFIRM)) void useCloudAuth.getState().logout();
            }}
          >
            <span aria-hidden="true">⏻</span> Çıkış Yap
          </button>
        </div>
      )}
    </div>
  );
}

export function TopBar({
  title,
  sidecarReady,
  onNavigate,
}: {
  title: string;
  sidecarReady: boolean;
  onNavigate: (page: PageId) => void;
}) {
  const user = useCloudUser();
  const firstName = typeof user?.firstName === "string" ? user.firstName : "";
  return (
    <header className="flex h-(--header-height) shrink-0 items-center justify-between border-b border-border bg-bg px-5">
      <h1 className="text-base font-semibold text-text">{title}</h1>
      <div className="flex items-center gap-3">
        <HbysButton sidecarReady={sidecarReady} />
        <AccountMenu
          onOpenSettings={() => onNavigate("settings")}
          trigger={({ open, onClick, ref }) => (
            <button
              ref={ref}
              type="button"
              aria-haspopup="menu"
              aria-expanded={open}
              aria-label="Hesap menüsü"
              onClick={onClick}
              className="flex items-center gap-2 rounded-lg px-2 py-1 text-sm hover:bg-bg-secondary"
            >
              <Avatar firstName={firstName} />
              <span>{firstName}</span>
              <span aria-hidden="true" className="text-xs text-text-muted">
                ▾
              </span>
            </button>
          )}
        />
      </div>
    </header>
  );
}
