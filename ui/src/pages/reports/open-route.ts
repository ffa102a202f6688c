import type { RouteLocationNamedRaw, Router } from "vue-router";

/** Opens a screen by route name; a screen that does not exist yet leaves the click without effect. */
export function openRoute(router: Router, target: RouteLocationNamedRaw & { name: string }) {
  if (router.hasRoute(target.name)) router.push(target);
}
