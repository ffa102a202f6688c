import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { api, CommandError, type Bootstrap, type StoreSummary, type SyncStatus } from "@/api";
import XConfirmModal from "@/components/ui/x-confirm-modal.vue";
import XSelect from "@/components/ui/x-select.vue";
import { bootstrap } from "@/test/bootstrap";
import { formatDateTime } from "@/lib/dates";
import { useAppStore } from "@/stores/app";
import { initialStatus } from "@/stores/sync";
import { useToastStore } from "@/stores/toast";
import SyncSettings from "./sync-settings.vue";

const signedOut: SyncStatus = { ...initialStatus(), available: true };
const chooser: SyncStatus = { ...signedOut, signed_in: true, account_email: "owner@example.com" };
const connected: SyncStatus = {
  ...chooser,
  connected: true,
  spreadsheet_id: "sheet-1",
  spreadsheet_url: "https://sheets.example/spreadsheets/d/sheet-1",
  state: "idle",
  pending: 3,
};

const corner: StoreSummary = {
  id: "sheet-1",
  name: "Tillora — Corner Shop",
  modified_time: null,
  store_name: "Corner Shop",
  counts: { products: 12, sales: 40 },
  last_sync_at: null,
  devices: 2,
};
const unnamed: StoreSummary = { ...corner, id: "sheet-2", name: "Tillora — Old", store_name: null, counts: {} };

// What the back end answers for the status; actions move it on as the real commands would.
let server: SyncStatus;
let wrapper: VueWrapper<any>;

function deferred<T = null>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

async function open(status: SyncStatus, stores: StoreSummary[] = [corner, unnamed]) {
  server = status;
  vi.spyOn(api, "syncStatus").mockImplementation(async () => server);
  vi.spyOn(api, "googleFindStores").mockResolvedValue(stores);
  wrapper = mount(SyncSettings, { attachTo: document.body });
  await flushPromises();
}

const text = () => wrapper.text().replace(/\s+/g, " ");
const button = (label: string) => wrapper.findAll("button").find((b) => b.text() === label);
const click = async (label: string) => {
  await button(label)!.trigger("click");
  await flushPromises();
};
const warnings = () =>
  wrapper.findAll(".border-warning").map((alert) => alert.findAll("p").map((p) => p.text()).join(" "));
const toasts = () => useToastStore().toasts.map((t) => [t.title, t.message]);
const modal = (title: string) => wrapper.findAllComponents(XConfirmModal).find((m) => m.props("title") === title)!;

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
  setActivePinia(createPinia());
  useAppStore().apply(bootstrap({ local: { sync_interval: 60 } }));
});

afterEach(() => {
  wrapper.unmount();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the Google section", () => {
  it.each([
    [
      "not available",
      { ...signedOut, available: false },
      "Google sync is not configured in this build. Set GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET when building the app.",
    ],
    ["signed out", signedOut, "Connect a Google account. Tillora only sees the spreadsheet it creates."],
    ["signed in", chooser, "Signed in as owner@example.com. Choose where this store syncs."],
    ["signed in without an e-mail", { ...chooser, account_email: null }, "Signed in as Google account."],
    ["connected", connected, "Waiting to upload3 changes"],
  ])("shows its branch when %s", async (_, status, shown) => {
    await open(status);
    expect(text()).toContain(shown);
    expect([!!button("Connect Google"), !!button("Disconnect")]).toEqual([status.available && !status.signed_in, status.connected]);
  });

  it("says how many changes of other devices were skipped, naming the latest", async () => {
    await open(connected);
    expect(text()).not.toContain("could not be applied");
    wrapper.unmount();
    const latest = { table: "stock_movements", row_id: "m1", change: 41, reason: "qty_delta out of bounds" };
    await open({ ...connected, skipped_rows: 2, skipped: [{ ...latest, row_id: "m0", change: 7 }, latest] });
    expect(text()).toContain(
      "2 changes from other devices could not be applied. Latest: stock_movements m1 (change 41), qty_delta out of bounds.",
    );
  });

  it("shows the last error of a connected device in an alert beside the status", async () => {
    await open({ ...connected, state: "error", last_error: "Google API error (403): denied" });
    expect(wrapper.findAll(".border-danger").map((a) => a.text())).toEqual(["Google API error (403): denied"]);
    expect(wrapper.findAll("dd").map((d) => d.text())).toEqual([
      "owner@example.com",
      "Google API error (403): denied",
      "Never",
      "3 changes",
    ]);
  });

  it("says when a backing-off sync tries again", async () => {
    const retry = new Date(2026, 0, 5, 14, 30).getTime();
    await open({ ...connected, state: "error", last_error: "Google API error (429): Quota exceeded", retry_at: retry });
    expect(wrapper.find(".border-danger").text()).toBe(
      `Google API error (429): Quota exceeded Trying again at ${formatDateTime(retry)}.`,
    );
  });

  it.each([
    [7_999_999, null, []],
    [8_000_000, null, ["This store's spreadsheet is nearly full 80% of its cells are in use."]],
    [
      9_500_000,
      1234,
      ["This store's spreadsheet is nearly full 95% of its cells are in use. It holds about 1,234 more sales at the recent rate."],
    ],
  ])("warns from 80%% of the spreadsheet's cells: %i in use", async (used, left, alerts) => {
    await open({ ...connected, cells_used: used, sales_left: left });
    expect(warnings()).toEqual(alerts);
  });

  it("names the rows synced without a field too large for one cell", async () => {
    await open({ ...connected, oversized_rows: [{ table: "products", id: "p1" }, { table: "settings", id: "logo" }] });
    expect(warnings()).toEqual([
      "Synced without a field too large for the spreadsheet: products p1, settings logo.",
    ]);
  });

  it.each([
    ["signed out", signedOut, 0],
    ["signed in", chooser, 1],
    ["connected", connected, 0],
  ])("looks for stores on mount only when signed in and not linked: %s", async (_, status, calls) => {
    await open(status);
    expect(api.googleFindStores).toHaveBeenCalledTimes(calls);
  });

  it("connects, then lists the account's stores as cards", async () => {
    await open(signedOut);
    const signIn = deferred<string | null>();
    vi.spyOn(api, "googleConnect").mockReturnValue(signIn.promise);
    await click("Connect Google");
    expect(button("Connect Google")!.attributes("disabled")).toBeDefined();
    server = chooser;
    signIn.resolve("owner@example.com");
    await flushPromises();
    expect(api.googleFindStores).toHaveBeenCalledTimes(1);
    expect(wrapper.findAll("article").map((card) => [card.get("h3").text(), card.get("p").text()])).toEqual([
      ["Corner Shop", "12 products · 40 sales · last sync never"],
      ["Tillora — Old", "0 products · 0 sales · last sync never"],
    ]);
  });
});

describe("the Google actions", () => {
  const confirm = (title: string) => async () => {
    modal(title).vm.$emit("confirm");
    await flushPromises();
  };
  const cases = [
    { name: "create", status: chooser, busy: "Creating spreadsheet…", command: "googleCreateStore" as const, args: [] },
    { name: "merge", status: chooser, busy: "Merging…", command: "googleMerge" as const, args: ["sheet-1"] },
    {
      name: "restore",
      status: chooser,
      busy: "Restoring…",
      command: "googleRestore" as const,
      args: ["sheet-1"],
      before: async () => {
        await click("Replace this device's data");
        expect(modal("Replace this device's data?").props("open")).toBe(true);
        await confirm("Replace this device's data?")();
        expect(modal("Replace this device's data?").props("open")).toBe(false);
      },
    },
    { name: "sign out", status: chooser, busy: "Disconnecting…", command: "googleDisconnect" as const, args: [] },
    {
      name: "disconnect",
      status: connected,
      busy: "",
      command: "googleDisconnect" as const,
      args: [],
      before: async () => {
        await click("Disconnect");
        await confirm("Disconnect Google?")();
        expect(modal("Disconnect Google?").props("open")).toBe(false);
      },
    },
  ];
  const triggers: Record<string, string> = {
    create: "Create a new spreadsheet",
    merge: "Merge with this device",
    "sign out": "Sign out",
  };

  async function start(c: (typeof cases)[number]) {
    await open(c.status, [corner]);
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap() as Bootstrap);
    const pending = deferred<any>();
    vi.spyOn(api, c.command).mockReturnValue(pending.promise);
    if (c.before) await c.before();
    else await click(triggers[c.name]);
    expect(api[c.command]).toHaveBeenCalledWith(...c.args);
    if (c.busy) expect(text()).toContain(c.busy);
    vi.mocked(api.syncStatus).mockClear();
    return pending;
  }

  it.each(cases)("$name runs with its busy text and reads the status after", async (c) => {
    const pending = await start(c);
    pending.resolve(null);
    await flushPromises();
    expect(api.syncStatus).toHaveBeenCalledTimes(1);
    expect(api.bootstrap).toHaveBeenCalledTimes(c.name === "restore" ? 1 : 0);
    expect(toasts()).toEqual([]);
    expect(text()).not.toContain(c.busy || "Disconnecting…");
  });

  it.each(cases)("a failed $name is a toast and skips what follows", async (c) => {
    const pending = await start(c);
    pending.reject(new CommandError("Google API error (500): boom"));
    await flushPromises();
    expect(toasts()).toEqual([["Google sync", "Google API error (500): boom"]]);
    expect(api.syncStatus).not.toHaveBeenCalled();
    expect(api.bootstrap).not.toHaveBeenCalled();
    expect(wrapper.findAll("button").every((b) => b.attributes("disabled") === undefined)).toBe(true);
  });

  it("signs out at once but asks before disconnecting, and closing a dialog does nothing", async () => {
    await open(connected);
    vi.spyOn(api, "googleDisconnect").mockResolvedValue(null);
    await click("Disconnect");
    const dialog = modal("Disconnect Google?");
    expect(dialog.props()).toMatchObject({
      open: true,
      message: "Your data stays on this device. Changes stop syncing until you connect again.",
      confirmText: "Disconnect",
    });
    dialog.vm.$emit("close");
    await flushPromises();
    expect([dialog.props("open"), vi.mocked(api.googleDisconnect).mock.calls.length]).toEqual([false, 0]);

    const restore = modal("Replace this device's data?");
    expect(restore.props()).toMatchObject({
      open: false,
      message: "All products, categories, sales and settings on this device are replaced with the spreadsheet contents.",
      confirmText: "Replace data",
    });
  });
});

describe("the connected view", () => {
  it("stores each interval choice at once and says nothing when that fails", async () => {
    await open(connected);
    const select = wrapper.findComponent(XSelect);
    expect(select.props("modelValue")).toBe(60);
    expect(select.props("options").map((o: { label: string }) => o.label)).toEqual([
      "Every 15 seconds",
      "Every 30 seconds",
      "Every minute",
      "Every 5 minutes",
      "Manually only",
    ]);
    const save = vi.spyOn(api, "saveLocalSettings").mockImplementation(async (values) => values);
    for (const value of [15, 30, 60, 300, 0]) select.vm.$emit("update:modelValue", value);
    await flushPromises();
    expect(save.mock.calls.map(([values]) => values)).toEqual(
      [15, 30, 60, 300, 0].map((sync_interval) => ({ sync_interval })),
    );

    save.mockRejectedValueOnce(new CommandError("disk full"));
    select.vm.$emit("update:modelValue", 300);
    await flushPromises();
    expect([select.props("modelValue"), toasts()]).toEqual([300, []]);
  });

  it("opens the spreadsheet's address and syncs on demand, a failure as a toast", async () => {
    await open(connected);
    const opened = vi.spyOn(window, "open").mockReturnValue(null);
    await click("Open spreadsheet");
    expect(opened).toHaveBeenCalledWith("https://sheets.example/spreadsheets/d/sheet-1", "_blank", "noopener");

    vi.spyOn(api, "syncNow").mockRejectedValueOnce(new CommandError("Google API error (403): denied"));
    await click("Sync now");
    expect(toasts()).toEqual([["Sync failed", "Google API error (403): denied"]]);
  });
});

describe("this device", () => {
  it("saves the device name and keeps the answered record", async () => {
    await open(signedOut);
    expect(wrapper.get<HTMLInputElement>("input[name=sale_prefix]").element.disabled).toBe(true);
    const name = wrapper.get<HTMLInputElement>("input[name=device_name]");
    expect(name.element.value).toBe("Till");
    vi.spyOn(api, "setDeviceName").mockImplementation(async (value) => ({ ...bootstrap().device, name: value.trim() }));
    await name.setValue(" Front counter ");
    await wrapper.findAll("form")[1].trigger("submit");
    await flushPromises();
    expect(api.setDeviceName).toHaveBeenCalledWith(" Front counter ");
    expect(useAppStore().device?.name).toBe("Front counter");
    expect(text()).toContain("Saved");

    vi.mocked(api.setDeviceName).mockRejectedValueOnce(new CommandError("disk full"));
    await wrapper.findAll("form")[1].trigger("submit");
    await flushPromises();
    expect(toasts()).toEqual([["disk full", undefined]]);
  });
});
