import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { datePresets } from "./date-presets";
import { placeTooltip } from "./tooltip-placement";

describe("tooltip placement", () => {
  const viewport = { width: 1000, height: 800 };
  const tip = { width: 100, height: 30 };
  const box = (left: number, top: number) => ({ left, top, right: left + 40, bottom: top + 20, width: 40, height: 20 });

  it.each([
    ["room above", box(400, 300), "top", { top: 262, left: 370, side: "top" }],
    ["near the top edge", box(400, 10), "top", { top: 38, left: 370, side: "bottom" }],
    ["near the bottom edge", box(400, 770), "bottom", { top: 732, left: 370, side: "top" }],
    ["near the right edge", box(950, 300), "top", { top: 262, left: 892, side: "top" }],
    ["right with no room", box(900, 300), "right", { top: 295, left: 792, side: "left" }],
  ] as const)("%s", (_, anchor, wanted, placement) => {
    expect(placeTooltip(anchor, tip, wanted, viewport)).toEqual(placement);
  });
});

describe("date range presets", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const range = (label: string, today: Date) => datePresets.find((p) => p.label === label)!.range(today);

  it.each([
    ["a Sunday", new Date(2026, 11, 20), ["2026-12-19", "2026-12-25"]],
    ["a Saturday", new Date(2026, 11, 19), ["2026-12-19", "2026-12-25"]],
    ["a Friday", new Date(2026, 11, 18), ["2026-12-12", "2026-12-18"]],
  ])("runs This Week from Saturday to Friday on %s", (_, today, expected) => {
    expect(range("This Week", today)).toEqual(expected);
  });

  it("knows quarters, months and last year", () => {
    const today = new Date(2026, 1, 14);
    expect(range("This Quarter", today)).toEqual(["2026-01-01", "2026-03-31"]);
    expect(range("This Month", today)).toEqual(["2026-02-01", "2026-02-28"]);
    expect(range("Yesterday", new Date(2026, 0, 1))).toEqual(["2025-12-31", "2025-12-31"]);
    expect(range("Last Year", today)).toEqual(["2025-01-01", "2025-12-31"]);
  });
});
