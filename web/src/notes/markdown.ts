// The doctor's note is stored as a small Markdown subset and edited as markup. Both directions
// are hand-written on purpose: a general Markdown library would write different markup, and the
// reader must accept what the webviews' editing commands produce (div, p and br forms).

const LIST_ITEM = /^( *)([-*+]|\d+\.)\s+(.*)$/;
const QUOTE_LINE = /^>\s?(.*)$/;

function escape(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** Inline marks, in this order: code, bold, italic, underline, strike. */
export function inlineMdToHtml(text: string): string {
  return escape(text)
    .replace(/`([^`]+)`/g, "<code>$1</code>")
    .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
    .replace(/(^|[^*])\*([^*]+)\*/g, "$1<em>$2</em>")
    .replace(/__(.+?)__/g, "<u>$1</u>")
    .replace(/~~(.+?)~~/g, "<s>$1</s>");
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
    const line = raw.replace(/\s+$/, "");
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

function isElement(node: Node): node is Element {
  return node.nodeType === 1;
}

// Webviews keep typed trailing spaces as no-break spaces; the note stores plain ones.
function textOf(node: Node): string {
  return (node.textContent ?? "").replace(/\u00a0/g, " ");
}

/** The inline Markdown of an element's content; nested lists are left to the caller. */
function inline(node: Node, skipLists = false): string {
  let out = "";
  for (const child of Array.from(node.childNodes)) {
    if (!isElement(child)) {
      if (child.nodeType === 3) out += textOf(child);
      continue;
    }
    const tag = child.tagName;
    if (skipLists && (tag === "UL" || tag === "OL")) continue;
    const content = () => inline(child, skipLists);
    switch (tag) {
      case "STRONG":
      case "B":
        out += `**${content()}**`;
        break;
      case "EM":
      case "I":
        out += `*${content()}*`;
        break;
      case "U":
        out += `__${content()}__`;
        break;
      case "S":
      case "STRIKE":
      case "DEL":
        out += `~~${content()}~~`;
        break;
      case "CODE":
        out += "`" + textOf(child) + "`";
        break;
      case "BR":
        out += "\n";
        break;
      default:
        out += content();
    }
  }
  return out;
}

function listToMd(list: Element, depth: number): string[] {
  const lines: string[] = [];
  const numbered = list.tagName === "OL";
  let n = 0;
  for (const child of Array.from(list.children)) {
    if (child.tagName === "LI") {
      n++;
      const marker = numbered ? `${n}. ` : "- ";
      lines.push("  ".repeat(depth) + marker + inline(child, true).replace(/\s+$/, ""));
      for (const nested of Array.from(child.children)) {
        if (nested.tagName === "UL" || nested.tagName === "OL") lines.push(...listToMd(nested, depth + 1));
      }
    } else if (child.tagName === "UL" || child.tagName === "OL") {
      // Chromium's indent puts the nested list beside the item, not inside it.
      lines.push(...listToMd(child, depth + 1));
    }
  }
  return lines;
}

function quoteToMd(quote: Element): string {
  let text = "";
  for (const child of Array.from(quote.childNodes)) {
    if (isElement(child) && (child.tagName === "P" || child.tagName === "DIV")) text += "\n" + inline(child) + "\n";
    else if (isElement(child)) text += inline({ childNodes: [child] } as unknown as Node);
    else if (child.nodeType === 3) text += textOf(child);
  }
  return text
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => "> " + l.trim())
    .join("\n");
}

function hasBlockChild(el: Element): boolean {
  return Array.from(el.children).some((c) => BLOCKS.has(c.tagName));
}

function blocks(container: Node): string {
  let out = "";
  for (const node of Array.from(container.childNodes)) {
    if (!isElement(node)) {
      if (node.nodeType === 3) out += textOf(node);
      continue;
    }
    // A block after loose text (the first line a webview leaves unwrapped) starts a new line.
    if (BLOCKS.has(node.tagName) && out !== "" && !out.endsWith("\n")) out += "\n";
    switch (node.tagName) {
      case "H1":
        out += "# " + inline(node) + "\n\n";
        break;
      case "H2":
        out += "## " + inline(node) + "\n\n";
        break;
      case "H3":
        out += "### " + inline(node) + "\n\n";
        break;
      case "P":
        out += hasBlockChild(node) ? blocks(node) : inline(node) + "\n\n";
        break;
      case "DIV":
        // A division that holds blocks (a list the webview wrapped) is walked as a container.
        out += hasBlockChild(node) ? blocks(node) : inline(node).replace(/\s+$/, "") + "\n";
        break;
      case "BR":
        out += "\n";
        break;
      case "UL":
      case "OL":
        out += listToMd(node, 0).join("\n") + "\n\n";
        break;
      case "BLOCKQUOTE":
        out += quoteToMd(node) + "\n\n";
        break;
      default:
        out += inline({ childNodes: [node] } as unknown as Node);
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
