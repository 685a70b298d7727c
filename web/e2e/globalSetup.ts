// Once per end-to-end run, for each worker that runs test files at once: a stand-in cloud service
// on a free port of 127.0.0.1, then an end-to-end build of the web interface (the product's pages
// plus the harness pages under e2e/) whose cloud address is that stand-in, in dist-e2e/<worker>.
// The rig (./rig.ts) takes its worker's pair and starts a native side per test on top. The
// stand-ins are stopped by their pids when the run ends; each also leaves by itself when this
// process dies (its stdin is a pipe from here).
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { TestProject } from "vitest/node";
import { make_sounds } from "../scripts/makeSounds";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const STANDIN = fileURLToPath(new URL("../../testing/cloud/server.mjs", import.meta.url));
const DIST = fileURLToPath(new URL("../dist-e2e", import.meta.url));

/** One worker's stand-in cloud and the build that names it. */
export interface WorkerRun {
  cloudUrl: string;
  cloudControl: string;
  pagesDir: string;
}

/** What every test file of the run receives through `inject("rig")`. */
export interface RigRun {
  /** Indexed by worker: the rig takes the one of the worker running its file. */
  workers: WorkerRun[];
  headless: string;
  /** The key pair the native side's updater trusts (base64 of the public key file). */
  updaterPubkey: string;
  /** Another throw-away key pair, which the updater does not trust: its secret key file. */
  untrustedKeyFile: string;
}

declare module "vitest" {
  export interface ProvidedContext {
    rig: RigRun;
  }
}

/** The headless native side: $NUVAK_HEADLESS, else the debug build of this checkout. */
function headlessBinary(): string {
  const path =
    process.env.NUVAK_HEADLESS ?? fileURLToPath(new URL("../../build/debug/nuvak-headless", import.meta.url));
  if (!existsSync(path)) {
    throw new Error(
      `${path} is missing: build the native side first (cmake --preset debug && cmake --build --preset debug)`,
    );
  }
  return path;
}

function startStandin(): Promise<{ child: ChildProcess; url: string; control: string }> {
  const child = spawn(process.execPath, [STANDIN, "--port", "0", "--max-lifetime", "3600"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the stand-in cloud service ended (${code})`)));
    createInterface({ input: child.stdout! }).once("line", (line) => {
      const m = /^LISTENING (http:\/\/127\.0\.0\.1:\d+) control=(\S+)$/.exec(line);
      if (m) resolve({ child, url: m[1], control: m[2] });
      else reject(new Error("unexpected first line from the stand-in: " + line));
    });
  });
}

/** A throw-away minisign key pair without a password, made by the real tool. */
function minisignKey(dir: string, name: string): { pub: string; sec: string } {
  const pub = join(dir, name + ".pub");
  const sec = join(dir, name + ".key");
  const made = spawnSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  if (made.status !== 0) throw new Error("minisign could not make a key pair");
  return { pub, sec };
}

export default async function setup(project: TestProject): Promise<() => void> {
  const headless = headlessBinary();
  const keys = mkdtempSync(join(tmpdir(), "nuvak-e2e-keys-"));
  const trusted = minisignKey(keys, "trusted");
  const untrusted = minisignKey(keys, "untrusted");
  const updaterPubkey = readFileSync(trusted.pub).toString("base64");
  const standins: { child: ChildProcess; url: string; control: string }[] = [];
  const stop = () => {
    for (const s of standins) if (s.child.exitCode === null) process.kill(s.child.pid!, "SIGTERM");
    rmSync(keys, { recursive: true, force: true });
  };
  try {
    // The project's own limit (vite.config.ts) says how many files run at once.
    const count = Math.max(1, Number(project.config.maxWorkers) || 1);
    for (let i = 0; i < count; i++) standins.push(await startStandin());
    make_sounds();
    const workers = standins.map((s, i) => ({
      cloudUrl: s.url,
      cloudControl: s.control,
      pagesDir: join(DIST, String(i + 1)),
    }));
    // One build; the others are its copies with their own cloud's address, which the build puts
    // in its scripts as a plain text.
    build(workers[0]!.pagesDir, workers[0]!.cloudUrl);
    for (const w of workers.slice(1)) copyFor(workers[0]!, w);
    project.provide("rig", { workers, headless, updaterPubkey, untrustedKeyFile: untrusted.sec });
  } catch (e) {
    stop();
    throw e;
  }
  return stop;
}

/** `from`'s pages for `to`'s cloud: every text file copied with the address changed. */
function copyFor(from: WorkerRun, to: WorkerRun): void {
  rmSync(to.pagesDir, { recursive: true, force: true });
  cpSync(from.pagesDir, to.pagesDir, { recursive: true });
  let found = 0;
  for (const entry of readdirSync(to.pagesDir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !/\.(js|html|css|json)$/.test(entry.name)) continue;
    const path = join(entry.parentPath, entry.name);
    const text = readFileSync(path, "utf8");
    if (!text.includes(from.cloudUrl)) continue;
    writeFileSync(path, text.replaceAll(from.cloudUrl, to.cloudUrl));
    found += 1;
  }
  if (found === 0) throw new Error(`the end-to-end build does not name its cloud (${from.cloudUrl})`);
}

/** The end-to-end build of the pages into `outDir`, for the stand-in cloud at `cloudUrl`. */
export function build(outDir: string, cloudUrl: string): void {
  const done = spawnSync(
    process.execPath,
    [
      fileURLToPath(new URL("../node_modules/vite/bin/vite.js", import.meta.url)),
      "build",
      "--mode",
      "e2e",
      "--outDir",
      outDir,
      "--logLevel",
      "warn",
    ],
    { cwd: WEB, stdio: "inherit", env: { ...process.env, VITE_NUVAK_CLOUD_URL: cloudUrl } },
  );
  if (done.status !== 0) throw new Error("the end-to-end build failed");
}
