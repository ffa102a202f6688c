import type { Component } from "vue";
import { Settings, ShoppingCart } from "lucide-vue-next";

export interface NavItem {
  name: string;
  label: string;
  icon: Component;
}

export const navItems: readonly NavItem[] = [
  { name: "pos", label: "POS", icon: ShoppingCart },
  { name: "settings", label: "Settings", icon: Settings },
];
