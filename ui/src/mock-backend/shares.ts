import { roundDiv } from "../lib/money-arithmetic";
import { failure } from "./failures";

/**
 * What units k to k + n of a line worth `total` over `qty` units are worth. Each step is the
 * difference of two rounded shares, so taking a line back in steps adds up to its total.
 */
export function shareOf(total: number, qty: number, k: number, n: number): number {
  return roundDiv(total * (k + n), qty) - roundDiv(total * k, qty);
}

/** The sum of a value over rows. */
export const sumOf = <T>(rows: T[], value: (row: T) => number) => rows.reduce((total, row) => total + value(row), 0);

interface TakeBackLine {
  id: string;
  name: string;
  qty: number;
}

/**
 * Checks the lines of a refund or return that take units back, counting units taken back
 * before and by earlier lines of the same request, and prices them by the share rule;
 * nothing is changed.
 */
export function takeBack<L extends TakeBackLine>(
  lines: L[],
  requested: { item_id: string; qty: number }[] | undefined,
  already: (line: L) => number,
  amount: (line: L) => number,
  kind: { none: string; unknown: string; verb: string },
) {
  const asked = (requested ?? []).filter((l) => l.qty > 0);
  if (asked.length === 0) throw failure(kind.none);
  const done = new Map<L, number>();
  let value = 0;
  const steps = asked.map((ask) => {
    const line = lines.find((l) => l.id === ask.item_id);
    if (!line) throw failure(kind.unknown);
    const before = done.get(line) ?? already(line);
    if (ask.qty > line.qty - before) throw failure(`Only ${line.qty - before} of ${line.name} can be ${kind.verb}`);
    value += shareOf(amount(line), line.qty, before, ask.qty);
    done.set(line, before + ask.qty);
    return { line, qty: ask.qty };
  });
  return { steps, value };
}
