import { ref, type Ref } from "vue";
import { useToastStore } from "@/stores/toast";

export interface Page<Row> {
  items: Row[];
  total: number;
}

/**
 * A list loaded a page at a time: `load` replaces the rows with the first page and answers it
 * (null when it failed, after `failed` had the error), `loadMore` appends the next page.
 */
export function usePagedList<List extends Page<unknown>>(
  fetch: (offset: number) => Promise<List>,
  failed: (error: Error) => void,
) {
  const toast = useToastStore();
  const rows = ref([]) as Ref<List["items"]>;
  const total = ref(0);
  const loading = ref(true);
  const loadingMore = ref(false);

  async function load(): Promise<List | null> {
    loading.value = true;
    try {
      const list = await fetch(0);
      rows.value = list.items;
      total.value = list.total;
      return list;
    } catch (failure) {
      failed(failure as Error);
      return null;
    } finally {
      loading.value = false;
    }
  }

  async function loadMore() {
    loadingMore.value = true;
    try {
      const list = await fetch(rows.value.length);
      rows.value = [...rows.value, ...list.items];
      total.value = list.total;
    } catch (failure) {
      toast.error((failure as Error).message);
    } finally {
      loadingMore.value = false;
    }
  }

  return { rows, total, loading, loadingMore, load, loadMore };
}
