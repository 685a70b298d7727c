// The automation list and the window's one prompt dialog over the fake native side.
import { beforeEach, afterEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { useCloudAuth } from "../cloud/sessionStore";
import { PageRouter } from "../app/PageRouter";
import { AutomationList, type ListRunHooks } from "./AutomationList";
import { AutomationPromptDialog, canAnswer } from "./AutomationPromptDialog";
import type { AutomationDescriptor } from "./model";

let fake: FakeControl;
const a = (id: string, category = "vizit", name = id.toUpperCase()): AutomationDescriptor => ({
  id,
  name,
  category,
  session: { kind: "none" },
});

function signIn(hidden: string[] = [], unitId: string | null = "u") {
  useCloudAuth.setState({
    user: { id: "u1", email: "h@x.test", workplace: unitId ? { orgId: "o", unitId } : null },
    hiddenBuiltinIds: hidden,
  });
}

beforeEach(() => {
  fake = installFakeBridge();
  signIn();
  fake.respond("automation_resume_state", { value: { hasCheckpoint: false, updatedAt: null, checkpoints: [] } });
  fake.respond("automation_status", { value: { current: null } });
  fake.respond("artifact_run_list", { value: [] });
  fake.respond("automation_prompt_response", { value: { accepted: true } });
});
afterEach(() => {
  vi.restoreAllMocks();
});

const cardNames = () => screen.queryAllByRole("article").map((c) => c.getAttribute("data-automation-id"));

describe("AutomationList", () => {
  it("waits for the engine, then lists its filter's automations in the stored order", async () => {
    fake.respond("automation_list", { value: [a("a"), a("b"), a("c"), a("o", "ozel")] });
    localStorage.setItem("nuvak:vizit-order", JSON.stringify(["c", "x", "a"]));
    const isVizit = (d: AutomationDescriptor) => d.category === "vizit";
    const view = render(<AutomationList sidecarReady={false} filter={isVizit} orderKey="nuvak:vizit-order" />);
    expect(screen.getByText("Engine başlanıyor...")).toBeTruthy();
    expect(fake.callsOf("automation_list")).toHaveLength(0);
    view.rerender(<AutomationList sidecarReady filter={isVizit} orderKey="nuvak:vizit-order" />);
    await waitFor(() => expect(cardNames()).toEqual(["c", "a", "b"]));
    expect(screen.getByRole("heading", { name: "Otomasyonlar (3)" })).toBeTruthy();
  });

  it("orders with up and down, stores the whole order at once, and hides run buttons meanwhile", async () => {
    fake.respond("automation_list", { value: [a("a"), a("b"), a("c")] });
    render(<AutomationList sidecarReady orderKey="nuvak:vizit-order" />);
    await waitFor(() => expect(cardNames()).toEqual(["a", "b", "c"]));
    await userEvent.click(screen.getByRole("button", { name: "Sırala" }));
    expect(screen.queryAllByRole("button", { name: "Çalıştır" })).toHaveLength(0);
    const first = within(screen.getAllByRole("article")[0]);
    expect((first.getByRole("button", { name: "Yukarı taşı" }) as HTMLButtonElement).disabled).toBe(true);
    const last = within(screen.getAllByRole("article")[2]);
    expect((last.getByRole("button", { name: "Aşağı taşı" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(last.getByRole("button", { name: "Yukarı taşı" }));
    expect(cardNames()).toEqual(["a", "c", "b"]);
    expect(JSON.parse(localStorage.getItem("nuvak:vizit-order")!)).toEqual(["a", "c", "b"]);
    await userEvent.click(screen.getByRole("button", { name: "Sıralamayı bitir" }));
    expect(screen.getAllByRole("button", { name: "Çalıştır" })).toHaveLength(3);
  });

  it.each([
    ["nothing listed", [], [], "u", "Henüz otomasyon yüklenmedi."],
    [
      "all hidden, no unit",
      [a("yogun-bakim-vizit")],
      ["yogun-bakim-vizit"],
      null,
      "Bu araçları kullanmak için Ayarlar’dan kurum ve biriminizi seçin.",
    ],
    [
      "all hidden, another unit",
      [a("yogun-bakim-vizit-v2")],
      ["yogun-bakim-vizit"],
      "u",
      "Bu araçlar biriminiz için tasarlanmadı.",
    ],
  ])("empty: %s", async (_n, list, hidden, unit, text) => {
    signIn(hidden, unit);
    fake.respond("automation_list", { value: list });
    render(<AutomationList sidecarReady />);
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("hides workplace-hidden automations and then offers no ordering", async () => {
    signIn(["yogun-bakim-vizit"]);
    fake.respond("automation_list", {
      value: [a("yogun-bakim-vizit"), a("yogun-bakim-vizit-v2"), a("yogun-bakim-vizitx"), a("servis")],
    });
    render(<AutomationList sidecarReady />);
    await waitFor(() => expect(cardNames()).toEqual(["yogun-bakim-vizitx", "servis"]));
    expect(screen.queryByRole("button", { name: "Sırala" })).toBeNull();
  });

  it("reloads on its button and on the window event; a failed load keeps the list", async () => {
    fake.respond("automation_list", { value: [a("a")] });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<AutomationList sidecarReady />);
    await waitFor(() => expect(cardNames()).toEqual(["a"]));
    fake.respond("automation_list", { value: [a("a"), a("b")] });
    act(() => void window.dispatchEvent(new CustomEvent("nuvak:automations-changed")));
    await waitFor(() => expect(cardNames()).toEqual(["a", "b"]));
    fake.respond("automation_list", { error: "Sidecar not running" });
    await userEvent.click(screen.getByRole("button", { name: /Yenile/ }));
    await waitFor(() => expect(err).toHaveBeenCalledWith("automation_list failed:", "Sidecar not running"));
    expect(cardNames()).toEqual(["a", "b"]);
  });

  it("gives the panel below a run filter by scope and a name resolver", async () => {
    fake.respond("automation_list", { value: [a("servis"), a("ozel-is", "ozel", "Özel iş")] });
    localStorage.setItem("nuvak:display:servis", JSON.stringify({ name: "Sabah" }));
    let hooks: ListRunHooks | null = null;
    render(
      <AutomationList
        sidecarReady
        scope="vizit"
        below={(h) => {
          hooks = h;
          return null;
        }}
      />,
    );
    await waitFor(() => expect(cardNames()).toEqual(["servis", "ozel-is"]));
    const h = hooks!;
    expect(h.runFilter({ automationId: "servis-2" })).toBe(true);
    expect(h.runFilter({ automationId: "ozel-is" })).toBe(false);
    expect([h.displayName("servis"), h.displayName("ozel-is"), h.displayName("yok")]).toEqual([
      "Sabah",
      "Özel iş",
      "yok",
    ]);
  });

  it("ends with the feedback line, which opens the feedback dialog; without it no line", async () => {
    fake.respond("automation_list", { value: [] });
    const view = render(<AutomationList sidecarReady />);
    expect(screen.getByText(/Kişisel otomasyon talebi, yeni özellik veya hata bildirimi için/)).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "bize yazın" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
    view.unmount();
    render(<AutomationList sidecarReady showFeedback={false} />);
    expect(screen.queryByRole("button", { name: "bize yazın" })).toBeNull();
  });
});

describe("AutomationPromptDialog", () => {
  const ask = (promptId: string, options: object, question = "Kaç hasta?") =>
    act(() => fake.fire("sidecar:automation_prompt_request", { promptId, question, options }));

  it.each([
    ["number", "", false],
    ["number", " ", false],
    ["number", "abc", false],
    ["number", "12", true],
    ["number", "-1.5", true],
    ["select", "", false],
    ["select", "0", true],
    ["text", "", true],
  ])("%s with %j may answer: %s", (type, text, want) => {
    expect(canAnswer(type, text)).toBe(want);
  });

  it("answers a number prompt with the number, keeping Tamam off until the text is a number", async () => {
    render(<AutomationPromptDialog />);
    ask("p1", { type: "number", min: 1, max: 50 });
    const dialog = screen.getByRole("dialog");
    const ok = within(dialog).getByRole("button", { name: "Tamam" }) as HTMLButtonElement;
    expect(ok.disabled).toBe(true);
    await userEvent.type(within(dialog).getByRole("spinbutton"), "12");
    expect(ok.disabled).toBe(false);
    await userEvent.click(ok);
    expect(fake.callsOf("automation_prompt_response")).toEqual([
      { cmd: "automation_prompt_response", args: { promptId: "p1", value: 12 } },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    [{ type: "confirm" }, "Evet", true],
    [{ type: "confirm" }, "Hayır", false],
    [{ type: "confirm", confirmLabel: "Devam", cancelLabel: "Dur" }, "Devam", true],
    [{ type: "confirm", confirmLabel: "Devam", cancelLabel: "Dur" }, "Dur", false],
  ])("confirm %j answered with %s sends %s", async (options, button, value) => {
    render(<AutomationPromptDialog />);
    ask("p2", options, "Devam edilsin mi?");
    await userEvent.click(screen.getByRole("button", { name: button }));
    expect(fake.callsOf("automation_prompt_response")[0].args).toEqual({ promptId: "p2", value });
  });

  it("a select needs a choice and answers the option's value; a text starts from the default", async () => {
    render(<AutomationPromptDialog />);
    ask("p3", {
      type: "select",
      options: [
        { value: 7, label: "Yedi" },
        { value: "s", label: "Es" },
      ],
    });
    const ok = screen.getByRole("button", { name: "Tamam" }) as HTMLButtonElement;
    expect(ok.disabled).toBe(true);
    expect(screen.getByRole("option", { name: "Seçin..." })).toBeTruthy();
    await userEvent.selectOptions(screen.getByRole("combobox"), "Yedi");
    await userEvent.click(ok);
    expect(fake.callsOf("automation_prompt_response")[0].args).toEqual({ promptId: "p3", value: 7 });

    ask("p4", { type: "text", defaultValue: 42, placeholder: "not" });
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("42");
    await userEvent.type(screen.getByRole("textbox"), "{Enter}");
    expect(fake.callsOf("automation_prompt_response")[1].args).toEqual({ promptId: "p4", value: "42" });
  });

  it("a new request replaces the shown one; prompt_closed closes only the shown one; Escape does nothing", async () => {
    render(<AutomationPromptDialog />);
    ask("p5", { type: "text" }, "Birinci?");
    await userEvent.type(screen.getByRole("textbox"), "yazı");
    ask("p6", { type: "text" }, "İkinci?");
    expect(screen.queryByText("Birinci?")).toBeNull();
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("");
    await userEvent.keyboard("{Escape}");
    act(() => fake.fire("sidecar:automation_prompt_closed", { promptId: "p5" }));
    expect(screen.getByText("İkinci?")).toBeTruthy();
    act(() => fake.fire("sidecar:automation_prompt_closed", { promptId: "p6" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("automation_prompt_response")).toHaveLength(0);
  });

  it("the router mounts it once, so a prompt is answered once", async () => {
    fake.respond("automation_list", { value: [] });
    render(<PageRouter page="automations" sidecarReady onNavigate={() => {}} />);
    expect(fake.listenerCount("sidecar:automation_prompt_request")).toBe(1);
    ask("p7", { type: "confirm" });
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    await userEvent.click(screen.getByRole("button", { name: "Evet" }));
    expect(fake.callsOf("automation_prompt_response")).toHaveLength(1);
  });
});
