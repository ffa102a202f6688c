export type Key = string | number;

/** "Select all" over the shown rows: clears them when all are selected, else adds them; other keys stay. */
export function toggleAll(selected: readonly Key[], shown: readonly Key[]): Key[] {
  const allSelected = shown.length > 0 && shown.every((k) => selected.includes(k));
  if (allSelected) return selected.filter((k) => !shown.includes(k));
  return [...selected, ...shown.filter((k) => !selected.includes(k))];
}

export function toggleOne(selected: readonly Key[], key: Key): Key[] {
  return selected.includes(key) ? selected.filter((k) => k !== key) : [...selected, key];
}
