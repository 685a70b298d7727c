// The dashed card under a library page's tool list, with the buttons that ask for new tools.
import { useState } from "react";
import { Button } from "../components/Button";
import { CustomRequestDialog, type RequestType } from "../marketplace/CustomRequestDialog";

export interface RequestCardButton {
  label: string;
  variant?: RequestType;
  /** A plain navigation instead of a request. */
  onClick?: () => void;
}

/** The dashed card under a tool list: a text and the buttons that ask for new tools. */
export function RequestCard({ text, buttons }: { text: string; buttons: RequestCardButton[] }) {
  const [request, setRequest] = useState<{ variant?: RequestType } | null>(null);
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
      {request && <CustomRequestDialog fixedType={request.variant} onClose={() => setRequest(null)} />}
    </div>
  );
}
