// The hospital side of end-to-end tests: the fake hospital system (engine/hbys/server.cjs) on a
// free port of 127.0.0.1 with its control API, and a logind mock (python3-dbusmock) on a private
// bus that native sides take as their system bus (night duty holds its locks there).
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const HBYS_SERVER = fileURLToPath(new URL("../../engine/hbys/server.cjs", import.meta.url));

/** A hospital account saved the way the night-duty panel saves it: the profile owned by the
 *  signed-in user, its password in the keychain. Accounts live in the storage user's folder, so
 *  the native side serves that user first (the page selects the same user once it runs). */
export async function saveHospitalAccount(
  rig: { invoke(command: string, args?: Record<string, unknown>): Promise<unknown> },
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
  private constructor(
    /** The address as the settings hold it (with a trailing slash). */
    readonly url: string,
    private readonly token: string,
    private readonly child: ChildProcess,
  ) {}

  static async start(): Promise<FakeHbys> {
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
    return new FakeHbys(url + "/", token, child);
  }

  async control<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(this.url + "_control/" + path, {
      method,
      headers: { "X-Control-Token": this.token, ...(body ? { "Content-Type": "application/json" } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`fake HBYS ${path}: ${res.status}`);
    return (await res.json()) as T;
  }

  logins(): Promise<{ username: string; ok: boolean }[]> {
    return this.control("GET", "logins");
  }

  setConsultations(birimId: number, list: object[]): Promise<unknown> {
    return this.control("POST", "consultations", { birimId, consultations: list });
  }

  stop(): void {
    if (this.child.exitCode === null && this.child.pid) process.kill(this.child.pid, "SIGTERM");
  }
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

  stop(): void {
    delete process.env.DBUS_SYSTEM_BUS_ADDRESS;
    if (this.mock.pid && this.mock.exitCode === null) process.kill(this.mock.pid, "SIGTERM");
    if (this.busPid > 0) process.kill(this.busPid, "SIGTERM");
  }
}
