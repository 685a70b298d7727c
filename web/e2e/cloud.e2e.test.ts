// The cloud session in the built page, in Chromium, against the stand-in cloud service over HTTP
// and the real native session store: sign-up, sign-in, restore after a reload, the single-flight
// refresh, offline and back, sign-out. The rig fails a test on any page problem or cloud
// protocol violation it did not allow.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SEED_USER, setUpRig, type Tokens } from "./rig";

const rig = setUpRig();
const SEED_NAME = `${SEED_USER.firstName} ${SEED_USER.lastName}`;

const open = (options?: Parameters<typeof rig.open>[1]) => rig.open("/e2e/cloud.html", options);

const state = (page: Page, want: string) =>
  page
    .getByTestId("state")
    .filter({ hasText: new RegExp("^" + want + "$") })
    .waitFor();

async function signIn(page: Page, email = SEED_USER.email, password = SEED_USER.password): Promise<void> {
  await state(page, "oturum yok");
  await page.getByLabel("E-posta").fill(email);
  await page.getByLabel("Parola").fill(password);
  await page.getByRole("button", { name: "Giriş yap" }).click();
}

const lastUser = () => rig.invoke<string | null>("cloud_get_last_user");
const tokensOf = (userId: string) => rig.invoke<Tokens | null>("cloud_load_tokens", { userId });

describe("cloud session in the page", () => {
  it("signs up a new user, keeps the session sealed natively and restores it after a reload", async () => {
    const page = await open();
    await state(page, "oturum yok");
    // The compiled loopback address was replaced by the build's and written to the settings.
    const config = rig.app("config.json");
    await expect.poll(() => rig.exists(config) && rig.readJson(config).cloud.apiUrl).toBe(rig.cloud.url);
    await page.getByLabel("E-posta").fill("  Yeni.Hekim@Nuvak.test ");
    await page.getByLabel("Parola").fill("yeni-parola-1");
    await page.getByRole("button", { name: "Kayıt ol" }).click();
    await state(page, "çevrimiçi");
    // The key backup derives its key with Argon2id first: give it time.
    await expect
      .poll(async () => (await rig.cloud.requestsOf("me.keyBackup.put")).map((r) => r.status), { timeout: 30_000 })
      .toEqual([204]);

    const userId = (await lastUser())!;
    expect(userId).toBeTruthy();
    const tokens = (await tokensOf(userId))!;
    expect(Object.keys(tokens).sort()).toEqual(["accessExpiresAt", "accessToken", "refreshExpiresAt", "refreshToken"]);
    expect(await rig.invoke("cloud_load_profile", { userId })).toMatchObject({ firstName: "Deniz", lastName: "Kaya" });
    expect(await rig.invoke("cloud_get_known_emails")).toEqual(["yeni.hekim@nuvak.test"]);
    // The tokens are sealed on disk, never in clear, and never in web storage.
    const files =
      JSON.stringify(rig.list(rig.app())) +
      rig
        .list(rig.app())
        .map((f) => (f.endsWith(".json") ? rig.readText(rig.app(f)) : ""))
        .join();
    expect(files).not.toContain(tokens.refreshToken);
    const stored = await page.evaluate(
      () => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }),
    );
    expect(stored).not.toContain(tokens.accessToken);
    expect(stored).not.toContain(tokens.refreshToken);

    await page.reload();
    await state(page, "çevrimiçi");
    await expect(page.getByTestId("user").textContent()).resolves.toContain("Deniz Kaya");
    expect((await rig.cloud.requestsOf("auth.login")).length).toBe(0);
    expect((await rig.cloud.requestsOf("me.get")).map((r) => [r.status, r.hasAuth])).toEqual([[200, true]]);
    await rig.screenshot(page, "signed-up");
  });

  it("shows the server's refusal, then signs in and restores without signing in again", async () => {
    // The browser reports the refused sign-in's load on its console.
    rig.allowProblem("console", /401/);
    const page = await open();
    await signIn(page, SEED_USER.email, "yanlis-parola");
    await page.getByTestId("error").filter({ hasText: "Email veya parola hatalı." }).waitFor();
    expect(await lastUser()).toBeNull();

    await page.getByLabel("Parola").fill(SEED_USER.password);
    await page.getByRole("button", { name: "Giriş yap" }).click();
    await state(page, "çevrimiçi");
    await expect(page.getByTestId("error").textContent()).resolves.toBe("");
    await page.reload();
    await state(page, "çevrimiçi");
    await expect(page.getByTestId("user").textContent()).resolves.toContain(SEED_NAME);
    expect((await rig.cloud.requestsOf("auth.login")).map((r) => r.status)).toEqual([401, 200]);
  });

  it("refreshes an expired access token once for two reads at once and keeps the rotated tokens", async () => {
    rig.allowProblem("console", /401/);
    const page = await open();
    await signIn(page);
    await state(page, "çevrimiçi");
    const userId = (await lastUser())!;
    const before = (await tokensOf(userId))!;

    // Sixteen minutes later on the server: the 15-minute access token has expired.
    await rig.cloud.control("POST", "/__control/clock", { offsetMs: 16 * 60_000 });
    await page.getByRole("button", { name: "Profili iki kez oku" }).click();
    await page
      .getByTestId("reads")
      .filter({ hasText: `${SEED_USER.email} | ${SEED_USER.email}` })
      .waitFor();

    // Both reads met the expired token; one refresh served them both.
    expect((await rig.cloud.requestsOf("me.get")).map((r) => r.status).sort()).toEqual([200, 200, 401, 401]);
    expect((await rig.cloud.requestsOf("auth.refresh")).map((r) => r.status)).toEqual([200]);
    await expect.poll(async () => (await tokensOf(userId))!.refreshToken).not.toBe(before.refreshToken);
    expect((await tokensOf(userId))!.accessToken).not.toBe(before.accessToken);

    // The rotated refresh token is what the next start uses; the old one is dead on the server.
    await page.reload();
    await state(page, "çevrimiçi");
    const old = await rig.cloud.api("POST", "/auth/refresh", { refreshToken: before.refreshToken });
    expect(old.status).toBe(401);
  });

  it("starts offline on the cached profile when the cloud never answers, and comes back", async () => {
    await rig.signIn();
    // The next start finds a cloud that never answers: the request's time-out ends the wait.
    await rig.cloud.control("POST", "/__control/fault", { op: "me.get", times: 1, hang: true });
    const page = await open({ before: (p) => p.clock.install() });
    await expect.poll(async () => (await rig.cloud.requestsOf("me.get")).length).toBe(1);
    await page.clock.runFor(30_000);
    await state(page, "çevrimdışı");
    await expect(page.getByTestId("user").textContent()).resolves.toContain(SEED_NAME);

    // The minute's retry finds it again.
    await page.clock.runFor(60_000);
    await state(page, "çevrimiçi");
    expect((await rig.cloud.requestsOf("me.get")).length).toBe(2);
  });

  it("signs out: the server session ends, the native store forgets the user, a reload stays signed out", async () => {
    const { user, tokens } = await rig.signIn();
    const page = await open();
    await state(page, "çevrimiçi");
    expect((await tokensOf(user.id))!.accessToken).toBe(tokens.accessToken);

    await page.getByRole("button", { name: "Çıkış yap" }).click();
    await state(page, "oturum yok");
    expect(await tokensOf(user.id)).toBeNull();
    expect(await lastUser()).toBeNull();
    expect(await rig.invoke("cloud_load_profile", { userId: user.id })).toBeNull();
    expect((await rig.cloud.requestsOf("auth.logout")).map((r) => [r.status, r.hasAuth])).toEqual([[204, true]]);
    expect((await rig.cloud.api("GET", "/me", undefined, tokens.accessToken)).status).toBe(401);

    await page.reload();
    await state(page, "oturum yok");
    // Only the test's own check above asked for the profile after the first start.
    expect((await rig.cloud.requestsOf("me.get")).length).toBe(2);
  });

  it("starts signed in after the rig's sign-up of a new user", async () => {
    const { user } = await rig.signUp({ email: "ikinci@nuvak.test", password: "ikinci-parola" });
    const page = await open();
    await state(page, "çevrimiçi");
    await expect(page.getByTestId("user").textContent()).resolves.toContain("<ikinci@nuvak.test>");
    expect(await lastUser()).toBe(user.id);
  });
});
