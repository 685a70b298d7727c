// The interface's one way to put markup it did not write itself into the page: DOMPurify with its
// HTML profile (no scripts, no event handlers, no SVG or MathML), set up once for every screen.
import DOMPurify from "dompurify";

const purifier = DOMPurify(window);

/** `markup` with everything but plain HTML elements and safe attributes removed. */
export function sanitizeHtml(markup: string): string {
  return purifier.sanitize(markup, { USE_PROFILES: { html: true } });
}
