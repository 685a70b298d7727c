// The sign-in form the build writes into index.html and the entry puts up before the app runs:
// its markup is the sign-in screen's own, the app hydrates it keeping what was typed, and the
// entry shows it only when the start's answers say nobody is signed in.
import { act } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { CloudLoginScreen } from "../account/CloudLoginScreen";
import { askStartQuestions } from "../cloud/startQuestions";
import { firstFrameHtml } from "./firstFrame";
import { signInFrameHtml, withFirstFrames } from "./prerender";
import { appTakesOver, showSignInWhenNobody, SIGN_IN_FRAME_ID, signInFrameShown } from "../cloud/signInFrame";

let fake: FakeControl;
const reactActFlag = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };

beforeAll(() => (reactActFlag.IS_REACT_ACT_ENVIRONMENT = true));
afterAll(() => delete reactActFlag.IS_REACT_ACT_ENVIRONMENT);

beforeEach(() => {
  fake = installFakeBridge();
  fake.respond("cloud_get_known_emails", { value: [] });
});

/** The markup as the page holds it, up to what may differ between a server and a client render
 *  without being seen: the element ids React makes (their order stays) and the order of
 *  attributes. */
function canonical(html: string): string {
  const seen = new Map<string, string>();
  const div = document.createElement("div");
  div.innerHTML = html.replace(/_[rR]_[0-9a-z]+_/g, (id) => {
    if (!seen.has(id)) seen.set(id, `id${seen.size}`);
    return seen.get(id)!;
  });
  for (const el of div.querySelectorAll("*")) {
    const attrs = [...el.attributes].map((a) => [a.name, a.value] as const).sort(([a], [b]) => a.localeCompare(b));
    for (const [name] of attrs) el.removeAttribute(name);
    for (const [name, value] of attrs) el.setAttribute(name, value);
  }
  return div.innerHTML;
}

function container(html: string): HTMLDivElement {
  const div = document.createElement("div");
  div.innerHTML = html;
  document.body.append(div);
  return div;
}

describe("the prerendered sign-in screen", () => {
  it("is the markup the sign-in screen draws in the browser", async () => {
    const drawn = container("");
    await act(async () => createRoot(drawn).render(<CloudLoginScreen />));
    expect(canonical(signInFrameHtml())).toBe(canonical(drawn.innerHTML));
    expect(drawn.querySelector("button[type=submit]")?.textContent).toBe("Giriş Yap");
  });

  it("is taken over as it stands: same nodes, no mismatch, typed text and focus kept", async () => {
    const page = container(signInFrameHtml());
    const [email, password] = page.querySelectorAll("input");
    email.value = "ayse.demir@hastane.gov.tr";
    password.value = "Şifre-2024";
    password.focus();
    const mismatches: unknown[] = [];
    await act(async () => {
      hydrateRoot(page, <CloudLoginScreen />, { onRecoverableError: (e) => mismatches.push(e) });
    });
    expect(mismatches).toEqual([]);
    const [emailAfter, passwordAfter] = page.querySelectorAll("input");
    expect([emailAfter, passwordAfter]).toEqual([email, password]);
    expect([emailAfter.value, passwordAfter.value]).toEqual(["ayse.demir@hastane.gov.tr", "Şifre-2024"]);
    expect(document.activeElement).toBe(password);
    // The app holds what was typed: the button the form drew off is on.
    expect(page.querySelector<HTMLButtonElement>("button[type=submit]")!.disabled).toBe(false);
  });

  it("goes into index.html as an inert template beside the loading view in #root", () => {
    const html = withFirstFrames('<body>\n    <div id="root"></div>\n  </body>');
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.getElementById("root")!.innerHTML).toBe(container(firstFrameHtml()).innerHTML);
    const template = doc.getElementById(SIGN_IN_FRAME_ID) as HTMLTemplateElement;
    expect(template.innerHTML).toBe(container(signInFrameHtml()).innerHTML);
    // Nothing of the form is in the page until the entry puts it there.
    expect(doc.querySelector("form")).toBeNull();
    expect(() => withFirstFrames("<body></body>")).toThrow(/#root/);
  });
});

/** The built page's body: loading in #root, the sign-in screen in its template. */
function loadPage(): HTMLElement {
  document.body.innerHTML = `<div id="root">${firstFrameHtml()}</div><template id="${SIGN_IN_FRAME_ID}">${signInFrameHtml()}</template>`;
  return document.getElementById("root")!;
}

const settle = () => act(async () => {});

describe("the entry's choice between loading and the sign-in form", () => {
  it.each([
    ["nobody signed in last", { value: "https://bulut.example" }, { value: null }, true],
    ["a last user, whose session may be saved", { value: "https://bulut.example" }, { value: "u1" }, false],
    ["the last user unreadable", { value: "https://bulut.example" }, { error: "okunamadı" }, false],
    ["the address unreadable", { error: "ayar okunamadı" }, { value: null }, false],
  ])("%s", async (_name, address, lastUser, form) => {
    fake.respond("cloud_get_api_url", address);
    fake.respond("cloud_get_last_user", lastUser);
    const root = loadPage();
    askStartQuestions();
    showSignInWhenNobody();
    await settle();
    expect(root.querySelector("form") !== null).toBe(form);
    expect(root.textContent === "Yükleniyor...").toBe(!form);
    // Used or not, the template leaves the page once the choice is made.
    expect(document.getElementById(SIGN_IN_FRAME_ID)).toBeNull();
    expect(signInFrameShown()).toBe(form);
  });

  it("leaves loading to the app when the app starts before the answers are in", async () => {
    const address = fake.defer("cloud_get_api_url");
    const lastUser = fake.defer("cloud_get_last_user");
    const root = loadPage();
    askStartQuestions();
    showSignInWhenNobody();
    appTakesOver();
    address.resolve("https://bulut.example");
    lastUser.resolve(null);
    await settle();
    expect(root.textContent).toBe("Yükleniyor...");
    expect(signInFrameShown()).toBe(false);
    expect(document.getElementById(SIGN_IN_FRAME_ID)).toBeNull();
  });

  // The entry runs as soon as it has loaded: the answers may come while the page's markup is
  // still being read, before #root and the template are in.
  it.each([
    ["nobody signed in last", { value: null }, true],
    ["a last user", { value: "u1" }, false],
  ])("answered before the markup is all in (%s): decides once it is", async (_name, lastUser, form) => {
    fake.respond("cloud_get_api_url", { value: "https://bulut.example" });
    fake.respond("cloud_get_last_user", lastUser);
    document.body.innerHTML = "";
    const reading = vi.spyOn(document, "readyState", "get").mockReturnValue("loading");
    askStartQuestions();
    showSignInWhenNobody();
    await settle();
    const root = loadPage();
    reading.mockReturnValue("interactive");
    document.dispatchEvent(new Event("DOMContentLoaded"));
    expect(root.querySelector("form") !== null).toBe(form);
    expect(document.getElementById(SIGN_IN_FRAME_ID)).toBeNull();
    expect(signInFrameShown()).toBe(form);
  });

  it("keeps the form off the network until the app has taken it over", async () => {
    fake.respond("cloud_get_api_url", { value: "https://bulut.example" });
    fake.respond("cloud_get_last_user", { value: null });
    const root = loadPage();
    askStartQuestions();
    showSignInWhenNobody();
    await settle();
    const submit = new Event("submit", { bubbles: true, cancelable: true });
    root.querySelector("form")!.dispatchEvent(submit);
    expect(submit.defaultPrevented).toBe(true);
  });
});
