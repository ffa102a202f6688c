import { computed } from "vue";
import { api, type SaleDetail, type SaleRow } from "@/api";
import type { LabelFields, LabelItem } from "@/lib/label-job";
import { directLabelPreset, findLabelPreset, lengthToMm } from "@/lib/label-presets";
import type { LabelContent } from "@/lib/label-raster";
import { labelPageCss, paperPageCss, type Paper } from "@/lib/page-rules";
import type { LocalSettings, PrinterSettings } from "@/lib/settings-defaults";
import { useAppStore } from "@/stores/app";
import { usePrintStore } from "@/stores/print";
import { useToastStore } from "@/stores/toast";

export type ReceiptFormat = "thermal" | Paper;

const REPORT_PAGE = 500;

/**
 * Characters per line of the on-screen thermal receipt: the printer's own choice on its own
 * paper, else 32 on 58 mm and 48 on anything else.
 */
export function receiptWidth(printer: Pick<PrinterSettings, "chars_per_line" | "paper_width">, paper = printer.paper_width) {
  if (printer.chars_per_line && paper === printer.paper_width) return printer.chars_per_line;
  return paper === 58 ? 32 : 48;
}

/** Prints receipts, the sales report and labels on the direct printers or as a page; failures end in a toast. */
export function usePrinting() {
  const app = useAppStore();
  const toast = useToastStore();
  const printStore = usePrintStore();

  const defaultFormat = computed<ReceiptFormat>(() => {
    if (app.local.printer?.kind === "thermal") return "thermal";
    const paper = app.local.receipt_paper;
    return paper === "58mm" || paper === "a4" ? paper : "80mm";
  });
  const directLabels = computed(() => app.local.label_printer.kind !== "system");

  async function printReceipt(sale: SaleDetail, format: ReceiptFormat = defaultFormat.value, openDrawer = false) {
    try {
      if (format === "thermal") {
        await api.printReceipt(sale.id, openDrawer);
        toast.success({ title: "Sent to printer" });
      } else {
        await printStore.print({ type: "receipt", sale, paper: format }, paperPageCss(format));
      }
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
      await printStore.print({ type: "sales-report", data, paper: format }, paperPageCss(format));
    } catch (failure) {
      toast.error({ title: "Could not print the report", message: (failure as Error).message });
    }
  }

  function labelContent(item: LabelItem, fields: LabelFields): LabelContent {
    const content: LabelContent = { value: item.value };
    if (fields.title) content.title = item.product.name;
    if (fields.price) content.price = app.money(item.product.price);
    if (fields.sku && item.product.sku) content.sku = item.product.sku;
    return content;
  }

  /** Rasters for the direct label printer, at its resolution, on the roll the preset comes to. */
  async function sendLabelImages(labels: { content: LabelContent; copies: number }[], presetId: string) {
    const preset = directLabelPreset(presetId);
    const dpi = app.local.label_printer.dpi;
    // The raster code brings the barcode library, which the checkout need not load to open.
    const { labelImage } = await import("@/lib/label-raster");
    const images = labels
      .filter((label) => label.copies > 0)
      .map((label) => labelImage(label.content, preset, dpi, label.copies));
    await api.printLabels(images, lengthToMm(preset.width), lengthToMm(preset.height));
  }

  async function printLabels(items: LabelItem[], fields: LabelFields, presetId: string) {
    try {
      if (directLabels.value) {
        await sendLabelImages(
          items.map((item) => ({ content: labelContent(item, fields), copies: item.copies })),
          presetId,
        );
        return;
      }
      const preset = findLabelPreset(presetId);
      await printStore.print({ type: "labels", items, fields, preset: preset.id }, labelPageCss(preset));
    } catch (failure) {
      toast.error({ title: "Could not print labels", message: (failure as Error).message });
    }
  }

  /** One label on the direct label printer; failures reach the caller. */
  function printTestLabel() {
    const content = { title: app.storeName, price: app.money(1250), sku: "Test label", value: "1234567890128" };
    return sendLabelImages([{ content, copies: 1 }], app.local.label_preset);
  }

  return { defaultFormat, directLabels, printReceipt, printSalesReport, labelContent, printLabels, printTestLabel };
}

/** The paper a receipt preview starts on: the thermal printer's roll, else this device's receipt size. */
export function previewPaper(local: Pick<LocalSettings, "printer" | "receipt_paper">): Paper {
  if (local.printer.kind === "thermal") return local.printer.paper_width === 58 ? "58mm" : "80mm";
  return local.receipt_paper === "58mm" || local.receipt_paper === "a4" ? local.receipt_paper : "80mm";
}
