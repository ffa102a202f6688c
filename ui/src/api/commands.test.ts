import { beforeEach, describe, expect, it, vi } from "vitest";

const handle = vi.fn();
const listen = vi.fn(() => () => {});
vi.mock("../mock-backend", () => ({ handle, listen }));

const { api, callCommand, isDesktop, onEvent, openDialog, saveDialog, CommandError } = await import(".");
type CommandError = InstanceType<typeof CommandError>;

describe("the api table in the browser preview", () => {
  beforeEach(() => {
    handle.mockReset().mockResolvedValue(null);
  });

  it("runs against the mock back end", () => {
    expect(isDesktop).toBe(false);
  });

  it.each([
    ["bootstrap", () => api.bootstrap(), "bootstrap", {}],
    ["listProducts without a filter", () => api.listProducts(), "list_products", { filter: {} }],
    ["stockHistory with a product id", () => api.stockHistory("p1"), "stock_history", { productId: "p1", limit: 200 }],
    ["productPurchases with a product id", () => api.productPurchases("p1"), "product_purchases", { productId: "p1", limit: 20 }],
    ["printReceipt with a sale id", () => api.printReceipt("s1"), "print_receipt", { saleId: "s1", openDrawer: false }],
    ["setPin without current", () => api.setPin("staff", "1234"), "set_pin", { kind: "staff", pin: "1234", current: null }],
    ["removePin", () => api.removePin("admin", "9999"), "remove_pin", { kind: "admin", current: "9999" }],
    ["supplierMonths", () => api.supplierMonths("s", 1, 2), "supplier_months", { supplierId: "s", from: 1, to: 2 }],
    ["googleRestore", () => api.googleRestore("sheet"), "google_restore", { spreadsheetId: "sheet" }],
    ["exportProductsCsv", () => api.exportProductsCsv("/out/p.csv"), "export_products_csv", { path: "/out/p.csv" }],
    ["lockSession", () => api.lockSession(), "lock_session", {}],
    ["exitAdmin", () => api.exitAdmin(), "exit_admin", {}],
  ])("%s sends its arguments by name", async (_, call, command, args) => {
    await call();
    expect(handle).toHaveBeenCalledWith(command, args);
  });

  it("names every function after its command in lower camel case", async () => {
    for (const [name, fn] of Object.entries(api)) {
      handle.mockClear();
      await (fn as (...a: unknown[]) => Promise<unknown>)("x", "y", "z").catch(() => {});
      const command = handle.mock.calls[0][0] as string;
      expect(command.replace(/_(.)/g, (_, c: string) => c.toUpperCase())).toBe(name);
    }
    expect(Object.keys(api)).toHaveLength(74);
  });

  it("turns the mock's rejection into a CommandError", async () => {
    handle.mockImplementation(async () => {
      throw { kind: "not_found", message: "Not found", fields: {} };
    });
    const error = (await callCommand("get_sale", { id: "x" }).catch((e) => e)) as CommandError;
    expect(error).toBeInstanceOf(CommandError);
    expect([error.message, error.kind]).toEqual(["Not found", "not_found"]);
  });

  it("refuses the file dialogs and leaves events to the mock", async () => {
    await expect(saveDialog("a.csv", [])).rejects.toThrow("Saving files is available in the desktop app.");
    await expect(openDialog([])).rejects.toThrow("Opening files is available in the desktop app.");
    const handler = vi.fn();
    await onEvent("sync://status", handler);
    expect(listen).toHaveBeenCalledWith("sync://status", handler);
  });
});
