import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import page from "../../index.html?raw";
import { bootstrap } from "@/test/bootstrap";

type Api = typeof import(".");
let layer: Api;

function reply(status: number, body: string) {
  return new Response(body, { status });
}

beforeAll(async () => {
  document.cookie = `tillora_bridge_${location.port}=1`;
  vi.resetModules();
  layer = await import(".");
});

afterEach(() => {
  vi.unstubAllGlobals();
});

/** Runs the page's own script, the one that asks for the first answers before the modules load. */
function runPageScript() {
  const script = /<script>([\s\S]*?)<\/script>/.exec(page)![1];
  new Function(script)();
}

describe("the command layer in the desktop shell", () => {
  it("knows it runs in the executable", () => {
    expect(layer.isDesktop).toBe(true);
  });

  it("posts the arguments as JSON and answers the result", async () => {
    const fetch = vi.fn().mockResolvedValue(reply(200, '{"ok":1}'));
    vi.stubGlobal("fetch", fetch);
    expect(await layer.api.getSale("s1")).toEqual({ ok: 1 });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("/ipc/get_sale");
    expect(init.method).toBe("POST");
    expect(JSON.parse(init.body)).toEqual({ id: "s1" });
  });

  it.each([
    ["an error payload", 400, '{"fields":{"pin":"Wrong PIN"},"kind":"validation","message":"Please fix the highlighted fields"}', ["Please fix the highlighted fields", "validation", { pin: "Wrong PIN" }]],
    ["a plain JSON text", 400, '"Command nope not found"', ["Command nope not found", "error", {}]],
    ["a shell refusal", 403, "forbidden", ["forbidden", "error", {}]],
    ["an empty refusal", 403, "", ["403 ", "error", {}]],
  ])("turns %s into a CommandError", async (_, status, body, [message, kind, fields]) => {
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(reply(status as number, body as string)));
    const error = (await layer.callCommand("nope").catch((e) => e)) as InstanceType<Api["CommandError"]>;
    expect([error.message, error.kind, error.fields]).toEqual([message, kind, fields]);
  });

  it("sends a locked session to the lock screen", async () => {
    const locked = vi.fn();
    layer.onSessionLocked(locked);
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(reply(400, '{"fields":{},"kind":"locked","message":"Locked"}')));
    await expect(layer.api.listCategories()).rejects.toThrow("Locked");
    expect(locked).toHaveBeenCalledOnce();
  });

  it("hands the outbox file over once the command writing it succeeded", async () => {
    const path = "/data/outbox/backup.tillora";
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(reply(200, JSON.stringify({ path })))
      .mockResolvedValueOnce(reply(200, "null"))
      .mockResolvedValueOnce(reply(200, "file bytes"));
    vi.stubGlobal("fetch", fetch);
    URL.createObjectURL = vi.fn(() => "blob:backup");
    const clicks: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download);
    });

    expect(await layer.saveDialog("backup.tillora", [{ name: "Tillora backup", extensions: ["tillora"] }])).toBe(path);
    await layer.api.backupExport(path);

    expect(fetch.mock.calls.map(([url]) => url)).toEqual([
      "/shell/dialog/save",
      "/ipc/backup_export",
      `/shell/file?path=${encodeURIComponent(path)}`,
    ]);
    expect(clicks).toEqual(["backup.tillora"]);
  });

  it("takes the answers the page asked for early for the checkout's own first calls, once each", async () => {
    setActivePinia(createPinia());
    const { useAppStore } = await import("@/stores/app");
    const { useCatalogStore } = await import("@/stores/catalog");
    const answers: Record<string, unknown> = { "/ipc/bootstrap": bootstrap(), "/ipc/list_products": { items: [], total: 0 } };
    const early = vi.fn((url: string) => Promise.resolve(reply(200, JSON.stringify(answers[url] ?? []))));
    vi.stubGlobal("fetch", early);
    runPageScript();
    expect(early).toHaveBeenCalledTimes(3);

    await useAppStore().load();
    const catalog = useCatalogStore();
    await catalog.startCheckout();
    expect(catalog.takeFirstPage()).toEqual({ items: [], total: 0 });
    await catalog.loadCategories();
    expect(early).toHaveBeenCalledTimes(3);

    await layer.api.listCategories();
    expect(early).toHaveBeenCalledTimes(4);
  });

  it("asks again for what the first screen did not take", async () => {
    const fetch = vi.fn(() => Promise.resolve(reply(200, "[]")));
    vi.stubGlobal("fetch", fetch);
    runPageScript();
    await layer.api.listProducts({ search: "tea", status: "active", limit: 300 });
    expect(fetch).toHaveBeenCalledTimes(4);
    layer.dropEarlyAnswers();
    await layer.api.listCategories();
    expect(fetch).toHaveBeenCalledTimes(5);
  });

  it("keeps the outbox file when the command failed", async () => {
    const path = "/data/outbox/products.csv";
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(reply(200, JSON.stringify({ path })))
      .mockResolvedValueOnce(reply(400, '{"fields":{},"kind":"io","message":"Disk full"}'));
    vi.stubGlobal("fetch", fetch);
    await layer.saveDialog("products.csv", []);
    await expect(layer.api.exportProductsCsv(path)).rejects.toThrow("Disk full");
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});
