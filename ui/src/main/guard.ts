import type { RouteLocationNormalized, RouteLocationRaw, Router } from "vue-router";
import { dropEarlyAnswers, toCommandError } from "@/api";
import { useAppStore } from "@/stores/app";
import { useCatalogStore } from "@/stores/catalog";
import { bootFailure } from "./boot-failure";

/** The routes a staff session may open. */
export const staffRoutes: readonly string[] = ["pos", "sales", "sales.show"];

export interface GuardState {
  locked: boolean;
  onboarded: boolean;
  staffMode: boolean;
}

type Target = Pick<RouteLocationNormalized, "name" | "fullPath">;

/** Where a navigation ends, once the bootstrap record is loaded. */
export function routeDecision(state: GuardState, to: Target): true | RouteLocationRaw {
  if (state.locked) return to.name === "lock" ? true : { name: "lock", query: { redirect: to.fullPath } };
  if (to.name === "lock") return { name: "pos" };
  if (!state.onboarded) return to.name === "onboarding" ? true : { name: "onboarding" };
  if (to.name === "onboarding") return { name: "pos" };
  if (state.staffMode && !staffRoutes.includes(String(to.name))) return { name: "pos" };
  return true;
}

export function installGuard(router: Router) {
  router.beforeEach(async (to) => {
    const app = useAppStore();
    if (!app.ready) {
      bootFailure.value = null;
      try {
        await app.load();
      } catch (error) {
        dropEarlyAnswers();
        bootFailure.value = { message: toCommandError(error).message, path: to.fullPath };
        return false;
      }
      const decision = routeDecision(app, to);
      if (decision === true && to.name === "pos") await useCatalogStore().startCheckout();
      dropEarlyAnswers();
      return decision;
    }
    return routeDecision(app, to);
  });
}
