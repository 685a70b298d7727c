// Text helpers for lines that leave the page as JSON.

// Without the u flag the pattern works on UTF-16 code units: a high surrogate not followed by
// a low one, or a low surrogate not preceded by a high one.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** Replaces every unpaired surrogate with U+FFFD, so the text encodes as valid UTF-8. */
export function wellFormed(text: string): string {
  return text.replace(LONE_SURROGATE, "\uFFFD");
}

/**
 * The first `max` UTF-16 code units of `text`, one fewer when the cut would split a surrogate
 * pair: a lone high surrogate at the end would make the native JSON reader refuse the whole call.
 */
export function cutUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
}
