import { onMounted, ref, watch, type Ref } from "vue";
import type { ReportFilter } from "@/api";
import { useSyncStore } from "@/stores/sync";
import { useToastStore } from "@/stores/toast";

/**
 * One report's data and loading flag. Only the latest load's answer is kept, so a slow
 * older answer cannot replace a newer one; a failure keeps the earlier data.
 */
export function useReportLoad<T>(fetch: (filter: ReportFilter) => Promise<T>, failureTitle: string) {
  const toast = useToastStore();
  const data = ref(null) as Ref<T | null>;
  const loading = ref(true);
  let latest = 0;

  async function load(filter: ReportFilter) {
    const call = ++latest;
    loading.value = true;
    try {
      const answer = await fetch(filter);
      if (call === latest) data.value = answer;
    } catch (failure) {
      toast.error({ title: failureTitle, message: (failure as Error).message });
    } finally {
      if (call === latest) loading.value = false;
    }
  }

  return { data, loading, load };
}

/** A tab's report: loaded when shown, again when its filter changes or rows of other devices arrive. */
export function useTabReport<T>(filter: () => ReportFilter, fetch: (filter: ReportFilter) => Promise<T>, failureTitle: string) {
  const sync = useSyncStore();
  const report = useReportLoad(fetch, failureTitle);
  const reload = () => report.load(filter());
  watch([filter, () => sync.revision], reload);
  onMounted(reload);
  return report;
}
