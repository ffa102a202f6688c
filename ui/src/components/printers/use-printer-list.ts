import { onBeforeUnmount, onMounted, ref } from "vue";
import { api, type SystemPrinter } from "@/api";
import { useToastStore } from "@/stores/toast";

const REFRESH_MS = 20000;

/** The system's printer list: loaded on mount, again quietly on a timer and on focus, loudly on request. */
export function usePrinterList() {
  const toast = useToastStore();
  const printers = ref<SystemPrinter[]>([]);
  const loading = ref(false);
  let timer: ReturnType<typeof setInterval> | undefined;

  async function load(quiet = false) {
    if (!quiet) loading.value = true;
    try {
      printers.value = await api.listPrinters();
    } catch (failure) {
      if (!quiet) toast.error((failure as Error).message);
    } finally {
      if (!quiet) loading.value = false;
    }
  }

  const onFocus = () => void load(true);
  onMounted(() => {
    void load();
    timer = setInterval(() => void load(true), REFRESH_MS);
    window.addEventListener("focus", onFocus);
  });
  onBeforeUnmount(() => {
    clearInterval(timer);
    window.removeEventListener("focus", onFocus);
  });

  return { printers, loading, refresh: () => load() };
}
