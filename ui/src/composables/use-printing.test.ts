import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { api, type SaleList, type SaleRow, type SalesReport } from "@/api";
import PrintArea from "@/components/print/print-area.vue";
import { sampleSale } from "@/lib/sample-sale";
import { defaultLabelPrinter, defaultPrinter } from "@/lib/settings-defaults";
import { useAppStore } from "@/stores/app";
import { usePrintStore } from "@/stores/print";
import { useToastStore } from "@/stores/toast";
import { bootstrap } from "@/test/bootstrap";
import { productRecord } from "@/test/product";
import { receiptWidth, usePrinting } from "./use-printing";

// The window cannot draw on a canvas here: each raster stands for its content.
vi.mock("@/lib/label-raster", () => ({
  labelImage: (content: { value: string }, _preset: unknown, dpi: number, copies: number) => ({
    row_bytes: dpi,
    height: 0,
    bits: content.value,
    copies,
  }),
}));

const EMPTY_REPORT = {
  totals: { count: 0, gross: 0, tax: 0, discount: 0, refunds: 0, net: 0, items_sold: 0, average: 0 },
  periods: [],
  top_products: [],
  payments: [],
  low_stock: [],
} satisfies SalesReport;
const summary = { count: 0, gross: 0, tax: 0, discount: 0, refunds: 0, net: 0, revenue: 0, cost: 0, profit: 0, units_without_cost: 0 };

function device(local: Record<string, unknown>) {
  useAppStore().apply(bootstrap({ local }));
  return usePrinting();
}

function pageRule() {
  return document.getElementById("tillora-print-page")?.textContent;
}

describe("usePrinting", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    vi.spyOn(window, "print").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it("prints receipts on a thermal printer through the back end, whatever the receipt paper", async () => {
    const print = vi.spyOn(api, "printReceipt").mockResolvedValue(null);
    const printing = device({ printer: { ...defaultPrinter, kind: "thermal" }, receipt_paper: "a4" });
    expect(printing.defaultFormat.value).toBe("thermal");
    await printing.printReceipt(sampleSale(0), undefined, true);
    expect(print).toHaveBeenCalledWith("sample", true);
    expect(window.print).not.toHaveBeenCalled();
  });

  it("prints receipts on a system printer as a page of the receipt paper, the print area loaded first", async () => {
    const printStore = usePrintStore();
    const seenAtPrint: unknown[] = [];
    vi.mocked(window.print).mockImplementation(() => seenAtPrint.push(printStore.area));
    expect(printStore.area).toBeNull();
    const printing = device({ receipt_paper: "58mm" });
    await printing.printReceipt(sampleSale(0));
    expect(seenAtPrint).toEqual([PrintArea]);
    expect(printStore.job).toMatchObject({ type: "receipt", paper: "58mm" });
    expect(pageRule()).toBe("@page { size: 58mm auto; margin: 2mm; }");
    expect(window.print).toHaveBeenCalledTimes(1);
  });

  it("collects every sale of the range in pages of 500 for a paper report", async () => {
    const rows = Array.from({ length: 1234 }, (_, i) => ({ id: String(i), status: "completed", total: 1 }) as SaleRow);
    vi.spyOn(api, "salesReport").mockResolvedValue(EMPTY_REPORT);
    const list = vi.spyOn(api, "listSales").mockImplementation(async (filter) => {
      const offset = filter?.offset ?? 0;
      return { items: rows.slice(offset, offset + 500), total: rows.length, summary } satisfies SaleList;
    });
    await device({}).printSalesReport(1, 2, "80mm", { profit: false });
    expect(list.mock.calls.map(([f]) => [f?.offset, f?.limit, f?.status])).toEqual([
      [0, 500, "all"],
      [500, 500, "all"],
      [1000, 500, "all"],
    ]);
    const job = usePrintStore().job;
    expect(job?.type === "sales-report" && [job.data.sales.length, job.data.profit, job.paper]).toEqual([1234, false, "80mm"]);
    expect(api.salesReport).toHaveBeenCalledWith({ from: 1, to: 2, group: "day" });
  });

  it("sends labels with copies to a direct label printer as rasters of the roll", async () => {
    const send = vi.spyOn(api, "printLabels").mockResolvedValue(null);
    const printing = device({ label_printer: { ...defaultLabelPrinter, kind: "zpl", dpi: 300 } });
    const product = productRecord("p", { name: "Milk", price: 1250, sku: "MLK" });
    const items = [
      { product, value: "A00001", copies: 2 },
      { product, value: "A00002", copies: 0 },
    ];
    await printing.printLabels(items, { title: true, price: false, sku: true }, "sheet-2.5x1.3in");
    expect(send).toHaveBeenCalledWith([{ row_bytes: 300, height: 0, bits: "A00001", copies: 2 }], 50, 25);
    expect(printing.labelContent(items[0], { title: true, price: true, sku: true })).toEqual({
      title: "Milk",
      price: "$12.50",
      sku: "MLK",
      value: "A00001",
    });
    expect(window.print).not.toHaveBeenCalled();
  });

  it("prints label sheets through the page with the preset's page rule", async () => {
    const items = [{ product: productRecord("p"), value: "A00001", copies: 3 }];
    await device({}).printLabels(items, { title: true, price: true, sku: false }, "roll-40x30mm");
    expect(usePrintStore().job).toMatchObject({ type: "labels", preset: "roll-40x30mm" });
    expect(pageRule()).toBe("@page { size: 40mm 30mm; margin: 0; }");
  });

  it.each([
    ["a receipt", "Could not print", (p: ReturnType<typeof usePrinting>) => p.printReceipt(sampleSale(0), "thermal")],
    ["a report", "Could not print the report", (p: ReturnType<typeof usePrinting>) => p.printSalesReport(1, 2, "thermal")],
    [
      "labels",
      "Could not print labels",
      (p: ReturnType<typeof usePrinting>) => p.printLabels([{ product: productRecord("p"), value: "1", copies: 1 }], { title: false, price: false, sku: false }, "roll-50x25mm"),
    ],
  ])("ends a failure to print %s in the toast %s", async (_what, title, run) => {
    const failure = new Error("No thermal printer is set up on this device");
    for (const name of ["printReceipt", "printSalesReport", "printLabels"] as const) vi.spyOn(api, name).mockRejectedValue(failure);
    await run(device({ label_printer: { ...defaultLabelPrinter, kind: "tspl" } }));
    expect(useToastStore().toasts).toMatchObject([{ type: "error", title, message: failure.message }]);
  });
});

describe("receiptWidth", () => {
  it.each([
    [{ chars_per_line: 42, paper_width: 80 }, undefined, 42],
    [{ chars_per_line: 42, paper_width: 80 }, 58, 32],
    [{ chars_per_line: 70, paper_width: 80 }, 80, 70],
    [{ chars_per_line: null, paper_width: 58 }, undefined, 32],
    [{ chars_per_line: null, paper_width: 72 }, undefined, 48],
  ])("of %o on paper %s is %i", (printer, paper, width) => expect(receiptWidth(printer, paper)).toBe(width));
});
