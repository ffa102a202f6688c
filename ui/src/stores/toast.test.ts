import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { useToastStore } from "./toast";

describe("the toast store", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const titles = () => useToastStore().toasts.map((t) => t.title);

  it("shows three at most, dropping the oldest", () => {
    const toast = useToastStore();
    ["one", "two", "three", "four"].forEach((title) => toast.info(title));
    expect(titles()).toEqual(["two", "three", "four"]);
  });

  it.each([
    ["an error", "error", undefined, 6000],
    ["a success", "success", undefined, 3000],
    ["a success with its own timeout", "success", 6000, 6000],
  ] as const)("keeps %s for %i ms", (_, type, timeout, shown) => {
    useToastStore().addToast(type, { title: "t", timeout });
    vi.advanceTimersByTime(shown - 1);
    expect(titles()).toEqual(["t"]);
    vi.advanceTimersByTime(1);
    expect(titles()).toEqual([]);
  });

  it("lets a late timer of a closed toast find nothing", () => {
    const toast = useToastStore();
    const id = toast.error("gone");
    toast.removeToast(id);
    toast.success("kept");
    vi.advanceTimersByTime(2999);
    expect(titles()).toEqual(["kept"]);
  });
});
