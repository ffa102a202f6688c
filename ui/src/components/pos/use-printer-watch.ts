import { computed, onBeforeUnmount, onMounted, ref, watch } from "vue";
import { api, type SystemPrinter } from "@/api";
import { printerDisplayName, queueStatus, type PrinterState } from "@/lib/printer-status";
import { useAppStore } from "@/stores/app";

export interface PrinterChip {
  role: string;
  queue: string;
  name: string;
  state: PrinterState;
  text: string;
}

const REFRESH_MS = 20000;

/** The receipt and label printers on system queues, with their status from the printer list. */
export function usePrinterWatch() {
  const app = useAppStore();
  const printers = ref<SystemPrinter[] | null>(null);
  let fetching = false;
  let timer: ReturnType<typeof setInterval> | undefined;

  const watched = computed(() => {
    const receipt = app.local.printer;
    const label = app.local.label_printer;
    const list: { role: string; queue: string }[] = [];
    if (receipt?.kind === "thermal" && receipt.connection === "os" && receipt.os_printer) {
      list.push({ role: "Receipt printer", queue: receipt.os_printer });
    }
    if (label && label.kind !== "system" && label.connection === "os" && label.os_printer) {
      list.push({ role: "Label printer", queue: label.os_printer });
    }
    return list;
  });

  const chips = computed<PrinterChip[]>(() =>
    watched.value.map(({ role, queue }) => {
      if (!printers.value) return { role, queue, name: queue, state: "unknown", text: "Checking…" };
      const listed = printers.value.find((p) => p.name === queue);
      return { role, queue, name: listed ? printerDisplayName(listed) : queue, ...queueStatus(queue, printers.value) };
    }),
  );

  async function refresh() {
    if (fetching || !watched.value.length) return;
    fetching = true;
    try {
      printers.value = await api.listPrinters();
    } catch {
      printers.value = null;
    } finally {
      fetching = false;
    }
  }

  const onFocus = () => void refresh();
  watch(() => JSON.stringify(watched.value), () => void refresh());
  onMounted(() => {
    void refresh();
    timer = setInterval(refresh, REFRESH_MS);
    window.addEventListener("focus", onFocus);
  });
  onBeforeUnmount(() => {
    clearInterval(timer);
    window.removeEventListener("focus", onFocus);
  });

  return { chips, refresh };
}
