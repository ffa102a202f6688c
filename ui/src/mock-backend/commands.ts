import { categoryRules } from "./categories";
import { customerRules } from "./customers";
import { pinRules } from "./pins";
import { productRules } from "./products";
import { settingsRules } from "./settings";
import { stockRules } from "./stock";
import type { Rule } from "./types";

/** Every command the preview answers; any other name needs the desktop. */
export const rules: Record<string, Rule> = {
  ...settingsRules,
  ...pinRules,
  ...categoryRules,
  ...productRules,
  ...stockRules,
  ...customerRules,
};
