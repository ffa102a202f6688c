import type { RouteLocationNormalizedLoaded } from "vue-router";

/**
 * When the layout replaces its page: settings sections are children of one page, so moving
 * between them keeps it; any other change of path replaces the page, a change of query does not.
 */
export function pageKey(route: RouteLocationNormalizedLoaded): string {
  const page = route.matched[1];
  return page?.children.length ? page.path : route.path;
}
