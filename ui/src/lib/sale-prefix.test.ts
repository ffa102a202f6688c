import { describe, expect, it } from "vitest";
import { salePrefixExample, sanitizeSalePrefix } from "./sale-prefix";

describe("sanitizeSalePrefix", () => {
  it.each([
    [" ab1 ", "AB1"],
    ["ab-1", "AB1"],
    ["ABCDEFG", "ABCDEF"],
    ["a-b-c-d-e-f-g", "ABCDEF"],
    ["", ""],
    ["   ", ""],
    ["é1", "1"],
    ["straße", "STRASS"],
    ["٣x", "X"],
  ])("%j becomes %j", (typed, kept) => {
    expect(sanitizeSalePrefix(typed)).toBe(kept);
  });
});

describe("salePrefixExample", () => {
  it.each([
    ["B2", "B2-000001"],
    ["", "A-000001"],
  ])("%j shows %j", (prefix, example) => {
    expect(salePrefixExample(prefix)).toBe(example);
  });
});
