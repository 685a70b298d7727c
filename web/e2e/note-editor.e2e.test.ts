// The doctor's note editor in Chromium against the real storage commands: typing with the tool
// bar and shortcuts, the automatic save, the sealed file it leaves, a reload, a patient switch and
// a note file that cannot be read.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { NativeSide } from "./native";
import { setUpRig } from "./rig";

const rig = setUpRig();

const INVOKE = process.env.NUVAK_INVOKE ?? fileURLToPath(new URL("../../build/debug/nuvak-invoke", import.meta.url));

const FORMATTED_MD = "Hasta **stabil** seyrediyor\n- ateş yok\n  - son ölçüm normal\n\n> kontrol yarın";
const TYPED_WORDS = ["Hasta", "stabil", "seyrediyor", "ateş", "ölçüm", "kontrol"];

async function signedInUser(): Promise<string> {
  const { user } = await rig.signUp({ email: "not@example.com", password: "Dogru-At-Pil-42" });
  await rig.invoke("set_current_user", { userId: user.id });
  return user.id;
}

/** The harness page with the page's clock held still: timers move only by runFor(). */
async function openEditor(patient = "p1", { loaded = true } = {}): Promise<Page> {
  const page = await rig.open(`/e2e/note-editor.html?patient=${patient}`, {
    before: (p) => p.clock.install(),
  });
  await page.clock.pauseAt(new Date(Date.now() + 1000));
  await page.locator(loaded ? '[role="textbox"][contenteditable="true"]' : '[role="alert"]').waitFor();
  return page;
}

const writes = (page: Page) =>
  page.evaluate(() => (window as unknown as { __noteWrites: { patientId: string; text: string }[] }).__noteWrites);

const noteFile = (uid: string, patient: string) =>
  join(rig.native.appDir, "data", "users", uid, "patients", patient, "notes.md");

/** Types the formatted note: bold by shortcut, a nested list and a quote from the tool bar. */
async function typeFormatted(page: Page): Promise<void> {
  const box = page.getByRole("textbox", { name: "Doktor Notu" });
  await box.click();
  await page.keyboard.type("Hasta ");
  await page.keyboard.press("Control+b");
  await page.keyboard.type("stabil");
  await page.keyboard.press("Control+b");
  await page.keyboard.type(" seyrediyor");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Madde listesi" }).click();
  await page.keyboard.type("ateş yok");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  await page.keyboard.type("son ölçüm normal");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Alıntı" }).click();
  await page.keyboard.type("kontrol yarın");
}

/** note_read through a fresh nuvak-invoke on the same HOME and keyring. */
function readWithInvoke(uid: string, patient: string): unknown {
  const input =
    [
      { id: 1, cmd: "set_current_user", args: { userId: uid } },
      { id: 2, cmd: "note_read", args: { patientId: patient } },
    ]
      .map((l) => JSON.stringify(l))
      .join("\n") + "\n";
  const r = spawnSync(INVOKE, [], {
    input,
    encoding: "utf8",
    env: { ...process.env, ...NativeSide.env(rig.native.home), DBUS_SESSION_BUS_ADDRESS: rig.native.busAddress },
    timeout: 30_000,
  });
  const answer = r.stdout
    .split("\n")
    .filter((l) => l.startsWith("{"))
    .map((l) => JSON.parse(l))
    .find((m) => m.id === 2);
  if (!answer?.ok) throw new Error(`nuvak-invoke: ${r.stdout}\n${r.stderr}`);
  return answer.value;
}

it("saves a formatted note once, 1.5 s after the last key, sealed, and shows it again after a reload", async () => {
  const uid = await signedInUser();
  const page = await openEditor();
  await rig.screenshot(page, "empty");
  await typeFormatted(page);
  await expect.poll(() => page.getByTestId("note-status").textContent()).toBe("● kaydedilmemiş");
  await rig.screenshot(page, "formatted-unsaved");

  await page.clock.runFor(1400);
  expect(await writes(page)).toEqual([]);
  await page.clock.runFor(100);
  await expect.poll(() => writes(page)).toEqual([{ patientId: "p1", text: FORMATTED_MD }]);
  await expect.poll(() => page.getByTestId("note-status").textContent()).toMatch(/^✓ otomatik kaydedildi /);
  await rig.screenshot(page, "saved");
  await page.clock.runFor(5000);
  expect(await writes(page)).toHaveLength(1);

  const bytes = readFileSync(noteFile(uid, "p1"));
  expect(bytes[0]).toBe(0x01);
  for (const word of TYPED_WORDS) expect(bytes.includes(Buffer.from(word, "utf8")), word).toBe(false);

  await page.reload();
  await page.locator('[role="textbox"][contenteditable="true"]').waitFor();
  const box = page.getByRole("textbox", { name: "Doktor Notu" });
  expect(await box.locator("strong").textContent()).toBe("stabil");
  expect(await box.locator("ul ul li").textContent()).toBe("son ölçüm normal");
  expect(await box.locator("blockquote").textContent()).toBe("kontrol yarın");
  await rig.screenshot(page, "reloaded");

  expect(readWithInvoke(uid, "p1")).toBe(FORMATTED_MD);
});

it("writes the first patient's note to that patient at once when another is chosen 0.5 s after typing", async () => {
  const uid = await signedInUser();
  const page = await openEditor();
  await page.getByRole("textbox", { name: "Doktor Notu" }).click();
  await page.keyboard.type("birinci hastanın notu");
  await page.clock.runFor(500);
  await page.getByRole("button", { name: "Hasta p2" }).click();
  await expect.poll(() => writes(page)).toEqual([{ patientId: "p1", text: "birinci hastanın notu" }]);
  await page.locator('[role="textbox"][contenteditable="true"]').waitFor();
  expect(await page.getByRole("textbox", { name: "Doktor Notu" }).textContent()).toBe("");
  expect(readWithInvoke(uid, "p1")).toBe("birinci hastanın notu");
  expect(readWithInvoke(uid, "p2")).toBe(null);
});

it("shows a note file that cannot be read with a retry, and never writes over it", async () => {
  const uid = await signedInUser();
  await rig.invoke("note_write", { patientId: "p1", text: "okunamayacak not" });
  const file = noteFile(uid, "p1");
  const damaged = readFileSync(file);
  damaged[damaged.length - 1] ^= 0xff; // the seal's tag no longer matches
  writeFileSync(file, damaged);

  rig.allowProblem("console", /note_read/);
  const page = await openEditor("p1", { loaded: false });
  const alert = page.getByRole("alert");
  expect(await alert.textContent()).toMatch(/^Not yüklenemedi: .+Tekrar dene$/);
  expect(await page.getByRole("textbox", { name: "Doktor Notu" }).getAttribute("contenteditable")).toBe("false");
  await rig.screenshot(page, "read-error");

  await page.getByRole("textbox", { name: "Doktor Notu" }).click({ force: true });
  await page.keyboard.type("üzerine");
  await page.getByRole("button", { name: "Kapatmadan yaz" }).click();
  await expect.poll(() => page.getByTestId("flushed").textContent()).toBe("1");
  await page.clock.runFor(3000);
  await page.getByRole("button", { name: "Tekrar dene" }).click();
  await expect.poll(() => alert.textContent()).toMatch(/^Not yüklenemedi: /);
  expect(await writes(page)).toEqual([]);
  expect(readFileSync(file).equals(damaged)).toBe(true);
});
