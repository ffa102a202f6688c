import assert from "node:assert/strict";
import { suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

it("the launch URL opens the page shell inside the program", async ({ page, app }) => {
  await page.waitForSelector("#app > *");
  assert.equal(new URL(page.url()).origin, app.origin);
  assert.equal(await page.title(), "Tillora");
  const shell = await page.evaluate(async (port) => {
    const icon = await fetch("/tillora.svg");
    return {
      bridge: document.cookie.split(";").some((c) => c.trim() === `tillora_bridge_${port}=1`),
      iconType: icon.headers.get("content-type"),
      font: getComputedStyle(document.body).fontFamily,
    };
  }, app.port);
  assert.deepEqual(shell, { bridge: true, iconType: "image/svg+xml", font: shell.font });
  assert.match(shell.font, /^"Inter Variable"/);
});

it("a failed start shows what failed and a Retry button", async ({ page }) => {
  const failure = { fields: {}, kind: "db", message: "database disk image is malformed" };
  await page.route("**/ipc/bootstrap", (route) => route.fulfill({ status: 400, json: failure }), { times: 1 });
  await page.reload();
  const alert = page.getByRole("alert");
  await alert.getByText("Tillora could not start").waitFor();
  await alert.getByText(failure.message).waitFor();

  const again = page.waitForRequest("**/ipc/bootstrap");
  await page.getByRole("button", { name: "Retry" }).click();
  await again;
  await page.getByText(failure.message).waitFor({ state: "detached" });
});

it("the guard sends a fresh installation to onboarding", async ({ page, app }) => {
  await page.waitForURL(/#\/onboarding$/);
  await page.goto(`${app.origin}/#/settings/store`);
  await page.waitForURL(/#\/onboarding$/);
});
