import { postShell } from "./http";

const POLL_MS = 250;

/** Resolves true once the stream opens, false when it fails (closed either way). */
function streamOpens(): Promise<boolean> {
  const stream = new EventSource("/ipc/events");
  return new Promise((resolve) => {
    stream.onopen = () => {
      stream.close();
      resolve(true);
    };
    stream.onerror = () => {
      stream.close();
      resolve(false);
    };
  });
}

/**
 * Restarts the program, which comes back on the same address and keeps this
 * page's session; the page then reloads. A stream held open across the request
 * breaks when the old process stops. The old one may still answer plain
 * requests on open connections while it winds down, but it opens no new event
 * stream, so a stream that opens again comes from the new process.
 */
export async function restart(): Promise<void> {
  const stream = new EventSource("/ipc/events");
  await new Promise<void>((resolve) => {
    stream.onopen = () => resolve();
    stream.onerror = () => resolve();
  });
  const stopped = new Promise<void>((resolve) => {
    stream.onerror = () => resolve();
  });
  try {
    await postShell("/shell/restart", "{}");
    await stopped;
  } finally {
    stream.close();
  }
  while (!(await streamOpens())) await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  location.reload();
}
