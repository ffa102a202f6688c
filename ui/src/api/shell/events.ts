type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();
let source: EventSource | null = null;
let opened: Promise<void> = Promise.resolve();

function dispatch(event: Event) {
  const payload: unknown = JSON.parse((event as MessageEvent<string>).data);
  for (const handler of handlers.get(event.type) ?? []) handler(payload);
}

/**
 * One stream for the whole page. EventSource retries by itself after a dropped
 * connection, but gives up for good on a refused one, so reopen it then.
 */
function connect() {
  const stream = new EventSource("/ipc/events");
  source = stream;
  for (const name of handlers.keys()) stream.addEventListener(name, dispatch);
  opened = new Promise((resolve) => {
    stream.onopen = () => resolve();
    stream.onerror = () => {
      resolve();
      if (stream.readyState === EventSource.CLOSED) setTimeout(connect, 1000);
    };
  });
}

export async function listen(name: string, handler: Handler): Promise<() => void> {
  if (!source) connect();
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
    source!.addEventListener(name, dispatch);
  }
  set.add(handler);
  await opened;
  return () => {
    handlers.get(name)?.delete(handler);
  };
}
