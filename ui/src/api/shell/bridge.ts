/** A reply of the back end, its body read. */
interface Reply {
  status: number;
  statusText: string;
  text: string;
}

/** An answer the page asked for before its scripts ran (index.html): the body it sent, the reply. */
interface EarlyAnswer {
  body: string;
  reply: Promise<Reply>;
}

declare global {
  interface Window {
    __tilloraEarly?: Record<string, EarlyAnswer>;
  }
}

/** The early reply to exactly this call, taken once. */
function takeEarly(command: string, body: string): Promise<Reply> | null {
  const early = window.__tilloraEarly?.[command];
  if (!early || early.body !== body) return null;
  delete window.__tilloraEarly![command];
  return early.reply;
}

/**
 * Early replies are answers of the window's first moment: once the first screen is chosen, those
 * it did not take would be stale by the time another screen asks.
 */
export function dropEarlyAnswers() {
  if (typeof window !== "undefined") delete window.__tilloraEarly;
}

async function send(command: string, body: string): Promise<Reply> {
  const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body,
  });
  return { status: response.status, statusText: response.statusText, text: await response.text() };
}

/**
 * The command bridge: 200 answers the result; 400 answers the failure as JSON
 * (an error payload or a plain text); anything else is a refusal of the shell.
 */
export async function invoke(command: string, args: object): Promise<unknown> {
  const body = JSON.stringify(args);
  const { status, statusText, text } = await (takeEarly(command, body) ?? send(command, body));
  if (status >= 200 && status < 300) return text ? JSON.parse(text) : null;
  if (status === 400) {
    try {
      throw JSON.parse(text);
    } catch (error) {
      if (error instanceof SyntaxError) throw text;
      throw error;
    }
  }
  throw text || `${status} ${statusText}`;
}
