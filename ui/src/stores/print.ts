import { defineStore } from "pinia";
import { type Component, markRaw, nextTick, ref, shallowRef } from "vue";
import type { SaleDetail } from "@/api";
import type { SalesReportData } from "@/components/print/sales-report-view";
import type { LabelFields, LabelItem } from "@/lib/label-job";
import type { Paper } from "@/lib/page-rules";

export type PrintJob =
  | { type: "receipt"; paper: Paper; sale: SaleDetail }
  | { type: "sales-report"; paper: Paper; data: SalesReportData }
  | { type: "labels"; items: LabelItem[]; fields: LabelFields; preset: string };

function setPageRule(css: string) {
  let style = document.getElementById("tillora-print-page");
  if (!style) {
    style = document.createElement("style");
    style.id = "tillora-print-page";
    document.head.append(style);
  }
  style.textContent = css;
}

// The print area brings the receipts, reports, labels and the barcode code: the checkout opens
// without them, and the first print loads them.
const loadPrintArea = () => import("@/components/print/print-area.vue").then((module) => markRaw(module.default));

export const usePrintStore = defineStore("print", () => {
  const job = ref<PrintJob | null>(null);
  /** The print area's component once a print has loaded it; the app shell draws it from then on. */
  const area = shallowRef<Component | null>(null);

  /** Renders the job into the print area, then prints the page, where only that area shows. */
  async function print(next: PrintJob, pageCss: string) {
    area.value ??= await loadPrintArea();
    job.value = next;
    setPageRule(pageCss);
    await nextTick();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 60)));
    // The window prints itself, in the browser and in the desktop shell alike.
    window.print();
  }

  return { job, area, print };
});
