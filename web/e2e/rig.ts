// The one end-to-end rig: Debian's Chromium driving pages served by the real native side
// (./native.ts) against the stand-in cloud service of the worker (./globalSetup.ts). See README.md
// beside this file for what a test gets.
import { mkdirSync, readFileSync, readdirSync, existsSync } from "node:fs";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, beforeEach, expect, inject } from "vitest";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "./chromium.js";
import type { WorkerRun } from "./globalSetup";
import { ENGINE_REQUEST_LOG, NativeSide, OPENER_LOG, type NativeOptions, type NativeProcess } from "./native";

export { CHROMIUM_ARGS, chromiumPath };

const ARTIFACTS = process.env.NUVAK_ARTIFACTS_DIR ?? fileURLToPath(new URL("../../artifacts/e2e", import.meta.url));
const MEDIA_TYPE = "application/vnd.nuvak.v1+json";

/** The user the stand-in cloud is seeded with (verified e-mail, hematology unit). */
export const SEED_USER = {
  email: "hekim@nuvak.test",
  password: "deneme-parola",
  firstName: "Ayşe",
  lastName: "Yılmaz",
};

export interface Problem {
  kind: "console" | "pageerror" | "violation";
  text: string;
}

export interface WindowCreation {
  label: string;
  url: string;
  options: Record<string, unknown>;
}

export interface DialogShown {
  kind: "save" | "open";
  options: Record<string, unknown>;
}

export interface CloudUser {
  id: string;
  email: string;
  firstName?: string;
  lastName?: string;
  [key: string]: unknown;
}

export interface Tokens {
  accessToken: string;
  refreshToken: string;
  accessExpiresAt: string;
  refreshExpiresAt: string;
}

export interface SignUpData {
  email: string;
  password: string;
  firstName?: string;
  lastName?: string;
  phoneNumber?: string;
  workplace?: { orgId: string; unitId?: string };
}

const WATCH_VIOLATIONS = `
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(e.violatedDirective + " " + e.blockedURI);
  });
`;

/** The stand-in cloud service of the run and its control API (tests only). */
export class Cloud {
  constructor(
    readonly url: string,
    private readonly controlToken: string,
  ) {}

  /** Calls the control API; throws on any answer but 2xx. */
  async control<T = any>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(this.url + path, {
      method,
      headers: {
        "X-Control-Token": this.controlToken,
        ...(body === undefined ? {} : { "Content-Type": "application/json" }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : (null as T);
  }

  /** A call of the cloud API as the client makes it (media type, JSON body, bearer). */
  async api<T = any>(
    method: string,
    path: string,
    body?: unknown,
    accessToken?: string,
  ): Promise<{ status: number; body: T }> {
    const headers: Record<string, string> = { Accept: MEDIA_TYPE };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    if (accessToken) headers.Authorization = "Bearer " + accessToken;
    const res = await fetch(this.url + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, body: text ? JSON.parse(text) : (null as T) };
  }

  /** Requests of one operation the stand-in received, oldest first. */
  async requestsOf(
    op: string,
  ): Promise<{ status: number; hasAuth: boolean; body: unknown; query: Record<string, string> }[]> {
    return (await this.control("GET", "/__control/requests?op=" + encodeURIComponent(op))).items;
  }

  /** Protocol faults the stand-in saw in the client's requests. */
  async violations(): Promise<unknown[]> {
    return (await this.control("GET", "/__control/violations")).items;
  }

  /** Makes (or updates, by e-mail) a user directly in the stand-in's state. */
  async createUser(fields: Partial<CloudUser> & { email: string; password?: string }): Promise<CloudUser> {
    return (await this.control("POST", "/__control/users", fields)).user;
  }

  /** Back to the seeded state; `seed` replaces parts of the seed. */
  async reset(seed?: object): Promise<void> {
    await this.control("POST", "/__control/reset", seed ? { seed } : {});
  }
}

type ControlMessage =
  | { t: "create"; label: string; url: string; options: Record<string, unknown> }
  | { t: "close"; label: string }
  | { t: "dialog-shown"; kind: "save" | "open"; options: Record<string, unknown> }
  | { t: "dialog-queued"; queued: number };

/** What a custom launcher gets: the run's native executable and the worker's cloud and build. */
export interface LaunchRun {
  headless: string;
  pagesDir: string;
  cloudUrl: string;
}

/** Starts the application of a test another way than `NativeSide.start` (e.g. through a script). */
export type Launcher = (run: LaunchRun) => Promise<NativeProcess>;

export interface OpenOptions {
  /** The window label the page connects as (default "main"). */
  label?: string;
  /** Runs on the page before it loads (e.g. `page.clock.install()`). */
  before?: (page: Page) => Promise<void>;
}

/**
 * One test's world: a browser context, the native side and the stand-in cloud. Made by
 * `setUpRig()`, which starts a fresh native side before each test and checks the problems after it.
 */
export class Rig {
  /** Windows the pages asked for, in order (each opened in a tab of its own). */
  readonly windowCreations: WindowCreation[] = [];
  /** File dialogs the pages opened, in order, with their options. */
  readonly dialogsShown: DialogShown[] = [];
  /** Every window the native side asked to close, in order; a label in `closesHeld` stays open
   *  (a page whose close has not landed yet). */
  readonly closeRequests: string[] = [];
  readonly closesHeld = new Set<string>();

  private browser!: Browser;
  private contextValue: BrowserContext | null = null;
  private nativeValue: NativeProcess | null = null;
  private driver: Page | null = null;
  private pages = new Map<Page, Problem[]>();
  /** The last console lines of every page of the test, for the report of a failed test. */
  private consoleLines: string[] = [];
  private windows = new Map<string, Page>();
  private windowWaiters = new Map<string, (page: Page) => void>();
  private dialogAcks: (() => void)[] = [];
  private allowed: { kind: Problem["kind"]; pattern: RegExp }[] = [];
  private testName = "test";
  private run: { headless: string; pagesDir: string; updaterPubkey?: string } | null = null;

  constructor(
    readonly cloud: Cloud,
    private readonly nativeOptions: Pick<NativeOptions, "outputRoot"> = {},
    private readonly launcher: Launcher | null = null,
  ) {}

  get context(): BrowserContext {
    if (!this.contextValue) throw new Error("the rig is not started");
    return this.contextValue;
  }

  /** What a failed test leaves to read: the pages' last console lines, and a shot of every page
   *  still open in the test's artifacts. */
  async failureReport(): Promise<string> {
    let shots = 0;
    for (const page of this.pages.keys()) {
      if (page === this.driver || page.isClosed()) continue;
      await this.screenshot(page, `failed-${++shots}`, 5_000).catch(() => shots--);
    }
    const lines = this.consoleLines.slice(-60).join("\n");
    return `page console (last lines):\n${lines}\n${shots} page shot(s) kept as failed-N.png`;
  }

  /** What the native side wrote on stderr (its log lines); empty before it started. */
  nativeOutput(): string {
    return this.nativeValue?.stderr ?? "";
  }

  /** The native side of the current test. */
  get native(): NativeSide {
    if (!(this.nativeValue instanceof NativeSide)) throw new Error("the rig has no native side of its own");
    return this.nativeValue;
  }

  /** The running application of the current test, however it was started. */
  get process(): NativeProcess {
    if (!this.nativeValue) throw new Error("the rig is not started");
    return this.nativeValue;
  }

  /** Chromium for the file; `extraArgs` are switches of this file's tests only. */
  async launch(extraArgs: string[] = []): Promise<void> {
    this.browser = await chromium.launch({ executablePath: chromiumPath(), args: [...CHROMIUM_ARGS, ...extraArgs] });
  }

  async close(): Promise<void> {
    await this.browser?.close();
  }

  /** A fresh native side, browser context and seeded cloud. */
  async begin(testName: string, run: { headless: string; pagesDir: string; updaterPubkey?: string }): Promise<void> {
    this.testName = testName;
    this.run = run;
    this.allowed = [];
    this.windowCreations.length = 0;
    this.dialogsShown.length = 0;
    this.closeRequests.length = 0;
    this.closesHeld.clear();
    await this.cloud.reset();
    await this.cloud.control("DELETE", "/__control/requests");
    this.nativeValue = this.launcher
      ? await this.launcher({ headless: run.headless, pagesDir: run.pagesDir, cloudUrl: this.cloud.url })
      : await NativeSide.start({
          headless: run.headless,
          pagesDir: run.pagesDir,
          cloudUrl: this.cloud.url,
          updaterPubkey: run.updaterPubkey,
          ...this.nativeOptions,
        });
    this.contextValue = await this.browser.newContext();
    // Every page records its policy violations from its first script on.
    await this.contextValue.addInitScript({ content: WATCH_VIOLATIONS });
    this.contextValue.on("page", (page) => this.watch(page));
    await this.connectDriver();
  }

  /** Everything the test left: pages, the native side and its HOME. */
  async end(): Promise<void> {
    await this.contextValue?.close();
    this.contextValue = null;
    this.driver = null;
    this.pages.clear();
    this.consoleLines = [];
    this.windows.clear();
    this.windowWaiters.clear();
    await this.nativeValue?.stop();
    this.nativeValue = null;
  }

  /**
   * Replaces the native side by a fresh one (a new private HOME: no keys, no session) with
   * `options`, e.g. `{keyring: false}` for a session bus without a Secret Service, or another
   * `headless` executable (a copy placed elsewhere). The browser
   * context and the cloud's state stay; pages opened before must be opened again.
   */
  async restartNative(options: Partial<Pick<NativeOptions, "keyring" | "headless">> = {}): Promise<void> {
    // Closed pages keep the problems they recorded.
    for (const page of this.pages.keys()) if (!page.isClosed()) await page.close();
    this.windows.clear();
    this.driver = null;
    await this.nativeValue?.stop();
    this.nativeValue = null;
    this.nativeValue = await NativeSide.start({
      headless: this.run!.headless,
      pagesDir: this.run!.pagesDir,
      cloudUrl: this.cloud.url,
      updaterPubkey: this.run!.updaterPubkey,
      ...this.nativeOptions,
      ...options,
    });
    await this.connectDriver();
  }

  /**
   * Ends nuvak-headless and starts it again in the same HOME, bus and keyring, as a restart of
   * the application does: its files, keys and cloud session stay. It listens on a new address,
   * so pages opened before must be opened again (their browser storage, kept per origin, is not
   * theirs any more).
   */
  async restartHeadless(): Promise<void> {
    for (const page of this.pages.keys()) if (!page.isClosed()) await page.close();
    this.windows.clear();
    this.driver = null;
    await this.process.restartProcess();
    await this.connectDriver();
  }

  /** The requests the stand-in engine received so far, oldest first (keys shown as their length). */
  engineRequests(): { type: string; payload?: Record<string, unknown> }[] {
    if (!this.exists(ENGINE_REQUEST_LOG)) return [];
    return this.readText(ENGINE_REQUEST_LOG)
      .split("\n")
      .filter(Boolean)
      .map((line) => (JSON.parse(line) as { message?: { type: string; payload?: Record<string, unknown> } }).message)
      .filter((m): m is { type: string; payload?: Record<string, unknown> } => !!m);
  }

  /** The paths the native side asked the default opener to open, oldest first. */
  openedPaths(): string[] {
    return this.exists(OPENER_LOG) ? this.readText(OPENER_LOG).split("\n").filter(Boolean) : [];
  }

  /** Sets knobs of the stand-in engine (once it answers). */
  async configureEngine(knobs: Record<string, unknown>): Promise<void> {
    await expect
      .poll(() =>
        this.invoke("sidecar_request", { msgType: "standin.configure", payload: knobs }).then(
          () => true,
          () => false,
        ),
      )
      .toBe(true);
  }

  // ---- pages ------------------------------------------------------------------------------

  private watch(page: Page): void {
    if (this.pages.has(page)) return;
    const seen: Problem[] = [];
    this.pages.set(page, seen);
    page.on("console", (m) => {
      if (m.type() === "error") seen.push({ kind: "console", text: m.text() });
      this.consoleLines.push(`${m.type()}: ${m.text()}`);
      if (this.consoleLines.length > 200) this.consoleLines.splice(0, this.consoleLines.length - 200);
    });
    page.on("pageerror", (e) => seen.push({ kind: "pageerror", text: e.message }));
  }

  /** Opens `path` (e.g. "/", "/e2e/cloud.html") as window `label` of the application. */
  async open(path = "/", options: OpenOptions = {}): Promise<Page> {
    const page = await this.context.newPage();
    await options.before?.(page);
    await page.goto(this.process.pageUrl(path, options.label ?? "main"));
    return page;
  }

  /** The page of a window the application creates (resolves once its tab has loaded). */
  window(label: string): Promise<Page> {
    const open = this.windows.get(label);
    if (open) return Promise.resolve(open);
    return new Promise((resolve) => this.windowWaiters.set(label, resolve));
  }

  /** Console errors, page errors and policy violations of every page so far. */
  async problems(): Promise<Problem[]> {
    const out: Problem[] = [];
    for (const [page, seen] of this.pages) {
      out.push(...seen);
      if (page.isClosed()) continue;
      const violations = await page
        .evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? [])
        .catch(() => [] as string[]);
      out.push(...violations.map((text) => ({ kind: "violation" as const, text })));
    }
    return out;
  }

  /** A problem of this kind whose text matches is expected in this test. */
  allowProblem(kind: Problem["kind"], pattern: RegExp): void {
    this.allowed.push({ kind, pattern });
  }

  /** The problems no `allowProblem` covers. */
  async unexpectedProblems(): Promise<Problem[]> {
    return (await this.problems()).filter(
      (p) => !this.allowed.some((a) => a.kind === p.kind && a.pattern.test(p.text)),
    );
  }

  /** A PNG of the page into the test artifacts; answers its path. */
  async screenshot(page: Page, name: string, timeout?: number): Promise<string> {
    const dir = join(ARTIFACTS, this.testName.replace(/[^A-Za-z0-9_.-]+/g, "-").slice(0, 100));
    mkdirSync(dir, { recursive: true });
    const path = join(dir, name.replace(/[^A-Za-z0-9_.-]+/g, "-") + ".png");
    // The caret is left as it is: hiding it writes a style onto the focused field for the time of
    // the shot, and a page the app takes over (hydrates) meanwhile sees markup that is not its own.
    await page.screenshot({ path, fullPage: true, caret: "initial", timeout });
    return path;
  }

  // ---- the driver: window creations, dialogs and commands --------------------------------

  // A page of the application's origin without the bridge, holding the test driver's control
  // connection (and, when a test calls `invoke`, a bridge connection as window "rig").
  private async connectDriver(): Promise<void> {
    const page = await this.context.newPage();
    this.driver = page;
    await page.exposeBinding("__rigControl", (_source, text: string) =>
      this.onControl(JSON.parse(text) as ControlMessage),
    );
    await page.goto(`${this.process.origin}/e2e/blank.html`);
    await page.evaluate(
      (token) =>
        new Promise<void>((resolve, reject) => {
          const ws = new WebSocket(`ws://${location.host}/control?token=${token}`);
          const w = window as unknown as Record<string, unknown>;
          w.__rigSocket = ws;
          ws.onopen = () => resolve();
          ws.onerror = () => reject(new Error("control connection refused"));
          ws.onmessage = (m) => void (w.__rigControl as (t: string) => Promise<void>)(m.data as string);
        }),
      this.process.token,
    );
  }

  private async onControl(message: ControlMessage): Promise<void> {
    if (message.t === "create") {
      this.windowCreations.push({ label: message.label, url: message.url, options: message.options });
      const page = await this.context.newPage();
      await page.goto(message.url);
      this.windows.set(message.label, page);
      // A tab the test closes itself is that window gone: the label may be created again.
      page.once("close", () => {
        if (this.windows.get(message.label) === page) this.windows.delete(message.label);
      });
      this.windowWaiters.get(message.label)?.(page);
      this.windowWaiters.delete(message.label);
    } else if (message.t === "close") {
      this.closeRequests.push(message.label);
      if (this.closesHeld.has(message.label)) return;
      const page = this.windows.get(message.label);
      this.windows.delete(message.label);
      await page?.close();
    } else if (message.t === "dialog-shown") {
      this.dialogsShown.push({ kind: message.kind, options: message.options });
    } else if (message.t === "dialog-queued") {
      this.dialogAcks.shift()?.();
    }
  }

  /** Queues the answers of the next file dialogs (a path, several paths, or null: cancelled).
   *  Resolves once the native side holds them. */
  async answerDialogs(...answers: unknown[]): Promise<void> {
    for (const answer of answers) {
      const queued = new Promise<void>((resolve) => this.dialogAcks.push(resolve));
      await this.driver!.evaluate(
        (text) => ((window as unknown as { __rigSocket: WebSocket }).__rigSocket.send(text), undefined),
        JSON.stringify({ t: "dialog", answer }),
      );
      await queued;
    }
  }

  /** Presses the close button of window `label`: a close request when its page listens for one,
   *  otherwise the window closes at once. */
  async pressCloseButton(label: string): Promise<void> {
    await this.driver!.evaluate(
      (text) => ((window as unknown as { __rigSocket: WebSocket }).__rigSocket.send(text), undefined),
      JSON.stringify({ t: "close-button", label }),
    );
  }

  /** Calls a command of the native side as window "rig" would; rejects with its error value. */
  async invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
    const r = await this.driver!.evaluate(
      ({ token, cmd, args }) => {
        const w = window as unknown as { __rigIpc?: Promise<WebSocket>; __rigNext?: number };
        w.__rigIpc ??= new Promise<WebSocket>((resolve, reject) => {
          const ws = new WebSocket(`ws://${location.host}/ipc?label=rig&token=${token}`);
          ws.onopen = () => resolve(ws);
          ws.onerror = () => reject(new Error("bridge connection refused"));
        });
        return w.__rigIpc.then(
          (ws) =>
            new Promise<{ ok: boolean; value?: unknown; error?: unknown }>((resolve) => {
              const id = (w.__rigNext = (w.__rigNext ?? 0) + 1);
              const onMessage = (m: MessageEvent) => {
                const answer = JSON.parse(m.data as string);
                if (answer.id !== id) return;
                ws.removeEventListener("message", onMessage);
                resolve(answer);
              };
              ws.addEventListener("message", onMessage);
              ws.send(JSON.stringify({ id, t: "invoke", cmd, args }));
            }),
        );
      },
      { token: this.process.token, cmd, args },
    );
    if (!r.ok) throw r.error;
    return r.value as T;
  }

  // ---- accounts -----------------------------------------------------------------------------

  /** Stores a cloud session in the native store as a remembered sign-in does, so pages opened
   *  afterwards start signed in. */
  private async keep(user: CloudUser, tokens: Tokens): Promise<void> {
    // As at a start: nobody is signed in on the native side while the session is kept.
    await this.signInNative(null);
    await this.invoke("cloud_set_api_url", { url: this.cloud.url });
    await this.invoke("cloud_save_tokens", { userId: user.id, tokens });
    await this.invoke("cloud_remember_last_user", { userId: user.id });
    const profile = { id: user.id, email: user.email, firstName: user.firstName ?? "", lastName: user.lastName ?? "" };
    await this.invoke("cloud_save_profile", { userId: user.id, profile });
    await this.invoke("cloud_add_known_email", { email: user.email });
  }

  /** Registers a new user with the stand-in cloud, keeps the session natively, signs the user in
   *  there and makes the user's master key, as the application's sign-up does. */
  async signUp(data: SignUpData): Promise<{ user: CloudUser; tokens: Tokens }> {
    const r = await this.cloud.api("POST", "/auth/register", {
      firstName: "Deniz",
      lastName: "Kaya",
      phoneNumber: "+905551112233",
      kvkkAccepted: true,
      ...data,
    });
    if (r.status !== 201) throw new Error(`sign-up refused: ${r.status} ${JSON.stringify(r.body)}`);
    await this.keep(r.body.user, r.body.tokens);
    // Signed in on the native side, as the application does after its sign-up; the key is made
    // for that doctor, as the key step does.
    await this.signInNative(r.body.user.id);
    await this.invoke("crypto_provision_master_key", { userId: r.body.user.id });
    return r.body;
  }

  /** Signs the doctor in on the native side (null: out), as the page does once the cloud
   *  sign-in is done: a command naming a doctor answers only for the one signed in there. */
  async signInNative(userId: string | null): Promise<void> {
    await this.invoke("set_current_user", { userId });
  }

  /** Signs an existing user in with the stand-in cloud and keeps the session natively. */
  async signIn(
    credentials: { email: string; password: string } = SEED_USER,
  ): Promise<{ user: CloudUser; tokens: Tokens }> {
    const r = await this.cloud.api("POST", "/auth/login", { email: credentials.email, password: credentials.password });
    if (r.status !== 200) throw new Error(`sign-in refused: ${r.status} ${JSON.stringify(r.body)}`);
    await this.keep(r.body.user, r.body.tokens);
    return r.body;
  }

  // ---- native files ---------------------------------------------------------------------------

  /** A file of the private HOME (path relative to it), as text. */
  readText(relative: string): string {
    return readFileSync(join(this.process.home, relative), "utf8");
  }

  /** A JSON file of the private HOME. */
  readJson<T = any>(relative: string): T {
    return JSON.parse(this.readText(relative)) as T;
  }

  exists(relative: string): boolean {
    return existsSync(join(this.process.home, relative));
  }

  /** The entries of a folder of the private HOME (none when it does not exist). */
  list(relative: string): string[] {
    const dir = join(this.process.home, relative);
    return existsSync(dir) ? readdirSync(dir).sort() : [];
  }

  /** The application folder, relative to HOME (for `readJson(rig.app("config.json"))`). */
  app(...parts: string[]): string {
    return join("data", "nuvak", ...parts);
  }
}

/** The stand-in cloud and build of the worker running this file: files that run at the same time
 *  never share a stand-in, whose state every test resets. */
export function worker_run(): WorkerRun {
  const { workers } = inject("rig");
  const id = Number(process.env.VITEST_POOL_ID ?? "1");
  return workers[(Number.isInteger(id) && id >= 1 ? id - 1 : 0) % workers.length]!;
}

/**
 * Registers the rig for the test file: Chromium for the file; before each test the stand-in is
 * reset and a fresh native side starts; after each test the test fails on any unexpected
 * console error, page error, policy violation or cloud protocol violation, and everything the
 * test started is stopped.
 */
export function setUpRig(options: { chromiumArgs?: string[]; outputRoot?: boolean; launcher?: Launcher } = {}): Rig {
  const shared = inject("rig");
  const own = worker_run();
  const run = { headless: shared.headless, pagesDir: own.pagesDir, updaterPubkey: shared.updaterPubkey };
  const rig = new Rig(
    new Cloud(own.cloudUrl, own.cloudControl),
    { outputRoot: options.outputRoot },
    options.launcher ?? null,
  );
  beforeAll(() => rig.launch(options.chromiumArgs));
  afterAll(() => rig.close());
  beforeEach(async (ctx) => {
    const file = basename(ctx.task.file?.name ?? "e2e", ".e2e.test.ts");
    await rig.begin(`${file}/${ctx.task.name}`, run);
  });
  afterEach(async (ctx) => {
    try {
      if (ctx.task.result?.state !== "fail") {
        const problems = await rig.unexpectedProblems();
        expect(problems, `page problems: ${problems.map((p) => `${p.kind}: ${p.text}`).join(" | ")}`).toEqual([]);
        expect(await rig.cloud.violations(), "cloud protocol violations").toEqual([]);
      } else {
        console.error(`native side output:\n${rig.nativeOutput().slice(-4000)}`);
        console.error(await rig.failureReport());
      }
    } finally {
      await rig.end();
    }
  });
  return rig;
}
