import { describe, expect, it } from "vitest";
import { countError, taxRateError } from "./number-checks";

describe("taxRateError", () => {
  it.each([
    ["7.5", undefined],
    [" 7.5% ", undefined],
    ["", undefined],
    ["0", undefined],
    ["7,5", "Enter a number, like 7.5"],
    ["abc", "Enter a number, like 7.5"],
    ["Infinity", "Enter a number, like 7.5"],
    ["-1", "Enter 0 or more"],
  ])("%j gives %j", (text, error) => {
    expect(taxRateError(text)).toBe(error);
  });

  it("reads a rate with the currency's decimal separator and gives its example with it", () => {
    expect(taxRateError("7,5", ",")).toBe(undefined);
    expect(taxRateError("abc", ",")).toBe("Enter a number, like 7,5");
  });
});

describe("countError", () => {
  it.each([
    ["2", 4, undefined],
    ["7", 4, "Enter a whole number from 0 to 4"],
    ["1.5", 4, "Enter a whole number from 0 to 4"],
    ["-3", undefined, "Enter 0 or more"],
    ["2.5", undefined, "Enter a whole number"],
    [5, undefined, undefined],
    ["", 4, undefined],
  ])("%j up to %j gives %j", (text, max, error) => {
    expect(countError(text, max)).toBe(error);
  });
});
