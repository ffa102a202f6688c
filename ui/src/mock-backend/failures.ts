/** What a failed rule throws: the same record as the back end's error payload. */
export interface Failure {
  kind: string;
  message: string;
  fields: Record<string, string>;
}

export const DESKTOP_ONLY = "This works in the desktop app. The browser preview has no printer or Google access.";

export function failure(message: string): Failure {
  return { kind: "error", message, fields: {} };
}

export function fieldFailure(fields: Record<string, string>): Failure {
  return { kind: "validation", message: "Please fix the highlighted fields", fields };
}

export function failOn(field: string, message: string): Failure {
  return fieldFailure({ [field]: message });
}
