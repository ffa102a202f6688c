// The browser cases' frame: one executable and one browser profile per test file.
import { mkdir } from "node:fs/promises";
import { basename, dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startFake } from "./fake-google.mjs";
import { settled, startApp, startBrowser } from "./launcher.mjs";

const artifacts = join(dirname(fileURLToPath(import.meta.url)), "artifacts");

/**
 * One executable and one browser profile per test file. Each test gets a fresh page
 * opened through the launch URL; a failing test leaves a screenshot in artifacts/.
 * `browserArgs` are further Chromium switches, such as a fake camera; `env` adds to the
 * program's environment (a function answers it, or resolves to it, when the program starts). With `google`, the fake Google runs beside it and the program is
 * pointed at it; the tests get it as `fake`, and `device()` starts a further program on it
 * (another device of the same shop) with a page of its own.
 */
export function suite(file, { browserArgs = [], env = {}, google = false } = {}) {
  const shared = { devices: [] };
  const name = basename(file).replace(/\.test\.mjs$/, "");

  before(async () => {
    if (google) shared.fake = await startFake();
    shared.env = { ...(typeof env === "function" ? await env() : env), ...shared.fake?.env };
    shared.app = await startApp(undefined, { env: shared.env });
    shared.browser = await startBrowser(browserArgs);
  });

  after(async () => {
    await shared.browser?.stop();
    for (const device of shared.devices) await device.stop();
    await shared.app?.stop();
    await shared.fake?.remove();
  });

  async function open(app = shared.app) {
    const page = await shared.browser.context.newPage();
    await page.goto(await app.freshLaunchUrl());
    await settled(page);
    return page;
  }

  async function device() {
    const app = await startApp(undefined, { env: shared.env });
    shared.devices.push(app);
    return { app, page: await open(app) };
  }

  function it(title, body) {
    test(title, async (t) => {
      const page = await open();
      try {
        await body({ t, page, app: shared.app, fake: shared.fake, device });
      } catch (error) {
        await mkdir(artifacts, { recursive: true });
        const shot = join(artifacts, `${name}--${title.replace(/[^\w-]+/g, "_")}`);
        await page.screenshot({ path: `${shot}.png`, fullPage: true }).catch(() => {});
        // The pages of further devices, each after its own number.
        const others = shared.browser.context.pages().filter((other) => other !== page);
        for (const [i, other] of others.entries()) {
          await other.screenshot({ path: `${shot}--${i + 2}.png`, fullPage: true }).catch(() => {});
        }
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

/** A new product for save_product: an untracked item at 2.50 unless `fields` say otherwise. */
export function productInput(name, fields = {}) {
  return {
    id: null,
    name,
    sku: null,
    barcode: null,
    category_id: null,
    price: 250,
    cost: null,
    track_stock: false,
    initial_stock: null,
    low_stock_threshold: null,
    tax_mode: "inherit",
    tax_rate: 0,
    image_path: null,
    is_active: true,
    ...fields,
  };
}
