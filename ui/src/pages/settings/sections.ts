import type { Component } from "vue";
import {
  Boxes,
  CircleArrowUp,
  Cloud,
  Database,
  Info,
  Lock,
  Percent,
  Printer,
  Receipt,
  Store,
  Tag,
  Wallet,
} from "lucide-vue-next";

export interface SettingsSection {
  id: string;
  label: string;
  icon: Component;
  description: string;
  component: () => Promise<Component>;
}

export const settingsSections: readonly SettingsSection[] = [
  {
    id: "store",
    label: "Store",
    icon: Store,
    description: "Name, address and currency",
    component: () => import("./sections/store-settings.vue"),
  },
  {
    id: "tax",
    label: "Tax",
    icon: Percent,
    description: "Store tax rate",
    component: () => import("./sections/tax-settings.vue"),
  },
  {
    id: "payments",
    label: "Payments",
    icon: Wallet,
    description: "Payment methods you accept",
    component: () => import("./sections/payment-settings.vue"),
  },
  {
    id: "stock",
    label: "Stock",
    icon: Boxes,
    description: "Low stock and overselling",
    component: () => import("./sections/stock-settings.vue"),
  },
  {
    id: "receipt",
    label: "Receipt",
    icon: Receipt,
    description: "Receipt text and printing",
    component: () => import("./sections/receipt-settings.vue"),
  },
  {
    id: "labels",
    label: "Labels",
    icon: Tag,
    description: "Barcode label defaults",
    component: () => import("./sections/label-settings.vue"),
  },
  {
    id: "printers",
    label: "Printers",
    icon: Printer,
    description: "Receipt and label printers for this device",
    component: () => import("./sections/printer-settings.vue"),
  },
  {
    id: "security",
    label: "PIN lock",
    icon: Lock,
    description: "Staff and admin PINs",
    component: () => import("./sections/security-settings.vue"),
  },
  {
    id: "sync",
    label: "Google & sync",
    icon: Cloud,
    description: "Backup and multi-device sync",
    component: () => import("./sections/sync-settings.vue"),
  },
  {
    id: "data",
    label: "Data",
    icon: Database,
    description: "Backups, import and export",
    component: () => import("./sections/data-settings.vue"),
  },
  {
    id: "updates",
    label: "Updates",
    icon: CircleArrowUp,
    description: "App version and updates",
    component: () => import("./sections/update-settings.vue"),
  },
  {
    id: "about",
    label: "About",
    icon: Info,
    description: "Version, device and links",
    component: () => import("./sections/about-settings.vue"),
  },
];
