import { postShell } from "./http";

const POLL_MS = 250;

function serverAnswers(): Promise<boolean> {
  return fetch("/", { cache: "no-store" }).then(
    (response) => response.ok,
    () => false,
  );
}

function streamOpened(stream: EventSource): Promise<void> {
  return new Promise((resolve) => {
    stream.onopen = () => resolve();
    stream.onerror = () => resolve();
  });
}

/**
 * Restarts the program, which comes back on the same address and keeps this
 * page's session; the page then reloads. A stream held open across the request
 * breaks when the old process stops, so the page never reloads from the old one.
 */
export async function restart(): Promise<void> {
  const stream = new EventSource("/ipc/events");
  await streamOpened(stream);
  const stopped = new Promise<void>((resolve) => {
    stream.onerror = () => resolve();
  });
  try {
    await postShell("/shell/restart", "{}");
    await stopped;
  } finally {
    stream.close();
  }
  while (!(await serverAnswers())) await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  location.reload();
}
