import { CommandError } from "./command-error";
import { isDesktop } from "./run-mode";
import type { DialogFilter } from "./types";

export { api } from "./commands";
export { callCommand, onSessionLocked } from "./call";
export { CommandError, fieldErrors, toCommandError } from "./command-error";
export { isDesktop } from "./run-mode";
export { dropEarlyAnswers } from "./shell/bridge";
export type * from "./types";

/** Subscribes to a back-end event; the handler gets the payload alone. */
export async function onEvent(name: string, handler: (payload: unknown) => void): Promise<() => void> {
  if (!isDesktop) {
    const mock = await import("../mock-backend");
    return mock.listen(name, handler);
  }
  const { listen } = await import("./shell/events");
  return listen(name, handler);
}

export async function openExternalUrl(url: string): Promise<void> {
  if (!isDesktop) {
    window.open(url, "_blank", "noopener");
    return;
  }
  const { openUrl } = await import("./shell/opener");
  await openUrl(url);
}

export async function saveDialog(defaultPath: string, filters: DialogFilter[]): Promise<string | null> {
  if (!isDesktop) throw new CommandError("Saving files is available in the desktop app.");
  const { saveFile } = await import("./shell/dialogs");
  return saveFile(defaultPath, filters);
}

export async function openDialog(filters: DialogFilter[]): Promise<string | null> {
  if (!isDesktop) throw new CommandError("Opening files is available in the desktop app.");
  const { openFile } = await import("./shell/dialogs");
  return openFile(filters);
}
