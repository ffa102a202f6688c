import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { api, CommandError, type Bootstrap } from "@/api";
import { useSyncStore } from "@/stores/sync";
import { useToastStore } from "@/stores/toast";
import OnboardingPage from "./onboarding-page.vue";

let wrapper: VueWrapper<any>;
let router: Router;

const record = { device: { device_prefix: "A" }, settings: {}, local: {}, onboarded: true } as Bootstrap;

beforeEach(async () => {
  setActivePinia(createPinia());
  vi.spyOn(api, "completeOnboarding").mockResolvedValue(record);
  vi.spyOn(api, "setPin").mockResolvedValue(4);
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/onboarding", name: "onboarding", component: OnboardingPage },
      { path: "/pos", name: "pos", component: { template: "<div />" } },
    ],
  });
  await router.push("/onboarding");
  wrapper = mount(OnboardingPage, { attachTo: document.body, global: { plugins: [router] } });
});

afterEach(() => {
  wrapper.unmount();
  vi.restoreAllMocks();
});

const button = (label: string) => wrapper.findAll("button").find((b) => b.text().startsWith(label));
const click = async (label: string) => {
  await button(label)!.trigger("click");
  await flushPromises();
};
const submit = async () => {
  await wrapper.get("form").trigger("submit");
  await flushPromises();
};
const heading = () => wrapper.get("h2").text();

async function walkToPin(storeName = "Corner Shop") {
  await click("Create a new store");
  await wrapper.get("#input-store_name").setValue(storeName);
  await submit();
  await submit();
  await submit();
}

async function choosePin(pin: string) {
  for (const key of [...pin, "Enter", ...pin]) {
    window.dispatchEvent(new KeyboardEvent("keydown", { key }));
    await flushPromises();
  }
}

describe("the first-run wizard", () => {
  it("refuses a blank store name without asking the back end", async () => {
    await walkToPin("   ");
    expect(heading()).toBe("Store details");
    expect(wrapper.text()).toContain("Enter your store name");
  });

  it("skips the PIN and finishes without one", async () => {
    await walkToPin();
    expect(heading()).toBe("Lock Tillora with a PIN?");
    expect(button("Create store")!.attributes("disabled")).toBeDefined();
    await click("Skip");
    expect(api.completeOnboarding).toHaveBeenCalledWith(expect.objectContaining({ store_name: "Corner Shop" }), "A");
    expect(api.setPin).not.toHaveBeenCalled();
    expect(router.currentRoute.value.name).toBe("pos");
  });

  it("sets the chosen PIN after the store was created", async () => {
    await walkToPin();
    await choosePin("2468");
    expect(wrapper.text()).toContain("Your 4 digit PIN is ready");
    await click("Create store");
    expect(api.setPin).toHaveBeenCalledWith("staff", "2468", undefined);
    expect(router.currentRoute.value.name).toBe("pos");
  });

  it("goes back to the store details with the back end's prefix message", async () => {
    vi.mocked(api.completeOnboarding).mockRejectedValueOnce(
      new CommandError("Please fix the highlighted fields", "validation", {
        sale_prefix: "Another device already uses this prefix",
      }),
    );
    await walkToPin();
    await click("Skip");
    expect(heading()).toBe("Store details");
    expect(wrapper.text()).toContain("Another device already uses this prefix");
    expect(router.currentRoute.value.name).toBe("onboarding");
  });

  it("stays on the PIN step when setting up fails otherwise", async () => {
    vi.mocked(api.completeOnboarding).mockRejectedValueOnce(new CommandError("disk I/O error", "db"));
    await walkToPin();
    await click("Skip");
    expect(heading()).toBe("Lock Tillora with a PIN?");
    expect(useToastStore().toasts.map((t) => [t.title, t.message])).toEqual([["Setup failed", "disk I/O error"]]);
  });

  it("goes on when the PIN cannot be set", async () => {
    vi.mocked(api.setPin).mockRejectedValueOnce(new CommandError("disk full"));
    await walkToPin();
    await choosePin("2468");
    await click("Create store");
    expect(useToastStore().toasts.map((t) => [t.title, t.message])).toEqual([
      ["Could not set the PIN", "disk full You can set it in Settings."],
    ]);
    expect(router.currentRoute.value.name).toBe("pos");
  });

  it("after a restore from Google only offers the PIN", async () => {
    useSyncStore().status.available = true;
    vi.spyOn(api, "googleConnect").mockResolvedValue(null);
    vi.spyOn(api, "syncStatus").mockResolvedValue(useSyncStore().status);
    vi.spyOn(api, "bootstrap").mockResolvedValue(record);
    vi.spyOn(api, "googleRestore").mockResolvedValue(null);
    vi.spyOn(api, "googleFindStores").mockResolvedValue([
      { id: "sheet-1", name: "Tillora store", modified_time: null, store_name: "Corner Shop", counts: { products: 12 }, last_sync_at: null, devices: 1 },
    ]);
    await flushPromises();
    await click("Restore from Google");
    expect(wrapper.text()).toContain("12 products · 1 device · last sync never");
    await click("Restore");
    expect(api.googleRestore).toHaveBeenCalledWith("sheet-1");
    expect(heading()).toBe("Lock Tillora with a PIN?");
    expect([button("Done"), button("Back"), wrapper.find('[role="progressbar"]').exists()]).toEqual([
      expect.anything(),
      undefined,
      false,
    ]);
    await click("Skip");
    expect(api.completeOnboarding).not.toHaveBeenCalled();
    expect(router.currentRoute.value.name).toBe("pos");
  });

  it.each([
    ["made", () => Promise.resolve("sheet-9"), []],
    ["refused", () => Promise.reject(new CommandError("Google API error (403): denied")), [
      ["Could not create the spreadsheet", "Google API error (403): denied"],
    ]],
  ])("creates a synced store instead when none is found: spreadsheet %s", async (_, create, shown) => {
    const sync = useSyncStore();
    sync.status.available = true;
    vi.spyOn(api, "googleConnect").mockResolvedValue("owner@example.com");
    vi.spyOn(api, "syncStatus").mockResolvedValue({ ...sync.status, signed_in: true });
    vi.spyOn(api, "googleFindStores").mockResolvedValue([]);
    vi.spyOn(api, "googleCreateStore").mockImplementation(create as () => Promise<string>);
    await flushPromises();
    await click("Restore from Google");
    expect(wrapper.text()).toContain("No Tillora store was found in this Google account.");
    await click("Create a new synced store instead");
    expect(heading()).toBe("Store details");
    await wrapper.get("#input-store_name").setValue("Corner Shop");
    await submit();
    await submit();
    await submit();
    expect(wrapper.text()).toContain("A new Google spreadsheet will be created for this store.");
    expect(api.googleCreateStore).not.toHaveBeenCalled();
    await click("Skip");
    expect(api.completeOnboarding).toHaveBeenCalledTimes(1);
    expect(api.googleCreateStore).toHaveBeenCalledTimes(1);
    expect(api.syncStatus).toHaveBeenCalledTimes(shown.length ? 1 : 2);
    expect(useToastStore().toasts.map((t) => [t.title, t.message])).toEqual(shown);
    expect(router.currentRoute.value.name).toBe("pos");
  });
});
