// Starts the real executable for a suite that checks the front end's figures against the back end.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const LAUNCH_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/launch\?key=[0-9a-f]+$/;

/** The executable: TILLORA_BIN, else the build folder's (tests run in ui/); null when neither exists (front end alone). */
export const backendBinary: string | null = [process.env.TILLORA_BIN, resolve(process.cwd(), "../build/tillora")].find(
  (path): path is string => !!path && existsSync(path),
) ?? null;

export interface Backend {
  call<T = unknown>(command: string, args?: object): Promise<{ status: number; body: T }>;
  stop(): Promise<void>;
}

/** The executable on a fresh data folder and a free port, with a session of its own. */
export async function startBackend(bin: string): Promise<Backend> {
  const dataHome = await mkdtemp(join(tmpdir(), "tillora-ui-data-"));
  const child = spawn(bin, ["--headless", "--port", "0"], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const launchUrl = await new Promise<string>((done, fail) => {
    const timer = setTimeout(() => fail(new Error("no launch URL within 15 s")), 15_000);
    createInterface({ input: child.stdout! }).on("line", (line) => {
      if (!LAUNCH_LINE.test(line.trim())) return;
      clearTimeout(timer);
      done(line.trim());
    });
    child.on("exit", (code) => fail(new Error(`tillora exited with ${code} before serving`)));
  });
  const origin = new URL(launchUrl).origin;
  const launched = await fetch(launchUrl, { redirect: "manual" });
  const cookie = launched.headers.getSetCookie().map((c) => c.split(";")[0]).join("; ");
  return {
    async call(command, args = {}) {
      const response = await fetch(`${origin}/ipc/${command}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Cookie: cookie },
        body: JSON.stringify(args),
      });
      return { status: response.status, body: await response.json() };
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((done) => child.once("exit", done));
        child.kill("SIGTERM");
        await exited;
      }
      await rm(dataHome, { recursive: true, force: true });
    },
  };
}
