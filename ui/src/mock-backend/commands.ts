import { categoryRules } from "./categories";
import { customerRules } from "./customers";
import { pinRules } from "./pins";
import { productRules } from "./products";
import { purchaseRules } from "./purchases";
import { reportRules } from "./reports";
import { saleRules } from "./sales";
import { settingsRules } from "./settings";
import { stockRules } from "./stock";
import { supplierRules } from "./suppliers";
import type { Rule } from "./types";

/** Every command the preview answers; any other name needs the desktop. */
export const rules: Record<string, Rule> = {
  ...settingsRules,
  ...pinRules,
  ...categoryRules,
  ...productRules,
  ...stockRules,
  ...customerRules,
  ...saleRules,
  ...supplierRules,
  ...purchaseRules,
  ...reportRules,
};
