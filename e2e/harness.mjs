// The browser cases' frame: one executable and one browser profile per test file.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { basename, dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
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
 * (another device of the same shop) with a page of its own. With `fresh`, each case has programs
 * of its own instead, stopped when it ends, and finds the fake's account as new; `it` then takes
 * an `env` that its program's environment lays over the suite's.
 */
export function suite(file, { browserArgs = [], env = {}, google = false, fresh = false } = {}) {
  const shared = { devices: [] };
  const name = basename(file).replace(/\.test\.mjs$/, "");

  before(async () => {
    if (google) shared.fake = await startFake();
    shared.env = { ...(typeof env === "function" ? await env() : env), ...shared.fake?.env };
    if (!fresh) shared.app = await startApp(undefined, { env: shared.env });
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

  function it(title, body, { env: own = {} } = {}) {
    test(title, async (t) => {
      if (fresh) await shared.fake?.reset();
      const earlier = new Set(shared.browser.context.pages());
      const app = fresh ? await startApp(undefined, { env: { ...shared.env, ...own } }) : shared.app;
      const page = await open(app);
      try {
        await body({ t, page, app, fake: shared.fake, device });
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
        if (fresh) {
          for (const other of shared.browser.context.pages()) if (!earlier.has(other)) await other.close();
          for (const each of shared.devices.splice(0)) await each.stop();
          await app.stop();
        }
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

/** Calls a command and answers its result; any answer but 200 fails the case. */
export async function call(page, name, args = {}) {
  const { status, body } = await command(page, name, args);
  assert.equal(status, 200, `${name}: ${JSON.stringify(body)}`);
  return body;
}

/**
 * Past the first-run wizard as "Corner Shop" (with `values` laid over it), on the checkout of a
 * page that has loaded since: the page still holds the wizard's state until then.
 */
export async function ready(page, app, values = {}) {
  await call(page, "complete_onboarding", { values: { store_name: "Corner Shop", ...values }, salePrefix: null });
  await reopen(page, `${app.origin}/#/pos`);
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

/**
 * Types keys as a wedge scanner does: one every `gap` ms whatever the page is doing. Each key is
 * handed to the browser without waiting for the page to have handled the one before, so a busy
 * page finds them queued, as it finds a real scanner's; each carries the moment the scanner
 * pressed it, so a late timer here does not stretch the gaps.
 */
export async function scan(cdp, code, gap = 8) {
  const start = Date.now();
  const keys = [...code].map((char) => {
    const upper = char.toUpperCase();
    const digit = char >= "0" && char <= "9";
    const letter = upper >= "A" && upper <= "Z";
    return {
      key: char,
      code: digit ? `Digit${char}` : letter ? `Key${upper}` : "",
      text: char,
      windowsVirtualKeyCode: digit || letter ? upper.charCodeAt(0) : 0,
    };
  });
  keys.push({ key: "Enter", code: "Enter", text: "\r", windowsVirtualKeyCode: 13 });
  const sent = [];
  for (const [i, key] of keys.entries()) {
    const timestamp = (start + i * gap) / 1000;
    sent.push(cdp.send("Input.dispatchKeyEvent", { type: "keyDown", timestamp, ...key }));
    sent.push(
      cdp.send("Input.dispatchKeyEvent", {
        type: "keyUp",
        timestamp: timestamp + 0.002,
        key: key.key,
        code: key.code,
        windowsVirtualKeyCode: key.windowsVirtualKeyCode,
      }),
    );
    await sleep(gap);
  }
  await Promise.all(sent);
}
