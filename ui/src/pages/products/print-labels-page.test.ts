import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import { api } from "@/api";
import { useAppStore } from "@/stores/app";
import { usePrintStore } from "@/stores/print";
import { bootstrap } from "@/test/bootstrap";
import { productRecord } from "@/test/product";
import PrintLabelsPage from "./print-labels-page.vue";

describe("the print-labels page", () => {
  let wrapper: VueWrapper<any>;

  beforeEach(() => {
    setActivePinia(createPinia());
    vi.spyOn(window, "print").mockImplementation(() => {});
    vi.spyOn(api, "saveLocalSettings").mockImplementation(async (values) => values);
    vi.spyOn(api, "productsByIds").mockResolvedValue([
      productRecord("a", { name: "Milk", code: "A00001" }),
      productRecord("b", { name: "Bread", code: null, sku: "BRD" }),
    ]);
  });
  afterEach(() => {
    wrapper?.unmount();
    vi.restoreAllMocks();
  });

  async function open(query: string) {
    useAppStore().apply(bootstrap());
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: "/products/print-labels", component: PrintLabelsPage },
        { path: "/products", name: "products", component: PrintLabelsPage },
      ],
    });
    await router.push(`/products/print-labels${query}`);
    wrapper = mount(PrintLabelsPage, { global: { plugins: [router] } });
    await flushPromises();
  }

  const printButton = () => wrapper.findAll("button").find((b) => b.text() === "Print labels")!;

  it("without products shows the empty table, no preview, and cannot print", async () => {
    await open("");
    expect(api.productsByIds).not.toHaveBeenCalled();
    expect(wrapper.text()).toContain("No products selected");
    expect(wrapper.text()).toContain("Select a product");
    expect(printButton().attributes("disabled")).toBeDefined();
  });

  it("sets the copies of the selected rows and prints them on the saved size without saving it again", async () => {
    await open("?ids=a,,b");
    expect(api.productsByIds).toHaveBeenCalledWith(["a", "b"]);
    expect(wrapper.text()).toContain("2 items · 2 labels");
    await wrapper.find('input[type="number"]').setValue("3");
    await wrapper.findAll("button").find((b) => b.text() === "Apply")!.trigger("click");
    expect(wrapper.text()).toContain("2 items selected · 6 labels total");
    await printButton().trigger("click");
    // The first print loads the print area before it renders the job.
    await vi.waitFor(() => expect(window.print).toHaveBeenCalledTimes(1));
    const job = usePrintStore().job;
    expect(job?.type === "labels" && job.items.map((i) => [i.value, i.copies])).toEqual([
      ["A00001", 3],
      ["BRD", 3],
    ]);
    expect(api.saveLocalSettings).not.toHaveBeenCalled();
  });
});
