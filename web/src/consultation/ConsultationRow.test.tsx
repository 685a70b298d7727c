// The consultation card: what it shows, how it opens and how it flips the read mark.
import { describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ConsultationRow } from "./ConsultationRow";
import { consultation } from "../../test/consultationFixtures";

describe("ConsultationRow", () => {
  it("shows hospital texts as literal text, never as markup", () => {
    const item = consultation({
      department: '<img src=x onerror="alert(1)">Acil',
      istemSebebi: "<b>kalın</b>",
      patientRef: "<i>P-1</i>",
    });
    const { container } = render(<ConsultationRow item={item} />);
    expect(container.querySelector("img, b, i")).toBeNull();
    expect(screen.getByText('<img src=x onerror="alert(1)">Acil')).toBeTruthy();
    expect(screen.getByText("<b>kalın</b>")).toBeTruthy();
  });

  it.each([
    [{ priority: "urgent" as const, triage: "Kırmızı", ageMinutes: 75 }, true, "red", "text-danger"],
    [{ priority: "normal" as const, triage: "Sarı", ageMinutes: 30 }, false, "yellow", "text-warning"],
    [{ priority: "normal" as const, triage: "", ageMinutes: 5 }, false, "muted", "text-text-muted"],
  ])("%j: badge %s, edge %s, wait %s", (over, urgent, edge, ageClass) => {
    const { container } = render(<ConsultationRow item={consultation(over)} />);
    expect(screen.queryByText("ACİL") !== null).toBe(urgent);
    const row = container.querySelector("[data-consultation-id]")!;
    expect(row.getAttribute("data-triage")).toBe(edge);
    expect(screen.getByText(String(over.ageMinutes)).className).toContain(ageClass);
    expect(screen.getByText("dk bekledi")).toBeTruthy();
  });

  it.each([
    ["pending", null, false],
    ["accepted", "Kabul edildi", true],
    ["cancelled", "İptal edildi", true],
  ] as const)("a %s request: chip %s, dimmed %s", (status, chip, dimmed) => {
    const { container } = render(<ConsultationRow item={consultation({ status, notificationRead: false })} />);
    const row = container.querySelector("[data-consultation-id]")!;
    expect(row.getAttribute("data-status")).toBe(status);
    expect(
      screen.queryByText("Kabul edildi")?.textContent ?? screen.queryByText("İptal edildi")?.textContent ?? null,
    ).toBe(chip);
    expect(row.className.includes("opacity-60")).toBe(dimmed);
  });

  it("writes the patient line and the reason", () => {
    render(
      <ConsultationRow item={consultation({ requestingBranch: "Kardiyoloji", patientRef: "P-77", patientAge: 81 })} />,
    );
    expect(screen.getByText("Kardiyoloji · P-77 · 81 yaş")).toBeTruthy();
    expect(screen.getByText("Ateş yüksekliği, antibiyotik önerisi")).toBeTruthy();
  });

  it("opens on click, Enter and Space; its button flips the read mark without opening", async () => {
    const user = userEvent.setup();
    const onOpen = vi.fn();
    const onToggleRead = vi.fn();
    const item = consultation({ notificationRead: false });
    const { rerender } = render(<ConsultationRow item={item} onOpen={onOpen} onToggleRead={onToggleRead} />);
    await user.click(screen.getByRole("button", { name: "Okundu" }));
    expect(onToggleRead).toHaveBeenCalledWith(item.id, true);
    expect(onOpen).not.toHaveBeenCalled();
    await user.click(screen.getByText(item.department));
    expect(onOpen).toHaveBeenCalledTimes(1);
    screen.getByText(item.department).closest<HTMLElement>("[data-consultation-id]")!.focus();
    await user.keyboard("{Enter}");
    await user.keyboard(" ");
    expect(onOpen).toHaveBeenCalledTimes(3);
    rerender(
      <ConsultationRow item={{ ...item, notificationRead: true }} onOpen={onOpen} onToggleRead={onToggleRead} />,
    );
    await user.click(screen.getByRole("button", { name: "Okunmadı" }));
    expect(onToggleRead).toHaveBeenLastCalledWith(item.id, false);
  });
});
