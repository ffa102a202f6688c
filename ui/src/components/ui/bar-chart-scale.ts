/** The vertical scale of a chart whose values may be negative; positions in percent of its height. */
export interface BarScale {
  high: number;
  low: number;
  span: number;
  /** The zero line, from the top. */
  zero: number;
}

/** Where one bar stands: its height and its lower edge from the bottom, in percent. */
export interface BarBox {
  height: number;
  bottom: number;
  negative: boolean;
}

export function barScale(values: number[]): BarScale {
  let high = values.reduce((a, v) => Math.max(a, v), 0);
  const low = values.reduce((a, v) => Math.min(a, v), 0);
  // Nothing to show still needs a scale: one minor unit at the top.
  if (high === 0 && low === 0) high = 1;
  const span = Math.max(high - low, 1);
  return { high, low, span, zero: (high / span) * 100 };
}

/** A value of 0 has no bar; any other shows at least 1 percent, so it is never lost. */
export function barBox(value: number, scale: BarScale): BarBox | null {
  if (value === 0) return null;
  return {
    height: Math.max((Math.abs(value) / scale.span) * 100, 1),
    bottom: ((Math.min(value, 0) - scale.low) / scale.span) * 100,
    negative: value < 0,
  };
}
