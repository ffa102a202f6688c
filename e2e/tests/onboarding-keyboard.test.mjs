import assert from "node:assert/strict";
import { command, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

// Whether the text is drawn with a glyph of its own, not the box of a character no font has.
function drawnWithAGlyph(page, text) {
  return page.evaluate(async (text) => {
    const family = getComputedStyle(document.body).fontFamily;
    await document.fonts.load(`16px ${family}`, text);
    const context = document.createElement("canvas").getContext("2d");
    context.font = `16px ${family}`;
    const missing = context.measureText("\u{10FFFD}").width;
    return context.measureText(text).width !== missing && document.fonts.check(`16px ${family}`, text);
  }, text);
}

it("the first-run wizard goes through by keyboard, refuses a rate that is no number and shows the taka sign", async ({ page }) => {
  await page.waitForURL(/#\/onboarding$/);
  await page.getByRole("button", { name: /Create a new store/ }).waitFor();
  await page.keyboard.press("Enter");

  const progress = page.getByRole("progressbar", { name: "Setup progress" });
  await page.getByText("Step 1 of 4: Store details").waitFor({ state: "attached" });
  assert.equal(await progress.getAttribute("aria-valuetext"), "Step 1 of 4");
  await page.getByText("BDT — Bangladeshi Taka (৳)").waitFor();
  assert.equal(await drawnWithAGlyph(page, "৳"), true);
  assert.equal(await drawnWithAGlyph(page, "﷼"), true);
  assert.equal(await drawnWithAGlyph(page, "\u0BF9"), false, "a sign no font here has is told apart");
  await page.keyboard.type("Corner Shop");
  await page.keyboard.press("Enter");

  await page.getByRole("heading", { name: "Which payment methods do you accept?" }).waitFor();
  assert.equal(await page.getByRole("checkbox", { name: "Cash" }).evaluate((el) => el === document.activeElement), true);
  await page.keyboard.press("Enter");

  await page.getByRole("heading", { name: "Tax" }).waitFor();
  await page.keyboard.press("Space");
  await page.keyboard.press("Tab");
  await page.keyboard.type("7,5");
  await page.keyboard.press("Enter");
  const rate = page.getByLabel("Tax rate");
  const error = page.getByText("Enter a number, like 7.5");
  await error.waitFor();
  assert.equal(await page.locator(`#${await rate.getAttribute("aria-describedby")}`).textContent(), "Enter a number, like 7.5");
  assert.equal((await command(page, "bootstrap")).body.settings.tax_rate, undefined);
  await rate.fill("7.5");
  await page.keyboard.press("Enter");

  await page.getByRole("heading", { name: "Lock Tillora with a PIN?" }).waitFor();
  await page.keyboard.type("1357");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Enter the PIN again" }).waitFor();
  await page.keyboard.type("1357");
  await page.getByText("Your 4 digit PIN is ready").waitFor();
  await page.keyboard.press("Enter");

  await page.waitForURL(/#\/pos$/);
  const { body: record } = await command(page, "bootstrap");
  assert.deepEqual([record.settings.tax_enabled, record.settings.tax_rate], [true, 750]);
});

it("settings refuse a rate or a count that is no fit number, and store nothing", async ({ page }) => {
  await page.keyboard.type("1357");
  await page.waitForURL(/#\/pos$/);
  await page.evaluate(() => (location.hash = "#/settings/tax"));
  const rate = page.getByLabel("Tax rate");
  await rate.fill("7,5");
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.getByText("Enter a number, like 7.5").waitFor();
  await rate.fill("-2");
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.getByText("Enter 0 or more").waitFor();

  await page.evaluate(() => (location.hash = "#/settings/stock"));
  await page.getByLabel("Default low stock alert").fill("-3");
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.getByText("Enter 0 or more").waitFor();

  await page.evaluate(() => (location.hash = "#/settings/store"));
  await page.getByLabel("Decimals").fill("7");
  await page.getByRole("button", { name: "Save changes" }).first().click();
  await page.getByText("Enter a whole number from 0 to 4").waitFor();

  const { settings } = (await command(page, "bootstrap")).body;
  assert.deepEqual([settings.tax_rate, settings.low_stock_threshold, settings.currency_decimals], [750, undefined, 0]);
});
