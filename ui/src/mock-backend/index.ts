/** The browser preview's back end: it knows no command yet, and never emits. */
export async function handle(command: string, _args: object): Promise<unknown> {
  throw { kind: "error", message: `Command ${command} not found`, fields: {} };
}

export function listen(_name: string, _handler: (payload: unknown) => void): () => void {
  return () => {};
}
