import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { api, CommandError, type ProfitReport, type PurchaseReport, type SalesReport } from "@/api";
import { useSyncStore } from "@/stores/sync";
import { useToastStore } from "@/stores/toast";
import {
  everyPeriod,
  paymentShares,
  salesBarHeight,
  salesTipLines,
  sortedDescending,
  withoutCostWarning,
} from "./report-figures";
import { defaultRange, reportFilter } from "./report-filter";
import ReportsPage from "./reports-page.vue";

// The test script runs with TZ=Europe/Berlin: clocks go forward on 29 March 2026.
describe("the report filter", () => {
  it("starts on the last 30 days, today included", () => {
    expect(defaultRange(new Date(2026, 2, 10, 15, 30))).toEqual({ startDate: "2026-02-09", endDate: "2026-03-10" });
  });

  it.each([
    ["a cleared range: from the start of time to now", { startDate: "", endDate: "" }, 0, 1_700_000_000_000],
    ["a single day", { startDate: "2026-03-10", endDate: "2026-03-10" }, Date.UTC(2026, 2, 9, 23), Date.UTC(2026, 2, 10, 22, 59, 59, 999)],
    ["the day the clocks go forward", { startDate: "2026-03-29", endDate: "2026-03-29" }, Date.UTC(2026, 2, 28, 23), Date.UTC(2026, 2, 29, 21, 59, 59, 999)],
  ])("%s", (_, range, from, to) => {
    expect(reportFilter(range, "month", 1_700_000_000_000)).toEqual({ from, to, group: "month" });
  });
});

describe("the chart's periods", () => {
  const sale = { period: "2026-03-20", count: 1, total: 500, refunds: 0 };
  const from = new Date(2026, 2, 1).getTime();
  const to = new Date(2026, 2, 30, 23, 59).getTime();

  it("puts a day's sales at its own day among the empty days of a 30-day range", () => {
    const rows = everyPeriod([sale], from, to, "day");
    expect(rows).toHaveLength(30);
    expect(rows[0]).toEqual({ period: "2026-03-01", count: 0, total: 0, refunds: 0 });
    expect(rows[19]).toBe(sale);
    expect(rows[29].period).toBe("2026-03-30");
  });

  it("fills months by month, and leaves a report without sales or a too long range alone", () => {
    expect(everyPeriod([{ ...sale, period: "2026-03" }], from, new Date(2026, 5, 2).getTime(), "month").map((r) => r.period)).toEqual([
      "2026-03",
      "2026-04",
      "2026-05",
      "2026-06",
    ]);
    expect(everyPeriod([], from, to, "day")).toEqual([]);
    expect(everyPeriod([sale], new Date(2020, 0, 1).getTime(), to, "day")).toEqual([sale]);
  });
});

describe("the report figures", () => {
  const money = (n: number) => `$${(n / 100).toFixed(2)}`;

  it.each([
    ["shares of the positive amounts; a negative row gets none", [300, 100, -50], [75, 25, 0]],
    ["nothing taken: no shares", [0, -20], [0, 0]],
  ])("%s", (_, amounts, shares) => {
    expect(paymentShares(amounts.map((amount, i) => ({ method: `m${i}`, amount })))).toEqual(shares);
  });

  it("scales sales bars to the top", () => {
    expect([salesBarHeight(5, 1000), salesBarHeight(500, 1000), salesBarHeight(0, 1000)]).toEqual([1, 50, 0]);
  });

  it("tells the refunds in a sales tip only when there are any", () => {
    expect(salesTipLines({ period: "2026-03-01", count: 3, total: 4500, refunds: 0 }, money)).toEqual(["$45.00 · 3 sales"]);
    expect(salesTipLines({ period: "2026-03-01", count: 1, total: 900, refunds: 250 }, money)).toEqual([
      "$9.00 · 1 sales",
      "-$2.50 refunded ",
    ]);
  });

  it("re-sorts descending and keeps equal rows in report order", () => {
    const rows = [
      { name: "a", margin: 10 },
      { name: "b", margin: 30 },
      { name: "c", margin: 10 },
      { name: "d", margin: 30 },
    ];
    expect(sortedDescending(rows, "margin").map((r) => r.name)).toEqual(["b", "d", "a", "c"]);
  });

  it.each([
    [1, "1 unit was sold without a cost"],
    [2, "2 units were sold without a cost"],
  ])("%s unit(s) without a cost", (units, start) => {
    expect(withoutCostWarning(units)).toMatch(new RegExp(`^${start}, so profit looks higher`));
  });
});

function salesReport(overrides: Partial<SalesReport> = {}): SalesReport {
  return {
    totals: { count: 2, gross: 10000, tax: 900, discount: 0, refunds: 1000, net: 8100, items_sold: 5, average: 4500 },
    periods: [{ period: "2026-03-01", count: 2, total: 10000, refunds: 1000 }],
    top_products: [],
    payments: [],
    low_stock: [],
    ...overrides,
  };
}

const profitReport: ProfitReport = {
  totals: { sales_count: 0, items_sold: 0, revenue: 0, cost: 0, profit: 0, margin: 0, units_without_cost: 0, refunds: 0, stock_loss: 0 },
  periods: [],
  products: [],
};
const purchaseReport: PurchaseReport = {
  totals: { count: 0, purchased: 0, returned: 0, net: 0, paid: 0, due: 0, stock_loss: 0 },
  periods: [],
  suppliers: [],
  products: [],
};

describe("the reports page", () => {
  let wrapper: VueWrapper<any>;
  let router: Router;

  beforeEach(() => {
    setActivePinia(createPinia());
    vi.spyOn(api, "salesReport").mockResolvedValue(salesReport());
    vi.spyOn(api, "profitReport").mockResolvedValue(profitReport);
    vi.spyOn(api, "purchaseReport").mockResolvedValue(purchaseReport);
  });

  afterEach(() => {
    wrapper?.unmount();
    vi.restoreAllMocks();
    document.body.innerHTML = "";
  });

  async function open(at: string) {
    router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: "/reports", name: "reports", component: ReportsPage },
        { path: "/products", name: "products", component: { template: "<div />" } },
      ],
    });
    await router.push(at);
    wrapper = mount(ReportsPage, { attachTo: document.body, global: { plugins: [router] } });
    await flushPromises();
  }

  const selected = () => wrapper.findAll('[role="tab"][aria-selected="true"]').map((b) => b.text());
  const tab = (label: string) => wrapper.findAll('[role="tab"]').find((b) => b.text() === label)!;

  it.each([
    ["/reports?tab=purchases&x=1", "Purchases", [0, 0, 1]],
    ["/reports?tab=bogus", "Sales", [1, 0, 0]],
    ["/reports?tab=profit", "Profit", [0, 1, 0]],
  ])("%s opens the %s tab and loads only its report", async (at, label, loads) => {
    await open(at);
    expect(selected()[0]).toBe(label);
    const calls = [api.salesReport, api.profitReport, api.purchaseReport].map((fn) => vi.mocked(fn).mock.calls.length);
    expect(calls).toEqual(loads);
  });

  it("leaves the address alone when another page opens", async () => {
    await open("/reports?tab=profit");
    await router.push("/products?view=low");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/products?view=low");
    expect(api.salesReport).not.toHaveBeenCalled();
  });

  it("keeps other query keys, and going back to Sales drops the tab key", async () => {
    await open("/reports?tab=purchases&x=1");
    await tab("Profit").trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/reports?x=1&tab=profit");
    await tab("Sales").trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/reports?x=1");
    expect(api.salesReport).toHaveBeenCalledTimes(1);
  });

  it("shows the sales figures, and Monthly asks for months and names them", async () => {
    await open("/reports");
    expect(wrapper.text()).toContain("5 items sold");
    expect(wrapper.text()).toContain("Tax $9.00 · refunds $10.00");
    expect(wrapper.text()).toContain("Sales by day");
    await tab("Monthly").trigger("click");
    await flushPromises();
    expect(vi.mocked(api.salesReport).mock.calls[1][0].group).toBe("month");
    expect(wrapper.text()).toContain("Sales by month");
  });

  it("keeps the last figures and shows one toast when a load fails", async () => {
    await open("/reports");
    vi.mocked(api.salesReport).mockRejectedValueOnce(new CommandError("Database is locked"));
    await tab("Monthly").trigger("click");
    await flushPromises();
    expect(useToastStore().toasts).toMatchObject([{ type: "error", title: "Could not load the report", message: "Database is locked" }]);
    expect(wrapper.text()).toContain("5 items sold");
  });

  it("reloads the open tab only when rows of other devices arrive", async () => {
    await open("/reports?tab=profit");
    useSyncStore().revision += 1;
    await flushPromises();
    expect(api.profitReport).toHaveBeenCalledTimes(2);
    expect(api.salesReport).not.toHaveBeenCalled();
    expect(api.purchaseReport).not.toHaveBeenCalled();
  });

  it("draws payment bars by share; a negative row gets no bar", async () => {
    vi.mocked(api.salesReport).mockResolvedValue(
      salesReport({
        payments: [
          { method: "cash", amount: 300 },
          { method: "card", amount: -100 },
        ],
      }),
    );
    await open("/reports");
    const bars = wrapper.findAll("[data-payment]");
    expect(bars.map((b) => b.find("span").text())).toEqual(["Cash", "Card"]);
    expect(bars.map((b) => b.find(".bg-primary-500").attributes("style"))).toEqual(["width: 100%;", "width: 0%;"]);
  });

  it("opens the low products by route, and a supplier click does nothing while its screen does not exist", async () => {
    vi.mocked(api.purchaseReport).mockResolvedValue({
      ...purchaseReport,
      suppliers: [{ supplier_id: "s1", supplier_name: "Acme", purchases_count: 1, purchased: 500, returned: 0, paid: 0, due: 500 }],
    });
    await open("/reports");
    await wrapper.findAll("button").find((b) => b.text() === "View all")!.trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/products?view=low");
    await router.push("/reports?tab=purchases");
    await flushPromises();
    await wrapper.get("tbody tr").trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/reports?tab=purchases");
  });
});
