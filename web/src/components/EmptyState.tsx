import type { ReactNode } from "react";

/** What a list shows with nothing in it: a line, or a title with a line and a way forward. */
export function EmptyState({
  title,
  text,
  action,
  className = "",
}: {
  title?: ReactNode;
  text: ReactNode;
  action?: ReactNode;
  className?: string;
}) {
  if (title === undefined && action === undefined) {
    return <p className={`text-sm text-text-muted ${className}`}>{text}</p>;
  }
  return (
    <div className={`flex flex-col items-start gap-2 rounded-lg border border-dashed border-border p-4 ${className}`}>
      {title !== undefined && <p className="font-medium text-text">{title}</p>}
      <p className="text-sm text-text-muted">{text}</p>
      {action}
    </div>
  );
}
