import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { api, type Category } from "@/api";

/** The one category list that every screen reads. */
export const useCatalogStore = defineStore("catalog", () => {
  const categories = ref<Category[]>([]);
  const loaded = ref(false);

  async function loadCategories() {
    categories.value = await api.listCategories();
    loaded.value = true;
  }

  async function ensureCategories() {
    if (!loaded.value) await loadCategories();
  }

  const categoryOptions = computed(() => [
    { label: "Uncategorized", value: "" },
    ...categories.value.map((c) => ({ label: c.name, value: c.id })),
  ]);

  function categoryById(id: string | null | undefined): Category | null {
    return categories.value.find((c) => c.id === id) ?? null;
  }

  return { categories, loaded, loadCategories, ensureCategories, categoryOptions, categoryById };
});
