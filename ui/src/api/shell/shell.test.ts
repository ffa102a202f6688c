import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

/** Enough of EventSource to drive the stream by hand. */
class FakeSource {
  static CLOSED = 2;
  static made: FakeSource[] = [];
  readyState = 0;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  listeners = new Map<string, Set<(e: Event) => void>>();
  constructor(public url: string) {
    FakeSource.made.push(this);
  }
  addEventListener(name: string, fn: (e: Event) => void) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(fn);
  }
  emit(name: string, data: unknown) {
    const event = Object.assign(new Event(name), { data: JSON.stringify(data) });
    this.listeners.get(name)?.forEach((fn) => fn(event));
  }
}

describe("the event stream", () => {
  beforeEach(() => {
    vi.resetModules();
    vi.useFakeTimers();
    FakeSource.made = [];
    vi.stubGlobal("EventSource", FakeSource);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("shares one stream, hands over the payload alone and stops on request", async () => {
    const { listen } = await import("./events");
    const status = vi.fn();
    const pulled = vi.fn();
    const first = listen("sync://status", status);
    const second = listen("sync://pulled", pulled);
    FakeSource.made[0].onopen!();
    const stop = await first;
    await second;

    expect(FakeSource.made.map((s) => s.url)).toEqual(["/ipc/events"]);
    FakeSource.made[0].emit("sync://status", { state: "idle", pending: 2 });
    FakeSource.made[0].emit("sync://pulled", 0);
    expect(status).toHaveBeenCalledWith({ state: "idle", pending: 2 });
    expect(pulled).toHaveBeenCalledWith(0);

    stop();
    FakeSource.made[0].emit("sync://status", {});
    expect(status).toHaveBeenCalledTimes(1);
  });

  it("opens the stream again when the shell refused it for good", async () => {
    const { listen } = await import("./events");
    const handler = vi.fn();
    const listening = listen("sync://status", handler);
    const refused = FakeSource.made[0];
    refused.readyState = FakeSource.CLOSED;
    refused.onerror!();
    await listening;

    vi.advanceTimersByTime(1000);
    expect(FakeSource.made).toHaveLength(2);
    FakeSource.made[1].emit("sync://status", { state: "syncing" });
    expect(handler).toHaveBeenCalledWith({ state: "syncing" });
  });
});

describe("the open dialog", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  function chooseOnClick(file: File | null) {
    const accepts: string[] = [];
    vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(function (this: HTMLInputElement) {
      accepts.push(this.accept);
      if (file) {
        Object.defineProperty(this, "files", { value: [file] });
        this.dispatchEvent(new Event("change"));
      } else {
        this.dispatchEvent(new Event("cancel"));
      }
    });
    return accepts;
  }

  it("uploads the chosen file into the inbox and answers its path", async () => {
    const { openFile } = await import("./dialogs");
    const fetch = vi.fn().mockResolvedValue(new Response('{"path":"/data/inbox/1/my backup.tillora"}'));
    vi.stubGlobal("fetch", fetch);
    const accepts = chooseOnClick(new File(["bytes"], "my backup.tillora"));

    const path = await openFile([{ name: "Tillora backup", extensions: ["tillora", "db"] }]);

    expect(path).toBe("/data/inbox/1/my backup.tillora");
    expect(accepts).toEqual([".tillora,.db"]);
    expect(fetch.mock.calls[0][0]).toBe("/shell/dialog/open?name=my%20backup.tillora");
    expect(document.querySelector("input[type=file]")).toBeNull();
  });

  it("answers null on cancel and uploads nothing", async () => {
    const { openFile } = await import("./dialogs");
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    chooseOnClick(null);
    expect(await openFile([])).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("passes the shell's refusal on with its message", async () => {
    const { openFile } = await import("./dialogs");
    const refusal = '{"fields":{},"kind":"io","message":"The file is too large"}';
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(new Response(refusal, { status: 400 })));
    chooseOnClick(new File(["x"], "big.csv"));
    await expect(openFile([])).rejects.toThrow("The file is too large");
  });
});

describe("the save dialog with the native save picker", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("takes the picker's cancel as the dialog's cancel", async () => {
    const { saveFile } = await import("./dialogs");
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    vi.stubGlobal("showSaveFilePicker", () => Promise.reject(new DOMException("cancelled", "AbortError")));
    expect(await saveFile("products.csv", [{ name: "CSV", extensions: ["csv"] }])).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("writes the file into the picked one once the command succeeded", async () => {
    const { saveFile } = await import("./dialogs");
    const { deliverOutboxFiles } = await import("../outbox");
    const written: string[] = [];
    const handle = {
      name: "shop products.csv",
      createWritable: async () =>
        new WritableStream<Uint8Array>({
          write: (chunk) => void written.push(new TextDecoder().decode(chunk)),
          close: () => void written.push("closed"),
        }),
    };
    const picker = vi.fn().mockResolvedValue(handle);
    vi.stubGlobal("showSaveFilePicker", picker);
    const path = "/data/outbox/7/shop products.csv";
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(new Response(JSON.stringify({ path })))
      .mockResolvedValueOnce(new Response("name,sku\n"));
    vi.stubGlobal("fetch", fetch);

    expect(await saveFile("products.csv", [{ name: "CSV", extensions: ["csv"] }])).toBe(path);
    expect(picker).toHaveBeenCalledWith({
      suggestedName: "products.csv",
      types: [{ description: "CSV", accept: { "application/octet-stream": [".csv"] } }],
    });
    expect(JSON.parse(fetch.mock.calls[0][1].body)).toEqual({ name: "shop products.csv" });

    await deliverOutboxFiles({ path });
    await deliverOutboxFiles({ path });
    expect(written).toEqual(["name,sku\n", "closed"]);
  });
});
