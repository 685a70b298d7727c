// The one sanitiser for markup built from doctor-written or hospital text.
import DOMPurify from "dompurify";

/** `html` with everything outside DOMPurify's HTML profile removed (scripts, handlers, unsafe
 *  links). */
export function sanitize_html(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true } });
}
