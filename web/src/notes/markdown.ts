// The doctor's note is stored as a small Markdown subset and edited as markup. Both directions
// are hand-written on purpose: a general Markdown library would write different markup, and the
// reader must accept what the webviews' editing commands produce (div, p and br forms).

const LIST_ITEM = /^( *)([-*+]|\d+\.)\s+(.*)$/;
const QUOTE_LINE = /^>\s?(.*)$/;

const MARKUP_CHARS = /[&<>]/;

function escape(text: string): string {
  if (!MARKUP_CHARS.test(text)) return text;
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** Inline marks, in this order: code, bold, italic, underline, strike. A mark whose sign is not
 *  in the line is not looked for (most lines hold one or two marks, if any). */
export function inlineMdToHtml(text: string): string {
  let html = escape(text);
  if (html.includes("`")) html = html.replace(/`([^`]+)`/g, "<code>$1</code>");
  if (html.includes("*")) {
    html = html.replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>").replace(/(^|[^*])\*([^*]+)\*/g, "$1<em>$2</em>");
  }
  if (html.includes("__")) html = html.replace(/__(.+?)__/g, "<u>$1</u>");
  if (html.includes("~~")) html = html.replace(/~~(.+?)~~/g, "<s>$1</s>");
  return html;
}

type ListKind = "ul" | "ol";

/** The editor's markup for a note. */
export function mdToHtml(md: string): string {
  const out: string[] = [];
  const lists: ListKind[] = []; // open lists, outermost first; each has an open <li>
  let quote = false;
  const closeListsTo = (depth: number) => {
    while (lists.length > depth) out.push(`</li></${lists.pop()}>`);
  };
  const closeQuote = () => {
    if (quote) out.push("</blockquote>");
    quote = false;
  };
  const closeAll = () => {
    closeListsTo(0);
    closeQuote();
  };
  for (const raw of md.split("\n")) {
    const line = raw.trimEnd();
    if (line === "") {
      closeAll();
      continue;
    }
    const heading = /^(#{1,2}) (.*)$/.exec(line);
    if (heading) {
      closeAll();
      const tag = heading[1].length === 1 ? "h1" : "h2";
      out.push(`<${tag}>${inlineMdToHtml(heading[2])}</${tag}>`);
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      closeQuote();
      const kind: ListKind = /\d/.test(item[2]) ? "ol" : "ul";
      // A deeper item than one level below the open list nests only one level.
      const level = Math.min(Math.floor(item[1].length / 2), lists.length);
      closeListsTo(level + 1);
      if (lists.length === level + 1 && lists[level] !== kind) closeListsTo(level);
      if (lists.length === level + 1) out.push("</li><li>");
      else {
        out.push(`<${kind}><li>`);
        lists.push(kind);
      }
      out.push(inlineMdToHtml(item[3]));
      continue;
    }
    const q = QUOTE_LINE.exec(line);
    if (q) {
      closeListsTo(0);
      if (!quote) out.push("<blockquote>");
      quote = true;
      out.push(`<p>${inlineMdToHtml(q[1])}</p>`);
      continue;
    }
    closeAll();
    out.push(`<p>${inlineMdToHtml(line)}</p>`);
  }
  closeAll();
  return out.join("");
}

const BLOCKS = new Set(["P", "DIV", "UL", "OL", "BLOCKQUOTE", "H1", "H2", "H3", "LI"]);

// The walks below step through siblings (firstChild, nextSibling) and build their text by
// appending: a child list copied per element, or a look at the end of a long text built by
// appending (which joins its pieces first), costs more than the rest of the walk.

const TEXT_NODE = 3;
const ELEMENT_NODE = 1;

// Webviews keep typed trailing spaces as no-break spaces; the note stores plain ones.
function plainSpaces(text: string): string {
  return text.includes("\u00a0") ? text.replace(/\u00a0/g, " ") : text;
}

function textOf(node: Node): string {
  return plainSpaces(node.textContent ?? "");
}

/** The inline Markdown of one node; nested lists are left to the caller. */
function inlineNode(node: Node, skipLists: boolean): string {
  const type = node.nodeType;
  if (type !== ELEMENT_NODE) return type === TEXT_NODE ? textOf(node) : "";
  const tag = (node as Element).tagName;
  switch (tag) {
    case "UL":
    case "OL":
      return skipLists ? "" : inline(node, skipLists);
    case "STRONG":
    case "B":
      return `**${inline(node, skipLists)}**`;
    case "EM":
    case "I":
      return `*${inline(node, skipLists)}*`;
    case "U":
      return `__${inline(node, skipLists)}__`;
    case "S":
    case "STRIKE":
    case "DEL":
      return `~~${inline(node, skipLists)}~~`;
    case "CODE":
      return "`" + textOf(node) + "`";
    case "BR":
      return "\n";
    default:
      return inline(node, skipLists);
  }
}

/** The inline Markdown of an element's content; nested lists are left to the caller. */
function inline(node: Node, skipLists = false): string {
  let out = "";
  for (let child = node.firstChild; child !== null; child = child.nextSibling) out += inlineNode(child, skipLists);
  return out;
}

const isList = (tag: string) => tag === "UL" || tag === "OL";

function listToMd(list: Element, depth: number, lines: string[]): void {
  const numbered = list.tagName === "OL";
  let n = 0;
  for (let child = list.firstElementChild; child !== null; child = child.nextElementSibling) {
    const tag = child.tagName;
    if (tag === "LI") {
      n++;
      const marker = numbered ? `${n}. ` : "- ";
      lines.push("  ".repeat(depth) + marker + inline(child, true).trimEnd());
      for (let nested = child.firstElementChild; nested !== null; nested = nested.nextElementSibling) {
        if (isList(nested.tagName)) listToMd(nested, depth + 1, lines);
      }
    } else if (isList(tag)) {
      // Chromium's indent puts the nested list beside the item, not inside it.
      listToMd(child, depth + 1, lines);
    }
  }
}

function quoteToMd(quote: Element): string {
  let text = "";
  for (let child = quote.firstChild; child !== null; child = child.nextSibling) {
    if (child.nodeType === ELEMENT_NODE) {
      const tag = (child as Element).tagName;
      text += tag === "P" || tag === "DIV" ? "\n" + inline(child) + "\n" : inlineNode(child, false);
    } else if (child.nodeType === TEXT_NODE) text += textOf(child);
  }
  return text
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => "> " + l.trim())
    .join("\n");
}

function hasBlockChild(el: Element): boolean {
  for (let c = el.firstElementChild; c !== null; c = c.nextElementSibling) if (BLOCKS.has(c.tagName)) return true;
  return false;
}

function blocks(container: Node): string {
  let out = "";
  // The last piece that added text to `out`: the end of `out` is the end of it.
  let last = "";
  const add = (piece: string) => {
    out += piece;
    if (piece !== "") last = piece;
  };
  for (let node = container.firstChild; node !== null; node = node.nextSibling) {
    if (node.nodeType !== ELEMENT_NODE) {
      if (node.nodeType === TEXT_NODE) add(textOf(node));
      continue;
    }
    const el = node as Element;
    const tag = el.tagName;
    // A block after loose text (the first line a webview leaves unwrapped) starts a new line.
    if (last !== "" && !last.endsWith("\n") && BLOCKS.has(tag)) add("\n");
    switch (tag) {
      case "H1":
        add("# " + inline(el) + "\n\n");
        break;
      case "H2":
        add("## " + inline(el) + "\n\n");
        break;
      case "H3":
        add("### " + inline(el) + "\n\n");
        break;
      case "P":
        add(hasBlockChild(el) ? blocks(el) : inline(el) + "\n\n");
        break;
      case "DIV":
        // A division that holds blocks (a list the webview wrapped) is walked as a container.
        add(hasBlockChild(el) ? blocks(el) : inline(el).trimEnd() + "\n");
        break;
      case "BR":
        add("\n");
        break;
      case "UL":
      case "OL": {
        const lines: string[] = [];
        listToMd(el, 0, lines);
        add(lines.join("\n") + "\n\n");
        break;
      }
      case "BLOCKQUOTE":
        add(quoteToMd(el) + "\n\n");
        break;
      default:
        add(inlineNode(el, false));
    }
  }
  return out;
}

/** The note's Markdown from the body of the parsed editor markup. */
export function htmlToMd(body: HTMLElement): string {
  return blocks(body).trim();
}

/** The note's Markdown from markup text (parsed as a document first). */
export function markupToMd(markup: string): string {
  return htmlToMd(new DOMParser().parseFromString(markup, "text/html").body);
}
