import { toCommandError } from "../command-error";

/** A POST to one of the shell's own routes; a refusal carries its reason as an error payload or as text. */
export async function postShell(path: string, body: BodyInit, contentType = "application/json"): Promise<unknown> {
  const response = await fetch(path, { method: "POST", headers: { "Content-Type": contentType }, body });
  const text = await response.text();
  if (!response.ok) {
    let reason: unknown = text || `${response.status} ${response.statusText}`;
    try {
      reason = JSON.parse(text);
    } catch {
      // A plain-text refusal, such as the shell's 403, is its own reason.
    }
    throw toCommandError(reason);
  }
  return text ? JSON.parse(text) : null;
}

export function pathOf(answer: unknown): string | null {
  const path = (answer as { path?: unknown } | null)?.path;
  return typeof path === "string" ? path : null;
}
