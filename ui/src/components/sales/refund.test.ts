import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { api, type SaleDetail } from "@/api";
import { refundAmount, refundMethod } from "./refund";
import RefundModal from "./refund-modal.vue";

describe("refund amounts", () => {
  it.each([
    [0, 1, 333],
    [0, 2, 667],
    [0, 3, 1000],
    [1, 1, 334],
    [1, 2, 667],
    [2, 1, 333],
    [0, 0, 0],
  ])("with %i refunded, %i more of 3 units of 1000 give %i back", (refunded_qty, units, expected) => {
    expect(refundAmount({ line_total: 1000, qty: 3, refunded_qty }, units)).toBe(expected);
  });

  it.each([
    [[{ method: "card", amount: 500 }], "card"],
    [[{ method: "cash", amount: -100 }, { method: "bkash", amount: 300 }], "bkash"],
    [[], "cash"],
  ])("a sale paid %j is refunded to %s", (payments, expected) => {
    expect(refundMethod({ payments } as SaleDetail)).toBe(expected);
  });
});

describe("the refund dialog", () => {
  let wrapper: VueWrapper<any>;

  beforeEach(() => {
    setActivePinia(createPinia());
    vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
  });
  afterEach(() => {
    wrapper?.unmount();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("asks for an item before it sends anything, then sends the chosen units", async () => {
    const refundSale = vi.spyOn(api, "refundSale").mockResolvedValue({} as SaleDetail);
    const sale = {
      id: "s1",
      payments: [{ method: "card", amount: 1000 }],
      items: [
        { id: "i1", name: "Tea", qty: 3, refunded_qty: 0, line_total: 1000 },
        { id: "i2", name: "Cup", qty: 1, refunded_qty: 1, line_total: 500 },
      ],
    } as unknown as SaleDetail;
    wrapper = mount(RefundModal, { attachTo: document.body, props: { open: false, sale } });
    await wrapper.setProps({ open: true });
    await flushPromises();
    const dialog = () => document.body.querySelector('[role="dialog"]')!;
    const button = (text: string) => [...dialog().querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;
    expect(dialog().textContent).not.toContain("Cup");
    expect(dialog().textContent).toContain("Refund to card");
    button("Refund").click();
    await flushPromises();
    expect(dialog().textContent).toContain("Choose at least one item to refund.");
    expect(refundSale).not.toHaveBeenCalled();
    button("Refund all").click();
    await flushPromises();
    expect(dialog().querySelector('[data-testid="refund-total"]')?.textContent).toContain("10.00");
    button("Refund").click();
    await flushPromises();
    expect(refundSale).toHaveBeenCalledWith({ sale_id: "s1", lines: [{ item_id: "i1", qty: 3 }], note: null });
    expect(wrapper.emitted("close")).toHaveLength(1);
  });
});
