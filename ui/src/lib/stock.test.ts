import { describe, expect, it } from "vitest";
import { adjustPreview } from "@/components/stock/adjust-preview";
import { movementReason, movementRefRoute, stockLevelColor } from "./stock";

describe("stock figures", () => {
  it.each([
    [0, null, "danger"],
    [-2, 10, "danger"],
    [5, null, "warning"],
    [6, null, "gray"],
    [6, 8, "warning"],
    [1, 0, "gray"],
  ])("colours %i units with the level %s (shop level 5) %s", (stock_qty, low_stock_threshold, color) => {
    expect(stockLevelColor({ stock_qty, low_stock_threshold }, 5)).toBe(color);
  });

  it("labels known reasons and shows an unknown one as its own text in grey", () => {
    expect(movementReason("purchase_return")).toEqual({ label: "Returned to supplier", color: "danger" });
    expect(movementReason("count")).toEqual({ label: "Stock count", color: "warning" });
    expect(movementReason("transfer")).toEqual({ label: "transfer", color: "gray" });
  });

  it.each([
    ["purchase_void", "purchases.show"],
    ["purchase", "purchases.show"],
    ["refund", "sales.show"],
    ["sale", "sales.show"],
  ])("links a %s movement to %s", (reason, name) => {
    expect(movementRefRoute(reason, "r1")).toEqual({ name, params: { id: "r1" } });
  });
});

describe("the adjustment preview", () => {
  const product = { stock_qty: 10, cost: 500 };

  it("averages a restock of 5 at 8.00 onto 10 at 5.00 to 6.00, and shows no average without a unit cost", () => {
    expect(adjustPreview(product, "restock", 5, 800)).toEqual({ stockAfter: 15, writtenOff: 0, newAverage: 600 });
    expect(adjustPreview(product, "restock", 5, null).newAverage).toBeNull();
    expect(adjustPreview(product, "restock", 5, 500).newAverage).toBeNull();
  });

  it("takes the unit cost as the average when there is no cost or no stock", () => {
    expect(adjustPreview({ stock_qty: 10, cost: null }, "restock", 2, 300).newAverage).toBe(300);
    expect(adjustPreview({ stock_qty: -1, cost: 500 }, "restock", 2, 300).newAverage).toBe(300);
  });

  it.each([
    ["count", 10, 10, 0],
    ["count", 7, 7, 1500],
    ["count", 12, 12, 0],
    ["damaged", 2, 8, 1000],
    ["adjustment", -3, 7, 0],
  ] as const)("%s of %i leaves %i in stock and writes off %i", (reason, qty, stockAfter, writtenOff) => {
    expect(adjustPreview(product, reason, qty, null)).toMatchObject({ stockAfter, writtenOff });
  });

  it("writes off nothing for a product without a cost", () => {
    expect(adjustPreview({ stock_qty: 10, cost: null }, "damaged", 4, null).writtenOff).toBe(0);
  });
});
