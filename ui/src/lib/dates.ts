type Time = number | null | undefined;

// Made on first use: the first formatter of a window costs tens of milliseconds (the locale's
// data), which the checkout's start does not need.
function lazyFormat(options: Intl.DateTimeFormatOptions): () => Intl.DateTimeFormat {
  let format: Intl.DateTimeFormat | null = null;
  return () => (format ??= new Intl.DateTimeFormat(undefined, options));
}

const dateTimeFormat = lazyFormat({ year: "numeric", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
const dateFormat = lazyFormat({ year: "numeric", month: "short", day: "numeric" });
const dayFormat = lazyFormat({ month: "short", day: "numeric" });
const monthFormat = lazyFormat({ month: "short", year: "numeric" });

export function formatDateTime(time: Time): string {
  return time ? dateTimeFormat().format(time) : "—";
}

export function formatDate(time: Time): string {
  return time ? dateFormat().format(time) : "—";
}

export function toInputDate(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function localDay(text: string): [number, number, number] {
  const [year, month, day] = text.split("-").map(Number);
  return [year, month - 1, day];
}

export function startOfDay(text: string): number {
  return new Date(...localDay(text)).getTime();
}

export function endOfDay(text: string): number {
  return new Date(...localDay(text), 23, 59, 59, 999).getTime();
}

export function timeAgo(time: Time): string {
  if (!time) return "never";
  const s = Math.round((Date.now() - time) / 1000);
  if (s < 10) return "just now";
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return formatDate(time);
}

/** A day key ("2026-09-14") or a month key ("2026-09") as short text. */
export function formatPeriod(key: string): string {
  const [year, month, day] = key.split("-").map(Number);
  if (day) return dayFormat().format(new Date(year, month - 1, day));
  return monthFormat().format(new Date(year, month - 1, 1));
}

/** Local midnight on the first day of the month `monthsBack` months ago. */
export function monthStart(monthsBack = 0): number {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth() - monthsBack, 1).getTime();
}
