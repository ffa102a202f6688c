import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { api, CommandError } from "@/api";
import { useAppStore } from "@/stores/app";
import LockPage from "./lock-page.vue";

let wrapper: VueWrapper<any>;
let router: Router;

beforeEach(() => {
  setActivePinia(createPinia());
  vi.spyOn(api, "unlock").mockResolvedValue("staff");
  vi.spyOn(api, "lockSession").mockResolvedValue(null);
});

afterEach(() => {
  wrapper?.unmount();
  vi.restoreAllMocks();
});

async function mountLocked(pinLength: number, adminPinLength: number | null, at = "/lock?redirect=/products") {
  const app = useAppStore();
  app.pinLength = pinLength;
  app.adminPinLength = adminPinLength;
  app.locked = true;
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/lock", name: "lock", component: LockPage },
      { path: "/:rest(.*)*", component: { template: "<div />" } },
    ],
  });
  await router.push(at);
  wrapper = mount(LockPage, { attachTo: document.body, global: { plugins: [router] } });
}

async function press(...keys: string[]) {
  for (const key of keys) {
    window.dispatchEvent(new KeyboardEvent("keydown", { key }));
    await flushPromises();
  }
}

describe("the lock page", () => {
  it.each([
    [4, null, "Enter your PIN to open Tillora"],
    [5, 5, "Enter the staff or admin PIN"],
  ])("with PIN lengths %s and %s tries on the last digit", async (staff, admin, line) => {
    await mountLocked(staff, admin);
    expect(wrapper.text()).toContain(line);
    expect(wrapper.text()).not.toContain("Unlock");
    await press(..."12345".slice(0, staff - 1));
    expect(api.unlock).not.toHaveBeenCalled();
    await press("9");
    expect(api.unlock).toHaveBeenCalledTimes(1);
    expect(router.currentRoute.value.fullPath).toBe("/products");
  });

  it("waits for Unlock or Enter when the two PINs differ in length", async () => {
    await mountLocked(4, 6);
    await press(..."123456");
    expect(api.unlock).not.toHaveBeenCalled();
    const unlock = wrapper.findAll("button").find((b) => b.text() === "Unlock")!;
    await unlock.trigger("click");
    expect(api.unlock).toHaveBeenCalledWith("123456");
  });

  it.each([
    ["tries", "1234", ["1234"]],
    ["ignores", "123", undefined],
  ])("Enter %s with %j typed, even when the pad expects six", async (_, typed, call) => {
    await mountLocked(6, 6, "/lock");
    await press(...typed, "Enter");
    expect(vi.mocked(api.unlock).mock.calls[0]).toEqual(call);
    if (call) expect(router.currentRoute.value.fullPath).toBe("/");
  });

  it.each([
    [new CommandError("Please fix the highlighted fields", "validation", { pin: "Wrong PIN" }), "Wrong PIN"],
    [new CommandError("database is locked", "db"), "database is locked"],
  ])("shows a refusal and empties the pad", async (failure, shown) => {
    vi.mocked(api.unlock).mockRejectedValueOnce(failure);
    await mountLocked(4, null);
    await press(..."9999");
    expect(wrapper.get('[role="alert"]').text()).toBe(shown);
    expect(wrapper.findAll("[data-dot].bg-primary")).toHaveLength(0);
    expect(router.currentRoute.value.name).toBe("lock");
    expect(useAppStore().locked).toBe(true);
  });

  it("locks the session in the back end before any try", async () => {
    let held = () => {};
    vi.mocked(api.lockSession).mockReturnValueOnce(new Promise((resolve) => (held = () => resolve(null))));
    await mountLocked(4, null);
    await press(..."2468");
    expect(api.lockSession).toHaveBeenCalledOnce();
    expect(api.unlock).not.toHaveBeenCalled();
    held();
    await flushPromises();
    expect(api.unlock).toHaveBeenCalledWith("2468");
  });
});
