import { toInputDate } from "@/lib/dates";

export interface DatePreset {
  label: string;
  range: (today: Date) => [string, string];
}

const day = (y: number, m: number, d: number) => toInputDate(new Date(y, m, d));

/** Weeks run Saturday to Friday. */
export const datePresets: readonly DatePreset[] = [
  { label: "Today", range: (t) => [toInputDate(t), toInputDate(t)] },
  {
    label: "Yesterday",
    range: (t) => {
      const y = day(t.getFullYear(), t.getMonth(), t.getDate() - 1);
      return [y, y];
    },
  },
  {
    label: "This Week",
    range: (t) => {
      const start = t.getDate() - ((t.getDay() + 1) % 7);
      return [day(t.getFullYear(), t.getMonth(), start), day(t.getFullYear(), t.getMonth(), start + 6)];
    },
  },
  {
    label: "This Month",
    range: (t) => [day(t.getFullYear(), t.getMonth(), 1), day(t.getFullYear(), t.getMonth() + 1, 0)],
  },
  {
    label: "This Quarter",
    range: (t) => {
      const first = t.getMonth() - (t.getMonth() % 3);
      return [day(t.getFullYear(), first, 1), day(t.getFullYear(), first + 3, 0)];
    },
  },
  { label: "This Year", range: (t) => [day(t.getFullYear(), 0, 1), day(t.getFullYear(), 11, 31)] },
  { label: "Last Year", range: (t) => [day(t.getFullYear() - 1, 0, 1), day(t.getFullYear() - 1, 11, 31)] },
];
