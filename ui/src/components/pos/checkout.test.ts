import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { api, CommandError, type SaleDetail, type SaleInput } from "@/api";
import { numpadPress } from "@/components/ui/numpad-entry";
import { useAppStore } from "@/stores/app";
import { useCartStore } from "@/stores/cart";
import { useToastStore } from "@/stores/toast";
import { bootstrap } from "@/test/bootstrap";
import { productRecord } from "@/test/product";
import { quickAmounts, takePayment, typeKey } from "./checkout";
import CheckoutModal from "./checkout-modal.vue";
import { customerPrefill } from "./customer-picker";

describe("the checkout's rules", () => {
  it.each([
    [1550, 2, [1550, 1600, 2000, 5000]],
    [1234, 0, [1234, 1235, 1240, 1250]],
    [2000, 2, [2000, 5000, 10000, 50000]],
    [0, 2, []],
    [-50, 2, []],
  ])("quick amounts for a due of %i with %i decimals", (due, decimals, expected) => {
    expect(quickAmounts(due, decimals)).toEqual(expected);
  });

  it.each([
    ["cash over the due gives change", "cash", 2000, 1550, { payment: { method: "cash", amount: 1550, tendered: 2000, change: 450 } }],
    ["card within the due", "card", 1000, 1550, { payment: { method: "card", amount: 1000, tendered: 1000, change: 0 } }],
    ["card over the due is refused", "card", 2000, 1550, { error: "Only cash can be more than the amount due." }],
    ["nothing against a settled due", "cash", 500, 0, null],
    ["nothing for an amount of 0", "cash", 0, 500, null],
  ])("%s", (_, method, amount, due, expected) => {
    expect(takePayment(method, amount, due)).toEqual(expected);
  });

  const typed = (keys: string[], decimals: number) => keys.reduce((entry, key) => typeKey(entry, key, decimals), "");
  const pressed = (keys: string[], decimals: number) =>
    keys.reduce((entry, key) => numpadPress(entry, key, { decimals, maxLength: 12 }), "");

  it.each([
    ["digits and a point", ["1", "2", ".", "3", "4", "5"], 2, "12.34", "12.34"],
    ["a point first", [".", "5"], 2, "0.5", "0.5"],
    ["a second point", ["1", ".", ".", "2"], 2, "1.2", "1.2"],
    ["no point without decimals", ["1", ".", "2"], 0, "12", "12"],
    ["the keypad replaces a lone 0", ["0", "7"], 2, "07", "7"],
    ["twelve characters at most", Array(15).fill("9"), 2, "9".repeat(12), "9".repeat(12)],
    ["letters are ignored", ["a", "1"], 2, "1", "1"],
  ])("entry: %s", (_, keys, decimals, byKeyboard, byKeypad) => {
    expect(typed(keys, decimals)).toBe(byKeyboard);
    expect(pressed(keys.filter((k) => k !== "a"), decimals)).toBe(byKeypad);
  });

  it("keypad backspace and 00", () => {
    expect(numpadPress("12", "Backspace", { decimals: 2, maxLength: 12 })).toBe("1");
    expect(numpadPress("5", "00", { decimals: 0, maxLength: 12 })).toBe("500");
  });

  it.each([
    ["+1 (555) 010-0000", { phone: "+1 (555) 010-0000" }],
    ["0171 234-567", { phone: "0171 234-567" }],
    ["  Dana Reyes ", { name: "Dana Reyes" }],
    ["555 Dana", { name: "555 Dana" }],
    ["   ", {}],
  ])("the picker pre-fills %j as %j", (search, expected) => {
    expect(customerPrefill(search)).toEqual(expected);
  });
});

const PRODUCT = productRecord("p1", { name: "Tea", price: 1550 });

function storedSale(input: SaleInput): SaleDetail {
  return { id: "s1", number: "A-000001", customer: null, items: [], payments: input.payments.map((p, i) => ({ ...p, id: `pay${i}`, sale_id: "s1", created_at: 0 })), total: input.total } as unknown as SaleDetail;
}

describe("the checkout dialog", () => {
  let wrapper: VueWrapper<any>;
  let sent: SaleInput[];

  beforeEach(() => {
    setActivePinia(createPinia());
    vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
    sent = [];
    vi.spyOn(api, "createSale").mockImplementation(async (input) => {
      sent.push(input);
      return storedSale(input);
    });
    vi.spyOn(api, "printReceipt").mockResolvedValue(null);
    vi.spyOn(api, "openCashDrawer").mockResolvedValue(null);
  });

  afterEach(() => {
    wrapper?.unmount();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  async function open(local: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) {
    useAppStore().apply(bootstrap({ local, settings: { payment_methods: ["cash", "card"], ...settings } }));
    useCartStore().add(PRODUCT);
    wrapper = mount(CheckoutModal, { attachTo: document.body, props: { open: false } });
    await wrapper.setProps({ open: true });
    await flushPromises();
  }

  const press = async (key: string) => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    await flushPromises();
  };
  const type = async (keys: string) => {
    for (const key of keys) await press(key);
  };
  const button = (text: string) =>
    [...document.body.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
  const dialogText = () => document.body.querySelector('[role="dialog"]')?.textContent ?? "";

  it("takes cash by keyboard, completes with change and closes on Enter", async () => {
    await open();
    await type("20");
    expect(dialogText()).toContain("Pay $20.00 · Cash");
    await press("Enter");
    expect(sent[0].payments).toEqual([{ method: "cash", amount: 1550, tendered: 2000, change: 450 }]);
    expect(useCartStore().isEmpty).toBe(true);
    expect(dialogText()).toContain("Change due");
    expect(dialogText()).toContain("$4.50");
    await press("Enter");
    expect(wrapper.emitted("close")).toHaveLength(1);
  });

  it("splits card and a cash quick amount; a card over the due shows the error", async () => {
    await open();
    button("Card").click();
    await flushPromises();
    await type("2000");
    await press("Enter");
    expect(dialogText()).toContain("Only cash can be more than the amount due.");
    for (let i = 0; i < 4; i++) await press("Backspace");
    await type("10");
    await press("Enter");
    button("Cash").click();
    await flushPromises();
    button("$5.50").click();
    await flushPromises();
    expect(sent[0].payments).toEqual([
      { method: "card", amount: 1000, tendered: 1000, change: 0 },
      { method: "cash", amount: 550, tendered: 550, change: 0 },
    ]);
  });

  it("keeps the payments and shows the back end's refusal", async () => {
    vi.mocked(api.createSale).mockRejectedValueOnce(new CommandError("Only 0 of Tea in stock"));
    await open();
    await press("Enter");
    expect(dialogText()).toContain("Only 0 of Tea in stock");
    expect(useCartStore().isEmpty).toBe(false);
    expect(dialogText()).toContain("Complete sale");
  });

  it.each([
    ["prints with the drawer kick when set to print", { printer: { kind: "thermal", drawer: true }, after_sale: "print" }, [["s1", true]], 0],
    ["opens the drawer alone when asked", { printer: { kind: "thermal", drawer: true }, after_sale: "ask" }, [], 1],
    ["does neither without a drawer", { printer: { kind: "thermal", drawer: false }, after_sale: "none" }, [], 0],
  ])("after a cash sale it %s", async (_, local, prints, drawers) => {
    await open(local);
    await press("Enter");
    expect(vi.mocked(api.printReceipt).mock.calls).toEqual(prints);
    expect(api.openCashDrawer).toHaveBeenCalledTimes(drawers);
  });

  it("prints again without the drawer, and a failed print is a toast", async () => {
    vi.mocked(api.printReceipt).mockRejectedValueOnce(new CommandError("Command print_receipt not found"));
    await open({ printer: { kind: "thermal", drawer: true }, after_sale: "print" });
    await press("Enter");
    expect(useToastStore().toasts[0]).toMatchObject({ title: "Could not print", message: "Command print_receipt not found" });
    button("Print again").click();
    await flushPromises();
    expect(vi.mocked(api.printReceipt).mock.calls.at(-1)).toEqual(["s1", false]);
  });
});
