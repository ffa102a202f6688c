import { describe, expect, it } from "vitest";
import { startOfDay } from "@/lib/dates";
import { editedMoment, formFigures, headerActions, momentOfDay, refundBounds, returnValue } from "./purchase-math";

describe("the purchase form's figures", () => {
  const lines = [
    { qty: 2, unit_cost: 1500 },
    { qty: 3, unit_cost: null },
  ];
  it.each([
    ["paid in full", lines, 200, 300, "full", null, { units: 5, items: 3000, total: 3100, paid: 3100, left: 0 }],
    ["part paid", lines, null, null, "part", 1000, { units: 5, items: 3000, total: 3000, paid: 1000, left: 2000 }],
    ["part paid above the total pays the total", lines, null, null, "part", 9999, { units: 5, items: 3000, total: 3000, paid: 3000, left: 0 }],
    ["part paid with an empty amount", lines, null, null, "part", null, { units: 5, items: 3000, total: 3000, paid: 0, left: 3000 }],
    ["on credit", lines, null, 500, "credit", 700, { units: 5, items: 3000, total: 3500, paid: 0, left: 3500 }],
    ["a discount above the items leaves the shipping", [{ qty: 1, unit_cost: 5000 }], 6000, 300, "full", null, { units: 1, items: 5000, total: 300, paid: 300, left: 0 }],
    ["no lines", [], null, null, "full", null, { units: 0, items: 0, total: 0, paid: 0, left: 0 }],
  ] as const)("%s", (_, rows, discount, shipping, mode, part, figures) => {
    expect(formFigures(rows, discount, shipping, mode, part)).toEqual(figures);
  });
});

describe("the moment sent for a chosen day", () => {
  it("is now on the day the page opened, else local noon of the chosen day", () => {
    expect(momentOfDay("2026-03-10", "2026-03-10", 123456)).toBe(123456);
    const noon = momentOfDay("2026-03-09", "2026-03-10", 123456);
    expect(noon).toBe(startOfDay("2026-03-09") + 12 * 3600 * 1000);
    expect(new Date(noon).getHours()).toBe(12);
  });

  it("keeps the stored time of day while an edited date is unchanged", () => {
    const stored = new Date(2026, 2, 9, 16, 45, 12).getTime();
    expect(editedMoment(stored, "2026-03-09")).toBe(stored);
    expect(editedMoment(stored, "2026-03-08")).toBe(new Date(2026, 2, 8, 12).getTime());
  });
});

describe("a return's value and refund", () => {
  it("rounds each unit of a line the way the back end books it", () => {
    expect([returnValue(1000, 3, 0, 1), returnValue(1000, 3, 1, 1), returnValue(1000, 3, 2, 1)]).toEqual([333, 334, 333]);
    expect(returnValue(1000, 3, 0, 3)).toBe(1000);
    expect([returnValue(5, 2, 0, 1), returnValue(5, 2, 1, 1)]).toEqual([3, 2]);
    expect(returnValue(1000, 3, 1, 0)).toBe(0);
  });

  it.each([
    [10000, { most: 3000, suggestion: 3000 }],
    [8000, { most: 3000, suggestion: 1000 }],
    [5000, { most: 3000, suggestion: 0 }],
    [0, { most: 0, suggestion: 0 }],
  ])("suggests what a purchase of 10000 paid %i no longer needs after 3000 goes back", (paid, bounds) => {
    expect(refundBounds(paid, 10000, 0, 3000)).toEqual(bounds);
  });
});

describe("the purchase page's header actions", () => {
  const none = { edit: false, returnItems: false, cancel: false, payment: null };
  it.each([
    ["received", 0, { edit: true, returnItems: true, cancel: true, payment: null }],
    ["received", 500, { edit: true, returnItems: true, cancel: true, payment: "Add payment" }],
    ["partially_returned", -300, { edit: true, returnItems: true, cancel: false, payment: "Money back" }],
    ["returned", 0, { edit: true, returnItems: false, cancel: false, payment: null }],
    ["returned", -200, { edit: true, returnItems: false, cancel: false, payment: "Money back" }],
    ["cancelled", 0, none],
    ["cancelled", 500, none],
  ])("%s with due %i", (status, due, actions) => {
    expect(headerActions(status, due)).toEqual(actions);
  });
});
