// One output folder of a run: its files, each opened with the desktop's own application.
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { LocalDataApi } from "../lib/localData";
import type { RunFileEntry } from "../types";
import { file_count_text, format_run_time, format_size, type ArtifactEntry } from "./model";
import { Badge } from "../components/Badge";
import { EmptyState } from "../components/EmptyState";

export const FOLDER_TEXT = {
  openFolder: "Klasörü aç",
  note: "Bu dosyalar şifrelenmeden bilgisayarınızda saklanır; işiniz bitince silin.",
  loading: "Klasör okunuyor...",
  empty: "Klasör boş görünüyor — taşınmış veya silinmiş olabilir.",
  open: "Aç",
  openFailed: (e: unknown) => `Açılamadı: ${e}`,
  cancelled: "yarıda kesildi",
  failed: "hatayla bitti",
  close: "Kapat",
} as const;

export function ArtifactRunDialog({
  entry,
  name,
  onClose,
}: {
  entry: ArtifactEntry;
  name: string;
  onClose: () => void;
}) {
  const [files, setFiles] = useState<RunFileEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    LocalDataApi.artifactRunFiles(entry.dir).then(
      (list) => live && setFiles(list ?? []),
      (e) => live && (setFiles([]), setError(String(e))),
    );
    return () => {
      live = false;
    };
  }, [entry.dir]);
  const open = (path: string) => LocalDataApi.artifactOpen(path).catch((e) => setError(FOLDER_TEXT.openFailed(e)));
  const status =
    entry.status && entry.status !== "completed"
      ? entry.status === "cancelled"
        ? FOLDER_TEXT.cancelled
        : FOLDER_TEXT.failed
      : null;
  return (
    <Modal onClose={onClose} size="lg" labelledBy="artifact-run-title">
      <div className="flex flex-col gap-3 text-sm" data-artifact-dialog="">
        <div>
          <h2 id="artifact-run-title" className="text-lg font-semibold">
            {name}
          </h2>
          <p className="flex items-center gap-2 text-text-muted">
            <span>{format_run_time(entry.startedAt)}</span>
            <span>{file_count_text(entry.fileCount, entry.fileCountTruncated)}</span>
            {status && <Badge tone="warning">{status}</Badge>}
          </p>
        </div>
        <div className="flex items-center gap-2 rounded-lg bg-bg-secondary px-3 py-2">
          <code className="flex-1 break-all text-xs">{entry.dir}</code>
          <Button variant="secondary" onClick={() => void open(entry.dir)}>
            {FOLDER_TEXT.openFolder}
          </Button>
        </div>
        <p className="text-xs text-text-muted">{FOLDER_TEXT.note}</p>
        {error && <p className="rounded-lg bg-danger-tint px-3 py-2 text-danger">{error}</p>}
        {files === null ? (
          <p className="text-text-muted">{FOLDER_TEXT.loading}</p>
        ) : files.length === 0 && !error ? (
          <EmptyState text={FOLDER_TEXT.empty} />
        ) : (
          <ul className="flex max-h-[50vh] flex-col overflow-auto">
            {files.map((f) => (
              <li key={f.path} className="flex items-center gap-2 border-b border-border py-1" data-file={f.name}>
                <span aria-hidden="true">{f.isDir ? "📁" : "📄"}</span>
                <span className="flex-1 break-all">{f.isDir ? f.name + "/" : f.name}</span>
                <span className="text-xs text-text-muted">
                  {f.isDir ? `${f.childCount} dosya` : format_size(f.sizeBytes)}
                </span>
                <Button variant="secondary" className="!px-2 !py-0.5" onClick={() => void open(f.path)}>
                  {FOLDER_TEXT.open}
                </Button>
              </li>
            ))}
          </ul>
        )}
        <div className="flex justify-end">
          <Button variant="secondary" onClick={onClose}>
            {FOLDER_TEXT.close}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
