import { vi } from "vitest";
import type { Failure } from "./failures";

/** A mock as a fresh page sees it: the module loaded anew over whatever storage holds. */
export async function freshPage() {
  vi.resetModules();
  const { handle } = await import("./index");
  return {
    call: (command: string, args: object = {}) => handle(command, args) as Promise<any>,
    failure: (command: string, args: object = {}) =>
      handle(command, args).then(
        () => {
          throw new Error(`${command} succeeded`);
        },
        (failure: Failure) => failure,
      ),
  };
}

/** A fresh browser: empty storage, then a fresh page. */
export function freshBrowser() {
  localStorage.clear();
  return freshPage();
}
