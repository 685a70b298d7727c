import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { shell } from "../shell/adapter";

/** A copy button that confirms for a moment; a clipboard failure is ignored. */
export function CopyButton({
  value,
  label,
  done,
  ms,
  name,
}: {
  value: string;
  label: string;
  done: string;
  ms: number;
  /** Accessible name, when the visible label alone is ambiguous. */
  name?: string;
}) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), ms);
    return () => clearTimeout(t);
  }, [copied, ms]);
  return (
    <Button
      variant="secondary"
      className="shrink-0 !px-2 !py-1 text-xs"
      aria-label={name ? `${copied ? done : label}: ${name}` : undefined}
      onClick={() => {
        shell.clipboard.writeText(value).then(
          () => setCopied(true),
          () => {},
        );
      }}
    >
      {copied ? done : label}
    </Button>
  );
}
