import { afterEach, describe, expect, it, vi } from "vitest";
import { DESKTOP_ONLY } from "./failures";
import { freshBrowser, freshPage } from "./test-support";

afterEach(() => vi.restoreAllMocks());

describe("settings and device", () => {
  it("answers a fresh browser from the seed", async () => {
    const { call } = await freshBrowser();
    const boot = await call("bootstrap");
    expect(boot).toMatchObject({
      device: { device_prefix: "A", sale_seq: 0, name: "Browser preview" },
      settings: {},
      local: {},
      onboarded: false,
      pin_length: null,
      admin_pin_length: null,
      sync: { state: "disconnected", connected: false, interval_secs: 30 },
      version: "browser",
    });
    expect(Object.keys(boot.device)).toEqual(["device_id", "device_prefix", "sale_seq", "name"]);
  });

  it("merges saved settings and keeps the PIN keys out of the device settings", async () => {
    const { call } = await freshBrowser();
    await call("save_settings", { values: { store_name: "Corner", tax_rate: 500 } });
    expect(await call("save_settings", { values: { tax_rate: 0 } })).toEqual({ store_name: "Corner", tax_rate: 0 });
    const local = await call("save_local_settings", { values: { pin: "1234", admin_pin: "x", pos_view: "list" } });
    expect(local).toEqual({ pos_view: "list" });
    expect((await call("bootstrap")).pin_length).toBeNull();
  });

  it.each([
    [" ab1 ", "AB1"],
    ["zz9999", "ZZ9999"],
  ])("stores the prefix %j as %j", async (input, stored) => {
    const { call } = await freshBrowser();
    expect((await call("set_sale_prefix", { prefix: input })).device_prefix).toBe(stored);
  });

  it.each(["", "  ", "ab-1", "ABCDEFG", "Ä1"])("refuses the prefix %j", async (prefix) => {
    const { call, failure } = await freshBrowser();
    expect(await failure("set_sale_prefix", { prefix })).toEqual({
      kind: "validation",
      message: "Please fix the highlighted fields",
      fields: { sale_prefix: "Use 1 to 6 letters or numbers" },
    });
    expect((await call("bootstrap")).device.device_prefix).toBe("A");
  });

  it("restarts the sale sequence after the highest number used with the new prefix", async () => {
    await freshBrowser().then(({ call }) => call("bootstrap"));
    const stored = JSON.parse(localStorage.getItem("tillora-mock-db")!);
    stored.device.sale_seq = 57;
    stored.sales = [{ number: "B-000012" }, { number: "B-000031" }, { number: "B-12X" }, { number: "BB-000099" }];
    localStorage.setItem("tillora-mock-db", JSON.stringify(stored));
    const { call } = await freshPage();
    expect((await call("set_sale_prefix", { prefix: "b" })).sale_seq).toBe(31);
    expect((await call("set_sale_prefix", { prefix: "B" })).sale_seq).toBe(31);
    expect((await call("set_sale_prefix", { prefix: "C" })).sale_seq).toBe(0);
  });

  it("completes onboarding with the settings, the prefix and the flag", async () => {
    const { call, failure } = await freshBrowser();
    expect((await failure("complete_onboarding", { values: { store_name: "X" }, salePrefix: "a-b" })).fields)
      .toEqual({ sale_prefix: "Use 1 to 6 letters or numbers" });
    expect((await call("bootstrap")).settings).toEqual({});
    const boot = await call("complete_onboarding", { values: { store_name: "Corner" }, salePrefix: "k2" });
    expect(boot).toMatchObject({ onboarded: true, settings: { store_name: "Corner" }, local: { onboarded: true } });
    expect(boot.device.device_prefix).toBe("K2");
    expect((await call("complete_onboarding", { values: {}, salePrefix: null })).device.device_prefix).toBe("K2");
  });

  it("resets to a fresh seed with a new device and no PINs", async () => {
    const { call } = await freshBrowser();
    const before = await call("bootstrap");
    await call("set_pin", { kind: "staff", pin: "1234" });
    await call("complete_onboarding", { values: { store_name: "Corner" }, salePrefix: "Q" });
    expect(await call("reset_device")).toBeNull();
    const after = await call("bootstrap");
    expect(after).toMatchObject({ settings: {}, local: {}, onboarded: false, pin_length: null });
    expect(after.device).toMatchObject({ device_prefix: "A", sale_seq: 0 });
    expect(after.device.device_id).not.toBe(before.device.device_id);
  });

  it("keeps its data across page loads and replaces unreadable storage by the seed", async () => {
    await freshBrowser().then(({ call }) => call("save_settings", { values: { store_name: "Kept" } }));
    expect((await (await freshPage()).call("bootstrap")).settings).toEqual({ store_name: "Kept" });
    localStorage.setItem("tillora-mock-db", "{not json");
    expect((await (await freshPage()).call("bootstrap")).settings).toEqual({});
  });

  it("works for the life of the page when storage is unavailable", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const { call } = await freshPage();
    await call("set_pin", { kind: "staff", pin: "2468" });
    await call("save_settings", { values: { store_name: "Memory" } });
    expect(await call("bootstrap")).toMatchObject({ pin_length: 4, settings: { store_name: "Memory" } });
    expect((await call("list_products")).total).toBe(14);
  });

  it("answers the preview's own records", async () => {
    const { call } = await freshBrowser();
    expect((await call("list_printers")).map((p: { name: string }) => p.name)).toEqual([
      "Demo_Thermal",
      "Demo_Labels",
      "Office_Inkjet",
    ]);
    expect(await call("sync_status")).toMatchObject({ available: false, state: "disconnected", pending: 0 });
    expect(await call("lock_session")).toBeNull();
    expect(await call("exit_admin")).toBeNull();
  });
});

describe("desktop-only commands", () => {
  it.each(["export_products_csv", "backup_restore", "print_receipt", "google_merge", "sync_now", "no_such_command"])(
    "%s fails with the fixed message and changes nothing",
    async (command) => {
      const { call, failure } = await freshBrowser();
      const before = localStorage.getItem("tillora-mock-db");
      expect(await failure(command, { path: "/tmp/x", spreadsheetId: "s" })).toEqual({
        kind: "error",
        message: DESKTOP_ONLY,
        fields: {},
      });
      expect(localStorage.getItem("tillora-mock-db")).toBe(before);
      expect((await call("list_products")).total).toBe(14);
    },
  );
});
