import type { SystemPrinter } from "@/api";

export type PrinterState = "ready" | "printing" | "paused" | "offline" | "error" | "unknown" | "missing";

export const printerStates: Record<PrinterState, { label: string; dot: string }> = {
  ready: { label: "Ready", dot: "bg-success-500" },
  printing: { label: "Printing", dot: "bg-primary-500" },
  paused: { label: "Paused", dot: "bg-warning-500" },
  offline: { label: "Offline", dot: "bg-gray-400" },
  error: { label: "Needs attention", dot: "bg-danger-500" },
  unknown: { label: "Status unknown", dot: "bg-gray-300" },
  missing: { label: "Not installed", dot: "bg-danger-500" },
};

const known = (state: string): PrinterState => (state in printerStates ? (state as PrinterState) : "unknown");

/** A listed printer's name for people: its description, else its queue name. */
export function printerDisplayName(printer: SystemPrinter): string {
  return printer.description || printer.name;
}

/** The state of a queue among the listed printers, with the printer's own message or the state's label. */
export function queueStatus(queue: string, printers: readonly SystemPrinter[]): { state: PrinterState; text: string } {
  const printer = printers.find((p) => p.name === queue);
  const state = printer ? known(printer.status) : "missing";
  return { state, text: printer?.message || printerStates[state].label };
}
