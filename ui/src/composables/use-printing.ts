import { computed } from "vue";
import { api, type SaleDetail, type SaleRow } from "@/api";
import { useAppStore } from "@/stores/app";
import { usePrintStore } from "@/stores/print";
import { useToastStore } from "@/stores/toast";

export type ReceiptFormat = "thermal" | "58mm" | "80mm" | "a4";
export type PaperFormat = Exclude<ReceiptFormat, "thermal">;

const pageRules: Record<PaperFormat, string> = {
  "58mm": "@page { size: 58mm auto; margin: 2mm; }",
  "80mm": "@page { size: 80mm auto; margin: 3mm; }",
  a4: "@page { size: A4; margin: 14mm; }",
};

const REPORT_PAGE = 500;

/** Prints receipts and the sales report on the thermal printer or as a page; failures end in a toast. */
export function usePrinting() {
  const app = useAppStore();
  const toast = useToastStore();
  const printStore = usePrintStore();

  const defaultFormat = computed<ReceiptFormat>(() => {
    if (app.local.printer?.kind === "thermal") return "thermal";
    const paper = app.local.receipt_paper;
    return paper === "58mm" || paper === "a4" ? paper : "80mm";
  });

  async function printReceipt(sale: SaleDetail, format: ReceiptFormat = defaultFormat.value, openDrawer = false) {
    try {
      if (format === "thermal") await api.printReceipt(sale.id, openDrawer);
      else await printStore.print({ type: "receipt", sale, paper: format }, pageRules[format]);
    } catch (failure) {
      toast.error({ title: "Could not print", message: (failure as Error).message });
    }
  }

  async function printSalesReport(from: number, to: number, format: ReceiptFormat = "a4", { profit = true } = {}) {
    try {
      if (format === "thermal") {
        await api.printSalesReport(from, to, profit);
        return;
      }
      const filter = { from, to, status: "all", limit: REPORT_PAGE };
      const [report, first] = await Promise.all([
        api.salesReport({ from, to, group: "day" }),
        api.listSales({ ...filter, offset: 0 }),
      ]);
      const sales: SaleRow[] = [...first.items];
      while (sales.length < first.total) {
        const page = await api.listSales({ ...filter, offset: sales.length });
        if (!page.items.length) break;
        sales.push(...page.items);
      }
      const data = { from, to, printedAt: Date.now(), report, sales, summary: first.summary, profit };
      await printStore.print({ type: "sales-report", data, paper: format }, pageRules[format]);
    } catch (failure) {
      toast.error({ title: "Could not print the report", message: (failure as Error).message });
    }
  }

  return { defaultFormat, printReceipt, printSalesReport };
}
