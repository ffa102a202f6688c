import { describe, expect, it } from "vitest";
import { findCurrency, type MoneyFormat } from "./currencies";
import { basisPointsToPercent, formatMoney, parseMoney, percentToBasisPoints, toAmountText } from "./money";

const usd = findCurrency("USD")!;
const bdt = findCurrency("BDT")!;
const eur = findCurrency("EUR")!;
const kwd: MoneyFormat = { symbol: "KD ", symbolPosition: "before", thousandSeparator: ",", decimalSeparator: ".", decimals: 3 };

describe("formatMoney", () => {
  it.each([
    [usd, 123456, "$1,234.56"],
    [usd, -5, "-$0.05"],
    [usd, 0, "$0.00"],
    [bdt, 1500, "৳1,500"],
    [eur, 123456, "€1.234,56"],
    [{ ...usd, symbolPosition: "after" as const }, 250, "2.50$"],
    [{ ...usd, thousandSeparator: "" }, 123456789, "$1234567.89"],
    [usd, 12.7, "$0.12"],
    [kwd, -1234567, "-KD 1,234.567"],
  ])("%# formats %s", (currency, amount, text) => {
    expect(formatMoney(amount, currency)).toBe(text);
  });

  it("leaves the symbol out when asked", () => {
    expect(formatMoney(-123456, usd, false)).toBe("-1,234.56");
  });
});

describe("parseMoney", () => {
  it.each([
    ["12.345", 2, ".", 1235],
    ["-12.345", 2, ".", -1235],
    ["1,234.56", 2, ".", 123456],
    [".5", 2, ".", 50],
    ["12.", 2, ".", 1200],
    ["abc", 2, ".", null],
    ["1.2.3", 2, ".", null],
    ["1-2", 2, ".", null],
    ["-", 2, ".", null],
    ["1.234,56", 2, ",", 123456],
    ["2.5", 0, ".", 3],
    ["2.4", 0, ".", 2],
    ["1.0005", 3, ".", 1001],
    [12.5, 2, ",", 1250],
    [null, 2, ".", null],
  ])("reads %j with %i decimals and %j", (text, decimals, separator, amount) => {
    expect(parseMoney(text, decimals, separator)).toBe(amount);
  });

  it.each([
    [0, ".", [0, 7, -7, 1500, -123456789]],
    [2, ".", [0, 5, -5, 100, 123456, -99999999]],
    [2, ",", [1, -250, 123456]],
    [3, ".", [1, -1001, 1234567]],
  ])("round-trips amounts through their text with %i decimals and %j", (decimals, separator, amounts) => {
    for (const amount of amounts) {
      expect(parseMoney(toAmountText(amount, decimals, separator), decimals, separator)).toBe(amount);
    }
  });
});

describe("percent and basis points", () => {
  it.each([
    [1500, "15"],
    [1550, "15.5"],
    [825, "8.25"],
    [null, ""],
  ])("shows %j basis points as %j", (bp, text) => {
    expect(basisPointsToPercent(bp)).toBe(text);
  });

  it("reads and writes the decimals with a comma in a comma currency", () => {
    expect(basisPointsToPercent(750, ",")).toBe("7,5");
    expect(basisPointsToPercent(1500, ",")).toBe("15");
    expect([percentToBasisPoints("7,5", ","), percentToBasisPoints("8,25 %", ","), percentToBasisPoints("7.5", ",")]).toEqual([750, 825, 750]);
  });

  it.each([
    ["15", 1500],
    ["8.25%", 825],
    ["7,5", null],
    ["-5", -500],
    ["abc", null],
    ["  ", null],
    [null, null],
  ])("reads %j as %j basis points", (text, bp) => {
    expect(percentToBasisPoints(text)).toBe(bp);
  });
});
