// The real native side of one end-to-end test: `nuvak-headless` (the application's own start-up,
// dispatcher, state and policy) in a private HOME, on a private session bus with an unlocked
// keyring of its own. The stand-in engine is started by the native side itself, as in the
// application. Everything started here is stopped by its pid.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { engineBrowserScenario } from "./engineBrowser";

const run = promisify(execFile);

/** The stand-in engine's request log, relative to the private HOME. */
export const ENGINE_REQUEST_LOG = "engine-requests.jsonl";

/** What the stub opener was asked to open, one path a line, relative to the private HOME. */
export const OPENER_LOG = "opener.log";

/**
 * Puts a stub of the desktop's default opener into `<home>/bin` (first on the PATH of what a test
 * starts): opening a file, a folder or an address records it in `<home>/opener.log` instead, so a
 * test never starts a desktop program. A path that does not exist fails as the real opener does.
 */
export function writeStubOpener(home: string): void {
  mkdirSync(join(home, "bin"), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(home, "bin", "gio"),
    `#!/bin/sh\n[ "$1" = open ] || exit 64\nprintf '%s\\n' "$2" >> '${join(home, OPENER_LOG)}'\n` +
      `case "$2" in http://*|https://*) exit 0 ;; esac\n[ -e "$2" ] || exit 2\n`,
    { mode: 0o700 },
  );
}

/** A session bus that activates no service (so no Secret Service appears on it). */
const BUS_WITHOUT_ACTIVATION = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

/** The run asked for no keyring. */
class NoKeyring extends Error {}
const KEYRING_PASSWORD = "nuvak-test";

export interface NativeOptions {
  /** The nuvak-headless executable. */
  headless: string;
  /** The folder of pages to serve (the end-to-end build). */
  pagesDir: string;
  /** The stand-in cloud's origin, named in the pages' connect-src. */
  cloudUrl: string;
  /** An unlocked keyring on the session bus (default true); without it no Secret Service runs. */
  keyring?: boolean;
  /** The updater's trusted public key (minisign, base64 of the key file); it checks the
   *  stand-in's release endpoint and installs into a scratch folder of the run. */
  updaterPubkey?: string;
  /** Output runs go to the folder `outputs` of the private HOME, named in NUVAK_OUTPUT_ROOT
   *  (default: the application's own default root under HOME, with its legacy root). */
  outputRoot?: boolean;
}

async function waitExit(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  await new Promise<void>((resolve) => child.once("exit", () => resolve()));
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

interface Launch {
  executable: string;
  args: string[];
  env: Record<string, string>;
}

interface Headless {
  child: ChildProcess;
  origin: string;
  token: string;
}

/** What the rig needs of a running application: a NativeSide, or one started another way. */
export interface NativeProcess {
  /** The private HOME. */
  readonly home: string;
  /** http://127.0.0.1:<port>, the application's origin in this run. */
  readonly origin: string;
  /** The run's bridge token. */
  readonly token: string;
  /** What it wrote on stderr, for failure messages. */
  readonly stderr: string;
  pageUrl(path: string, label?: string): string;
  /** Ends the application and starts it again in the same HOME. */
  restartProcess(): Promise<void>;
  /** Ends everything it started and removes HOME. */
  stop(): Promise<void>;
}

export class NativeSide implements NativeProcess {
  /** Output of nuvak-headless on stderr (its log lines), for failure messages. */
  stderr = "";

  private constructor(
    /** The private HOME; the application folder is `appDir`. */
    readonly home: string,
    readonly busAddress: string,
    private readonly busPid: number,
    private readonly keyringPid: number,
    private readonly headless: Launch,
    /** NUVAK_OUTPUT_ROOT of this run, when it names one (`NativeOptions.outputRoot`). */
    readonly outputRoot: string | null,
  ) {}

  private process!: Headless;

  /** http://127.0.0.1:<port>, the application's origin in this run. */
  get origin(): string {
    return this.process.origin;
  }

  /** The run's bridge token (pages carry it in their address). */
  get token(): string {
    return this.process.token;
  }

  /** The private HOME's XDG folders, as the native side resolves them. */
  static env(home: string): Record<string, string> {
    return {
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_STATE_HOME: join(home, "state"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: join(home, "run"),
    };
  }

  static async start(options: NativeOptions): Promise<NativeSide> {
    const home = mkdtempSync(join(tmpdir(), "nuvak-e2e-"));
    for (const sub of ["data", "state", "config", "cache", "run", "keyring", "install", "bin"])
      mkdirSync(join(home, sub), { mode: 0o700 });
    writeStubOpener(home);
    const base = { ...process.env, ...NativeSide.env(home) } as Record<string, string>;
    delete base.DISPLAY;
    delete base.WAYLAND_DISPLAY;
    delete base.DBUS_SESSION_BUS_ADDRESS;

    // The bus and the keyring keep their files in a folder of their own, apart from the
    // application's.
    const keyringEnv = { ...base, HOME: join(home, "keyring"), XDG_DATA_HOME: join(home, "keyring") };
    // Without a keyring the bus must not start one on demand either: a configuration of its own
    // without service folders.
    const busArgs = ["--session", "--fork", "--print-address=1", "--print-pid=1"];
    if (options.keyring === false) {
      const config = join(home, "keyring", "bus.conf");
      writeFileSync(config, BUS_WITHOUT_ACTIVATION);
      busArgs.splice(0, 1, "--config-file=" + config);
    }
    const bus = await run("dbus-daemon", busArgs, { env: keyringEnv });
    const [busAddress, busPidText] = bus.stdout.trim().split("\n");
    const busPid = Number(busPidText);
    let keyringPid = 0;
    try {
      if (options.keyring === false) throw new NoKeyring();
      const unlock = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
        env: { ...keyringEnv, DBUS_SESSION_BUS_ADDRESS: busAddress },
        stdio: ["pipe", "ignore", "ignore"],
      });
      unlock.stdin!.end(KEYRING_PASSWORD + "\n");
      await waitExit(unlock);
      if (unlock.exitCode !== 0) throw new Error("gnome-keyring-daemon did not start");
      // The daemon left its launcher; once it holds its name, the bus knows its pid.
      await run("gdbus", ["wait", "--session", "--timeout", "20", "org.freedesktop.secrets"], {
        env: { ...keyringEnv, DBUS_SESSION_BUS_ADDRESS: busAddress },
      });
      const owner = await run(
        "dbus-send",
        [
          "--session",
          "--print-reply",
          "--dest=org.freedesktop.DBus",
          "/",
          "org.freedesktop.DBus.GetConnectionUnixProcessID",
          "string:org.freedesktop.secrets",
        ],
        { env: { ...keyringEnv, DBUS_SESSION_BUS_ADDRESS: busAddress } },
      );
      keyringPid = Number(/uint32 (\d+)/.exec(owner.stdout)?.[1] ?? 0);
    } catch (e) {
      if (!(e instanceof NoKeyring)) {
        process.kill(busPid, "SIGTERM");
        throw e;
      }
    }

    const outputRoot = options.outputRoot ? join(home, "outputs") : null;
    if (outputRoot) mkdirSync(outputRoot);
    const env = {
      ...base,
      ...(outputRoot ? { NUVAK_OUTPUT_ROOT: outputRoot } : {}),
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      PATH: join(home, "bin") + ":" + (process.env.PATH ?? "/usr/bin:/bin"),
      // The stand-in engine records every request it receives here (never a key).
      NUVAK_STANDIN_LOG: join(home, ENGINE_REQUEST_LOG),
      // Its own browser for HBYS logins runs headless, reachable by the test (engineBrowser.ts).
      NUVAK_STANDIN_SCENARIO: engineBrowserScenario(),
      ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? "detect_leaks=0:abort_on_error=1:report_globals=0",
      // Test builds only: updates come from the stand-in, are checked against the run's
      // throw-away key and would land in a scratch folder, never in the build tree.
      NUVAK_TEST_UPDATER_ENDPOINT:
        options.cloudUrl + "/releases/latest?target={{target}}-{{arch}}&current={{current_version}}",
      NUVAK_TEST_INSTALL_ROOT: join(home, "install"),
      ...(options.updaterPubkey ? { NUVAK_TEST_UPDATER_PUBKEY: options.updaterPubkey } : {}),
    };
    const launch: Launch = {
      executable: options.headless,
      args: ["--port", "0", "--print-url", "--test-pages", options.pagesDir, "--cloud-origin", options.cloudUrl],
      env,
    };
    const side = new NativeSide(home, busAddress, busPid, keyringPid, launch, outputRoot);
    try {
      await side.launch();
    } catch (e) {
      for (const pid of [keyringPid, busPid]) if (pid > 0 && alive(pid)) process.kill(pid, "SIGTERM");
      rmSync(home, { recursive: true, force: true });
      throw e;
    }
    return side;
  }

  /** Starts nuvak-headless and waits for the address it prints. */
  private async launch(): Promise<void> {
    const { executable, args, env } = this.headless;
    const child = spawn(executable, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stderr!.on("data", (d) => (stderr += d));
    const address = await new Promise<URL>((resolve, reject) => {
      let out = "";
      child.stdout!.on("data", (d) => {
        out += d;
        const line = out.split("\n").find((l, i, all) => i < all.length - 1 && l.startsWith("http://"));
        if (line) resolve(new URL(line.trim()));
      });
      child.once("exit", (code) => reject(new Error(`nuvak-headless ended (${code}):\n${stderr}`)));
    });
    this.process = { child, origin: address.origin, token: address.searchParams.get("nuvak-token")! };
    this.stderr += stderr;
    child.stderr!.on("data", (d) => (this.stderr += d));
  }

  /** Ends nuvak-headless and starts it again in the same HOME, on the same bus and keyring (its
   *  files, keys and session stay); it listens on a new address. */
  async restartProcess(): Promise<void> {
    await this.stopProcess();
    await this.launch();
  }

  private async stopProcess(): Promise<void> {
    const child = this.process.child;
    if (child.exitCode === null && child.signalCode === null) {
      process.kill(child.pid!, "SIGTERM");
      await waitExit(child);
    }
  }

  /** The application folder ($XDG_DATA_HOME/nuvak). */
  get appDir(): string {
    return join(this.home, "data", "nuvak");
  }

  /** The log folder ($XDG_STATE_HOME/nuvak/logs). */
  get logDir(): string {
    return join(this.home, "state", "nuvak", "logs");
  }

  /** The address of `path` opened as the window `label` (with the bridge). */
  pageUrl(path: string, label = "main"): string {
    const url = new URL(path, this.origin);
    url.searchParams.set("nuvak-token", this.token);
    url.searchParams.set("nuvak-label", label);
    return url.toString();
  }

  /** secret-tool against this run's keyring: the secret under (service, account), or null. */
  async secret(service: string, account: string): Promise<string | null> {
    try {
      const r = await run("secret-tool", ["lookup", "service", service, "account", account], {
        env: {
          ...process.env,
          ...NativeSide.env(join(this.home, "keyring")),
          DBUS_SESSION_BUS_ADDRESS: this.busAddress,
        },
      });
      return r.stdout;
    } catch {
      return null;
    }
  }

  /** Ends nuvak-headless (which ends its engine), then the keyring and the bus; removes HOME. */
  async stop(): Promise<void> {
    await this.stopProcess();
    for (const pid of [this.keyringPid, this.busPid]) if (pid > 0 && alive(pid)) process.kill(pid, "SIGTERM");
    rmSync(this.home, { recursive: true, force: true });
  }
}
