import type { Args } from "./types";

/** One page of a list as the desktop pages it: the limit held within 1 and `most`. */
export function pageOf<T>(kept: T[], filter: Args, fallback: number, most: number): T[] {
  const limit = filter.limit == null ? fallback : Math.min(Math.max(filter.limit, 1), most);
  const offset = Math.max(filter.offset ?? 0, 0);
  return kept.slice(offset, offset + limit);
}

/** Lower-cased trimmed search text; empty when there is none. */
export const searchText = (value: unknown) => (typeof value === "string" ? value.trim().toLowerCase() : "");

/** Whether any of the texts contains the search, ignoring case. */
export const anyContains = (search: string, ...texts: (string | null | undefined)[]) =>
  texts.some((text) => text?.toLowerCase().includes(search) ?? false);
