import { rules } from "./commands";
import { DESKTOP_ONLY, failure } from "./failures";
import { loadDb, saveDb } from "./store";

const copy = <T>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)));

/**
 * Answers a command from the browser's own little database. The rules run to the end
 * without waiting, so calls never interleave; a failed rule has changed nothing.
 */
export async function handle(command: string, args: object): Promise<unknown> {
  const db = loadDb();
  if (!Object.hasOwn(rules, command)) throw failure(DESKTOP_ONLY);
  const result = rules[command](db, copy(args) ?? {});
  saveDb();
  return copy(result) ?? null;
}

const handlers = new Map<string, Set<(payload: unknown) => void>>();

/** Keeps the handler like the desktop would; the preview itself never emits an event. */
export function listen(name: string, handler: (payload: unknown) => void): () => void {
  const set = handlers.get(name) ?? new Set();
  handlers.set(name, set.add(handler));
  return () => set.delete(handler);
}
