import { beforeEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import type { SaleRow, SalesReport } from "@/api";
import { sampleSale } from "@/lib/sample-sale";
import { defaultPrinter } from "@/lib/settings-defaults";
import { useAppStore } from "@/stores/app";
import { usePrintStore } from "@/stores/print";
import { bootstrap } from "@/test/bootstrap";
import { productRecord } from "@/test/product";
import BarcodeSvg from "./barcode-svg.vue";
import LabelSheet from "./label-sheet.vue";
import PrintArea from "./print-area.vue";
import ReceiptA4 from "./receipt-a4.vue";
import ReceiptPreview from "./receipt-preview.vue";
import ReceiptRoll from "./receipt-roll.vue";
import SalesReportRoll from "./sales-report-roll.vue";
import SalesReportA4 from "./sales-report.vue";
import type { SalesReportData } from "./sales-report-view";

const DAY = 86_400_000;
const NOON = new Date(2026, 8, 14, 12).getTime();

function refundedSale() {
  const sale = sampleSale(750, NOON);
  return {
    ...sale,
    status: "refunded" as const,
    items: sale.items.map((item, i) => ({ ...item, refunded_qty: i === 0 ? 2 : 0 })),
    payments: [...sale.payments, { ...sale.payments[0], id: "r", amount: -323, tendered: 0, change: 0 }],
  };
}

function reportData(more: Partial<SalesReportData> = {}): SalesReportData {
  const report: SalesReport = {
    totals: { count: 5, gross: 5000, tax: 0, discount: 0, refunds: 200, net: 4800, items_sold: 9, average: 1000 },
    periods: [{ period: "2026-09-14", count: 5, total: 5000, refunds: 0 }],
    top_products: [{ product_id: "p", name: "Cola", qty: 4, revenue: 600 }],
    payments: [{ method: "cash", amount: 5000 }],
    low_stock: [],
  };
  const sales = [
    { status: "completed", total: 1000 },
    ...Array(4).fill({ status: "voided", total: 500 }),
  ] as SaleRow[];
  const summary = { count: 1, gross: 0, tax: 0, discount: 0, refunds: 0, net: 0, revenue: 0, cost: 300, profit: 700, units_without_cost: 2 };
  return { from: NOON - 12 * 3_600_000, to: NOON + 12 * 3_600_000 - 1, printedAt: NOON, report, sales, summary, profit: true, ...more };
}

describe("print layouts", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    useAppStore().apply(bootstrap({ settings: { store_name: "Corner Shop", tax_label: "VAT" } }));
  });

  it("show a refunded sale's banner, refunded lines and refund payment on the roll and on A4", () => {
    const roll = mount(ReceiptRoll, { props: { sale: refundedSale(), width: 58 } });
    expect(roll.text()).toContain("*** refunded ***");
    expect(roll.text()).toContain("Refunded: 2");
    expect(roll.text()).toContain("Refund (Cash)");
    expect(roll.text()).toContain("VAT 7.5%");
    expect(roll.findComponent(BarcodeSvg).props()).toMatchObject({ height: 30, width: 1.1 });

    const a4 = mount(ReceiptA4, { props: { sale: { ...sampleSale(0, NOON), status: "partially_refunded" } } });
    expect(a4.text()).toContain("partially refunded");
    expect(a4.findComponent(BarcodeSvg).props("height")).toBe(40);
    expect(mount(ReceiptA4, { props: { sale: sampleSale(0, NOON) } }).text()).not.toContain("completed");
  });

  it("take unsaved settings over the stored ones", () => {
    const settings = { receipt_header: "VAT reg. 99", receipt_footer: "See you soon", tax_label: "GST" };
    const text = mount(ReceiptRoll, { props: { sale: sampleSale(750, NOON), settings } }).text();
    for (const shown of ["Corner Shop", "VAT reg. 99", "See you soon", "GST 7.5%"]) expect(text).toContain(shown);
  });

  it("list all four statuses on A4 but only those with sales on the roll", () => {
    const a4 = mount(SalesReportA4, { props: { data: reportData() } }).text();
    for (const status of ["Completed", "Part refunded", "Refunded", "Voided"]) expect(a4).toContain(status);
    const roll = mount(SalesReportRoll, { props: { data: reportData() } }).text();
    expect(roll).toContain("Completed (1)");
    expect(roll).toContain("Voided (4)");
    expect(roll).not.toContain("Part refunded");
    expect(roll).toContain("* 2 units sold without a cost");
  });

  it("call a report of one day daily and leave out its days", () => {
    const daily = reportData();
    expect(mount(SalesReportA4, { props: { data: daily } }).text()).toContain("Daily sales report");
    for (const layout of [SalesReportA4, SalesReportRoll]) {
      expect(mount(layout, { props: { data: daily } }).text()).not.toMatch(/By day/i);
    }
    const range = reportData({ to: NOON + DAY });
    expect(mount(SalesReportA4, { props: { data: range } }).text()).toContain("By day");
    expect(mount(SalesReportRoll, { props: { data: range } }).text()).toContain("BY DAY");
    const empty = reportData({ sales: [], report: { ...daily.report, payments: [], top_products: [] }, profit: false });
    const roll = mount(SalesReportRoll, { props: { data: empty } }).text();
    for (const shown of ["No payments", "No sales"]) expect(roll).toContain(shown);
    for (const absent of ["TOP PRODUCTS", "Cost of goods"]) expect(roll).not.toContain(absent);
  });

  it("print one label per copy, none for 0 copies", () => {
    const product = productRecord("p", { name: "Milk", sku: "MLK" });
    const items = [
      { product, value: "A00001", copies: 3 },
      { product, value: "A00002", copies: 0 },
    ];
    const sheet = mount(LabelSheet, { props: { items, fields: { title: true, price: true, sku: true }, preset: "sheet-2.5x1.3in" } });
    expect(sheet.findAll("[data-label]")).toHaveLength(3);
    expect(sheet.text()).toContain("MLK");
  });

  it("preview the thermal printer's lines when one is set up, else the paper roll", () => {
    const app = useAppStore();
    const roll = mount(ReceiptPreview, { props: { sale: sampleSale(0, NOON), paper: "80mm" } });
    expect(roll.findComponent(ReceiptRoll).exists()).toBe(true);
    app.local.printer = { ...defaultPrinter, kind: "thermal", paper_width: 58, chars_per_line: 30 };
    const thermal = mount(ReceiptPreview, { props: { sale: sampleSale(0, NOON), paper: "58mm" } });
    expect(thermal.find("[data-thermal]").attributes("style")).toContain("width: 30ch");
    expect(mount(ReceiptPreview, { props: { sale: sampleSale(0, NOON), paper: "a4" } }).findComponent(ReceiptA4).exists()).toBe(true);
  });

  it("render the print store's job in the print area", async () => {
    const area = mount(PrintArea);
    expect(area.text()).toBe("");
    usePrintStore().job = { type: "receipt", paper: "a4", sale: sampleSale(0, NOON) };
    await area.vm.$nextTick();
    expect(area.findComponent(ReceiptA4).exists()).toBe(true);
    usePrintStore().job = { type: "sales-report", paper: "58mm", data: reportData() };
    await area.vm.$nextTick();
    expect(area.findComponent(SalesReportRoll).props("width")).toBe(58);
  });
});
