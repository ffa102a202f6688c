import { toCommandError } from "@/api";

/** The message of the first field that the failure names, else its own message. */
export function pinErrorText(failure: unknown, ...fields: string[]): string {
  const error = toCommandError(failure);
  for (const field of fields) {
    if (error.fields[field]) return error.fields[field];
  }
  return error.message;
}
