import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { LocalDataApi } from "./localData";
import { pendingUiLog } from "./uiLog";

type Api = typeof LocalDataApi;

describe("LocalDataApi", () => {
  const cases: [string, (api: Api) => Promise<unknown>, string, object][] = [
    ["patientList", (a) => a.patientList(), "patient_list", {}],
    ["patientReadMeta", (a) => a.patientReadMeta("p1"), "patient_read_meta", { id: "p1" }],
    ["patientListVisits", (a) => a.patientListVisits("p1"), "patient_list_visits", { id: "p1" }],
    ["patientReadVisit", (a) => a.patientReadVisit("p1", "r9"), "patient_read_visit", { id: "p1", runId: "r9" }],
    ["runList", (a) => a.runList(), "run_list", {}],
    ["runReadMeta", (a) => a.runReadMeta("r9"), "run_read_meta", { runId: "r9" }],
    ["runReadPatientIds", (a) => a.runReadPatientIds("r9"), "run_read_patient_ids", { runId: "r9" }],
    ["runDelete", (a) => a.runDelete("r9"), "run_delete", { runId: "r9" }],
    ["artifactRunList", (a) => a.artifactRunList(), "artifact_run_list", {}],
    ["artifactRunFiles", (a) => a.artifactRunFiles("/out/vizit/r9"), "artifact_run_files", { dir: "/out/vizit/r9" }],
    [
      "artifactOpen",
      (a) => a.artifactOpen("/out/vizit/r9/rapor.html"),
      "artifact_open_path",
      { path: "/out/vizit/r9/rapor.html" },
    ],
    ["indexRead", (a) => a.indexRead(), "index_read", {}],
    ["noteRead", (a) => a.noteRead("p1"), "note_read", { patientId: "p1" }],
    [
      "noteWrite",
      (a) => a.noteWrite("p1", "Kontrol 3 gün sonra"),
      "note_write",
      { patientId: "p1", text: "Kontrol 3 gün sonra" },
    ],
    ["verificationRead", (a) => a.verificationRead("r9"), "verification_read", { runId: "r9" }],
  ];

  it("covers every function of the object", () => {
    expect(cases.map((c) => c[0]).sort()).toEqual(Object.keys(LocalDataApi).sort());
  });

  it.each(cases)("%s sends exactly one call with its command and argument object", async (_n, call, cmd, args) => {
    const answer = { marker: cmd };
    const fake = installFakeBridge({ commands: { [cmd]: { value: answer } } });
    await expect(call(LocalDataApi)).resolves.toEqual(answer);
    expect(fake.calls).toEqual([{ cmd, args, options: undefined }]);
  });

  it("passes a rejection through unchanged after one failed line", async () => {
    installFakeBridge({ commands: { run_delete: { error: "Geçersiz run yolu" } } });
    await expect(LocalDataApi.runDelete("../x")).rejects.toBe("Geçersiz run yolu");
    const entries = pendingUiLog().entries;
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ level: "error", scope: "ipc" });
    expect(entries[0].message).toMatch(/^failed: run_delete \d+ms — Geçersiz run yolu$/);
  });
});
