import { describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Tabs } from "./Tabs";

const TABS = [
  { id: "a", label: "Birinci" },
  { id: "b", label: "İkinci" },
  { id: "c", label: "Üçüncü" },
];

/** A strip that selects what it is told. */
function Strip({ start = "a" }: { start?: string }) {
  const [tab, setTab] = useState(start);
  return <Tabs tabs={TABS} selected={tab} onSelect={setTab} aria-label="Bölümler" />;
}

const selected = () => screen.getByRole("tab", { selected: true });

describe("tabs", () => {
  it.each([
    { start: "a", keys: "{ArrowRight}", want: "İkinci" },
    { start: "b", keys: "{ArrowLeft}", want: "Birinci" },
    { start: "c", keys: "{ArrowRight}", want: "Birinci" },
    { start: "a", keys: "{ArrowLeft}", want: "Üçüncü" },
    { start: "a", keys: "{ArrowRight}{ArrowRight}", want: "Üçüncü" },
    { start: "b", keys: "{ArrowUp}{ArrowDown}", want: "İkinci" },
  ])("from $start, $keys selects $want and focuses it", async ({ start, keys, want }) => {
    const user = userEvent.setup();
    render(<Strip start={start} />);
    await user.tab();
    expect(document.activeElement).toBe(selected());
    await user.keyboard(keys);
    expect(selected().textContent).toBe(want);
    expect(document.activeElement).toBe(selected());
  });

  it("puts only the selected tab in the Tab order", async () => {
    const user = userEvent.setup();
    render(
      <>
        <Strip start="b" />
        <button>sonra</button>
      </>,
    );
    await user.tab();
    expect(document.activeElement?.textContent).toBe("İkinci");
    await user.tab();
    expect(document.activeElement?.textContent).toBe("sonra");
  });

  it("keeps its arrow keys from a page that reads them too", async () => {
    const user = userEvent.setup();
    const onWindowKey = vi.fn((e: KeyboardEvent) => e.key);
    window.addEventListener("keydown", onWindowKey);
    try {
      render(<Strip />);
      await user.tab();
      await user.keyboard("{ArrowRight}");
      expect(onWindowKey.mock.results.map((r) => r.value)).not.toContain("ArrowRight");
    } finally {
      window.removeEventListener("keydown", onWindowKey);
    }
  });

  it("without arrow keys leaves them to the page and keeps every tab in the Tab order", async () => {
    const user = userEvent.setup();
    const onWindowKey = vi.fn((e: KeyboardEvent) => e.key);
    const onSelect = vi.fn();
    render(<Tabs tabs={TABS} selected="b" onSelect={onSelect} arrowKeys={false} />);
    window.addEventListener("keydown", onWindowKey);
    try {
      await user.tab();
      expect(document.activeElement?.textContent).toBe("Birinci");
      await user.keyboard("{ArrowRight}");
      expect(onSelect).not.toHaveBeenCalled();
      expect(onWindowKey.mock.results.map((r) => r.value)).toContain("ArrowRight");
      await user.tab();
      expect(document.activeElement?.textContent).toBe("İkinci");
    } finally {
      window.removeEventListener("keydown", onWindowKey);
    }
  });

  it("selects with a click and names the panel it controls", async () => {
    const onSelect = vi.fn();
    render(<Tabs tabs={TABS} selected="a" onSelect={onSelect} panelId="panel" />);
    await userEvent.click(screen.getByRole("tab", { name: "Üçüncü" }));
    expect(onSelect).toHaveBeenCalledWith("c");
    expect(selected().id).toBe("panel-tab-a");
    expect(selected().getAttribute("aria-controls")).toBe("panel");
  });
});
