export interface NumpadRules {
  decimals: number;
  maxLength: number;
}

/** The entry after one key of the keypad: a digit, "00", "." or "Backspace". */
export function numpadPress(entry: string, key: string, { decimals, maxLength }: NumpadRules): string {
  if (key === "Backspace") return entry.slice(0, -1);
  if (entry.length >= maxLength) return entry;
  const point = entry.indexOf(".");
  if (key === ".") {
    if (point >= 0 || decimals === 0) return entry;
    return entry === "" ? "0." : entry + ".";
  }
  if (point >= 0 && entry.length - point - 1 >= decimals) return entry;
  if (entry === "0") return key;
  return (entry + key).slice(0, maxLength);
}
