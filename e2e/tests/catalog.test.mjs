import assert from "node:assert/strict";
import { call, ready, reopen, suite } from "../harness.mjs";
import { pngPhoto } from "../pictures.mjs";

const { it } = suite(import.meta.url);

async function productsNamed(page, search) {
  return (await call(page, "list_products", { filter: { search, status: "all" } })).items;
}

async function newProductWithPhoto(page, app, name) {
  await reopen(page, `${app.origin}/#/products/new`);
  await page.getByLabel("Name").fill(name);
  await page.getByLabel("Selling price").fill("2.50");
  const photo = { name: "photo.png", mimeType: "image/png", buffer: pngPhoto(400, 300) };
  await page.locator('input[type="file"]').setInputFiles(photo);
  await page.getByRole("button", { name: "Change" }).waitFor();
  await page.getByRole("button", { name: "Create product" }).click();
}

it("a product with a photo is listed with its thumbnail, found, edited, moved, deactivated and deleted", async ({
  page,
  app,
}) => {
  await ready(page, app);
  const category = await call(page, "save_category", { input: { id: null, name: "Teas", color: "#16A34A" } });

  await newProductWithPhoto(page, app, "Jasmine Tea Tin");
  await page.waitForURL(/#\/products$/);
  const row = page.getByRole("row", { name: /Jasmine Tea Tin/ });
  const thumbnail = row.getByRole("img", { name: "Jasmine Tea Tin" });
  await thumbnail.waitFor();
  const source = await thumbnail.getAttribute("src");
  assert.match(source, /\/prodimg\/[^?]+\?v=\d+$/);
  const photo = await page.evaluate(async (src) => {
    const response = await fetch(src);
    return { status: response.status, type: response.headers.get("content-type") };
  }, source);
  assert.deepEqual(photo, { status: 200, type: "image/jpeg" });

  await page.getByPlaceholder("Search name, ID, SKU or barcode").fill("jasmine tin");
  await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
  await page.getByPlaceholder("Search name, ID, SKU or barcode").fill("jasmine coffee");
  await page.getByText("No products found").waitFor();
  await page.getByPlaceholder("Search name, ID, SKU or barcode").fill("");

  await row.getByText("Jasmine Tea Tin").click();
  await page.getByLabel("Name").fill("Jasmine Tea Tin 100g");
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.getByRole("status").filter({ hasText: "Saved" }).waitFor();
  await page.getByRole("button", { name: "Back" }).click();

  const renamed = page.getByRole("row", { name: /Jasmine Tea Tin 100g/ });
  await renamed.getByRole("checkbox", { name: "Select row" }).check();
  await page.getByRole("button", { name: "Set category" }).click();
  await page.getByRole("menuitem", { name: "Teas" }).click();
  await renamed.getByText("Teas").waitFor();
  await page.getByRole("button", { name: "Status" }).click();
  await page.getByRole("menuitem", { name: "Mark inactive" }).click();
  await renamed.waitFor({ state: "detached" });
  let [stored] = await productsNamed(page, "jasmine");
  assert.deepEqual([stored.category_id, stored.is_active], [category.id, false]);

  await page.getByRole("tab", { name: "Inactive" }).click();
  await renamed.getByRole("checkbox", { name: "Select row" }).check();
  await page.getByRole("button", { name: "Delete", exact: true }).click();
  await page.getByRole("dialog", { name: "Delete 1 product?" }).getByRole("button", { name: "Delete" }).click();
  // The dialog closes once the list is loaded again; until then the rows behind it are hidden.
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await renamed.waitFor({ state: "detached" });
  assert.deepEqual(await productsNamed(page, "jasmine"), []);
});

it("a photo that cannot be stored leaves one product, and the form on it", async ({ page, app }) => {
  await ready(page, app);
  await page.route("**/ipc/set_product_image", (route) =>
    route.fulfill({
      status: 400,
      contentType: "application/json",
      body: JSON.stringify({ kind: "error", message: "The disk is full" }),
    }),
  );

  await newProductWithPhoto(page, app, "Rooibos Loose");
  await page.getByText("The disk is full").waitFor();
  await page.waitForURL(/#\/products\/[0-9a-f-]{36}$/);
  await page.getByRole("button", { name: "Save changes" }).waitFor();
  await page.getByLabel("Selling price").fill("3.10");
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.getByRole("status").filter({ hasText: "Saved" }).waitFor();

  const stored = await productsNamed(page, "rooibos");
  assert.deepEqual(
    stored.map((p) => [p.name, p.price, p.image_url]),
    [["Rooibos Loose", 310, null]],
  );
  assert.ok(page.url().endsWith(`/products/${stored[0].id}`));
});

it("a wedge scan in the product form fills the barcode without submitting; the saved code finds the product", async ({
  page,
  app,
}) => {
  await ready(page, app);
  await reopen(page, `${app.origin}/#/products/new`);
  await page.getByLabel("Name").fill("Oolong");
  await page.getByLabel("Name").focus();
  // A scanner types faster than a test can send keys on a busy machine: the keys go out from inside
  // the page on a clock of its own that moves 10 ms a key, each typed into the focused field unless
  // the page holds it back.
  await page.evaluate((code) => {
    const realNow = performance.now;
    let clock = realNow.call(performance);
    performance.now = () => clock;
    for (const key of [...code, "Enter"]) {
      clock += 10;
      const field = document.activeElement;
      const typed = field.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      if (typed && key.length === 1) {
        field.value += key;
        field.dispatchEvent(new Event("input", { bubbles: true }));
      }
    }
    performance.now = realNow;
  }, "5901234123457");

  await page.waitForFunction(() => document.querySelector("#input-manufacturer_barcode").value === "5901234123457");
  assert.equal(await page.getByLabel("Name").inputValue(), "Oolong");
  assert.match(page.url(), /#\/products\/new$/);

  await page.getByLabel("Selling price").fill("4");
  await page.getByRole("button", { name: "Create product" }).click();
  await page.waitForURL(/#\/products$/);
  const found = await call(page, "find_product_by_code", { code: "5901234123457" });
  assert.equal(found?.name, "Oolong");
});

/** Waits until the screen shows the categories in this order. */
async function waitForOrder(page, expected) {
  await page.waitForFunction((names) => {
    const shown = [...document.querySelectorAll("li")].map((li) => li.innerText.trim().split("\n")[0]);
    return JSON.stringify(shown) === names;
  }, JSON.stringify(expected));
}

it("categories: created, dragged by the handle, moved and deleted; the order survives a reload", async ({
  page,
  app,
}) => {
  await ready(page, app);
  for (const { id } of await call(page, "list_categories")) await call(page, "delete_category", { id });
  await reopen(page, `${app.origin}/#/categories`);
  for (const name of ["Bakery", "Dairy", "Frozen"]) {
    await page.getByRole("button", { name: "New category" }).click();
    await page.getByLabel("Name").fill(name);
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.getByRole("listitem").filter({ hasText: name }).waitFor();
  }
  const item = (name) => page.getByRole("listitem").filter({ hasText: name });
  const stored = async () => (await call(page, "list_categories")).map((c) => c.name);

  const from = await item("Frozen").getByRole("button", { name: "Drag to reorder" }).boundingBox();
  const to = await item("Bakery").boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  // The list checks where a dragged row is over on a 50 ms timer: each step and the drop wait for it.
  for (let step = 1; step <= 8; step++) {
    await page.mouse.move(from.x + from.width / 2, from.y + ((to.y + 4 - from.y) * step) / 8);
    await page.waitForTimeout(80);
  }
  await page.waitForTimeout(250);
  const sent = page.waitForResponse(/\/ipc\/reorder_categories$/);
  await page.mouse.up();
  await waitForOrder(page, ["Frozen", "Bakery", "Dairy"]);
  await sent;
  assert.deepEqual(await stored(), ["Frozen", "Bakery", "Dairy"]);

  await item("Dairy").getByRole("button", { name: "Move up" }).click();
  await waitForOrder(page, ["Frozen", "Dairy", "Bakery"]);
  await item("Frozen").getByRole("button", { name: "Move down" }).click();
  await waitForOrder(page, ["Dairy", "Frozen", "Bakery"]);

  await item("Bakery").getByRole("button", { name: "Delete" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete Bakery?" });
  await confirm.getByText("This category has no products.").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await confirm.waitFor({ state: "detached" });
  await item("Bakery").waitFor({ state: "detached" });

  await reopen(page, `${app.origin}/#/categories`);
  await waitForOrder(page, ["Dairy", "Frozen"]);
  assert.deepEqual(await stored(), ["Dairy", "Frozen"]);
});

const money = (minor) => `$${(minor / 100).toLocaleString("en-US", { minimumFractionDigits: 2 })}`;

it("a restock from the inventory list sets the average, shows in both histories, and the cards follow", async ({
  page,
  app,
}) => {
  await ready(page, app);
  const product = await call(page, "save_product", {
    input: {
      id: null,
      name: "Darjeeling Box",
      sku: null,
      barcode: null,
      category_id: null,
      price: 900,
      cost: 500,
      track_stock: true,
      initial_stock: 10,
      low_stock_threshold: null,
      tax_mode: "inherit",
      tax_rate: 0,
      image_path: null,
      is_active: true,
    },
  });

  await reopen(page, `${app.origin}/#/inventory`);
  await page.getByPlaceholder("Search name, ID, SKU or barcode").fill("darjeeling");
  const row = page.getByRole("row", { name: /Darjeeling Box/ });
  await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
  await row.getByRole("button", { name: "Adjust" }).click();
  const dialog = page.getByRole("dialog", { name: "Adjust stock" });
  await dialog.getByRole("spinbutton").fill("5");
  await dialog.getByRole("spinbutton").press("Enter");
  await dialog.getByLabel("Cost per unit").fill("8.00");
  await dialog.getByText("New average cost").waitFor();
  assert.match(await dialog.innerText(), /New average cost\s+\$6\.00/);
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });
  await row.getByText("$90.00").waitFor();

  const stored = await call(page, "get_product", { id: product.id });
  assert.deepEqual([stored.stock_qty, stored.cost], [15, 600]);

  const summary = await call(page, "inventory_summary");
  // The first match of a label is its card; "Stock value" heads a table column too.
  const card = (label) => page.getByText(label, { exact: true }).first().locator("..").innerText();
  assert.match(await card("Stock value"), new RegExp(`\\${money(summary.stock_value)}`));
  assert.match(await card("Sells for"), new RegExp(`\\${money(summary.sell_value)}`));
  assert.match(await card("Units on hand"), new RegExp(`${summary.on_hand}\\s+${summary.tracked} tracked products`));
  assert.match(await card("Running low"), new RegExp(`${summary.low_stock}\\s+${summary.out_of_stock} out of stock`));

  await row.click();
  await page.waitForURL(/tab=stock/);
  const history = page.getByRole("row", { name: /Restock/ });
  assert.match(await history.innerText(), /\+5\s+\$8\.00\s+15/);

  await reopen(page, `${app.origin}/#/inventory?tab=history`);
  const movement = page.getByRole("row", { name: /Darjeeling Box/ }).filter({ hasText: "Restock" });
  assert.match(await movement.innerText(), /Restock[\s\S]*\+5\s+\$8\.00/);
});
