// Starts the real executable on a fresh data directory, and Debian's Chromium with a fresh profile.
import { spawn } from "node:child_process";
import { copyFile, mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-quic",
  "--disable-sync",
];
const LAUNCH_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/launch\?key=[0-9a-f]+$/;

/**
 * `database`, when given, is copied in as the program's database before it starts; `env` adds to
 * (or, with an empty value, blanks) the program's environment.
 */
export async function startApp(bin = process.env.TILLORA_BIN, { database, env = {} } = {}) {
  if (!bin) throw new Error("TILLORA_BIN must name the tillora executable");
  const dataHome = await mkdtemp(join(tmpdir(), "tillora-e2e-data-"));
  if (database) {
    const dataDir = join(dataHome, "com.brevund.tillora");
    await mkdir(dataDir, { recursive: true });
    await copyFile(database, join(dataDir, "tillora.db"));
  }
  const child = spawn(bin, ["--headless", "--port", "0"], {
    env: { ...process.env, ...env, XDG_DATA_HOME: dataHome },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const lines = createInterface({ input: child.stdout });
  const launchUrl = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no launch URL within 15 s\n${stderr}`)), 15_000);
    lines.on("line", (line) => {
      if (LAUNCH_LINE.test(line.trim())) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    child.on("exit", (code) => reject(new Error(`tillora exited with ${code} before serving\n${stderr}`)));
  });
  const port = Number(LAUNCH_LINE.exec(launchUrl)[1]);
  return {
    launchUrl,
    /** A fresh launch URL (each works once), asked of the running program by a second start. */
    freshLaunchUrl: () => secondStart(bin, dataHome),
    port,
    origin: `http://127.0.0.1:${port}`,
    dataHome,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
      await rm(dataHome, { recursive: true, force: true });
    },
  };
}

function secondStart(bin, dataHome) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, ["--headless"], {
      env: { ...process.env, XDG_DATA_HOME: dataHome },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.on("exit", () => {
      const line = out.trim();
      if (LAUNCH_LINE.test(line)) resolve(line);
      else reject(new Error(`no launch URL from a second start: ${line}`));
    });
  });
}

export async function startBrowser(extraArgs = []) {
  const profile = await mkdtemp(join(tmpdir(), "tillora-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
    viewport: { width: 1280, height: 820 },
    acceptDownloads: true,
  });
  return {
    context,
    async stop() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Waits until the page has left its loading spinner: the first screen is up. */
export function settled(page) {
  return page.waitForFunction(() => {
    const app = document.getElementById("app");
    return app && app.children.length > 0 && !app.querySelector(".animate-spin");
  });
}
