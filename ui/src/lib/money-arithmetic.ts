// Arithmetic on whole minor units, rounded as the back end rounds. Figures are worked out in
// BigInt: a product of two amounts can pass the range where a JavaScript number is exact, and the
// back end would store whatever inexact figure it got.

export type Whole = number | bigint;

export const big = (n: Whole) => (typeof n === "bigint" ? n : BigInt(Math.trunc(n)));
const abs = (n: bigint) => (n < 0n ? -n : n);

/** a ÷ b rounded half away from zero; 0 when b is 0. */
export function divRoundBig(a: bigint, b: bigint): bigint {
  if (b === 0n) return 0n;
  const q = (2n * abs(a) + abs(b)) / (2n * abs(b));
  return a < 0n !== b < 0n ? -q : q;
}

/** a ÷ b rounded half away from zero; 0 when b is 0. */
export function roundDiv(a: Whole, b: Whole): number {
  return Number(divRoundBig(big(a), big(b)));
}

/**
 * Splits an amount over weights so that the shares add up exactly: the floor shares first, then
 * the units left over one each to the largest remainders, the lower index first among equals.
 * Nothing to split, or no weight, gives every share 0.
 */
export function splitBig(amount: bigint, weights: readonly bigint[]): bigint[] {
  const total = weights.reduce((sum, w) => sum + w, 0n);
  if (amount <= 0n || total <= 0n) return weights.map(() => 0n);
  const shares = weights.map((w) => (amount * w) / total);
  const remainders = weights.map((w) => (amount * w) % total);
  let left = amount - shares.reduce((sum, s) => sum + s, 0n);
  const order = weights.map((_, i) => i).sort((a, b) => (remainders[b] > remainders[a] ? 1 : remainders[b] < remainders[a] ? -1 : a - b));
  for (const i of order) {
    if (left <= 0n) break;
    shares[i] += 1n;
    left -= 1n;
  }
  return shares;
}

/** `splitBig` on numbers. */
export function splitLargestRemainder(amount: Whole, weights: readonly Whole[]): number[] {
  return splitBig(big(amount), weights.map(big)).map(Number);
}
