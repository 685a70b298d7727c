// The app's script, fetched ahead of its import. The built page names the file in a <meta> (the
// entry cannot know its sibling's hashed name); the entry asks for it once its own first work is
// out, so that the fetch does not hold back what the first screen waits for.

/** The name of the <meta> whose content is the app script's address. */
export const APP_SCRIPT_META = "nuvak-app-script";

/** Starts fetching the app's script, once per page, into the cache its import then reads. Does
 *  nothing where the page names none (the development server, a test page). */
export function fetchAppScript(): void {
  const meta = document.querySelector<HTMLMetaElement>(`meta[name="${APP_SCRIPT_META}"]`);
  const href = meta?.content;
  const asked = [...document.querySelectorAll('link[rel="preload"]')].some((l) => l.getAttribute("href") === href);
  if (!href || asked) return;
  const link = document.createElement("link");
  link.rel = "preload";
  link.as = "script";
  link.crossOrigin = "anonymous";
  link.href = href;
  document.head.append(link);
}
