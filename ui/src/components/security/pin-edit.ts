import type { PinKind } from "@/api";

export type PinEditMode = "enable" | "change" | "disable";

export function pinTitle(kind: PinKind): string {
  return kind === "staff" ? "Staff PIN" : "Admin PIN";
}
