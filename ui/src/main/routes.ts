import type { RouteRecordRaw } from "vue-router";
import { settingsSections } from "@/pages/settings/sections";

export const routes: RouteRecordRaw[] = [
  { path: "/onboarding", name: "onboarding", component: () => import("@/pages/onboarding/onboarding-page.vue") },
  { path: "/lock", name: "lock", component: () => import("@/pages/lock/lock-page.vue") },
  {
    path: "/",
    component: () => import("./app-layout.vue"),
    children: [
      { path: "", redirect: { name: "pos" } },
      { path: "pos", name: "pos", component: () => import("@/pages/pos/pos-page.vue") },
      {
        path: "settings",
        name: "settings",
        component: () => import("@/pages/settings/settings-page.vue"),
        redirect: { name: `settings.${settingsSections[0].id}` },
        children: settingsSections.map((section) => ({
          path: section.id,
          name: `settings.${section.id}`,
          component: section.component,
        })),
      },
    ],
  },
  { path: "/:pathMatch(.*)*", redirect: "/" },
];
