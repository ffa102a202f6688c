/** A POST to one of the shell's own routes; its refusals carry their reason as text. */
export async function postShell(path: string, body: BodyInit, contentType = "application/json"): Promise<unknown> {
  const response = await fetch(path, { method: "POST", headers: { "Content-Type": contentType }, body });
  const text = await response.text();
  if (!response.ok) throw new Error(text || `${response.status} ${response.statusText}`);
  return text ? JSON.parse(text) : null;
}

export function pathOf(answer: unknown): string | null {
  const path = (answer as { path?: unknown } | null)?.path;
  return typeof path === "string" ? path : null;
}
