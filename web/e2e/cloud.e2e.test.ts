// The cloud session in the built page, in Chromium, against the stand-in cloud service over
// HTTP: sign-up, sign-in, restore after a reload, the single-flight refresh, offline and back,
// sign-out. The native session store lives in the test process (NativeHost), so it outlives
// reloads. Every test ends with no protocol violation recorded by the stand-in and no console
// error, page error or policy violation in the page beyond those it expects.
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { NativeHost } from "./nativeHost";
import { Rig, type Problem } from "./rig";
import { E2E_CLOUD_CONTROL, E2E_CLOUD_ORIGIN, startStaticServer } from "./server";

const DIST = fileURLToPath(new URL("../dist-e2e", import.meta.url));
const SEED = { email: "hekim@nuvak.test", password: "deneme-parola", name: "Ayşe Yılmaz" };

let rig: Rig;
let server: { url: string; close(): Promise<void> };
let host: NativeHost;

async function control(method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(E2E_CLOUD_ORIGIN + path, {
    method,
    headers: { "X-Control-Token": E2E_CLOUD_CONTROL, ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status}`);
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}

const requestsOf = async (op: string): Promise<{ status: number; hasAuth: boolean }[]> =>
  (await control("GET", "/__control/requests?op=" + encodeURIComponent(op))).items;

beforeAll(async () => {
  if (!E2E_CLOUD_ORIGIN || !E2E_CLOUD_CONTROL) throw new Error("no stand-in cloud service: run through `npm test`");
  if (!existsSync(DIST)) throw new Error("dist-e2e is missing: run `npm test`");
  server = await startStaticServer(DIST);
  rig = await Rig.launch();
});

afterAll(async () => {
  await rig?.close();
  await server?.close();
});

beforeEach(async () => {
  await control("POST", "/__control/reset", {});
  host = new NativeHost();
  // A stored loopback address is replaced by the build's address and written back.
  host.apiUrl = "http://127.0.0.1:1";
});

async function open(): Promise<{ page: Page; problems: () => Promise<Problem[]> }> {
  const opened = await rig.page({}, host);
  await opened.page.goto(server.url + "/e2e/cloud.html");
  return opened;
}

const state = (page: Page, want: string) =>
  page.getByTestId("state").filter({ hasText: new RegExp("^" + want + "$") }).waitFor();

async function signIn(page: Page, email = SEED.email, password = SEED.password): Promise<void> {
  await state(page, "oturum yok");
  await page.getByLabel("E-posta").fill(email);
  await page.getByLabel("Parola").fill(password);
  await page.getByRole("button", { name: "Giriş yap" }).click();
}

/** No protocol violation, no unknown command, and no page problem except console lines of the
 *  browser's own about requests the test made fail (`allowed`). */
async function finish(problems: () => Promise<Problem[]>, allowed?: RegExp): Promise<void> {
  expect((await control("GET", "/__control/violations")).items).toEqual([]);
  expect(host.unknownCalls).toEqual([]);
  const unexpected = (await problems()).filter((p) => !(allowed && p.kind === "console" && allowed.test(p.text)));
  expect(unexpected).toEqual([]);
}

describe("cloud session in the page", () => {
  it("signs up a new user, keeps the session sealed natively and restores it after a reload", async () => {
    const { page, problems } = await open();
    await state(page, "oturum yok");
    expect(host.apiUrl).toBe(E2E_CLOUD_ORIGIN);
    await page.getByLabel("E-posta").fill("  Yeni.Hekim@Nuvak.test ");
    await page.getByLabel("Parola").fill("yeni-parola-1");
    await page.getByRole("button", { name: "Kayıt ol" }).click();
    await state(page, "çevrimiçi");
    await expect.poll(async () => (await requestsOf("me.keyBackup.put")).map((r) => r.status)).toEqual([204]);

    const userId = host.lastUser!;
    expect(userId).toBeTruthy();
    expect(Object.keys(host.tokens.get(userId)!)).toEqual(["accessToken", "refreshToken", "accessExpiresAt", "refreshExpiresAt"]);
    expect(host.profiles.get(userId)).toMatchObject({ firstName: "Deniz", lastName: "Kaya" });
    expect(host.knownEmails).toEqual(["yeni.hekim@nuvak.test"]);
    expect(host.calls.some((c) => c.cmd === "crypto_provision_master_key" && c.args.userId === userId)).toBe(true);
    // Tokens never reach web storage.
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(stored).not.toContain(host.tokens.get(userId)!.accessToken);
    expect(stored).not.toContain(host.tokens.get(userId)!.refreshToken);

    await page.reload();
    await state(page, "çevrimiçi");
    await expect(page.getByTestId("user").textContent()).resolves.toContain("Deniz Kaya");
    expect((await requestsOf("auth.login")).length).toBe(0);
    expect((await requestsOf("me.get")).map((r) => [r.status, r.hasAuth])).toEqual([[200, true]]);
    await finish(problems);
  });

  it("shows the server's refusal, then signs in and restores without signing in again", async () => {
    const { page, problems } = await open();
    await signIn(page, SEED.email, "yanlis-parola");
    await page.getByTestId("error").filter({ hasText: "Email veya parola hatalı." }).waitFor();
    expect(host.tokens.size).toBe(0);

    await page.getByLabel("Parola").fill(SEED.password);
    await page.getByRole("button", { name: "Giriş yap" }).click();
    await state(page, "çevrimiçi");
    await expect(page.getByTestId("error").textContent()).resolves.toBe("");
    await page.reload();
    await state(page, "çevrimiçi");
    await expect(page.getByTestId("user").textContent()).resolves.toContain(SEED.name);
    expect((await requestsOf("auth.login")).map((r) => r.status)).toEqual([401, 200]);
    // The browser reports the refused sign-in's load on its console.
    await finish(problems, /401/);
  });

  it("refreshes an expired access token once for two reads at once and keeps the rotated tokens", async () => {
    const { page, problems } = await open();
    await signIn(page);
    await state(page, "çevrimiçi");
    const userId = host.lastUser!;
    const before = host.tokens.get(userId)!;

    // Sixteen minutes later on the server: the 15-minute access token has expired.
    await control("POST", "/__control/clock", { offsetMs: 16 * 60_000 });
    await page.getByRole("button", { name: "Profili iki kez oku" }).click();
    await page.getByTestId("reads").filter({ hasText: `${SEED.email} | ${SEED.email}` }).waitFor();

    // Both reads met the expired token; one refresh served them both.
    expect((await requestsOf("me.get")).map((r) => r.status).sort()).toEqual([200, 200, 401, 401]);
    expect((await requestsOf("auth.refresh")).map((r) => r.status)).toEqual([200]);
    const after = host.tokens.get(userId)!;
    expect(after.refreshToken).not.toBe(before.refreshToken);
    expect(after.accessToken).not.toBe(before.accessToken);

    // The rotated refresh token is what the next start uses; the old one is dead on the server.
    await page.reload();
    await state(page, "çevrimiçi");
    const old = await fetch(E2E_CLOUD_ORIGIN + "/auth/refresh", {
      method: "POST",
      headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
      body: JSON.stringify({ refreshToken: before.refreshToken }),
    });
    expect(old.status).toBe(401);
    await finish(problems, /401/);
  });

  it("starts offline on the cached profile when the cloud never answers, and comes back", async () => {
    const first = await open();
    await signIn(first.page);
    await state(first.page, "çevrimiçi");
    await first.page.close();

    // The next start finds a cloud that never answers: the request's time-out ends the wait.
    await control("POST", "/__control/fault", { op: "me.get", times: 1, hang: true });
    const { page, problems } = await rig.page({}, host);
    await page.clock.install();
    await page.goto(server.url + "/e2e/cloud.html");
    await expect.poll(async () => (await requestsOf("me.get")).length).toBe(1);
    await page.clock.runFor(30_000);
    await state(page, "çevrimdışı");
    await expect(page.getByTestId("user").textContent()).resolves.toContain(SEED.name);

    // The minute's retry finds it again.
    await page.clock.runFor(60_000);
    await state(page, "çevrimiçi");
    expect((await requestsOf("me.get")).length).toBe(2);
    await finish(problems);
  });

  it("signs out: the server session ends, the native store forgets the user, a reload stays signed out", async () => {
    const { page, problems } = await open();
    await signIn(page);
    await state(page, "çevrimiçi");
    const userId = host.lastUser!;
    const tokens = host.tokens.get(userId)!;

    await page.getByRole("button", { name: "Çıkış yap" }).click();
    await state(page, "oturum yok");
    expect(host.tokens.has(userId)).toBe(false);
    expect(host.lastUser).toBeNull();
    expect(host.profiles.has(userId)).toBe(false);
    expect((await requestsOf("auth.logout")).map((r) => [r.status, r.hasAuth])).toEqual([[204, true]]);
    const me = await fetch(E2E_CLOUD_ORIGIN + "/me", {
      headers: { Accept: "application/vnd.nuvak.v1+json", Authorization: "Bearer " + tokens.accessToken },
    });
    expect(me.status).toBe(401);

    await page.reload();
    await state(page, "oturum yok");
    // Only the test's own check above asked for the profile.
    expect((await requestsOf("me.get")).length).toBe(1);
    await finish(problems);
  });
});
