import { beforeEach, describe, expect, it } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { useSyncStore } from "./sync";

describe("the sync store's label", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
  });

  it.each([
    [{ state: "syncing" }, "Syncing…"],
    [{ state: "offline" }, "Offline — changes are saved locally"],
    [{ state: "error", last_error: "Quota exceeded" }, "Quota exceeded"],
    [{ state: "error" }, "Sync error"],
    [{ state: "idle", pending: 3 }, "3 changes waiting"],
    [{ state: "idle", pending: 1 }, "1 changes waiting"],
    [{ state: "idle" }, "All changes synced"],
    [{}, "Working offline"],
  ])("reads %j as %j", (status, label) => {
    const sync = useSyncStore();
    Object.assign(sync.status, status);
    expect(sync.label).toBe(label);
  });
});
