import assert from "node:assert/strict";
import { command, suite } from "../harness.mjs";
import { settled } from "../launcher.mjs";

const { it } = suite(import.meta.url);

const STAFF = "2468";
const LONG_NAME = "The Corner Shop of Fresh Fruit and Bread";

async function keyBoxes(page) {
  // The pad's keys are the buttons that take no focus.
  const keys = page.locator('button[tabindex="-1"]');
  assert.equal(await keys.count(), 11);
  return Promise.all((await keys.all()).map((key) => key.boundingBox()));
}

const inside = (box, { width, height }) => box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height;
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// Last case of its file: the wrong tries hold the whole process for 30 seconds.
it("the lock card keeps every key in view with a long name, and its wait message clear of the keys", async ({ page }) => {
  await command(page, "save_settings", { values: { store_name: LONG_NAME } });
  await command(page, "save_local_settings", { values: { onboarded: true } });
  await command(page, "set_pin", { kind: "staff", pin: STAFF, current: null });

  for (const size of [
    { width: 1280, height: 820 },
    { width: 1024, height: 700 },
    { width: 800, height: 600 },
  ]) {
    await page.setViewportSize(size);
    await page.reload();
    await settled(page);
    await page.waitForURL(/#\/lock/);
    const name = page.getByRole("heading", { name: LONG_NAME });
    assert.equal(await name.getAttribute("title"), LONG_NAME);
    for (const box of await keyBoxes(page)) assert.ok(inside(box, size), `${JSON.stringify(box)} in ${size.width}×${size.height}`);
  }

  for (let i = 0; i < 5; i++) {
    const answered = page.waitForResponse("**/ipc/unlock");
    await page.keyboard.type("0000");
    await answered;
    await page.waitForFunction(() => !document.querySelector('[aria-label="Backspace"]').disabled);
  }
  const message = page.getByRole("alert");
  assert.match(await message.textContent(), /^Too many wrong tries\. Try again in (30|29) seconds\.$/);
  const text = await message.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const { x, y, width, height } = range.getBoundingClientRect();
    return { x, y, width, height };
  });
  for (const box of await keyBoxes(page)) assert.ok(!overlap(text, box), `${JSON.stringify(text)} over ${JSON.stringify(box)}`);
  // The seconds count down.
  await page.waitForFunction(() => /in 2[0-8] seconds/.test(document.querySelector('[role="alert"]').textContent));
});
