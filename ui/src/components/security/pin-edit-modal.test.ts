import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { api, CommandError, type PinKind } from "@/api";
import { useAppStore } from "@/stores/app";
import type { PinEditMode } from "./pin-edit";
import PinEditModal from "./pin-edit-modal.vue";

const STAFF = "1357";
const ADMIN = "975310";
const NEW = "24680";

let wrapper: VueWrapper<any>;

beforeEach(() => {
  setActivePinia(createPinia());
  // The dialog watches its panel's size; jsdom has no layout to report.
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      disconnect() {}
    },
  );
  vi.spyOn(api, "verifyPin").mockResolvedValue(null);
  vi.spyOn(api, "removePin").mockResolvedValue(null);
  vi.spyOn(api, "setPin").mockImplementation(async (_kind, pin) => pin.length);
});

afterEach(() => {
  wrapper?.unmount();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function open(kind: PinKind, mode: PinEditMode, staff: boolean, admin: boolean) {
  const app = useAppStore();
  app.pinLength = staff ? STAFF.length : null;
  app.adminPinLength = admin ? ADMIN.length : null;
  wrapper = mount(PinEditModal, { attachTo: document.body, props: { open: false, kind, mode } });
  await wrapper.setProps({ open: true });
  await flushPromises();
}

async function type(digits: string) {
  for (const key of digits) {
    window.dispatchEvent(new KeyboardEvent("keydown", { key }));
    await flushPromises();
  }
}

const dialogText = () => document.body.querySelector('[role="dialog"]')?.textContent ?? "";
const heading = () => document.body.querySelector('[role="dialog"] h3')?.textContent?.trim();

async function chooseNew() {
  await type(NEW);
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
  await flushPromises();
  await type(NEW);
}

describe("pin-edit-modal", () => {
  it.each([
    ["staff", "enable", false, false, null, () => [api.setPin, "staff", NEW, null]],
    ["staff", "enable", true, true, ["Enter the admin PIN", ADMIN], () => [api.setPin, "staff", NEW, ADMIN]],
    ["admin", "enable", true, false, null, () => [api.setPin, "admin", NEW, null]],
    ["staff", "change", true, false, ["Enter your current Staff PIN", STAFF], () => [api.setPin, "staff", NEW, STAFF]],
    ["staff", "change", true, true, ["Enter the admin PIN", ADMIN], () => [api.setPin, "staff", NEW, ADMIN]],
    ["admin", "change", false, true, ["Enter your current Admin PIN", ADMIN], () => [api.setPin, "admin", NEW, ADMIN]],
    ["staff", "disable", true, false, ["Enter your current Staff PIN", STAFF], () => [api.removePin, "staff", STAFF]],
    ["staff", "disable", true, true, ["Enter the admin PIN", ADMIN], () => [api.removePin, "staff", ADMIN]],
    ["admin", "disable", true, true, ["Enter your current Admin PIN", ADMIN], () => [api.removePin, "admin", ADMIN]],
  ] as const)(
    "%s %s (staff PIN %s, admin PIN %s) asks %j first",
    async (kind, mode, staff, admin, asked, expected) => {
      await open(kind, mode, staff, admin);
      if (asked) {
        expect(heading()).toBe(asked[0]);
        await type(asked[1]);
        if (mode !== "disable") expect(api.verifyPin).toHaveBeenCalledWith(asked[1] === ADMIN ? "admin" : "staff", asked[1]);
      }
      if (mode !== "disable") {
        expect(heading()).toBe("Choose a 4 to 6 digit PIN");
        await chooseNew();
      }
      const [command, ...args] = expected();
      expect(command).toHaveBeenCalledWith(...args);
      expect(wrapper.emitted("close")).toHaveLength(1);
    },
  );

  it("empties the pad and shows the back end's message on a wrong current PIN", async () => {
    vi.mocked(api.removePin).mockRejectedValueOnce(
      new CommandError("Please fix the highlighted fields", "validation", { current: "Wrong PIN" }),
    );
    await open("staff", "disable", true, false);
    await type(STAFF);
    expect(dialogText()).toContain("Wrong PIN");
    expect(document.body.querySelectorAll("[data-dot].bg-primary")).toHaveLength(0);
    expect(wrapper.emitted("close")).toBeUndefined();
  });

  it("keeps the chooser on its second step when the new PIN is refused", async () => {
    vi.mocked(api.setPin).mockRejectedValueOnce(
      new CommandError("Please fix the highlighted fields", "validation", { pin: "Use a different PIN from the admin PIN" }),
    );
    await open("staff", "enable", false, true);
    await type(ADMIN);
    await chooseNew();
    expect(dialogText()).toContain("Use a different PIN from the admin PIN");
    expect(heading()).toBe("Enter the PIN again");
    expect(wrapper.emitted("close")).toBeUndefined();
  });

  it("asks for the current PIN again after being closed and opened", async () => {
    await open("admin", "change", false, true);
    await type(ADMIN);
    expect(heading()).toBe("Choose a 4 to 6 digit PIN");
    await wrapper.setProps({ open: false });
    await wrapper.setProps({ open: true });
    await flushPromises();
    expect(heading()).toBe("Enter your current Admin PIN");
  });
});
