import { failOn, failure } from "./failures";
import { newId } from "./random";
import { categoryRecord } from "./records";
import { byName, trimOrNull } from "./text";
import type { MockDb, Rule } from "./types";

const DEFAULT_COLOR = "#3160A8";

function listCategories(db: MockDb) {
  return db.categories
    .filter((c) => c.deleted_at == null)
    .sort((a, b) => a.sort_order - b.sort_order || byName(a, b))
    .map((c) => categoryRecord(db, c));
}

export const categoryRules: Record<string, Rule> = {
  list_categories: listCategories,

  save_category(db, { input }) {
    const name = trimOrNull(input.name);
    if (!name) throw failOn("name", "Name is required");
    const live = db.categories.filter((c) => c.deleted_at == null);
    if (live.some((c) => c.id !== input.id && c.name.toLowerCase() === name.toLowerCase())) {
      throw failOn("name", "A category with this name already exists");
    }
    const now = Date.now();
    if (input.id) {
      const category = live.find((c) => c.id === input.id);
      if (!category) throw failure("Not found");
      Object.assign(category, { name, color: input.color, updated_at: now });
      return categoryRecord(db, category);
    }
    const category = {
      id: newId(),
      name,
      color: input.color || DEFAULT_COLOR,
      sort_order: live.length,
      created_at: now,
      updated_at: now,
      deleted_at: null,
    };
    db.categories.push(category);
    return categoryRecord(db, category);
  },

  delete_category(db, { id }) {
    for (const product of db.products) if (product.category_id === id) product.category_id = null;
    const category = db.categories.find((c) => c.id === id);
    if (category) category.deleted_at = Date.now();
    return null;
  },

  reorder_categories(db, { ids }) {
    (ids as string[]).forEach((id, position) => {
      const category = db.categories.find((c) => c.id === id);
      if (category) category.sort_order = position;
    });
    return listCategories(db);
  },
};
