// Starts the real executable on a fresh data directory and drives it in Debian's Chromium.
import { spawn } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = join(here, "artifacts");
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

export async function startApp() {
  const bin = process.env.TILLORA_BIN;
  if (!bin) throw new Error("TILLORA_BIN must name the tillora executable");
  const dataHome = await mkdtemp(join(tmpdir(), "tillora-e2e-data-"));
  const child = spawn(bin, ["--headless", "--port", "0"], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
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

export async function startBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "tillora-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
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

/**
 * One executable and one browser profile per test file. Each test gets a fresh page
 * opened through the launch URL; a failing test leaves a screenshot in artifacts/.
 */
export function suite(file) {
  const shared = {};
  const name = basename(file).replace(/\.test\.mjs$/, "");

  before(async () => {
    shared.app = await startApp();
    shared.browser = await startBrowser();
  });

  after(async () => {
    await shared.browser?.stop();
    await shared.app?.stop();
  });

  async function open() {
    const page = await shared.browser.context.newPage();
    await page.goto(shared.app.launchUrl);
    return page;
  }

  function it(title, body) {
    test(title, async (t) => {
      const page = await open();
      try {
        await body({ t, page, app: shared.app });
      } catch (error) {
        await mkdir(artifacts, { recursive: true });
        const shot = join(artifacts, `${name}--${title.replace(/[^\w-]+/g, "_")}.png`);
        await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
        throw error;
      } finally {
        await page.close();
      }
    });
  }

  return { it, app: () => shared.app };
}

/** Calls a command the way the page does, with the page's own session. */
export function command(page, name, args = {}) {
  return page.evaluate(
    async ([name, args]) => {
      const response = await fetch(`/ipc/${name}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return { status: response.status, body: await response.json() };
    },
    [name, args],
  );
}

/** The reason to skip a case while the back end lacks a command it needs, else null. */
export async function missingCommands(page, names) {
  const missing = [];
  for (const name of names) {
    const { body } = await command(page, name, {});
    if (body === `Command ${name} not found`) missing.push(name);
  }
  return missing.length ? `the back end has no ${missing.join(", ")} yet` : null;
}
