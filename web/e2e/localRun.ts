// The application as `make run` starts it, for the newcomer's test: scripts/run.sh itself, with
// its own private session bus and keyring, the stand-in cloud (state file, no control API) and the
// fake hospital system with its demo, on free ports of 127.0.0.1, and nuvak-headless in place of
// the window (run.sh's test-only --headless). The pages are built for that cloud's address. The
// test reads what a user at the terminal reads: the mail lines run.sh lets through, and the
// engine's line with the login address when its browser could not start. Nothing on the PATH is
// stubbed: the engine starts its own browser (headless, see engineBrowser.ts) as on a desktop.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { build } from "./globalSetup";
import { ENGINE_BROWSER_ARGS, engineBrowserScenario } from "./engineBrowser";
import { NativeSide, type NativeProcess } from "./native";

const RUN_SH = fileURLToPath(new URL("../../scripts/run.sh", import.meta.url));
const DIST = fileURLToPath(new URL("../dist-e2e", import.meta.url));

/** One mail the stand-in cloud printed. */
export interface Mail {
  to: string;
  kind: string;
  token: string;
  link: string;
}

const MAIL_LINE = /^MAIL to=(\S+) kind=(\S+) token=(\S+) link=(\S+)$/;
/** The line for a login page the engine's browser could not show, with its address; and the
 *  engine's own line saying why. */
const NO_BROWSER_LINE = /^(HBYS girişi: tarayıcı açılamadı\. Giriş sayfasını bir tarayıcıda açın: (\S+))\n/m;
const NO_BROWSER_WHY = /HBYS giriş sayfası için tarayıcı açılamadı: (.+)\n/;

/** The lowest port the system hands out for outgoing connections and for listeners on port 0. */
function ephemeralLow(): number {
  try {
    const low = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]);
    if (Number.isInteger(low) && low > 2048) return low;
  } catch {
    // not Linux: the range the standards suggest
  }
  return 49152;
}

/** Whether the port of 127.0.0.1 can be listened on now. */
function canListen(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

/** A port of 127.0.0.1 nobody listens on now, below the range the system takes ports from for
 *  outgoing connections and port-0 listeners. The stand-ins bind it later, and again after a
 *  restart: a port from that range could meanwhile be the local end of any connection of the
 *  busy machine (the run's own, other tests'), and the stand-in would find it taken. */
async function freePort(taken: number[] = []): Promise<number> {
  const high = ephemeralLow();
  const low = Math.max(1024, high - 12_000);
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = low + Math.floor(Math.random() * (high - low));
    if (!taken.includes(port) && (await canListen(port))) return port;
  }
  throw new Error(`no free port of 127.0.0.1 between ${low} and ${high}`);
}

/** Whether something accepts connections on the port. */
function listening(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

/** Resolves once nothing listens on any of the ports (the stand-ins left after the script). */
async function released(ports: number[]): Promise<void> {
  const deadline = Date.now() + 20_000;
  for (const port of ports) {
    while (await listening(port)) {
      if (Date.now() > deadline) throw new Error(`port ${port} is still taken after run.sh ended`);
      await new Promise((r) => setImmediate(r));
    }
  }
}

/** The command lines of the processes whose environment names `home`'s folders: what run.sh
 *  started (stand-ins, bus, keyring, application) and left running. */
function processesOf(home: string): string[] {
  const marks = [`\0XDG_DATA_HOME=${home}/data\0`, `\0HOME=${home}/data/nuvak/keyring\0`];
  const found: string[] = [];
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const environ = "\0" + readFileSync(`/proc/${pid}/environ`, "latin1");
      if (marks.some((m) => environ.includes(m)))
        found.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " ").trim()}`);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** Resolves once run.sh's processes have all ended; fails naming those still there. */
async function allEnded(home: string): Promise<void> {
  const deadline = Date.now() + 20_000;
  for (let left = processesOf(home); left.length > 0; left = processesOf(home)) {
    if (Date.now() > deadline) throw new Error("run.sh left processes behind:\n" + left.join("\n"));
    await new Promise((r) => setImmediate(r));
  }
}

export class LocalRun implements NativeProcess {
  stderr = "";
  /** Every mail line run.sh let through, oldest first, over all starts. */
  readonly mail: Mail[] = [];
  private mailWaiters: (() => void)[] = [];
  private stderrWaiters: (() => void)[] = [];
  private child: ChildProcess | null = null;
  private address: URL | null = null;
  /** The arguments the engine gives its browser from the next start on: headless by default, so
   *  that it runs without a display; without them it finds no display and cannot start. */
  engineBrowserArgs: string[] = ENGINE_BROWSER_ARGS;

  private constructor(
    readonly home: string,
    private readonly args: string[],
    private readonly env: Record<string, string>,
    private readonly ports: { cloud: number; hbys: number; app: number },
  ) {}

  /** Builds the pages for the run's cloud address, then starts run.sh in a private HOME. */
  static async start(headless: string): Promise<LocalRun> {
    const home = mkdtempSync(join(tmpdir(), "nuvak-e2e-run-"));
    for (const sub of ["data", "state", "config", "cache", "run"]) mkdirSync(join(home, sub), { mode: 0o700 });
    const cloud = await freePort();
    const hbys = await freePort([cloud]);
    const ports = { cloud, hbys, app: await freePort([cloud, hbys]) };
    const pagesDir = join(DIST, "local-run-" + (process.env.VITEST_POOL_ID ?? "1"));
    build(pagesDir, `http://127.0.0.1:${ports.cloud}`);
    const env = { ...process.env, ...NativeSide.env(home) } as Record<string, string>;
    // As on a machine with no desktop session: run.sh starts its own bus and keyring.
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.DBUS_SESSION_BUS_ADDRESS;
    env.ASAN_OPTIONS = process.env.ASAN_OPTIONS ?? "detect_leaks=0:abort_on_error=1:report_globals=0";
    const args = [
      RUN_SH,
      "--cloud-port",
      String(ports.cloud),
      "--hbys-port",
      String(ports.hbys),
      "--headless",
      headless,
      pagesDir,
      "--",
      "--port",
      String(ports.app),
    ];
    const run = new LocalRun(home, args, env, ports);
    try {
      await run.launch();
    } catch (e) {
      rmSync(home, { recursive: true, force: true });
      throw e;
    }
    return run;
  }

  /** The fake hospital system's address, as the settings hold it. */
  get hbysUrl(): string {
    return `http://127.0.0.1:${this.ports.hbys}/`;
  }

  get origin(): string {
    return this.address!.origin;
  }

  get token(): string {
    return this.address!.searchParams.get("nuvak-token")!;
  }

  pageUrl(path: string, label = "main"): string {
    const url = new URL(path, this.origin);
    url.searchParams.set("nuvak-token", this.token);
    url.searchParams.set("nuvak-label", label);
    return url.toString();
  }

  /** The next mail to `to` of `kind` printed after `after` mails (waits for it). */
  async nextMail(to: string, kind: string, after = 0): Promise<Mail> {
    for (;;) {
      const found = this.mail.slice(after).find((m) => m.to === to && m.kind === kind);
      if (found) return found;
      await new Promise<void>((resolve) => this.mailWaiters.push(resolve));
    }
  }

  /** The terminal line for a login page no browser could show, among what came on stderr after
   *  its first `after` characters (waits for it and for the engine's reason): the line, the
   *  address and why. */
  async noBrowserLine(after: number): Promise<{ line: string; reason: string; url: string }> {
    for (;;) {
      const found = NO_BROWSER_LINE.exec(this.stderr.slice(after));
      const why = NO_BROWSER_WHY.exec(this.stderr.slice(after));
      if (found && why) return { line: found[1], url: found[2], reason: why[1] };
      await new Promise<void>((resolve) => this.stderrWaiters.push(resolve));
    }
  }

  private async launch(): Promise<void> {
    const env = { ...this.env, NUVAK_STANDIN_SCENARIO: engineBrowserScenario(this.engineBrowserArgs) };
    // In a process group of its own, as a command typed at a terminal is: the terminal's Ctrl+C
    // goes to the whole group.
    const child = spawn("bash", this.args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    this.child = child;
    child.stderr!.on("data", (d) => {
      this.stderr += d;
      for (const wake of this.stderrWaiters.splice(0)) wake();
    });
    this.address = await new Promise<URL>((resolve, reject) => {
      createInterface({ input: child.stdout! }).on("line", (line) => {
        const mail = MAIL_LINE.exec(line);
        if (mail) {
          this.mail.push({ to: mail[1], kind: mail[2], token: mail[3], link: mail[4] });
          for (const wake of this.mailWaiters.splice(0)) wake();
        } else if (line.startsWith("http://")) resolve(new URL(line.trim()));
      });
      child.once("exit", (code) => reject(new Error(`run.sh ended (${code}):\n${this.stderr}`)));
    });
  }

  /** How run.sh ended the last time it was stopped: its exit code, or the signal that ended it. */
  lastEnd: { code: number | null; signal: NodeJS.Signals | null } | null = null;
  /** How much of `stderr` had come when the last stopped run.sh's output ended. */
  stderrAtEnd = 0;

  /** Ends run.sh (which ends the application first, then the stand-ins and its bus) and waits
   *  until the stand-ins have let go of their ports and nothing it started is left. `how`: a TERM
   *  to the script, or the terminal's Ctrl+C (an INT to its whole process group). */
  private async stopScript(how: "term" | "ctrl-c" = "term"): Promise<void> {
    const child = this.child;
    let closed: Promise<void> = Promise.resolve();
    if (child && child.exitCode === null && child.signalCode === null) {
      // Its output ends once nothing it started holds the terminal any more.
      closed = new Promise<void>((resolve) =>
        child.once("close", () => {
          this.stderrAtEnd = this.stderr.length;
          resolve();
        }),
      );
      const exited = new Promise<void>((resolve) =>
        child.once("exit", (code, signal) => {
          this.lastEnd = { code, signal };
          resolve();
        }),
      );
      if (how === "ctrl-c") process.kill(-child.pid!, "SIGINT");
      else process.kill(child.pid!, "SIGTERM");
      await exited;
    }
    await released([this.ports.cloud, this.ports.hbys, this.ports.app]);
    await allEnded(this.home);
    await closed;
  }

  /** The doctor ends the application with Ctrl+C in the terminal and types `make run` again: the
   *  same HOME, new processes. */
  async restartProcess(): Promise<void> {
    await this.stopScript("ctrl-c");
    await this.launch();
  }

  async stop(): Promise<void> {
    await this.stopScript();
    rmSync(this.home, { recursive: true, force: true });
  }
}
