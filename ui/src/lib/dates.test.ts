import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { endOfDay, formatDate, formatDateTime, monthStart, startOfDay, timeAgo, toInputDate } from "./dates";

// The test script runs with TZ=Europe/Berlin: clocks go forward on 29 March 2026 and back on 25 October.
const HOUR = 3_600_000;

describe("day bounds in local time", () => {
  it("runs in a zone with daylight saving", () => {
    expect(new Date(2026, 0, 15).getTimezoneOffset()).not.toBe(new Date(2026, 6, 15).getTimezoneOffset());
  });

  it.each([
    ["2026-03-05", 24 * HOUR - 1],
    ["2026-03-29", 23 * HOUR - 1],
    ["2026-10-25", 25 * HOUR - 1],
  ])("spans %s from local midnight to its last millisecond", (day, span) => {
    const start = startOfDay(day);
    expect(new Date(start).getHours()).toBe(0);
    expect(toInputDate(new Date(start))).toBe(day);
    expect(endOfDay(day) - start).toBe(span);
  });

  it("keeps the local calendar day late in the evening", () => {
    expect(toInputDate(new Date(2026, 2, 5, 23, 30))).toBe("2026-03-05");
  });
});

describe("relative and missing times", () => {
  const now = new Date(2026, 0, 10, 12, 0, 0).getTime();
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(now);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    [0, "never"],
    [now - 9_400, "just now"],
    [now + 60_000, "just now"],
    [now - 42_000, "42s ago"],
    [now - 59_600, "1m ago"],
    [now - (3 * HOUR + 10 * 60_000), "3h ago"],
  ])("timeAgo(%s) is %j", (time, text) => {
    expect(timeAgo(time)).toBe(text);
  });

  it("falls back to the date after a day", () => {
    expect(timeAgo(now - 48 * HOUR)).toBe(formatDate(now - 48 * HOUR));
  });

  it("shows a dash for a missing time", () => {
    expect([formatDate(0), formatDateTime(null), formatDateTime(undefined)]).toEqual(["—", "—", "—"]);
  });

  it("counts months back across the turn of the year", () => {
    expect(monthStart(1)).toBe(new Date(2025, 11, 1).getTime());
    expect(monthStart()).toBe(new Date(2026, 0, 1).getTime());
  });
});
