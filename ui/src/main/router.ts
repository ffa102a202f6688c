import { createRouter, createWebHashHistory } from "vue-router";
import { installGuard } from "./guard";
import { routes } from "./routes";

export function createAppRouter() {
  const router = createRouter({ history: createWebHashHistory(), routes });
  installGuard(router);
  return router;
}
