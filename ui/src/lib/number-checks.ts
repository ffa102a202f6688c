import { percentToBasisPoints } from "./money";

function blank(text: string | number | null | undefined) {
  return text === null || text === undefined || String(text).trim() === "";
}

/** The field error of a typed tax rate; a blank rate is none, which is stored as 0. */
export function taxRateError(text: string | null | undefined, separator = "."): string | undefined {
  if (blank(text)) return undefined;
  const basisPoints = percentToBasisPoints(text, separator);
  if (basisPoints === null) return `Enter a number, like 7${separator}5`;
  if (basisPoints < 0) return "Enter 0 or more";
  return undefined;
}

/** The field error of a typed count from 0, up to max when given; a blank count is left to the caller. */
export function countError(text: string | number | null | undefined, max?: number): string | undefined {
  if (blank(text)) return undefined;
  const value = Number(text);
  if (value < 0 && max === undefined) return "Enter 0 or more";
  if (Number.isInteger(value) && value >= 0 && (max === undefined || value <= max)) return undefined;
  return max === undefined ? "Enter a whole number" : `Enter a whole number from 0 to ${max}`;
}

/** The whole number a text starts with when it lies in min..max, else null (as "42abc" reads 42). */
export function integerIn(text: string, min: number, max: number): number | null {
  const value = parseInt(text, 10);
  return Number.isFinite(value) && value >= min && value <= max ? value : null;
}
