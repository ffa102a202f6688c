import assert from "node:assert/strict";
import { call, productInput, ready, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

const dialog = (page) => page.getByRole("dialog");

/** Opens a dialog, checks that the focus waits in a field of it, types and presses Enter. */
async function typeAndEnter(page, open, text) {
  await open();
  await page.waitForFunction(() => {
    const focused = document.activeElement;
    return focused?.closest('[role="dialog"]') && ["INPUT", "TEXTAREA"].includes(focused.tagName);
  });
  if (text) await page.keyboard.type(text, { delay: 30 });
  await page.keyboard.press("Enter");
}

it("each dialog opens in its first field, and a typed value with Enter does its main action", async ({ page, app }) => {
  await call(page, "save_product", { input: productInput("Tea", { price: 300 }) });
  await call(page, "save_customer", { input: { id: null, name: "Schröder", phone: null, email: null, address: null } });
  await ready(page, app, { payment_methods: ["cash", "card"], tax_enabled: false });
  const cases = [
    {
      name: "New category",
      route: "#/categories",
      open: () => page.getByRole("button", { name: "New category" }).click(),
      text: "Drinks",
      done: () => page.getByText("Drinks", { exact: true }).first().waitFor(),
    },
    {
      name: "New customer",
      route: "#/customers",
      open: () => page.getByRole("button", { name: "New customer" }).click(),
      text: "Ann Lee",
      done: () => page.getByText("Ann Lee", { exact: true }).first().waitFor(),
    },
    {
      name: "the customer picker (F3)",
      route: "#/pos",
      open: async () => {
        await page.getByRole("button", { name: /Tea/ }).click();
        await page.locator("body").click();
        await page.keyboard.press("F3");
      },
      text: "Schr",
      done: () => page.getByText("Schröder").first().waitFor(),
    },
    {
      name: "the line editor",
      route: null,
      open: () => page.getByRole("list", { name: "Cart lines" }).getByText("Tea").click(),
      text: "3",
      done: () => page.getByTestId("cart-total").filter({ hasText: "$9.00" }).waitFor(),
    },
    {
      name: "the cart discount",
      route: null,
      open: () => page.getByRole("button", { name: /^Discount/ }).click(),
      text: "1",
      done: () => page.getByTestId("cart-total").filter({ hasText: "$8.00" }).waitFor(),
    },
  ];
  for (const c of cases) {
    if (c.route) await reopen(page, `${app.origin}/${c.route}`);
    await typeAndEnter(page, c.open, c.text);
    await dialog(page).waitFor({ state: "detached" });
    await c.done().catch((error) => assert.fail(`${c.name}: ${error.message}`));
  }

  // The checkout: the method choice holds the focus, and the arrows change it.
  await page.keyboard.press("F9");
  await dialog(page).getByText("Pay $8.00 · Cash").waitFor();
  await page.keyboard.press("ArrowRight");
  await dialog(page).getByText("Pay $8.00 · Card").waitFor();
  await page.keyboard.press("ArrowLeft");
  await dialog(page).getByText("Pay $8.00 · Cash").waitFor();
  await page.keyboard.press("Enter");
  await dialog(page).getByText("Sale complete").waitFor();
});
