// The main window's first frame. The build also writes it into index.html, so it stands before any
// script has run; the first render finds the same markup and takes it over.
export const LOADING_TEXT = "Yükleniyor...";

export function LoadingView() {
  return <div className="flex h-full items-center justify-center text-text-muted">{LOADING_TEXT}</div>;
}
