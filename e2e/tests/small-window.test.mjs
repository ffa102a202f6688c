import assert from "node:assert/strict";
import { call, productInput, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

async function shopAt800x600(page, app, route) {
  await call(page, "complete_onboarding", {
    values: { store_name: "Corner Shop", payment_methods: ["cash"], tax_enabled: false },
    salePrefix: null,
  });
  await page.setViewportSize({ width: 800, height: 600 });
  await reopen(page, `${app.origin}/${route}`);
}

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

it("at 800 × 600 the rail shows it holds more and reaches Settings; a warning toast leaves the totals and Charge free", async ({ page, app }) => {
  await call(page, "save_product", { input: productInput("Tea", { price: 300 }) });
  await shopAt800x600(page, app, "#/pos");
  const more = page.getByTestId("rail-more");
  await more.waitFor();
  const settings = page.getByRole("link", { name: "Settings" });
  await settings.scrollIntoViewIfNeeded();
  await more.waitFor({ state: "detached" });
  await settings.click();
  await page.waitForURL(/#\/settings/);

  await reopen(page, `${app.origin}/#/pos`);
  await page.getByRole("button", { name: /Tea/ }).click();
  await page.locator("body").click();
  await page.keyboard.type("99999999", { delay: 5 });
  await page.keyboard.press("Enter");
  const toast = page.getByText("No product for 99999999").locator("xpath=ancestor::div[contains(@class,'shadow-lg')][1]");
  await toast.waitFor();
  const box = await toast.boundingBox();
  for (const needed of [page.getByRole("button", { name: /Charge/ }), page.getByTestId("cart-total"), page.getByText("Subtotal")]) {
    assert.equal(overlaps(box, await needed.boundingBox()), false, `the toast covers ${await needed.textContent()}`);
  }
});

it("a wrong opening stock gets the form's own message and the window does not scroll", async ({ page, app }) => {
  await shopAt800x600(page, app, "#/products/new");
  await page.getByLabel("Name").first().fill("Rice");
  await page.getByLabel("Selling price").fill("2");
  const stock = page.getByLabel("Opening stock");
  await stock.fill("1.5");
  await page.getByRole("button", { name: "Create product" }).click();
  await page.getByText("Enter a whole number").waitFor();
  const scrolled = await page.evaluate(() => [document.documentElement.scrollTop, document.body.scrollTop, document.getElementById("app").scrollTop]);
  assert.deepEqual(scrolled, [0, 0, 0]);
});
