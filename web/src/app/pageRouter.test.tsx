// The router keeps kept-mounted modules alive across page changes and mounts nothing hidden.
import { render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge.js";
import { useCloudAuth } from "../cloud/sessionStore";
import type { ModulePageProps } from "../lib/modules";
import { PageRouter } from "./PageRouter";

const mounts: string[] = [];

/** Whether the module's text is on screen (no hidden wrapper around it). */
function shown(text: string): boolean {
  return screen.getByText(text).closest("[hidden]") === null;
}

vi.mock("./modulePages", () => {
  const page = (id: string) =>
    function ModulePage({ active }: ModulePageProps) {
      useEffect(() => {
        mounts.push(id);
      }, []);
      return <p>{`${id} ${active ? "açık" : "gizli"}`}</p>;
    };
  return { modulePages: { automations: page("automations"), "consultation-alarm": page("consultation-alarm") } };
});

beforeEach(() => {
  mounts.length = 0;
  installFakeBridge({});
});

describe("PageRouter modules", () => {
  it("mounts every kept-mounted module once and only hides it when another page is current", () => {
    useCloudAuth.setState({ user: { id: "u1", email: "a@b.c" }, hiddenBuiltinIds: [] });
    const nav = vi.fn();
    const { rerender } = render(<PageRouter page="home" sidecarReady={false} onNavigate={nav} />);
    expect(shown("automations gizli")).toBe(false);
    rerender(<PageRouter page="automations" sidecarReady={false} onNavigate={nav} />);
    expect(shown("automations açık")).toBe(true);
    expect(shown("consultation-alarm gizli")).toBe(false);
    rerender(<PageRouter page="help" sidecarReady={false} onNavigate={nav} />);
    expect(mounts.sort()).toEqual(["automations", "consultation-alarm"]);
  });

  it("mounts no module hidden for the user's workplace", () => {
    useCloudAuth.setState({ user: { id: "u1", email: "a@b.c" }, hiddenBuiltinIds: ["consultation-alarm"] });
    render(<PageRouter page="home" sidecarReady={false} onNavigate={vi.fn()} />);
    expect(mounts).toEqual(["automations"]);
  });
});
