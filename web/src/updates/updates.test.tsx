// The update store, its texts and the changelog step, over the fake native side.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { ChangelogDialog } from "./ChangelogDialog";
import { UpdateBanner } from "./UpdateBanner";
import {
  formatMb,
  notesText,
  PENDING_CHANGELOG_KEY,
  progressView,
  takePendingChangelog,
  useUpdaterStore,
} from "./updaterStore";

let fake: FakeControl;
beforeEach(() => {
  fake = installFakeBridge();
});

const offer = (version: string, body: string | null = "- a\n- b") => ({ version, body });

describe("check", () => {
  it("an offer of the same version keeps a dismissed banner dismissed; another version shows it again", async () => {
    fake.respond("check_for_update", { value: offer("0.9.0") });
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ available: offer("0.9.0"), dismissed: false, checking: false });
    useUpdaterStore.getState().dismissBanner();
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState().dismissed).toBe(true);
    fake.respond("check_for_update", { value: offer("0.9.1") });
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ available: offer("0.9.1"), dismissed: false });
  });

  it("a failure keeps the offer, records the message and the time; no offer clears it", async () => {
    fake.respond("check_for_update", { value: offer("0.9.0") });
    await useUpdaterStore.getState().check();
    useUpdaterStore.setState({ lastCheckedAt: null });
    fake.respond("check_for_update", { error: "Sunucuya ulaşılamadı" });
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ available: offer("0.9.0"), error: "Sunucuya ulaşılamadı" });
    expect(useUpdaterStore.getState().lastCheckedAt).not.toBeNull();
    fake.respond("check_for_update", { value: null });
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ available: null, error: null, checking: false });
  });

  it("does nothing while a check or an installation runs", async () => {
    const gate = fake.defer("check_for_update");
    const first = useUpdaterStore.getState().check();
    await useUpdaterStore.getState().check();
    useUpdaterStore.setState({ installing: true });
    gate.resolve(null);
    await first;
    await useUpdaterStore.getState().check();
    expect(fake.callsOf("check_for_update")).toHaveLength(1);
  });
});

describe("install", () => {
  it("writes the changelog key first, shows progress, and on failure removes it and keeps the offer", async () => {
    fake.respond("check_for_update", { value: offer("0.9.0") });
    await useUpdaterStore.getState().check();
    const gate = fake.defer("install_update");
    const install = useUpdaterStore.getState().install();
    await vi.waitFor(() => expect(fake.callsOf("install_update")).toHaveLength(1));
    expect(JSON.parse(localStorage.getItem(PENDING_CHANGELOG_KEY)!)).toEqual(offer("0.9.0"));
    expect(useUpdaterStore.getState()).toMatchObject({ installing: true, progress: { downloaded: 0, total: null } });
    fake.fire("updater://progress", { downloaded: 512, total: 1024 });
    expect(useUpdaterStore.getState().progress).toEqual({ downloaded: 512, total: 1024 });
    gate.reject("İmza doğrulanamadı");
    await install;
    expect(localStorage.getItem(PENDING_CHANGELOG_KEY)).toBeNull();
    expect(useUpdaterStore.getState()).toMatchObject({
      available: offer("0.9.0"),
      installing: false,
      progress: null,
      error: "İmza doğrulanamadı",
    });
    // One subscription for the page, however often it installs.
    await useUpdaterStore.getState().install();
    expect(fake.listenerCount("updater://progress")).toBe(1);
  });
});

describe("progress texts", () => {
  it.each([
    [{ downloaded: 1572864, total: 3145728 }, "Güncelleme indiriliyor...", "1,5 / 3,0 MB · %50", 50],
    [{ downloaded: 3145728, total: 3145728 }, "Güncelleme indiriliyor...", "3,0 / 3,0 MB · %100", 100],
    [{ downloaded: 4000000, total: 3145728 }, "Güncelleme indiriliyor...", "3,8 / 3,0 MB · %100", 100],
    [{ downloaded: 2621440, total: null }, "Güncelleme hazırlanıyor...", "2,5 MB", null],
    [{ downloaded: 104858, total: 0 }, "Güncelleme hazırlanıyor...", "0,1 MB", null],
  ])("%j reads %s %s", (p, label, figure, percent) => expect(progressView(p)).toEqual({ label, figure, percent }));
  it("one MB is 1024 × 1024 bytes", () => expect(formatMb(1024 * 1024)).toBe("1,0"));
});

describe("changelog step", () => {
  const store = (v: unknown) => localStorage.setItem(PENDING_CHANGELOG_KEY, JSON.stringify(v));

  it.each([
    ["the running version", offer("0.8.3"), { version: "0.8.3", body: "- a\n- b" }, true],
    ["another version", offer("0.9.0"), null, false],
    ["no text version", { body: "x" }, null, true],
  ])("with %s stored", async (_, stored, want, kept) => {
    store(stored);
    expect(await takePendingChangelog(() => Promise.resolve("0.8.3"))).toEqual(want);
    expect(localStorage.getItem(PENDING_CHANGELOG_KEY) !== null).toBe(kept);
  });

  it("an unreadable app version removes the key silently", async () => {
    store(offer("0.8.3"));
    expect(await takePendingChangelog(() => Promise.reject("yok"))).toBeNull();
    expect(localStorage.getItem(PENDING_CHANGELOG_KEY)).toBeNull();
  });

  it.each([
    [null, "Bu sürüm için ayrıntılı not paylaşılmadı."],
    ["", "Bu sürüm için ayrıntılı not paylaşılmadı."],
    ["  ", "Bu sürüm için ayrıntılı not paylaşılmadı."],
    ["- a", "- a"],
  ])("notes %j read %j", (body, text) => expect(notesText(body)).toBe(text));

  it("shows the notes once and removes the key on closing", async () => {
    store(offer("0.8.3", null));
    const done = vi.fn();
    const view = render(<ChangelogDialog onDone={done} />);
    await screen.findByText("v0.8.3 yüklendi");
    screen.getByText("Bu sürüm için ayrıntılı not paylaşılmadı.");
    screen.getByText("Güncel");
    await userEvent.click(screen.getByRole("button", { name: "Tamam" }));
    expect(done).toHaveBeenCalledOnce();
    expect(localStorage.getItem(PENDING_CHANGELOG_KEY)).toBeNull();
    view.unmount();
    const again = vi.fn();
    render(<ChangelogDialog onDone={again} />);
    await waitFor(() => expect(again).toHaveBeenCalledOnce());
    expect(screen.queryByText("v0.8.3 yüklendi")).toBeNull();
  });
});

describe("UpdateBanner", () => {
  it.each([
    ["no offer", { available: null }, null],
    ["an offer", { available: offer("0.9.0") }, "enabled"],
    ["a dismissed offer", { available: offer("0.9.0"), dismissed: true }, null],
    ["an offer being installed", { available: offer("0.9.0"), installing: true }, "disabled"],
  ] as const)("%s", (_, state, details) => {
    useUpdaterStore.setState(state);
    render(<UpdateBanner onDetails={() => {}} />);
    if (details === null) {
      expect(screen.queryByText(/Yeni sürüm mevcut/)).toBeNull();
      return;
    }
    expect(screen.getByRole("region", { name: "Güncelleme duyurusu" }).textContent).toBe(
      "Yeni sürüm mevcut: v0.9.0SonraDetay",
    );
    expect((screen.getByRole("button", { name: "Detay" }) as HTMLButtonElement).disabled).toBe(details === "disabled");
  });

  it("Sonra puts the offer off; Detay leads to the update tab", async () => {
    useUpdaterStore.setState({ available: offer("0.9.0") });
    const onDetails = vi.fn();
    render(<UpdateBanner onDetails={onDetails} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Detay" }));
    expect(onDetails).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole("button", { name: "Sonra" }));
    expect(useUpdaterStore.getState().dismissed).toBe(true);
    expect(screen.queryByText(/Yeni sürüm mevcut/)).toBeNull();
  });
});
