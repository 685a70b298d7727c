import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { markupToMd, mdToHtml } from "./markdown";

const roundTrip = (md: string) => markupToMd(mdToHtml(md));

describe("note Markdown through the editor's markup and back", () => {
  it.each([
    ["two quote lines", "> a\n> b"],
    ["a nested bullet", "- a\n  - b"],
    ["three levels", "- a\n  - b\n    - c\n- d"],
    ["underline", "__x__"],
    ["strike", "~~x~~"],
    ["code", "`c`"],
    ["bold and italic", "**b** *i*"],
    ["numbered list", "1. a\n2. b"],
    ["headings", "# Başlık\n\n## Alt\n\nmetin"],
    ["markup characters stay text", "a < b & c > d"],
    ["list then quote then paragraph", "- a\n\n> q\n\np"],
    ["numbered inside bullets", "- a\n  1. x\n  2. y"],
    [
      "Turkish letters in every kind of block",
      "# ÇĞİÖŞÜ çğıöşü\n\n- İlaç: **Ağrı kesici**\n\n> Şikâyet: öksürük\n\nİyi günler",
    ],
    [
      "a note as a doctor writes it",
      "## Muayene\n\nHasta **ateş** ve *baş ağrısı* ile geldi.\n\n- Tansiyon: `120/80`\n- İlaçlar:\n  1. __Parasetamol__ 500 mg\n  2. ~~Aspirin~~ kesildi\n\n> Kontrol: perşembe",
    ],
    ["link syntax stays text", "Sonuç: [rapor](https://örnek.gov.tr/a?b=1&c=2) ve <https://x.tr>"],
    ["entities and markup signs stay text", "5 < 6 && 7 > 3 &amp; &lt;b&gt; \"tırnak\" 'tek'"],
    ["marks around markup signs", "**a < b** *c & d* `<br>`"],
    ["a lone asterisk and underscores", "2 * 3 = 6, dosya_adı_1"],
  ])("%s stays as written", (_name, md) => {
    expect(roundTrip(md)).toBe(md);
  });

  it("reads a level-3 heading back as a paragraph with its marks", () => {
    expect(mdToHtml("### h")).toBe("<p>### h</p>");
    expect(roundTrip("### h")).toBe("### h");
  });

  it("gives plain consecutive lines a blank line between them", () => {
    expect(roundTrip("a\nb")).toBe("a\n\nb");
  });

  it.each([
    ["escapes before marks", "<b>**x**</b>", "<p>&lt;b&gt;<strong>x</strong>&lt;/b&gt;</p>"],
    ["italic only from a single asterisk", "**b** *i*", "<p><strong>b</strong> <em>i</em></p>"],
    ["trailing white space is dropped", "a   ", "<p>a</p>"],
    ["a list item closes the other kind", "- a\n1. b", "<ul><li>a</li></ul><ol><li>b</li></ol>"],
    ["a quote line closes a list", "- a\n> q", "<ul><li>a</li></ul><blockquote><p>q</p></blockquote>"],
    ["a heading closes the quote", "> q\n# H", "<blockquote><p>q</p></blockquote><h1>H</h1>"],
    ["nested item inside the previous item", "- a\n  - b", "<ul><li>a<ul><li>b</li></ul></li></ul>"],
    ["a jump of two levels nests one", "- a\n      - b", "<ul><li>a<ul><li>b</li></ul></li></ul>"],
  ])("md_to_html: %s", (_name, md, html) => {
    expect(mdToHtml(md)).toBe(html);
  });

  it.each([
    ["loose text before divisions is a line of its own", "a<div>b</div><div>c</div>", "a\nb\nc"],
    ["loose text before a list", "a <b>b</b><ul><li>c</li></ul>", "a **b**\n- c"],
    ["a division ends in one line break", "<div>a</div><div>b</div>", "a\nb"],
    ["an empty division (<br>) is an empty line", "<div>a</div><div><br></div><div>b</div>", "a\n\nb"],
    ["b and i tags", "<b>x</b> <i>y</i> <strike>z</strike> <del>w</del>", "**x** *y* ~~z~~ ~~w~~"],
    ["spans and fonts give their content", '<span style="color:red">x</span><font>y</font>', "xy"],
    ["no-break spaces become spaces", "a&nbsp;b&nbsp;", "a b"],
    ["a nested list beside its item", "<ul><li>a</li><ul><li>b</li></ul><li>c</li></ul>", "- a\n  - b\n- c"],
    ["a quote with line breaks", "<blockquote>a<br>b</blockquote>", "> a\n> b"],
    [
      "a quote with divisions and blank ones",
      "<blockquote><div>a</div><div><br></div><div>b</div></blockquote>",
      "> a\n> b",
    ],
    ["a list wrapped in a division", "<div><ul><li>a</li></ul></div><div>b</div>", "- a\n\nb"],
    ["code keeps its plain text", "<code><b>x</b></code>", "`x`"],
    ["h3 is written as a level-3 heading", "<h3>x</h3>", "### x"],
    ["an empty inline after loose text still breaks before a block", "a<span></span><div>b</div>", "a\nb"],
    ["a comment after loose text still breaks before a block", "a<!-- x --><div>b</div>", "a\nb"],
    ["loose text ending in a line break needs no other", "a<br><div>b</div>", "a\nb"],
    ["loose text after a division, then a block", "<div>a</div>b<p>c</p>", "a\nb\nc"],
    ["a link gives its text", '<p>bkz. <a href="https://x.tr">rapor</a></p>', "bkz. rapor"],
    ["no-break spaces inside marks and code", "<p><b>a&nbsp;</b><code>x&nbsp;y</code></p>", "**a **`x y`"],
    ["a list item's trailing spaces and nested list", "<ul><li>a &nbsp;<ol><li>b</li></ol></li></ul>", "- a\n  1. b"],
  ])("html_to_md: %s", (_name, html, md) => {
    expect(markupToMd(html)).toBe(md);
  });
});

// The markup each webview's editing commands left for the same edits (recorded by
// scripts/record-editing-markup.mjs): the note must read the same from both.

const EDITED: Record<string, string> = {
  lines: "a\nb\nc",
  "blank-line": "a\n\nb",
  bold: "x **kalın** y",
  marks: "*i* __u__ ~~s~~",
  "nested-list": "- a\n  - b\n- c",
  "text-then-list": "giriş\n- a",
  numbered: "1. a\n2. b",
  quote: "> q1\n> q2",
  "quote-then-paragraph": "> q\n\np",
};

const recorded = (engine: string): Record<string, string> =>
  // Tests run from the web folder.
  JSON.parse(readFileSync(join(process.cwd(), "src/notes/fixtures", `editing-${engine}.json`), "utf8"));

describe.each([
  ["Chromium", recorded("chromium")],
  ["WebKitGTK", recorded("webkitgtk")],
])("html_to_md over %s's editing markup", (_engine, recorded) => {
  it("has every scenario", () => {
    expect(Object.keys(recorded).sort()).toEqual(Object.keys(EDITED).sort());
  });
  it.each(Object.entries(EDITED))("%s", (name, md) => {
    expect(markupToMd(recorded[name])).toBe(md);
  });
});
