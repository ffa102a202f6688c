// The browser cases' frame: one executable and one browser profile per test file.
import { mkdir } from "node:fs/promises";
import { basename, dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { settled, startApp, startBrowser } from "./launcher.mjs";

const artifacts = join(dirname(fileURLToPath(import.meta.url)), "artifacts");

/**
 * One executable and one browser profile per test file. Each test gets a fresh page
 * opened through the launch URL; a failing test leaves a screenshot in artifacts/.
 * `browserArgs` are further Chromium switches, such as a fake camera.
 */
export function suite(file, { browserArgs = [] } = {}) {
  const shared = {};
  const name = basename(file).replace(/\.test\.mjs$/, "");

  before(async () => {
    shared.app = await startApp();
    shared.browser = await startBrowser(browserArgs);
  });

  after(async () => {
    await shared.browser?.stop();
    await shared.app?.stop();
  });

  async function open() {
    const page = await shared.browser.context.newPage();
    await page.goto(await shared.app.freshLaunchUrl());
    await settled(page);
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

  return { it };
}

/** Opens a route afresh, so that the page loads the bootstrap record again. */
export async function reopen(page, url) {
  await page.goto(url);
  await page.reload();
  await settled(page);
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

/**
 * The reason to skip a case while the back end lacks a command it needs, else null.
 * Each command is called with no arguments: name only ones that this cannot harm.
 */
export async function missingCommands(page, names) {
  const missing = [];
  for (const name of names) {
    const { body } = await command(page, name, {});
    if (body === `Command ${name} not found`) missing.push(name);
  }
  return missing.length ? `the back end has no ${missing.join(", ")} yet` : null;
}
