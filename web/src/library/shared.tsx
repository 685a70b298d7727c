// Pieces the library's pages share: the workplace-unit test and the dashed request card.
import { useState } from "react";
import { Button } from "../components/Button";
import { useCloudAuth } from "../cloud/session";

/** The signed-in user has chosen no workplace unit. */
export function useLacksUnit(): boolean {
  return useCloudAuth((s) => {
    const workplace = s.user?.workplace as { unitId?: unknown } | null | undefined;
    return s.user !== null && !workplace?.unitId;
  });
}

export type RequestVariant = "hizmet" | "is-akisi";

export interface RequestCardButton {
  label: string;
  variant?: RequestVariant;
  /** A plain navigation instead of a request. */
  onClick?: () => void;
}

/** The dashed card under a tool list: a text and the buttons that ask for new tools. */
export function RequestCard({ text, buttons }: { text: string; buttons: RequestCardButton[] }) {
  const [, setRequest] = useState<{ variant?: RequestVariant } | null>(null);
  return (
    <div className="flex flex-col gap-3 rounded-xl border border-dashed border-border-strong px-4 py-4">
      <p className="text-sm text-text-muted">{text}</p>
      <div className="flex flex-wrap gap-2">
        {buttons.map((b) => (
          <Button
            key={b.label}
            variant="secondary"
            onClick={b.onClick ?? (() => setRequest(b.variant ? { variant: b.variant } : {}))}
          >
            {b.label}
          </Button>
        ))}
      </div>
    </div>
  );
}
