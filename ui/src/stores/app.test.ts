import { beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { api } from "@/api";
import { useAppStore } from "./app";
import { mergeLocalSettings, mergeSettings } from "./settings-merge";
import { bootstrap } from "@/test/bootstrap";

describe("merging stored settings over the defaults", () => {
  it.each([
    ["EUR alone takes the table's separators", { currency_code: "EUR" }, [".", ",", "€", 2]],
    ["a stored separator beats the table", { currency_code: "EUR", currency_decimal_separator: "." }, [".", ".", "€", 2]],
    ["a code the table lacks keeps the defaults", { currency_code: "eur", currency_symbol: "E" }, [",", ".", "E", 2]],
    ["BDT takes no decimals", { currency_code: "BDT" }, [",", ".", "৳", 0]],
  ])("%s", (_, stored, [thousands, decimal, symbol, decimals]) => {
    const s = mergeSettings(stored);
    expect([s.currency_thousand_separator, s.currency_decimal_separator, s.currency_symbol, s.currency_decimals]).toEqual(
      [thousands, decimal, symbol, decimals],
    );
  });

  it("merges the printer records member by member", () => {
    const local = mergeLocalSettings({ printer: { port: 9101 }, label_printer: null, pos_view: "list" });
    expect(local.printer).toEqual({ ...mergeLocalSettings({}).printer, port: 9101 });
    expect(local.label_printer.dpi).toBe(203);
    expect(local.pos_view).toBe("list");
  });

  it("never shares the defaults between merges", () => {
    mergeSettings({}).payment_methods.push("bank");
    expect(mergeSettings({}).payment_methods).toEqual(["cash", "card", "other"]);
  });
});

describe("the app store", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    sessionStorage.clear();
    vi.restoreAllMocks();
  });

  it("locks on the first load only", async () => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap({ pin_length: 4 }));
    vi.spyOn(api, "unlock").mockResolvedValue("staff");
    const app = useAppStore();
    await app.load();
    expect(app.locked).toBe(true);
    await app.unlock("1234");
    await app.load();
    expect(app.locked).toBe(false);
  });

  it.each([
    ["admin", false, "1"],
    ["staff", true, null],
  ] as const)("unlocking as %s with an admin PIN set gives staff mode %s", async (role, staffMode, flag) => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap({ pin_length: 4, admin_pin_length: 6 }));
    vi.spyOn(api, "unlock").mockResolvedValue(role);
    const app = useAppStore();
    await app.load();
    await app.unlock("0000");
    expect([app.locked, app.staffMode, sessionStorage.getItem("tillora-admin")]).toEqual([false, staffMode, flag]);
  });

  it("lowers the session's rights through the back end", async () => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap({ pin_length: 4, admin_pin_length: 6 }));
    const lockSession = vi.spyOn(api, "lockSession").mockResolvedValue(null);
    const exitAdmin = vi.spyOn(api, "exitAdmin").mockResolvedValue(null);
    sessionStorage.setItem("tillora-admin", "1");
    const app = useAppStore();
    await app.load();
    expect(app.staffMode).toBe(false);

    await app.exitAdmin();
    expect(exitAdmin).toHaveBeenCalledOnce();
    expect(app.staffMode).toBe(true);

    await app.lock();
    expect(lockSession).toHaveBeenCalledOnce();
    expect(app.locked).toBe(true);
  });

  it("does nothing on lock without a staff PIN", async () => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap());
    const lockSession = vi.spyOn(api, "lockSession");
    const app = useAppStore();
    await app.load();
    await app.lock();
    expect(app.locked).toBe(false);
    expect(lockSession).not.toHaveBeenCalled();
  });

  it("keeps its state when the back end refuses", async () => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap({ pin_length: 4 }));
    vi.spyOn(api, "lockSession").mockRejectedValue(new Error("refused"));
    vi.spyOn(api, "unlock").mockResolvedValue("staff");
    const app = useAppStore();
    await app.load();
    await app.unlock("1234");
    await expect(app.lock()).rejects.toThrow("refused");
    expect(app.locked).toBe(false);
  });

  it("tracks PIN lengths and the admin flag from the PIN actions", async () => {
    vi.spyOn(api, "setPin").mockResolvedValue(6);
    vi.spyOn(api, "removePin").mockResolvedValue(null);
    const app = useAppStore();
    await app.setPin("admin", "123456");
    expect([app.adminPinLength, app.staffMode, sessionStorage.getItem("tillora-admin")]).toEqual([6, false, "1"]);
    await app.removePin("admin", "123456");
    expect(app.adminPinLength).toBeNull();
  });

  it("derives the shop's views from the settings", async () => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(
      bootstrap({ settings: { currency_code: "EUR", currency_decimals: "x", tax_rate: 750, tax_enabled: 1 } }),
    );
    const app = useAppStore();
    expect([app.storeName, app.money(), app.money(null)]).toEqual(["My Store", "$0.00", "$0.00"]);
    await app.load();
    expect(app.currency).toMatchObject({ code: "EUR", decimals: 0, thousandSeparator: ".", decimalSeparator: "," });
    expect(app.taxConfig).toEqual({ enabled: true, rate: 750, pricesIncludeTax: false });
    expect(app.money(123456)).toBe("€123.456");
  });
});
