// The data tree of a test's HOME, laid by nuvak-fixture-tree: the visit report's fixture run
// sealed with the key of the folder's owner (the index plain, as earlier versions left it), with
// any further files beside it.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { fixturePatients, fixtureTree } from "../test/visitReportFixtures";
import { NativeSide } from "./native";
import type { Rig } from "./rig";

const TREE_PROGRAM =
  process.env.NUVAK_FIXTURE_TREE ?? fileURLToPath(new URL("../../build/debug/nuvak-fixture-tree", import.meta.url));

/** One file of the manifest: `seal` is "plain", "owner" or another user's key. */
export type TreeEntry = { user: string; path: string; content: string; seal: unknown };

/** Lays the fixture run into `user`'s tree, then `extra`. Answers how many patients and files the
 *  manifest held and what the program wrote (the number of files it laid). */
export function layFixtureRun(
  rig: Rig,
  user: string,
  extra: TreeEntry[] = [],
): { patients: number; files: number; written: string } {
  if (!existsSync(TREE_PROGRAM)) throw new Error(`${TREE_PROGRAM} is missing: build the native side first`);
  const patients = fixturePatients();
  const files: TreeEntry[] = fixtureTree(patients).map((f) => ({
    user,
    path: f.path,
    content: f.content,
    seal: f.path.startsWith(".index/") ? "plain" : "owner",
  }));
  files.push(...extra);
  const r = spawnSync(TREE_PROGRAM, [rig.native.home], {
    input: JSON.stringify({ files }),
    env: { ...process.env, ...NativeSide.env(rig.native.home) },
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`nuvak-fixture-tree failed: ${r.stderr}`);
  return { patients: patients.length, files: files.length, written: r.stdout.trim() };
}
