import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { api, type Product, type ProductList } from "@/api";
import ProductSearch from "./product-search.vue";

function product(id: string, name: string): Product {
  return { id, name, code: `A${id}`, sku: null, cost: 100, track_stock: true, stock_qty: 4 } as Product;
}

const tea = product("1", "Tea");
const teapot = product("2", "Teapot");
const teacup = product("3", "Teacup");

let wrapper: VueWrapper<any>;
let submitted: () => void;

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
  submitted = vi.fn<() => void>();
  wrapper = mount(
    {
      components: { ProductSearch },
      template: `<form @submit.prevent="submit"><ProductSearch @select="(p) => picked.push(p)" /><button>Save</button></form>`,
      data: () => ({ picked: [] as Product[] }),
      methods: { submit: () => submitted() },
    },
    { attachTo: document.body },
  );
});

afterEach(() => {
  wrapper.unmount();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const field = () => wrapper.get("input");
const options = () => wrapper.findAll('[role="option"]');
const highlighted = () => wrapper.get('[aria-selected="true"]').text();

async function type(text: string) {
  (field().element as HTMLInputElement).focus();
  await field().setValue(text);
}

function answers(...lists: Product[][]) {
  const pending = lists.map((items) => {
    let release: (list: ProductList) => void = () => {};
    const promise = new Promise<ProductList>((resolve) => (release = resolve));
    return { promise, release: () => release({ items, total: items.length }) };
  });
  const spy = vi.spyOn(api, "listProducts");
  for (const p of pending) spy.mockReturnValueOnce(p.promise);
  return pending;
}

describe("product-search", () => {
  it("searches once per pause and drops an answer for an older text", async () => {
    const [older, newer] = answers([tea], [teapot]);
    await type("te");
    await vi.advanceTimersByTimeAsync(150);
    await type("teap");
    await vi.advanceTimersByTimeAsync(100);
    await type("teapo");
    await vi.advanceTimersByTimeAsync(150);
    expect(api.listProducts).toHaveBeenCalledTimes(2);
    expect(api.listProducts).toHaveBeenLastCalledWith({ search: "teapo", status: "active", limit: 8 });
    expect(wrapper.text()).toContain("Searching…");

    newer.release();
    await flushPromises();
    older.release();
    await flushPromises();
    expect(options().map((o) => o.text())).toEqual([expect.stringContaining("Teapot")]);
  });

  it("moves the highlight with wrapping arrows and picks with Enter without submitting", async () => {
    answers([tea, teapot, teacup])[0].release();
    await type("tea");
    await vi.advanceTimersByTimeAsync(150);
    await flushPromises();
    expect(highlighted()).toContain("Tea");
    await field().trigger("keydown", { key: "ArrowUp" });
    expect(highlighted()).toContain("Teacup");
    await field().trigger("keydown", { key: "ArrowDown" });
    await field().trigger("keydown", { key: "ArrowDown" });
    expect(highlighted()).toContain("Teapot");

    await field().trigger("keydown", { key: "Enter" });
    expect(wrapper.vm.picked).toEqual([teapot]);
    expect(submitted).not.toHaveBeenCalled();
    expect((field().element as HTMLInputElement).value).toBe("");
    expect(options()).toHaveLength(0);
    expect(document.activeElement).toBe(field().element);
  });

  it("picks a row on mouse-down without taking the focus from the field", async () => {
    answers([tea, teapot])[0].release();
    await type("tea");
    await vi.advanceTimersByTimeAsync(150);
    await flushPromises();
    (field().element as HTMLInputElement).focus();
    const down = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    options()[1].element.dispatchEvent(down);
    await flushPromises();
    expect(down.defaultPrevented).toBe(true);
    expect(wrapper.vm.picked).toEqual([teapot]);
    expect(document.activeElement).toBe(field().element);
    expect(wrapper.text()).not.toContain("No products found");
  });
});
