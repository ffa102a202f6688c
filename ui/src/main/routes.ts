import type { RouteRecordRaw } from "vue-router";
import { settingsSections } from "@/pages/settings/sections";

// One page module for a new product and an existing one.
const productForm = () => import("@/pages/products/product-form-page.vue");
// The frame and the checkout: the window opens on them, so the entry asks for them at once.
export const appLayout = () => import("./app-layout.vue");
export const posPage = () => import("@/pages/pos/pos-page.vue");

export const routes: RouteRecordRaw[] = [
  { path: "/onboarding", name: "onboarding", component: () => import("@/pages/onboarding/onboarding-page.vue") },
  { path: "/lock", name: "lock", component: () => import("@/pages/lock/lock-page.vue") },
  {
    path: "/",
    component: appLayout,
    children: [
      { path: "", redirect: { name: "pos" } },
      { path: "pos", name: "pos", component: posPage },
      { path: "products", name: "products", component: () => import("@/pages/products/product-list-page.vue") },
      { path: "products/new", name: "products.create", component: productForm },
      {
        path: "products/print-labels",
        name: "products.labels",
        component: () => import("@/pages/products/print-labels-page.vue"),
      },
      { path: "products/:id", name: "products.edit", component: productForm },
      { path: "categories", name: "categories", component: () => import("@/pages/categories/categories-page.vue") },
      { path: "inventory", name: "inventory", component: () => import("@/pages/inventory/inventory-page.vue") },
      { path: "customers", name: "customers", component: () => import("@/pages/customers/customers-page.vue") },
      { path: "sales", name: "sales", component: () => import("@/pages/sales/sale-list-page.vue") },
      { path: "sales/:id", name: "sales.show", component: () => import("@/pages/sales/sale-detail-page.vue") },
      { path: "purchases", name: "purchases", component: () => import("@/pages/purchases/purchases-page.vue") },
      {
        path: "purchases/new",
        name: "purchases.create",
        component: () => import("@/pages/purchases/purchase-form-page.vue"),
      },
      { path: "purchases/:id", name: "purchases.show", component: () => import("@/pages/purchases/purchase-page.vue") },
      { path: "suppliers", name: "suppliers", component: () => import("@/pages/suppliers/suppliers-page.vue") },
      { path: "suppliers/:id", name: "suppliers.show", component: () => import("@/pages/suppliers/supplier-page.vue") },
      { path: "reports", name: "reports", component: () => import("@/pages/reports/reports-page.vue") },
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
