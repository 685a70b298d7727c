import { describe, expect, it, vi } from "vitest";
import { useRef, useState, type ReactNode } from "react";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Modal, type ModalProps } from "./Modal";

/** A page with an opener button; the dialog shows while open. */
function Page({ children, ...props }: Partial<ModalProps> & { children?: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Aç</button>
      {open && (
        <Modal
          ariaLabel="Deneme"
          {...props}
          onClose={() => {
            props.onClose?.();
            setOpen(false);
          }}
        >
          {children}
        </Modal>
      )}
    </>
  );
}

async function openPage(props: Partial<ModalProps> & { children?: ReactNode }) {
  const user = userEvent.setup();
  render(<Page {...props} />);
  await user.click(screen.getByRole("button", { name: "Aç" }));
  return user;
}

describe("Modal focus", () => {
  it.each([
    [
      "the first enabled text field",
      <>
        <button>Tamam</button>
        <input type="checkbox" aria-label="işaret" />
        <input disabled aria-label="kapalı" />
        <input aria-label="ad" />
      </>,
      "ad",
    ],
    [
      "a list",
      <>
        <button>Tamam</button>
        <select aria-label="birim">
          <option>A</option>
        </select>
      </>,
      "birim",
    ],
    ["a text area", <textarea aria-label="not" />, "not"],
    ["the dialog box when there is no field", <button>Tamam</button>, "Deneme"],
  ])("goes to %s on opening", async (_n, children, focused) => {
    await openPage({ children });
    expect(document.activeElement).toBe(screen.getByLabelText(focused));
  });

  it("goes to a given element", async () => {
    function WithRef() {
      const ref = useRef<HTMLButtonElement>(null);
      return (
        <Modal onClose={() => {}} ariaLabel="x" initialFocus={ref}>
          <input aria-label="ad" />
          <button ref={ref}>Kaydet</button>
        </Modal>
      );
    }
    render(<WithRef />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Kaydet" }));
  });

  it("stays inside the dialog when the given element cannot take the focus", () => {
    function WithHiddenRef() {
      const ref = useRef<HTMLButtonElement>(null);
      return (
        <Modal onClose={() => {}} ariaLabel="x" initialFocus={ref}>
          <button ref={ref} hidden>
            Gizli
          </button>
        </Modal>
      );
    }
    render(<WithHiddenRef />);
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
  });

  it("returns to the opener on closing", async () => {
    const user = await openPage({ children: <input aria-label="ad" /> });
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Aç" }));
  });

  it("cycles Tab and Shift+Tab inside the dialog", async () => {
    const user = await openPage({
      children: (
        <>
          <input aria-label="ad" />
          <button disabled>Kapalı</button>
          <button>İptal</button>
          <button>Kaydet</button>
        </>
      ),
    });
    const names = () =>
      (document.activeElement as HTMLElement).getAttribute("aria-label") ?? document.activeElement?.textContent;
    const seen = [names()];
    for (let i = 0; i < 3; i++) {
      await user.tab();
      seen.push(names());
    }
    await user.tab({ shift: true });
    seen.push(names());
    expect(seen).toEqual(["ad", "İptal", "Kaydet", "ad", "Kaydet"]);
  });
});

describe("Modal closing", () => {
  it.each([
    ["Escape closes", { closeOnEscape: true }, "esc", 1],
    ["Escape is ignored when not allowed", { closeOnEscape: false }, "esc", 0],
    ["an overlay click closes", { closeOnOverlay: true }, "overlay", 1],
    ["an overlay click is ignored when not allowed", { closeOnOverlay: false }, "overlay", 0],
    ["a click inside never closes", {}, "inside", 0],
  ] as const)("%s", async (_n, props, action, closes) => {
    const onClose = vi.fn();
    const user = await openPage({ ...props, onClose, children: <p>İçerik</p> });
    if (action === "esc") await user.keyboard("{Escape}");
    if (action === "overlay") await user.click(screen.getByRole("dialog").parentElement!);
    if (action === "inside") await user.click(screen.getByText("İçerik"));
    expect(onClose).toHaveBeenCalledTimes(closes);
  });

  it("stacks a second dialog above the first; only the top one reacts to keys", async () => {
    const user = userEvent.setup();
    const closeOuter = vi.fn();
    function Stack() {
      const [inner, setInner] = useState(true);
      return (
        <Modal onClose={closeOuter} ariaLabel="dış">
          <button>Dış düğme</button>
          {inner && (
            <Modal onClose={() => setInner(false)} ariaLabel="iç">
              <button>İç düğme</button>
            </Modal>
          )}
        </Modal>
      );
    }
    render(<Stack />);
    const outer = screen.getByRole("dialog", { name: "dış" }).parentElement!;
    const inner = screen.getByRole("dialog", { name: "iç" }).parentElement!;
    expect(Number(inner.style.zIndex)).toBeGreaterThan(Number(outer.style.zIndex));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "iç" })).toBeNull();
    expect(closeOuter).not.toHaveBeenCalled();
    await user.keyboard("{Escape}");
    expect(closeOuter).toHaveBeenCalledTimes(1);
  });

  it.each([
    [undefined, "rgba(0, 0, 0, 0.5)"],
    [0.6, "rgba(0, 0, 0, 0.6)"],
    [3, "rgb(0, 0, 0)"],
  ])("darkens the overlay to %s", (overlayOpacity, colour) => {
    render(<Modal onClose={() => {}} ariaLabel="x" overlayOpacity={overlayOpacity} />);
    expect(getComputedStyle(screen.getByRole("dialog").parentElement!).backgroundColor).toBe(colour);
  });

  it("labels the dialog by an element when asked", () => {
    render(
      <Modal onClose={() => {}} labelledBy="t">
        <h2 id="t">Uyarı</h2>
      </Modal>,
    );
    expect(screen.getByRole("dialog", { name: "Uyarı" })).toHaveProperty("ariaModal", "true");
  });
});
