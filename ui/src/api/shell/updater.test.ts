import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent } from "./updater";

const stream = vi.hoisted(() => ({ handler: null as ((payload: unknown) => void) | null, stop: vi.fn() }));
vi.mock("./events", () => ({
  listen: async (name: string, handler: (payload: unknown) => void) => {
    if (name === "updater://progress") stream.handler = handler;
    return stream.stop;
  },
}));

const { check } = await import("./updater");

function answer(status: number, body: unknown) {
  return new Response(JSON.stringify(body), { status });
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the updater client", () => {
  it("answers null when the feed has nothing newer", async () => {
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(answer(200, null)));
    expect(await check()).toBeNull();
  });

  it("drives a found release by its id and hands over the download's progress", async () => {
    const release = { id: "r7", version: "0.6.0", body: "Notes", date: "2026-12-01T10:00:00Z", raw: { a: 1 } };
    const fetch = vi.fn(async (url: string, _init: RequestInit) => {
      if (url === "/shell/update/download") {
        stream.handler!({ event: "Started", data: { contentLength: 10 } });
        stream.handler!({ event: "Progress", data: { chunkLength: 4 } });
      }
      return answer(200, url === "/shell/update/check" ? release : null);
    });
    vi.stubGlobal("fetch", fetch);

    const update = (await check())!;
    expect([update.version, update.body, update.date]).toEqual(["0.6.0", "Notes", "2026-12-01T10:00:00Z"]);
    const events: DownloadEvent[] = [];
    await update.download((event) => events.push(event));
    await update.install();
    await update.close();

    expect(events.map((e) => e.event)).toEqual(["Started", "Progress"]);
    expect(stream.stop).toHaveBeenCalledOnce();
    expect(fetch.mock.calls.slice(1).map(([url, init]) => [url, JSON.parse(init.body as string)])).toEqual([
      ["/shell/update/download", { id: "r7" }],
      ["/shell/update/install", { id: "r7" }],
      ["/shell/update/close", { id: "r7" }],
    ]);
  });

  it("fails with the shell's message", async () => {
    const refusal = { fields: {}, kind: "network", message: "Network error: Couldn't resolve host name" };
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(answer(400, refusal)));
    await expect(check()).rejects.toThrow("Network error: Couldn't resolve host name");
  });
});
