import { describe, expect, it } from "vitest";
import { largestRemainder, shareOf } from "./shares";

describe("shares", () => {
  it.each([
    [10, [1, 2], [3, 7]],
    [5, [1, 1, 1], [2, 2, 1]],
    [7, [0, 3, 0], [0, 7, 0]],
    [0, [1, 2], [0, 0]],
    [-4, [1, 2], [0, 0]],
    [5, [0, 0], [0, 0]],
  ])("splits %i over %j as %j", (amount, weights, shares) => {
    expect(largestRemainder(amount, weights)).toEqual(shares);
  });

  it.each([
    [100, 3, [33, 34, 33]],
    [7, 4, [2, 2, 1, 2]],
    [1, 2, [1, 0]],
  ])("takes a line worth %i over %i units back one unit at a time as %j", (total, qty, steps) => {
    expect(Array.from({ length: qty }, (_, k) => shareOf(total, qty, k, 1))).toEqual(steps);
  });
});
