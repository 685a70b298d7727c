// The top bar's account menu over the real stores.
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge.js";
import { useCloudAuth } from "../cloud/sessionStore";
import { useWalletStore } from "../wallet/walletStore";
import { TopBar } from "./TopBar";

beforeEach(() => {
  installFakeBridge();
  useCloudAuth.setState({ user: { id: "u1", email: "elif@nuvak.test", firstName: "Elif", lastName: "Kara" } });
  useWalletStore.setState({ wallet: null });
});

describe("account menu", () => {
  it.each([
    ["unknown wallet", null, null, null],
    ["a positive balance", 12_345, "Bakiye 123,45 ₺", "text-text"],
    ["a zero balance", 0, "Bakiye 0,00 ₺", "text-text"],
    ["a negative balance", -500, "Bakiye -5,00 ₺", "text-danger"],
  ])("shows %s", async (_, balanceMinor, line, tone) => {
    if (balanceMinor !== null) useWalletStore.setState({ wallet: { balanceMinor } as never });
    render(<TopBar title="Anasayfa" sidecarReady onNavigate={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Hesap menüsü" }));
    const menu = screen.getByRole("menu");
    const balance = menu.querySelector("[data-balance]");
    if (line === null) {
      expect(balance).toBeNull();
      expect(menu.textContent).not.toContain("Bakiye");
      return;
    }
    expect(balance!.textContent).toBe(line);
    expect(balance!.querySelector("span")!.classList).toContain(tone);
  });
});
