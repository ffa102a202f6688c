import { describe, expect, it } from "vitest";
import { shareOf } from "./shares";

describe("shares", () => {
  it.each([
    [100, 3, [33, 34, 33]],
    [7, 4, [2, 2, 1, 2]],
    [1, 2, [1, 0]],
  ])("takes a line worth %i over %i units back one unit at a time as %j", (total, qty, steps) => {
    expect(Array.from({ length: qty }, (_, k) => shareOf(total, qty, k, 1))).toEqual(steps);
  });
});
