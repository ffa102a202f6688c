import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { api, CommandError } from "@/api";
import { useSyncStore } from "@/stores/sync";
import { useToastStore } from "@/stores/toast";
import SyncIndicator from "./sync-indicator.vue";

function mountWith(status: object) {
  Object.assign(useSyncStore().status, { connected: true, ...status });
  return mount(SyncIndicator);
}

describe("the sync indicator", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    [{ state: "syncing" }, "refresh-cw", "Syncing", false],
    [{ state: "offline" }, "cloud-off", "Offline", false],
    [{ state: "error" }, "cloud-alert", "Sync error", true],
    [{ state: "idle", pending: 1 }, "cloud-upload", "1 pending", false],
    [{ state: "idle" }, "cloud-check", "Synced", false],
  ])("shows %j with the %s icon and %j", (status, icon, caption, danger) => {
    const button = mountWith(status).get("button");
    expect(button.text()).toBe(caption);
    expect(button.find(`svg.lucide-${icon}`).exists()).toBe(true);
    expect(button.find("svg").classes("animate-spin")).toBe(icon === "refresh-cw");
    expect(button.classes("text-danger-400")).toBe(danger);
  });

  it("is absent while the device is not connected", () => {
    expect(mountWith({ connected: false, state: "idle" }).find("button").exists()).toBe(false);
  });

  it("names the status and a last sync of never", () => {
    const button = mountWith({ state: "idle", pending: 1, last_sync_at: null }).get("button");
    expect(button.attributes("aria-label")).toBe("1 changes waiting · last sync never");
  });

  it("syncs on a click and shows a failure as a toast", async () => {
    vi.spyOn(api, "syncNow").mockRejectedValue(new CommandError("Google API error (403): denied"));
    await mountWith({ state: "idle" }).get("button").trigger("click");
    await flushPromises();
    expect(useToastStore().toasts.map((t) => [t.title, t.message])).toEqual([
      ["Sync failed", "Google API error (403): denied"],
    ]);
  });
});
