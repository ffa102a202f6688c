/** Trimmed text, or null when it is blank or not text at all. */
export function trimOrNull(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  return text === "" ? null : text;
}

/** Locale order of names, as the lists show them. */
export const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);
