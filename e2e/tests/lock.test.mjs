import assert from "node:assert/strict";
import { command, suite } from "../harness.mjs";
import { settled } from "../launcher.mjs";

const { it } = suite(import.meta.url);

const STAFF = "2468";
const ADMIN = "135790";

async function tap(page, digits) {
  for (const digit of digits) await page.getByRole("button", { name: digit, exact: true }).click();
}

it("a reload locks and the PIN pad unlocks", async ({ page }) => {
  await command(page, "save_local_settings", { values: { onboarded: true } });
  await command(page, "set_pin", { kind: "staff", pin: STAFF, current: null });

  await page.reload();
  await settled(page);
  await page.evaluate(() => (location.hash = "#/settings/store"));
  await page.waitForURL(/#\/lock\?redirect=\/settings\/store$/);
  await page.getByText("Enter your PIN to open Tillora").waitFor();
  await tap(page, STAFF);
  await page.waitForURL(/#\/settings\/store$/);

  // The session keeps its cookie through a reload; the lock screen takes its rights away.
  const held = page.waitForResponse("**/ipc/lock_session");
  await page.reload();
  await page.waitForURL(/#\/lock\?redirect=\/settings\/store$/);
  await held;
  const refused = await command(page, "save_settings", { values: {} });
  assert.deepEqual([refused.status, refused.body.kind], [400, "locked"]);
  await page.keyboard.type(STAFF);
  await page.waitForURL(/#\/settings\/store$/);
});

it("staff unlock cannot reach settings", async ({ page }) => {
  await page.waitForURL(/#\/lock/);
  await page.keyboard.type(STAFF);
  await page.waitForURL(/#\/pos$/);

  // Turning the admin PIN on from the settings keeps this window in admin mode.
  await page.getByRole("link", { name: "Settings" }).click();
  await page.getByRole("link", { name: "PIN lock" }).click();
  await page.getByRole("switch", { name: "Admin PIN" }).click();
  const dialog = page.getByRole("dialog", { name: "Turn on Admin PIN" });
  await dialog.getByRole("heading", { name: "Choose a 4 to 6 digit PIN" }).waitFor();
  await page.keyboard.type(ADMIN);
  await page.keyboard.press("Enter");
  await page.keyboard.type(ADMIN);
  await page.getByText("Admin PIN turned on").waitFor();
  await page.getByText("Admin PIN is on").waitFor();

  await page.getByRole("button", { name: "Lock now" }).click();
  await page.waitForURL(/#\/lock\?redirect=\/settings\/security$/);
  await page.getByText("Enter the staff or admin PIN").waitFor();
  await page.keyboard.type(STAFF);
  await page.getByRole("button", { name: "Unlock" }).click();
  await page.waitForURL(/#\/pos$/);

  await page.getByRole("link", { name: "Settings" }).waitFor({ state: "detached" });
  await page.evaluate(() => (location.hash = "#/settings/security"));
  await page.waitForURL(/#\/pos$/);
  const refused = await command(page, "save_settings", { values: {} });
  assert.equal(refused.status, 400);
  assert.match(refused.body.message, /admin/);

  await page.getByRole("button", { name: "Admin" }).click();
  await page.getByText("Enter the admin PIN").waitFor();
  await tap(page, ADMIN);
  await page.getByRole("link", { name: "Settings" }).click();
  await page.waitForURL(/#\/settings\/store$/);
  assert.equal((await command(page, "save_settings", { values: {} })).status, 200);
});

// Last in the file: the throttle holds the whole process for 30 seconds.
it("wrong PINs hit the throttle message", async ({ page }) => {
  await page.waitForURL(/#\/lock/);
  async function attempt(pin) {
    const answered = page.waitForResponse("**/ipc/unlock");
    await page.keyboard.type(pin);
    await page.keyboard.press("Enter");
    await answered;
    // The pad stays disabled until the page has shown the answer.
    await page.waitForFunction(() => !document.querySelector('[aria-label="Backspace"]').disabled);
    return page.getByRole("alert").textContent();
  }
  for (let i = 0; i < 4; i++) assert.equal(await attempt("0000"), "Wrong PIN");
  assert.equal(await attempt("0000"), "Too many wrong tries. Try again in 30 seconds.");
  assert.match(await attempt(STAFF), /^Too many wrong tries\. Try again in \d+ seconds\.$/);
  assert.match(page.url(), /#\/lock/);
});
