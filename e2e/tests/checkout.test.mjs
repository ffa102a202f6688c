import assert from "node:assert/strict";
import { call, command, productInput, ready, reopen, scan, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

const HUMAN = { delay: 60 };

/** Past the first-run wizard with the given shop settings, on the checkout. */
async function shop(page, app, settings = {}) {
  await ready(page, app, { payment_methods: ["cash", "card"], tax_enabled: false, ...settings });
}

function product(page, name, price, more = {}) {
  return call(page, "save_product", { input: productInput(name, { price, ...more }) });
}

const search = (page) => page.getByPlaceholder("Search name, ID, SKU or barcode…");
const cartTotal = (page) => page.getByTestId("cart-total");
const dialog = (page) => page.getByRole("dialog");

async function waitText(locator, text) {
  await locator.filter({ hasText: text }).first().waitFor();
}

/** The open dialog's own element is sized by its panel alone; its texts are what shows. */
async function dialogShows(page, text) {
  await dialog(page).getByText(text).first().waitFor();
}

it("a cashier rings up a sale by keyboard alone and finds it in today's list", async ({ page, app }) => {
  await product(page, "Ginger Biscuits", 333, { barcode: "4006381333931" });
  await product(page, "Oat Milk", 249);
  await shop(page, app, { tax_enabled: true, tax_rate: 1500, prices_include_tax: false });
  await search(page).waitFor();

  await page.locator("body").click();
  await page.keyboard.press("F2");
  await page.keyboard.type("4006381333931", HUMAN);
  await page.keyboard.press("Enter");
  await waitText(page.getByRole("list", { name: "Cart lines" }).getByRole("listitem"), "Ginger Biscuits");
  assert.equal(await search(page).inputValue(), "");
  await page.keyboard.type("ginger", HUMAN);
  await page.keyboard.press("Enter");
  await waitText(cartTotal(page), "$7.66");
  assert.equal(await page.getByTestId("cart-tax").textContent(), "$1.00");

  await page.keyboard.press("F9");
  await dialogShows(page, "Amount due");
  await page.keyboard.type("10");
  await dialogShows(page, "Pay $10.00 · Cash");
  await page.keyboard.press("Enter");
  await dialogShows(page, "Change due");
  assert.equal(await page.getByTestId("change-due").textContent(), "$2.34");
  await page.keyboard.press("Enter");
  await dialog(page).waitFor({ state: "detached" });
  await page.getByText("Cart is empty").waitFor();

  await page.getByRole("link", { name: "Sales" }).click();
  const row = page.getByRole("row", { name: /A-000001/ });
  await waitText(row, "$7.66");
  await row.click();
  await page.getByRole("heading", { name: "Sale A-000001" }).waitFor();
  await page.getByRole("cell", { name: /Ginger Biscuits/ }).waitFor();
});

it("a scan adds the product; an unknown code warns; split payments by card and a cash quick amount", async ({ page, app }) => {
  await product(page, "Paper Bag", 1550, { barcode: "12345678" });
  await shop(page, app);
  await search(page).waitFor();
  await page.locator("body").click();
  const cdp = await page.context().newCDPSession(page);
  await scan(cdp, "12345678");
  await waitText(cartTotal(page), "$15.50");
  await scan(cdp, "99999999");
  await page.getByText("No product for 99999999").waitFor();

  await page.getByRole("button", { name: /Charge/ }).click();
  await dialog(page).getByRole("radio", { name: "Card" }).click();
  await page.keyboard.type("10");
  await page.keyboard.press("Enter");
  await dialogShows(page, "Amount due");
  await dialog(page).getByRole("radio", { name: "Cash" }).click();
  await dialog(page).getByRole("button", { name: "$5.50", exact: true }).click();
  await dialogShows(page, "Sale complete");

  const list = await call(page, "list_sales", { filter: {} });
  const sale = await call(page, "get_sale", { id: list.items[0].id });
  assert.deepEqual(
    sale.payments.map((p) => [p.method, p.amount, p.tendered, p.change]),
    [
      ["card", 1000, 1000, 0],
      ["cash", 550, 550, 0],
    ],
  );
});

it("parked carts survive a reload and resume", async ({ page, app }) => {
  await product(page, "Lemon Soda", 199);
  await product(page, "Rye Bread", 450);
  await shop(page, app);
  const tile = (name) => page.getByRole("button", { name: new RegExp(name) }).first();

  await tile("Lemon Soda").click();
  await page.getByRole("button", { name: "Park this cart" }).click();
  await tile("Rye Bread").click();
  await page.getByRole("button", { name: "Park this cart" }).click();
  await page.getByText("Cart is empty").waitFor();

  await reopen(page, `${app.origin}/#/pos`);
  await page.getByRole("button", { name: "Parked carts (2)" }).click();
  const parked = dialog(page).getByRole("listitem");
  await waitText(parked, "Cart 2");
  await parked.filter({ hasText: "Cart 1" }).getByRole("button", { name: "Resume" }).click();
  await waitText(cartTotal(page), "$1.99");
  await page.getByRole("button", { name: "Parked carts (1)" }).waitFor();
});

it("a partial refund and a void from the sale detail, with badge, totals and stock", async ({ page, app }) => {
  const tea = await product(page, "Jasmine Tea", 500, { track_stock: true, initial_stock: 10 });
  await shop(page, app);
  const sell = (qty) =>
    call(page, "create_sale", {
      input: {
        lines: [
          {
            product_id: tea.id,
            name: tea.name,
            sku: null,
            barcode: null,
            unit_price: 500,
            qty,
            discount: 0,
            tax_rate: 0,
            tax_amount: 0,
            line_total: 500 * qty,
          },
        ],
        subtotal: 500 * qty,
        discount_total: 0,
        tax_total: 0,
        total: 500 * qty,
        cart_discount_type: "amount",
        cart_discount_value: 0,
        prices_include_tax: false,
        note: null,
        customer_id: null,
        payments: [{ method: "card", amount: 500 * qty, tendered: 500 * qty, change: 0 }],
      },
    });
  const first = await sell(3);
  const second = await sell(2);
  const stock = async () => (await call(page, "get_product", { id: tea.id })).stock_qty;
  assert.equal(await stock(), 5);

  await reopen(page, `${app.origin}/#/sales/${first.id}`);
  await page.getByRole("button", { name: "Refund" }).click();
  await dialogShows(page, "Refund to card");
  await dialog(page).getByRole("button", { name: "Increase" }).click();
  await waitText(page.getByTestId("refund-total"), "$5.00");
  await dialog(page).getByRole("button", { name: "Refund", exact: true }).click();
  await dialog(page).waitFor({ state: "detached" });
  await page.getByText("Part refunded").first().waitFor();
  await page.getByText("· 1 refunded").waitFor();
  await waitText(page.getByText(/Refund \(Card\)/).locator(".."), "-$5.00");
  assert.equal(await page.getByRole("button", { name: "Void" }).count(), 0);
  assert.equal(await stock(), 6);

  await reopen(page, `${app.origin}/#/sales/${second.id}`);
  await page.getByRole("button", { name: "Void" }).click();
  await page.getByRole("button", { name: "Void sale" }).click();
  await page.getByText("This sale was voided. Its stock was returned.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Refund" }).count(), 0);
  assert.equal(await stock(), 8);
});

it("a customer created and chosen at checkout; the customers page keeps the cart's customer in step", async ({
  page,
  app,
}) => {
  await product(page, "Honey Jar", 800);
  await shop(page, app);
  await page.getByRole("button", { name: /Honey Jar/ }).first().click();
  await page.keyboard.press("F3");
  await dialog(page).getByPlaceholder("Search name, phone or email").fill("+1 (555) 010-0000");
  await dialog(page).getByRole("button", { name: "New customer" }).click();
  assert.equal(await dialog(page).getByLabel("Phone").inputValue(), "+1 (555) 010-0000");
  await dialog(page).getByLabel("Name").fill("Dana Reyes");
  await dialog(page).getByRole("button", { name: "Add and select" }).click();
  await waitText(page.getByTestId("cart-customer"), "Dana Reyes · +1 (555) 010-0000");

  await page.getByRole("link", { name: "Customers" }).click();
  await page.getByRole("row", { name: /Dana Reyes/ }).click();
  await dialog(page).getByLabel("Name").fill("Dana R. Reyes");
  await dialog(page).getByRole("button", { name: "Save" }).click();
  await page.getByRole("row", { name: /Dana R\. Reyes/ }).waitFor();
  await page.getByRole("link", { name: "POS" }).click();
  await waitText(page.getByTestId("cart-customer"), "Dana R. Reyes");

  await page.getByRole("button", { name: /Charge/ }).click();
  await page.keyboard.press("Enter");
  await dialogShows(page, "Sale complete");
  await dialogShows(page, "Dana R. Reyes");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: /Honey Jar/ }).first().click();
  await page.keyboard.press("F3");
  await dialog(page).getByPlaceholder("Search name, phone or email").fill("dana");
  await dialog(page).getByPlaceholder("Search name, phone or email").press("Enter");
  await waitText(page.getByTestId("cart-customer"), "Dana R. Reyes");

  await page.getByRole("link", { name: "Customers" }).click();
  await page.getByRole("button", { name: "Delete Dana R. Reyes" }).click();
  await page.getByRole("button", { name: "Delete", exact: true }).click();
  await page.getByText("No customers found").waitFor();
  await page.getByRole("link", { name: "POS" }).click();
  await waitText(page.getByTestId("cart-customer"), "Add customer");
});

it("a staff session sells and sees recent sales, but no admin screen or right", async ({ page, app }) => {
  await product(page, "Rice Cake", 120);
  await shop(page, app);
  await call(page, "set_pin", { kind: "admin", pin: "246810", current: null });
  const staff = await page.context().newPage();
  try {
    await staff.goto(await app.freshLaunchUrl());
    await staff.getByRole("button", { name: /Rice Cake/ }).first().click();
    await staff.keyboard.press("F9");
    await dialogShows(staff, "Amount due");
    await staff.keyboard.press("Enter");
    await dialogShows(staff, "Sale complete");
    await staff.keyboard.press("Enter");

    await staff.getByRole("link", { name: "Sales" }).click();
    await staff.getByRole("heading", { name: "Recent sales" }).waitFor();
    assert.equal(await staff.getByRole("columnheader", { name: "Profit" }).count(), 0);
    const sale = (await call(staff, "list_sales", { filter: {} })).items[0];
    await staff.getByRole("row", { name: new RegExp(sale.number) }).click();
    await staff.getByRole("heading", { name: `Sale ${sale.number}` }).waitFor();
    await staff.getByText("Customer", { exact: true }).waitFor();
    for (const name of ["Refund", "Void"]) assert.equal(await staff.getByRole("button", { name }).count(), 0);
    assert.equal(await staff.getByText("Cost of items").count(), 0);

    for (const path of ["products", "customers", "settings"]) {
      await staff.goto(`${app.origin}/#/${path}`);
      await staff.waitForURL(/#\/pos$/);
    }
    const refused = await command(staff, "void_sale", { id: sale.id });
    assert.equal(refused.status, 400);
    assert.match(refused.body.message, /admin/);
  } finally {
    await staff.close();
  }
});
