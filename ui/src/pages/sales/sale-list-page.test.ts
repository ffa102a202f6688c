import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import { api, type SaleList } from "@/api";
import { useAppStore } from "@/stores/app";
import { bootstrap } from "@/test/bootstrap";
import SaleListPage from "./sale-list-page.vue";

const EMPTY: SaleList = {
  items: [],
  total: 0,
  summary: { count: 0, gross: 0, tax: 0, discount: 0, refunds: 0, net: 0, revenue: 0, cost: 0, profit: 0, units_without_cost: 0 },
};

describe("the sale list", () => {
  let wrapper: VueWrapper<any>;

  beforeEach(() => {
    setActivePinia(createPinia());
    vi.spyOn(api, "listSales").mockResolvedValue(EMPTY);
  });
  afterEach(() => {
    wrapper?.unmount();
    vi.restoreAllMocks();
  });

  async function show(staff: boolean) {
    useAppStore().apply(bootstrap({ admin_pin_length: staff ? 6 : null }));
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/", component: SaleListPage }] });
    wrapper = mount(SaleListPage, { global: { plugins: [router] } });
    await flushPromises();
    return wrapper.text();
  }

  it("in staff mode lists the 20 newest of all time, without figures, filters or profit", async () => {
    const text = await show(true);
    expect(api.listSales).toHaveBeenCalledWith({ from: null, to: null, status: "all", limit: 20, offset: 0 });
    expect(text).toContain("Recent sales");
    expect(text).toContain("Print today's report");
    for (const absent of ["Gross", "Profit", "Part refunded"]) expect(text).not.toContain(absent);
    expect(wrapper.find('input[placeholder="Search sale number or customer"]').exists()).toBe(false);
  });

  it("outside staff mode lists today with its figures and the profit column", async () => {
    const text = await show(false);
    const filter = vi.mocked(api.listSales).mock.calls[0][0]!;
    expect(filter).toMatchObject({ status: "all", limit: 100, offset: 0 });
    expect(filter.to! - filter.from!).toBe(86_399_999);
    for (const shown of ["Sales", "Gross", "Profit", "Part refunded"]) expect(text).toContain(shown);
  });
});
