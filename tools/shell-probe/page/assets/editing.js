// The markup a webview's editing commands leave in a contenteditable element, for a fixed set of
// edits. The doctor's note reads this markup back as Markdown; the same scenarios are recorded in
// Chromium and in WebKitGTK (web/scripts/record-editing-markup.mjs) and kept as fixtures.
//
// A step is ["type", text] (insertText), ["enter"] (insertParagraph), ["br"] (insertLineBreak)
// or ["cmd", name, value?].
export const EDITING_SCENARIOS = {
  lines: [["type", "a"], ["enter"], ["type", "b"], ["enter"], ["type", "c"]],
  "blank-line": [["type", "a"], ["enter"], ["enter"], ["type", "b"]],
  bold: [
    ["type", "x "],
    ["cmd", "bold"],
    ["type", "kalın"],
    ["cmd", "bold"],
    ["type", " y"],
  ],
  marks: [
    ["cmd", "italic"],
    ["type", "i"],
    ["cmd", "italic"],
    ["type", " "],
    ["cmd", "underline"],
    ["type", "u"],
    ["cmd", "underline"],
    ["type", " "],
    ["cmd", "strikeThrough"],
    ["type", "s"],
    ["cmd", "strikeThrough"],
  ],
  "nested-list": [
    ["cmd", "insertUnorderedList"],
    ["type", "a"],
    ["enter"],
    ["cmd", "indent"],
    ["type", "b"],
    ["enter"],
    ["cmd", "outdent"],
    ["type", "c"],
  ],
  "text-then-list": [["type", "giriş"], ["enter"], ["cmd", "insertUnorderedList"], ["type", "a"]],
  numbered: [["cmd", "insertOrderedList"], ["type", "a"], ["enter"], ["type", "b"]],
  quote: [["type", "q1"], ["cmd", "formatBlock", "blockquote"], ["br"], ["type", "q2"]],
  "quote-then-paragraph": [
    ["type", "q"],
    ["cmd", "formatBlock", "blockquote"],
    ["enter"],
    ["cmd", "formatBlock", "p"],
    ["type", "p"],
  ],
};

/** Runs every scenario in a fresh editable element and returns {name: markup}. */
export function recordEditing() {
  const out = {};
  for (const [name, steps] of Object.entries(EDITING_SCENARIOS)) {
    const box = document.createElement("div");
    box.contentEditable = "true";
    document.body.append(box);
    box.focus();
    for (const [kind, a, b] of steps) {
      if (kind === "type") document.execCommand("insertText", false, a);
      else if (kind === "enter") document.execCommand("insertParagraph", false);
      else if (kind === "br") document.execCommand("insertLineBreak", false);
      else document.execCommand(a, false, b);
    }
    out[name] = box.innerHTML;
    box.remove();
  }
  return out;
}

globalThis.recordEditing = recordEditing;
