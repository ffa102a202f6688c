import { beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import { api, CommandError } from "@/api";
import { useAppStore } from "@/stores/app";
import { bootFailure } from "./boot-failure";
import { installGuard, routeDecision, type GuardState } from "./guard";
import { pageKey } from "./page-key";
import { routes } from "./routes";
import { bootstrap } from "@/test/bootstrap";

const fresh: GuardState = { locked: false, onboarded: false, staffMode: false };
const open: GuardState = { locked: false, onboarded: true, staffMode: false };
const staff: GuardState = { locked: false, onboarded: true, staffMode: true };
const locked: GuardState = { locked: true, onboarded: true, staffMode: false };

describe("routeDecision", () => {
  it.each([
    ["a fresh installation", fresh, "reports", "/reports", { name: "onboarding" }],
    ["a fresh installation on the wizard", fresh, "onboarding", "/onboarding", true],
    ["a locked window", locked, "reports", "/reports?range=week", { name: "lock", query: { redirect: "/reports?range=week" } }],
    ["a locked, not onboarded window", { ...fresh, locked: true }, "onboarding", "/onboarding", { name: "lock", query: { redirect: "/onboarding" } }],
    ["a locked window on the lock screen", locked, "lock", "/lock", true],
    ["an unlocked window on the lock screen", open, "lock", "/lock", { name: "pos" }],
    ["an onboarded device on the wizard", open, "onboarding", "/onboarding", { name: "pos" }],
    ["staff mode on an admin route", staff, "settings.store", "/settings/store", { name: "pos" }],
    ["staff mode on a sale", staff, "sales.show", "/sales/1", true],
    ["admin mode on an admin route", open, "settings.store", "/settings/store", true],
  ])("%s", (_, state, name, fullPath, decision) => {
    expect(routeDecision(state, { name, fullPath })).toEqual(decision);
  });
});

describe("the router with its guard", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    sessionStorage.clear();
    vi.restoreAllMocks();
  });

  function router() {
    const r = createRouter({ history: createMemoryHistory(), routes });
    installGuard(r);
    return r;
  }

  it.each([
    ["/nowhere/at/all", "/pos"],
    ["/", "/pos"],
    ["/settings", "/settings/store"],
  ])("takes %s to %s", async (from, to) => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap());
    const r = router();
    await r.push(from);
    expect(r.currentRoute.value.fullPath).toBe(to);
  });

  it("locks on the first load with a staff PIN, keeps the wanted address and drops the early answers", async () => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap({ pin_length: 4 }));
    // Refused while locked: taken after the unlock, it would send the window back to the lock.
    window.__tilloraEarly = { list_categories: { body: "{}", reply: Promise.resolve({ status: 400, statusText: "", text: "" }) } };
    const r = router();
    await r.push("/settings/tax");
    expect(r.currentRoute.value.fullPath).toBe("/lock?redirect=/settings/tax");
    expect(window.__tilloraEarly).toBeUndefined();
  });

  it("reports a failed first load and loads again on the next navigation", async () => {
    const load = vi
      .spyOn(api, "bootstrap")
      .mockRejectedValueOnce(new CommandError("database is locked", "db"))
      .mockResolvedValueOnce(bootstrap({ onboarded: false }));
    const r = router();
    await r.push("/settings/tax");
    expect(bootFailure.value).toEqual({ message: "database is locked", path: "/settings/tax" });
    expect(useAppStore().ready).toBe(false);

    await r.push(bootFailure.value!.path);
    expect(load).toHaveBeenCalledTimes(2);
    expect(bootFailure.value).toBeNull();
    expect(r.currentRoute.value.fullPath).toBe("/onboarding");
  });

  it("keeps the settings page between its sections and across query changes", async () => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap());
    const r = router();
    const keyAt = async (path: string) => {
      await r.push(path);
      return pageKey(r.currentRoute.value);
    };
    expect(await keyAt("/settings/store")).toBe(await keyAt("/settings/tax"));
    expect(await keyAt("/pos")).toBe(await keyAt("/pos?view=list"));
    expect(await keyAt("/pos")).not.toBe(await keyAt("/settings/tax"));
  });
});
