import type { Component } from "vue";
import { Boxes, ChartColumn, Package, Receipt, Settings, ShoppingBasket, ShoppingCart, Tags, Truck, Users } from "lucide-vue-next";

export interface NavItem {
  name: string;
  label: string;
  icon: Component;
}

export const navItems: readonly NavItem[] = [
  { name: "pos", label: "POS", icon: ShoppingCart },
  { name: "sales", label: "Sales", icon: Receipt },
  { name: "products", label: "Products", icon: Package },
  { name: "categories", label: "Categories", icon: Tags },
  { name: "inventory", label: "Inventory", icon: Boxes },
  { name: "customers", label: "Customers", icon: Users },
  { name: "purchases", label: "Purchases", icon: ShoppingBasket },
  { name: "suppliers", label: "Suppliers", icon: Truck },
  { name: "reports", label: "Reports", icon: ChartColumn },
  { name: "settings", label: "Settings", icon: Settings },
];
