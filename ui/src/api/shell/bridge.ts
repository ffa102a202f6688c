/**
 * The command bridge: 200 answers the result; 400 answers the failure as JSON
 * (an error payload or a plain text); anything else is a refusal of the shell.
 */
export async function invoke(command: string, args: object): Promise<unknown> {
  const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (response.ok) return text ? JSON.parse(text) : null;
  if (response.status === 400) {
    try {
      throw JSON.parse(text);
    } catch (error) {
      if (error instanceof SyntaxError) throw text;
      throw error;
    }
  }
  throw text || `${response.status} ${response.statusText}`;
}
