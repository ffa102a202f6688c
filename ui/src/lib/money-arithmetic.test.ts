import { describe, expect, it } from "vitest";
import { roundDiv, splitLargestRemainder } from "./money-arithmetic";

describe("money arithmetic", () => {
  it.each([
    [5, 2, 3],
    [-5, 2, -3],
    [5, -2, -3],
    [4, 2, 2],
    [1, 2, 1],
    [1001, 2, 501],
    [7, 0, 0],
    [0, 3, 0],
    [666 * 1500, 10000, 100],
    [1150 * 1500, 11500, 150],
  ])("roundDiv(%i, %i) = %i", (a, b, expected) => {
    expect(roundDiv(a, b)).toBe(expected);
  });

  it("rounds exactly beyond the range of exact numbers", () => {
    expect(roundDiv(2n ** 62n + 1n, 2n)).toBe(Number(2n ** 61n + 1n));
  });

  it.each([
    [100, [100, 100, 100], [34, 33, 33]],
    [3, [1, 1, 1], [1, 1, 1]],
    [10, [1, 2, 3, 4], [1, 2, 3, 4]],
    [10, [1, 2], [3, 7]],
    [5, [1, 1, 1], [2, 2, 1]],
    [5, [3, 3], [3, 2]],
    [7, [0, 5, 5], [0, 4, 3]],
    [7, [0, 3, 0], [0, 7, 0]],
    [0, [1, 2], [0, 0]],
    [5, [0, 0], [0, 0]],
    [-5, [1, 1], [0, 0]],
  ])("splitLargestRemainder(%i, %j) = %j", (amount, weights, expected) => {
    expect(splitLargestRemainder(amount, weights)).toEqual(expected);
  });
});
