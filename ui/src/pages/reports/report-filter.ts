import type { LocationQuery } from "vue-router";
import type { ReportFilter } from "@/api";
import { endOfDay, startOfDay, toInputDate } from "@/lib/dates";

export type ReportTab = "sales" | "profit" | "purchases";
export type ReportGroup = ReportFilter["group"];

/** Local dates as the range picker holds them; an empty text is an open end. */
export interface DateRange {
  startDate: string;
  endDate: string;
}

/** The last 30 days, today included. */
export function defaultRange(now: Date): DateRange {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 29);
  return { startDate: toInputDate(start), endDate: toInputDate(now) };
}

/** Whole local days; an open start is the beginning of time, an open end is now. */
export function reportFilter(range: DateRange, group: ReportGroup, now = Date.now()): ReportFilter {
  return {
    from: range.startDate ? startOfDay(range.startDate) : 0,
    to: range.endDate ? endOfDay(range.endDate) : now,
    group,
  };
}

export function tabFromQuery(value: LocationQuery[string]): ReportTab {
  return value === "profit" || value === "purchases" ? value : "sales";
}

/** The query with `tab` set for the tab, or left out for Sales; other keys kept. */
export function queryForTab(query: LocationQuery, tab: ReportTab): LocationQuery {
  const { tab: _old, ...rest } = query;
  return tab === "sales" ? rest : { ...rest, tab };
}
