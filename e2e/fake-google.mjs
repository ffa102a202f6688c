// The fake Google as its own program, and the environment that points the executable at it.
import { spawn } from "node:child_process";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";

// Built beside the executable by the C++ build (tests/fake).
function fakeBin(name) {
  const bin = process.env.TILLORA_BIN;
  if (!bin) throw new Error("TILLORA_BIN must name the tillora executable");
  return join(dirname(bin), "tests", "fake", name);
}

/**
 * Starts the fake on a free port. `env` is what the program needs to use it: its OAuth client,
 * the endpoint addresses and, as BROWSER, a script that writes down each address it is handed
 * and passes it on to the fake's browser (which follows a sign-in through to the program).
 */
export async function startFake() {
  const folder = await mkdtemp(join(tmpdir(), "tillora-e2e-fake-"));
  const opened = join(folder, "opened.txt");
  const browser = join(folder, "browser");
  await writeFile(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\nexec '${fakeBin("fake_browser")}' "$1"\n`);
  await chmod(browser, 0o755);

  const child = spawn(fakeBin("fake_google_server"), [], { stdio: ["pipe", "pipe", "inherit"] });
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the fake printed no address within 10 s")), 10_000);
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once("exit", (code) => reject(new Error(`the fake exited with ${code}`)));
  });

  async function control(route, { method = "GET", body } = {}) {
    const response = await fetch(`${base}/_control/${route}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return response.json();
  }

  return {
    base,
    env: {
      GOOGLE_CLIENT_ID: "fake-client.apps.googleusercontent.com",
      GOOGLE_CLIENT_SECRET: "fake-secret",
      TILLORA_GOOGLE_AUTH_URL: `${base}/o/oauth2/v2/auth`,
      TILLORA_GOOGLE_TOKEN_URL: `${base}/token`,
      TILLORA_GOOGLE_REVOKE_URL: `${base}/revoke`,
      TILLORA_SHEETS_URL: base,
      TILLORA_DRIVE_URL: base,
      TILLORA_SHEETS_WEB_URL: base,
      BROWSER: browser,
    },
    email: "owner@example.com",
    control,
    /** The next `times` requests to `endpoint` (-1: all) answer `status` with Google's error shape. */
    refuse: (endpoint, status, message, times = -1) =>
      control("fault", {
        method: "POST",
        body: {
          endpoint,
          kind: "status",
          status,
          times,
          body: JSON.stringify({ error: { code: status, message, status: "PERMISSION_DENIED" } }),
        },
      }),
    /** Forgets the account's files, faults, logged requests and spent quota. */
    reset: () => control("reset", { method: "POST" }),
    /** The requests the fake served, each with its endpoint name ("revoke", "drive.list", …). */
    log: () => control("log"),
    files: () => control("files"),
    spreadsheet: (id) => control(`spreadsheets/${id}`),
    /** The addresses handed to BROWSER so far, in order. */
    async opened() {
      const text = await readFile(opened, "utf8").catch(() => "");
      return text.split("\n").filter(Boolean);
    },
    /** Ends the fake: nothing answers at its address any more. */
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.stdin.end();
        await exited;
      }
    },
    async remove() {
      await this.stop();
      await rm(folder, { recursive: true, force: true });
    },
  };
}
