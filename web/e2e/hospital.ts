// The hospital side of end-to-end tests: the fake hospital system (engine/hbys/server.cjs) on a
// free port of 127.0.0.1 with its control API, its consultation requests, and a logind mock
// (python3-dbusmock) on a private bus that native sides take as their system bus (night duty
// holds its locks there).
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";

const run = promisify(execFile);
const HBYS_SERVER = fileURLToPath(new URL("../../engine/hbys/server.cjs", import.meta.url));

/** What of the rig the hospital steps use: its commands, as window `rig`. */
interface Commands {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
}

export const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();

/** A consultation request as the fake hospital system serves it: pending, of normal priority,
 *  asked five minutes ago; `over` sets any field. */
export function consultationRequest(id: string, over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    receivedAt: minutesAgo(5),
    department: "Enfeksiyon Hastalıkları",
    patientRef: "P-" + id,
    priority: "normal",
    status: "pending",
    requestingDept: "Dahiliye Servisi",
    requestingBranch: "İç Hastalıkları",
    patientAge: 58,
    triage: "",
    istemSebebi: "Ateş yüksekliği, antibiyotik önerisi",
    ...over,
  };
}

/** A hospital account saved the way the night-duty panel saves it: the profile owned by the
 *  signed-in user, its password in the keychain. Accounts live in the storage user's folder, so
 *  the native side serves that user first (the page selects the same user once it runs). */
export async function saveHospitalAccount(
  rig: Commands,
  userId: string,
  account: { username: string; password: string; doctors: string[]; unit: string },
): Promise<void> {
  await rig.invoke("set_current_user", { userId });
  await rig.invoke("hbys_accounts_save", {
    account: {
      username: account.username,
      birimAdi: account.unit,
      candidateDoctors: account.doctors,
      organizasyonId: 2,
      ownerUserId: userId,
    },
    password: account.password,
  });
}

export class FakeHbys {
  private running?: { url: string; token: string; child: ChildProcess };

  private constructor() {}

  /**
   * The fake hospital system of every test of the calling file (call it after `setUpRig`): a fresh
   * one starts before each test and the settings' HBYS address names it; it is stopped after the
   * test. The object stays the same; the process behind it is the test's own.
   */
  static perTest(rig: Commands): FakeHbys {
    const hbys = new FakeHbys();
    beforeEach(async () => {
      await hbys.launch();
      const section = (await rig.invoke<Record<string, unknown> | null>("config_get", { key: "hbys" })) ?? {};
      await rig.invoke("config_set", { key: "hbys", value: { ...section, url: hbys.url } });
    });
    afterEach(() => hbys.stop());
    return hbys;
  }

  private async launch(): Promise<void> {
    const child = spawn(process.execPath, [HBYS_SERVER, "--port", "0", "--max-lifetime", "600"], {
      stdio: ["pipe", "pipe", "ignore"],
    });
    const line = await new Promise<string>((resolve, reject) => {
      let out = "";
      child.stdout!.on("data", (d) => {
        out += d;
        const l = out.split("\n").find((x) => x.startsWith("LISTENING "));
        if (l) resolve(l);
      });
      child.once("exit", (code) => reject(new Error(`fake HBYS ended (${code})`)));
    });
    const [, url, token] = /^LISTENING (\S+) control=(\S+)$/.exec(line.trim())!;
    this.running = { url: url + "/", token, child };
  }

  private get process(): { url: string; token: string; child: ChildProcess } {
    if (!this.running) throw new Error("fake HBYS not started");
    return this.running;
  }

  /** The address as the settings hold it (with a trailing slash). */
  get url(): string {
    return this.process.url;
  }

  async control<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(this.url + "_control/" + path, {
      method,
      headers: { "X-Control-Token": this.process.token, ...(body ? { "Content-Type": "application/json" } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`fake HBYS ${path}: ${res.status}`);
    return (await res.json()) as T;
  }

  logins(): Promise<{ username: string; ok: boolean }[]> {
    return this.control("GET", "logins");
  }

  /** The sessions open in the hospital system now. */
  sessions(): Promise<{ username: string; doctor: string | null }[]> {
    return this.control("GET", "sessions");
  }

  /** A hospital slow to log in: while on, every login waits; turning it off lets them through. */
  holdLogins(on: boolean): Promise<unknown> {
    return this.control("POST", "configure", { holdLogins: on });
  }

  /** How many logins are waiting now. */
  async heldLogins(): Promise<number> {
    return (await this.control<{ held: number }>("GET", "held-logins")).held;
  }

  setConsultations(birimId: number, list: object[]): Promise<unknown> {
    return this.control("POST", "consultations", { birimId, consultations: list });
  }

  stop(): void {
    const child = this.running?.child;
    this.running = undefined;
    if (child && child.exitCode === null && child.pid) process.kill(child.pid, "SIGTERM");
  }
}

/** A lock held through logind, as ListInhibitors lists it. */
export interface Inhibitor {
  what: string;
  who: string;
  why: string;
  mode: string;
}

/** A private bus with the logind mock; native sides started while it runs take it as their
 *  system bus. `stop()` ends both by pid. */
export class LogindMock {
  private constructor(
    readonly address: string,
    private readonly busPid: number,
    private readonly mock: ChildProcess,
  ) {}

  static async start(): Promise<LogindMock> {
    const bus = await run("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"]);
    const [address, pid] = bus.stdout.trim().split("\n");
    const mock = spawn("/usr/bin/python3", ["-m", "dbusmock", "--system", "--template", "logind"], {
      env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address },
      stdio: ["ignore", "ignore", "ignore"],
    });
    await run("gdbus", ["wait", "--system", "--timeout", "20", "org.freedesktop.login1"], {
      env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address },
    });
    process.env.DBUS_SYSTEM_BUS_ADDRESS = address;
    return new LogindMock(address, Number(pid), mock);
  }

  /** The logind mock of the calling file: started before its first test, stopped after its last. */
  static forFile(): { inhibitors(): Promise<Inhibitor[]> } {
    let logind: LogindMock | undefined;
    beforeAll(async () => {
      logind = await LogindMock.start();
    });
    afterAll(() => logind?.stop());
    return { inhibitors: () => logind!.inhibitors() };
  }

  /** The locks held now. */
  async inhibitors(): Promise<Inhibitor[]> {
    const r = await run(
      "gdbus",
      [
        "call",
        "--system",
        "--dest",
        "org.freedesktop.login1",
        "--object-path",
        "/org/freedesktop/login1",
        "--method",
        "org.freedesktop.login1.Manager.ListInhibitors",
      ],
      { env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: this.address } },
    );
    // GVariant text names the integer type on the first element of an array only.
    return [
      ...r.stdout.matchAll(/\('([^']*)', '([^']*)', '([^']*)', '([^']*)', (?:uint32 )?\d+, (?:uint32 )?\d+\)/g),
    ].map((m) => ({ what: m[1], who: m[2], why: m[3], mode: m[4] }));
  }

  stop(): void {
    delete process.env.DBUS_SYSTEM_BUS_ADDRESS;
    if (this.mock.pid && this.mock.exitCode === null) process.kill(this.mock.pid, "SIGTERM");
    if (this.busPid > 0) process.kill(this.busPid, "SIGTERM");
  }
}
