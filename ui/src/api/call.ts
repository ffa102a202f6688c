import { CommandError, toCommandError } from "./command-error";
import { deliverOutboxFiles } from "./outbox";
import { isDesktop } from "./run-mode";
// Static: the first command (the bootstrap) must not wait for a module of its own.
import { invoke } from "./shell/bridge";

let sessionLocked: () => void = () => {};

/** Who takes the user to the lock screen when the back end refuses a locked session. */
export function onSessionLocked(handler: () => void) {
  sessionLocked = handler;
}

async function run(command: string, args: object): Promise<unknown> {
  if (!isDesktop) {
    const mock = await import("../mock-backend");
    return mock.handle(command, args);
  }
  const result = await invoke(command, args);
  await deliverOutboxFiles(args);
  return result;
}

export async function callCommand<T = unknown>(command: string, args?: object): Promise<T> {
  try {
    return (await run(command, args ?? {})) as T;
  } catch (failure) {
    const error: CommandError = toCommandError(failure);
    if (error.kind === "locked") sessionLocked();
    throw error;
  }
}
