import { defineStore } from "pinia";
import { nextTick, ref } from "vue";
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

export const usePrintStore = defineStore("print", () => {
  const job = ref<PrintJob | null>(null);

  /** Renders the job into the print area, then prints the page, where only that area shows. */
  async function print(next: PrintJob, pageCss: string) {
    job.value = next;
    setPageRule(pageCss);
    await nextTick();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 60)));
    // The window prints itself, in the browser and in the desktop shell alike.
    window.print();
  }

  return { job, print };
});
