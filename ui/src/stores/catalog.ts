import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { api, type Category, type ProductList } from "@/api";

/** The one category list that every screen reads. */
export const useCatalogStore = defineStore("catalog", () => {
  const categories = ref<Category[]>([]);
  const loaded = ref(false);

  // The checkout's first list, asked for with its first page; the first load takes it.
  let firstCategories: Promise<Category[]> | null = null;
  async function loadCategories() {
    const list = firstCategories ?? api.listCategories();
    firstCategories = null;
    categories.value = await list;
    loaded.value = true;
  }

  async function ensureCategories() {
    if (!loaded.value) await loadCategories();
  }

  // The checkout's first page (no search, no category), awaited before the window first navigates
  // to the checkout (the page asked for it before its scripts ran): the page is then drawn once,
  // with its products, not once with placeholders and again with them. Taken once.
  let firstPage: ProductList | null = null;
  async function startCheckout() {
    firstCategories = api.listCategories();
    firstCategories.catch(() => {});
    firstPage = await api.listProducts({ status: "active", limit: 300 }).catch(() => null);
  }
  function takeFirstPage() {
    const page = firstPage;
    firstPage = null;
    return page;
  }

  const categoryOptions = computed(() => [
    { label: "Uncategorized", value: "" },
    ...categories.value.map((c) => ({ label: c.name, value: c.id })),
  ]);

  function categoryById(id: string | null | undefined): Category | null {
    return categories.value.find((c) => c.id === id) ?? null;
  }

  return {
    categories,
    loaded,
    loadCategories,
    ensureCategories,
    startCheckout,
    takeFirstPage,
    categoryOptions,
    categoryById,
  };
});
