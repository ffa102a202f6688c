import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { api, type PurchaseDetail, type PurchaseItem } from "@/api";
import { toInputDate } from "@/lib/dates";
import PaymentModal from "./payment-modal.vue";
import PurchaseEditModal from "./purchase-edit-modal.vue";
import PurchaseReturnModal from "./purchase-return-modal.vue";

let wrapper: VueWrapper<any> | undefined;

beforeEach(() => {
  setActivePinia(createPinia());
  // The dialog watches its panel's size; jsdom has no layout to report.
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      disconnect() {}
    },
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  wrapper?.unmount();
  wrapper = undefined;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

function item(id: string, qty: number, landed: number, returned = 0): PurchaseItem {
  return {
    id,
    purchase_id: "p",
    product_id: null,
    name: `Item ${id}`,
    sku: null,
    qty,
    unit_cost: landed / qty,
    line_total: landed,
    landed_total: landed,
    landed_unit_cost: Math.round(landed / qty),
    returned_qty: returned,
  };
}

function purchase(overrides: Partial<PurchaseDetail>): PurchaseDetail {
  return {
    id: "p",
    number: "A-P00001",
    supplier_id: "s",
    supplier_name: "Harbour",
    reference: null,
    status: "received",
    subtotal: 10000,
    discount: 0,
    shipping: 0,
    total: 10000,
    returned_total: 0,
    paid: 0,
    due: 10000,
    item_count: 0,
    note: null,
    purchased_at: new Date(2026, 2, 9, 16, 45).getTime(),
    created_at: 0,
    supplier: null,
    items: [],
    payments: [],
    ...overrides,
  };
}

const body = () => document.body;
const button = (name: string) =>
  [...body().querySelectorAll("button")].find((b) => b.textContent?.trim() === name) as HTMLButtonElement;
const labelled = (label: string) => {
  const id = [...body().querySelectorAll("label")].find((l) => l.textContent?.trim().startsWith(label))?.htmlFor;
  return body().querySelector(`#${id}`) as HTMLInputElement;
};

async function typeInto(field: HTMLInputElement, value: string) {
  field.value = value;
  field.dispatchEvent(new Event("input"));
  await flushPromises();
}

describe("purchase-return-modal", () => {
  async function open(paid: number) {
    const detail = purchase({ paid, items: [item("a", 3, 1000), item("b", 10, 9000)] });
    wrapper = mount(PurchaseReturnModal, { props: { open: true, purchase: detail }, attachTo: body() });
    await flushPromises();
  }

  async function choose(index: number, qty: number) {
    const stepper = body().querySelectorAll("[data-return-line] input")[index] as HTMLInputElement;
    stepper.value = String(qty);
    stepper.dispatchEvent(new Event("input"));
    stepper.dispatchEvent(new Event("change"));
    await flushPromises();
  }

  const refund = () => labelled("Money back now");
  const value = () => body().querySelector("[data-return-value]")!.textContent;

  it("previews each line at the back end's rounding and suggests what was overpaid", async () => {
    await open(10000);
    await choose(0, 1);
    expect(value()).toBe("$3.33");
    await choose(1, 3);
    expect(value()).toBe("$30.33");
    expect(refund().value).toBe("30.33");
  });

  it.each([
    [8000, "10.33"],
    [5000, ""],
  ])("with %i paid suggests %s", async (paid, suggested) => {
    await open(paid);
    await choose(0, 1);
    await choose(1, 3);
    expect(refund().value).toBe(suggested);
    expect(body().textContent).toContain("Up to $30.33.");
  });

  it("keeps a typed refund once edited, and refuses to send no lines", async () => {
    const returned = vi.spyOn(api, "returnPurchase").mockResolvedValue(purchase({}));
    await open(10000);
    button("Return items").click();
    await flushPromises();
    expect(body().textContent).toContain("Choose at least one item to return.");
    expect(returned).not.toHaveBeenCalled();

    await choose(0, 1);
    await typeInto(refund(), "5");
    await choose(0, 2);
    expect(refund().value).toBe("5");
    button("Return items").click();
    await flushPromises();
    expect(returned).toHaveBeenCalledWith({
      purchase_id: "p",
      lines: [{ item_id: "a", qty: 2 }],
      note: null,
      refund: { method: "cash", amount: 500 },
    });
  });
});

describe("payment-modal", () => {
  it("in refund mode fills the amount owed back and sends it negative", async () => {
    const added = vi.spyOn(api, "addPurchasePayment").mockResolvedValue(purchase({}));
    wrapper = mount(PaymentModal, { props: { open: true, due: -300, purchaseId: "p" }, attachTo: body() });
    await flushPromises();
    expect(body().textContent).toContain("Money back from supplier");
    expect(body().textContent).toContain("Supplier owes you");
    expect(labelled("Amount received").value).toBe("3.00");
    const before = Date.now();
    button("Record refund").click();
    await flushPromises();
    const sent = added.mock.calls[0][0];
    expect(sent).toMatchObject({ purchase_id: "p", amount: -300, method: "cash", note: null });
    expect(sent.paid_at).toBeGreaterThanOrEqual(before);
    expect(wrapper.emitted("saved")).toHaveLength(1);
    expect(wrapper.emitted("close")).toHaveLength(1);
  });

  it("pays a supplier dated yesterday at local noon, and asks for an amount first", async () => {
    const paid = vi.spyOn(api, "paySupplier").mockResolvedValue({} as never);
    wrapper = mount(PaymentModal, { props: { open: true, due: 1234, supplierId: "s" }, attachTo: body() });
    await flushPromises();
    expect(body().textContent).toContain("The payment settles the oldest unpaid purchases first.");
    await typeInto(labelled("Amount paid"), "");
    button("Record payment").click();
    await flushPromises();
    expect(body().textContent).toContain("Enter an amount");
    expect(paid).not.toHaveBeenCalled();

    button("Pay all").click();
    const now = new Date();
    await typeInto(labelled("Date"), toInputDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)));
    button("Record payment").click();
    await flushPromises();
    const sent = paid.mock.calls[0][0];
    expect(sent.amount).toBe(1234);
    expect(sent.supplier_id).toBe("s");
    const at = new Date(sent.paid_at);
    expect([at.getDate(), at.getHours(), at.getMinutes()]).toEqual([
      new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getDate(),
      12,
      0,
    ]);
  });
});

describe("purchase-edit-modal", () => {
  it("keeps the stored time of day while the date is unchanged, and shows a field's message", async () => {
    vi.spyOn(api, "listSuppliers").mockResolvedValue({ items: [], total: 0, totals: {} as never });
    const updated = vi
      .spyOn(api, "updatePurchase")
      .mockRejectedValueOnce({
        kind: "validation",
        message: "Please fix the highlighted fields",
        fields: { supplier_id: "Money is still owed on this purchase; keep a supplier" },
      })
      .mockResolvedValue(purchase({}));
    const stored = purchase({ reference: " B-7 " });
    wrapper = mount(PurchaseEditModal, { props: { open: true, purchase: stored }, attachTo: body() });
    await flushPromises();
    button("Save").click();
    await flushPromises();
    expect(body().textContent).toContain("Money is still owed on this purchase; keep a supplier");
    expect(updated.mock.calls[0][0]).toEqual({
      id: "p",
      supplier_id: "s",
      reference: "B-7",
      purchased_at: stored.purchased_at,
      note: null,
    });

    await typeInto(labelled("Date"), "2026-03-07");
    button("Save").click();
    await flushPromises();
    expect(updated.mock.calls[1][0].purchased_at).toBe(new Date(2026, 2, 7, 12).getTime());
  });
});
