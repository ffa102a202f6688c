import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { api, type JsonMap } from "@/api";
import type { DownloadEvent, Update } from "@/api/shell/updater";
import { useAppStore } from "./app";
import { useUpdaterStore, type UpdateState } from "./updater";

const shell = vi.hoisted(() => ({ check: vi.fn(), restart: vi.fn() }));
vi.mock("@/api/shell/updater", () => ({ check: shell.check }));
vi.mock("@/api/shell/restart", () => ({ restart: shell.restart }));

type Outcome = "ok" | "fail";
const HOUR = 3_600_000;

function release(version = "0.6.0", download: Outcome = "ok", install: Outcome = "ok"): Update {
  return {
    version,
    body: "  Faster search.\nFixes.  ",
    date: "2026-12-01T10:00:00Z",
    raw: {},
    download: vi.fn(async (onEvent: (e: DownloadEvent) => void) => {
      onEvent({ event: "Started", data: { contentLength: 2000 } });
      onEvent({ event: "Progress", data: { chunkLength: 500 } });
      if (download === "fail") throw { message: "Signature check failed" };
    }),
    install: vi.fn(async () => {
      if (install === "fail") throw "The program file is busy";
    }),
    close: vi.fn(async () => {}),
  };
}

function setUp() {
  let stored: JsonMap = {};
  vi.spyOn(api, "saveLocalSettings").mockImplementation(async (values) => (stored = { ...stored, ...values }));
  const app = useAppStore();
  app.version = "0.5.0";
  const updater = useUpdaterStore();
  updater.supported = true;
  return { app, updater };
}

describe("the updater's states", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    vi.restoreAllMocks();
    shell.check.mockReset();
    shell.restart.mockReset().mockResolvedValue(undefined);
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  type Row = [
    from: "idle" | "available" | "ready" | "error" | "up-to-date",
    action: "check" | "silent check" | "download" | "install",
    shell: { found?: "release" | "none" | "fail"; download?: Outcome; install?: Outcome },
    to: UpdateState,
    error: string,
    promptOpen: boolean,
  ];

  it.each<Row>([
    ["idle", "check", { found: "release" }, "available", "", true],
    ["idle", "check", { found: "none" }, "up-to-date", "", false],
    ["idle", "check", { found: "fail" }, "error", "Could not reach the update server", false],
    ["idle", "silent check", { found: "fail" }, "idle", "Could not reach the update server", false],
    ["error", "check", { found: "release" }, "available", "", true],
    ["up-to-date", "silent check", { found: "release" }, "available", "", true],
    ["available", "download", { download: "ok" }, "ready", "", false],
    ["available", "download", { download: "fail" }, "available", "Signature check failed", false],
    ["ready", "install", { install: "ok" }, "installing", "", false],
    ["ready", "install", { install: "fail" }, "ready", "The program file is busy", false],
    ["ready", "check", { found: "none" }, "ready", "", false],
    ["idle", "download", {}, "idle", "", false],
    ["available", "install", {}, "available", "", false],
  ])("%s → %s (%o) → %s", async (from, action, outcome, to, error, promptOpen) => {
    const { updater } = setUp();
    const found = release("0.6.0", outcome.download, outcome.install);
    // Reach the starting state the way the user would.
    if (from === "error") shell.check.mockRejectedValueOnce(null);
    if (from === "up-to-date") shell.check.mockResolvedValueOnce(null);
    if (from === "available" || from === "ready") shell.check.mockResolvedValueOnce(found);
    if (from !== "idle") await updater.check();
    if (from === "ready") await updater.download();
    expect(updater.state).toBe(from);
    updater.promptOpen = false;

    if (outcome.found === "release") shell.check.mockResolvedValueOnce(found);
    if (outcome.found === "none") shell.check.mockResolvedValueOnce(null);
    if (outcome.found === "fail") shell.check.mockRejectedValueOnce(new Error(""));
    if (action === "check") await updater.check();
    if (action === "silent check") await updater.check({ silent: true });
    if (action === "download") await updater.download();
    if (action === "install") await updater.installAndRestart();

    expect([updater.state, updater.error, updater.promptOpen]).toEqual([to, error, promptOpen]);
    expect(shell.restart).toHaveBeenCalledTimes(to === "installing" ? 1 : 0);
  });

  it("keeps the release and the download's progress", async () => {
    const { app, updater } = setUp();
    shell.check.mockResolvedValueOnce(release());
    vi.setSystemTime(Date.parse("2026-12-17T09:00:00Z"));
    await updater.check();
    vi.useRealTimers();
    expect(updater.available).toEqual({ version: "0.6.0", notes: "Faster search.\nFixes.", date: Date.parse("2026-12-01T10:00:00Z") });
    expect(app.local.update_checked_at).toBe(Date.parse("2026-12-17T09:00:00Z"));
    await updater.download();
    expect([updater.downloaded, updater.total, updater.progress]).toEqual([500, 2000, 25]);
  });

  it("offers a skipped version again only when the user asks", async () => {
    const { updater } = setUp();
    shell.check.mockResolvedValue(release("0.6.0"));
    await updater.check({ silent: true });
    await updater.skipVersion();
    expect(updater.promptOpen).toBe(false);

    await updater.check({ silent: true });
    expect([updater.state, updater.promptOpen]).toEqual(["available", false]);
    await updater.check();
    expect(updater.promptOpen).toBe(true);
  });
});

describe("the automatic checks", () => {
  const now = Date.parse("2026-12-17T09:00:00Z");

  beforeEach(() => {
    setActivePinia(createPinia());
    vi.restoreAllMocks();
    vi.useFakeTimers();
    vi.setSystemTime(now);
    shell.check.mockReset().mockResolvedValue(null);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("wait for 24 hours since the last check, then run silently on the hourly tick", async () => {
    const { app, updater } = setUp();
    app.local.update_checked_at = now - 23 * HOUR;
    updater.start();
    updater.start();

    await vi.advanceTimersByTimeAsync(15_000);
    expect(shell.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(HOUR - 15_000);
    expect(shell.check).toHaveBeenCalledTimes(1);
    expect(updater.state).toBe("up-to-date");

    // The check just made counts as the last one.
    await vi.advanceTimersByTimeAsync(23 * HOUR);
    expect(shell.check).toHaveBeenCalledTimes(1);
  });

  it("check 15 seconds after the start when none was ever made", async () => {
    const { updater } = setUp();
    updater.start();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(shell.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.check).toHaveBeenCalledTimes(1);
  });

  it("stay off while switched off, and run at once when switched on", async () => {
    const { app, updater } = setUp();
    app.local.update_auto_check = false;
    updater.start();
    await vi.advanceTimersByTimeAsync(2 * HOUR);
    expect(shell.check).not.toHaveBeenCalled();

    await updater.setAutoCheck(true);
    expect(shell.check).toHaveBeenCalledTimes(1);
  });

  it("do nothing in the browser preview", async () => {
    const { updater } = setUp();
    updater.supported = false;
    updater.start();
    expect(vi.getTimerCount()).toBe(0);
    expect(await updater.check()).toBeNull();
    expect(updater.state).toBe("idle");
    expect(shell.check).not.toHaveBeenCalled();
  });
});
