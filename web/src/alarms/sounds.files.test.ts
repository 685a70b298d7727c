// The generated sound files as the tools see them: the decoder's report, length and level of the
// decoded audio, repeatable bytes, nothing in git, and the built assets.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { make_sounds } from "../../scripts/makeSounds";
import { SOUND_TABLE } from "./sounds";

const WEB = join(import.meta.dirname, "../..");
const SOUNDS_DIR = join(WEB, "src/sounds");
const scratch = mkdtempSync(join(tmpdir(), "nuvak-sounds-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

const TARGET_DB = { urgent: -3, standard: -6, info: -9 } as const;

function run(cmd: string, args: string[], cwd = WEB): { out: string; err: string } {
  const r = spawnSync(cmd, args, { cwd, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} failed: ${r.stderr}`);
  return { out: r.stdout, err: r.stderr };
}

/** Every file under `dir`, relative, sorted. */
function files(dir: string, prefix = ""): string[] {
  return readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? files(join(dir, e.name), prefix + e.name + "/") : [prefix + e.name]))
    .sort();
}

/** The 16-bit samples of a decoded WAV file. */
function samples(wav: Buffer): Int16Array {
  let at = 12;
  while (at + 8 <= wav.length) {
    const id = wav.toString("ascii", at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === "data") {
      const data = wav.subarray(at + 8, at + 8 + size);
      return new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
    }
    at += 8 + size + (size % 2);
  }
  throw new Error("no data chunk");
}

describe("generated alarm sounds", () => {
  it("are exactly the catalogue's files, in their category folders", () => {
    const expected = SOUND_TABLE.map(([id, , category]) => `${category}/${id}.mp3`).sort();
    expect(files(SOUNDS_DIR).filter((f) => !f.startsWith("."))).toEqual(expected);
  });

  it.each(SOUND_TABLE.map(([id, , category]) => [id, category] as const))(
    "%s decodes as mono 44.1 kHz MPEG-1 Layer III, at most 3 s, at its level, unclipped",
    (id, category) => {
      const wav = join(scratch, id + ".wav");
      const decoded = run("lame", ["--decode", join(SOUNDS_DIR, category, id + ".mp3"), wav]);
      expect(decoded.err).toContain("(44.1 kHz, 1 channel, MPEG-1 Layer III)");

      const seconds = Number(run("soxi", ["-D", wav]).out.trim());
      expect(seconds).toBeGreaterThan(0);
      expect(seconds).toBeLessThanOrEqual(3);

      const stats = run("sox", [wav, "-n", "stats"]).err;
      const peak = Number(/^Pk lev dB\s+(\S+)/m.exec(stats)?.[1]);
      expect(Math.abs(peak - TARGET_DB[category])).toBeLessThanOrEqual(1);

      const pcm = samples(readFileSync(wav));
      const clipped = pcm.filter((s) => s === 32767 || s === -32768).length;
      expect(clipped).toBe(0);
    },
  );

  it("come out byte for byte the same from a second run", () => {
    const again = join(scratch, "again");
    make_sounds(again);
    const made = files(again).filter((f) => !f.startsWith("."));
    expect(made).toEqual(files(SOUNDS_DIR).filter((f) => !f.startsWith(".")));
    for (const f of made) expect(readFileSync(join(again, f)).equals(readFileSync(join(SOUNDS_DIR, f))), f).toBe(true);
  }, 180_000);

  it("are not in git, nor is any other audio file", () => {
    const tracked = run("git", ["ls-files"], join(WEB, "..")).out.split("\n");
    expect(tracked.filter((f) => /\.(mp3|wav|ogg|oga|opus|flac|m4a|aac)$/i.test(f))).toEqual([]);
  });

  it("are emitted by the build as /assets/<id>-<hash>.mp3, none inlined", async () => {
    const out = join(scratch, "dist");
    const { build } = await import("vite");
    await build({ root: WEB, configFile: join(WEB, "vite.config.ts"), logLevel: "silent", build: { outDir: out } });
    const assets = readdirSync(join(out, "assets"));
    for (const [id] of SOUND_TABLE) {
      const emitted = assets.filter((f) => new RegExp(`^${id}-[A-Za-z0-9_-]{8}\\.mp3$`).test(f));
      expect(emitted, id).toHaveLength(1);
      expect(statSync(join(out, "assets", emitted[0])).size).toBeGreaterThan(0);
    }
    expect(assets.filter((f) => f.endsWith(".mp3"))).toHaveLength(SOUND_TABLE.length);
    const scripts = assets.filter((f) => f.endsWith(".js")).map((f) => readFileSync(join(out, "assets", f), "utf8"));
    expect(scripts.some((s) => s.includes("data:audio"))).toBe(false);
    expect(scripts.some((s) => s.includes("/assets/klasik-alarm-"))).toBe(true);
  }, 180_000);
});
