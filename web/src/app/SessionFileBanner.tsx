import { TEXT_SESSION_FILE_INACCESSIBLE, useSessionFileUnreadable } from "../cloud/sessionStore";

/** An alert strip while the stored session file keeps failing to load. */
export function SessionFileBanner() {
  const unreadable = useSessionFileUnreadable();
  if (!unreadable) return null;
  return (
    <div role="alert" className="border-b border-warning bg-warning-tint px-4 py-2 text-sm text-text">
      {TEXT_SESSION_FILE_INACCESSIBLE}
    </div>
  );
}
