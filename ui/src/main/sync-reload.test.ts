import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import { api } from "@/api";
import { bootstrap } from "@/test/bootstrap";
import App from "./App.vue";

// The preview's event hub, caught so the test can send what the desktop would.
const handlers = new Map<string, (payload: unknown) => void>();
vi.mock("@/mock-backend", async (original) => ({
  ...(await original<object>()),
  listen: (name: string, handler: (payload: unknown) => void) => {
    handlers.set(name, handler);
    return () => handlers.delete(name);
  },
}));

afterEach(() => {
  vi.restoreAllMocks();
});

describe("rows pulled from other devices", () => {
  it("reload the open list and the app store once each", async () => {
    vi.spyOn(api, "bootstrap").mockResolvedValue(bootstrap());
    vi.spyOn(api, "syncStatus").mockResolvedValue(bootstrap().sync);
    vi.spyOn(api, "listCategories").mockResolvedValue([]);
    vi.spyOn(api, "listProducts").mockResolvedValue({ items: [], total: 0 });
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: "/products", component: () => import("@/pages/products/product-list-page.vue") }],
    });
    await router.push("/products");
    const wrapper = mount(App, { global: { plugins: [createPinia(), router] } });
    // The page's chunk and the event hub load on their own time.
    const loaded = { timeout: 5000 };
    await vi.waitFor(() => expect(handlers.has("sync://pulled")).toBe(true), loaded);
    await vi.waitFor(() => expect(api.listProducts).toHaveBeenCalledTimes(1), loaded);
    await flushPromises();

    handlers.get("sync://pulled")!(3);
    await flushPromises();
    expect([vi.mocked(api.listProducts).mock.calls.length, vi.mocked(api.bootstrap).mock.calls.length]).toEqual([2, 1]);
    wrapper.unmount();
  });
});
