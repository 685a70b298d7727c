// The entry script runs as soon as it has loaded, possibly while the page's markup is still being
// read (the first script holds the parser until it has applied the stored theme). What touches #root or
// the sign-in template waits for the markup to be all in.

/** Calls `fn` once the page's markup has been read: at once when it has been. */
export function onPageParsed(fn: () => void): void {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => fn(), { once: true });
  else fn();
}
