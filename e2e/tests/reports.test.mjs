import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { call, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

function money(minor) {
  const text = (Math.abs(minor) / 100).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return `${minor < 0 ? "-" : ""}$${text}`;
}

/** Noon on a day of the month `back` months before this one, local time. */
function monthsBack(back, day = 15) {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth() - back, day, 12).getTime();
}

/**
 * Writes rows of earlier months straight into the database file, as rows pulled from another
 * device would stand: the commands stamp their rows with the current time.
 */
function seedEarlierMonths(app, deviceId) {
  let n = 0;
  const row = (table, values) => {
    const at = values.completed_at ?? values.purchased_at ?? values.paid_at ?? values.created_at;
    const all = { id: `${table}-${++n}`, created_at: at, updated_at: at, device_id: deviceId, ...values };
    const quote = (v) => (v === null ? "NULL" : typeof v === "number" ? String(v) : `'${v}'`);
    return `INSERT INTO ${table} (${Object.keys(all).join(", ")}) VALUES (${Object.values(all).map(quote).join(", ")});`;
  };
  const sale = (number, at, total, { tax = 0, method = "cash" } = {}) => {
    const id = `sale-${number}`;
    return [
      row("sales", { id, number, subtotal: total, tax_total: tax, total, completed_at: at }),
      row("sale_items", {
        sale_id: id, product_id: "prod-tea", name: "Tea", unit_price: total / 2, qty: 2, tax_amount: tax,
        line_total: total, unit_cost: 300, created_at: at,
      }),
      row("payments", { sale_id: id, method, amount: total, tendered: total, created_at: at }),
    ];
  };
  const sql = [
    "BEGIN;",
    row("products", { id: "prod-tea", name: "Tea", price: 500, cost: 300, stock_qty: 40, created_at: monthsBack(4) }),
    row("suppliers", { id: "sup-acme", name: "Acme Wholesale", created_at: monthsBack(4) }),
    ...sale("B-000001", monthsBack(3), 1500),
    ...sale("B-000002", monthsBack(2), 4000, { method: "card", tax: 200 }),
    row("purchases", { id: "purchase-1", number: "B-P00001", supplier_id: "sup-acme", subtotal: 10000, total: 10000, purchased_at: monthsBack(2) }),
    row("purchase_items", {
      purchase_id: "purchase-1", product_id: "prod-tea", name: "Tea", qty: 10, unit_cost: 1000, line_total: 10000,
      landed_total: 10000, created_at: monthsBack(2),
    }),
    row("purchase_payments", { purchase_id: "purchase-1", method: "cash", amount: 4000, paid_at: monthsBack(1) }),
    // Rows written behind the program's back mark no month stale: the monthly summaries, kept in
    // the background since the start, look at every closed month again, as after a restore.
    "DELETE FROM sync_state WHERE key = 'summaries_checked_upto';",
    "COMMIT;",
  ].join("\n");
  execFileSync("sqlite3", [join(app.dataHome, "com.brevund.tillora", "tillora.db")], { input: sql });
}

/** This month's business through the commands: sales, a refund, a void, purchases, a return and a loss. */
async function businessToday(page) {
  const sell = (qty, unitPrice, method) =>
    call(page, "create_sale", {
      input: {
        lines: [
          {
            product_id: "prod-tea", name: "Tea", sku: null, barcode: null, unit_price: unitPrice, qty,
            discount: 0, tax_rate: 0, tax_amount: 0, line_total: qty * unitPrice,
          },
        ],
        subtotal: qty * unitPrice, discount_total: 0, tax_total: 0, total: qty * unitPrice,
        cart_discount_type: "amount", cart_discount_value: 0, prices_include_tax: false, note: null, customer_id: null,
        payments: [{ method, amount: qty * unitPrice, tendered: qty * unitPrice, change: 0 }],
      },
    });
  const refunded = await sell(2, 1250, "cash");
  await call(page, "refund_sale", { input: { sale_id: refunded.id, lines: [{ item_id: refunded.items[0].id, qty: 1 }] } });
  const voided = await sell(1, 9990, "cash");
  await call(page, "void_sale", { id: voided.id });
  await sell(2, 500, "card");

  const buy = (supplierId, qty, unitCost, payment) =>
    call(page, "create_purchase", {
      input: {
        supplier_id: supplierId,
        lines: [{ product_id: "prod-tea", name: "Tea", qty, unit_cost: unitCost }],
        discount: 0,
        shipping: 0,
        ...(payment ? { payment: { method: "cash", amount: payment } } : {}),
      },
    });
  const kept = await buy(null, 10, 300, 3000);
  await call(page, "return_purchase", { input: { purchase_id: kept.id, lines: [{ item_id: kept.items[0].id, qty: 1 }] } });
  const cancelled = await buy("sup-acme", 10, 700, 0);
  await call(page, "cancel_purchase", { id: cancelled.id });
  await call(page, "adjust_stock", { input: { product_id: "prod-tea", reason: "damaged", qty: 2, unit_cost: null, note: null } });
}

/** Runs the step and answers the filter of the report load it caused, once its answer is in. */
async function loadedFilter(page, name, step) {
  const request = page.waitForRequest((r) => r.url().endsWith(`/ipc/${name}`));
  const response = page.waitForResponse((r) => r.url().endsWith(`/ipc/${name}`));
  await step();
  const { filter } = (await request).postDataJSON();
  await response;
  return filter;
}

/** Waits until each figure card shows its value. */
async function cardsShow(page, values) {
  for (const [label, value] of Object.entries(values)) {
    const card = page.locator("div.min-w-0").filter({ has: page.getByText(label, { exact: true }) });
    await card.locator(".text-2xl").filter({ hasText: new RegExp(`^${value.replace(/[$.]/g, "\\$&")}$`) }).waitFor();
  }
}

it("the three tabs show the back end's figures for the page's filter", async ({ page, app }) => {
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await call(page, "complete_onboarding", { values: { store_name: "Corner Shop" }, salePrefix: null });
  seedEarlierMonths(app, (await call(page, "bootstrap")).device.device_id);
  await businessToday(page);
  await reopen(page, `${app.origin}/#/pos`);

  let filter = await loadedFilter(page, "sales_report", () => reopen(page, `${app.origin}/#/reports`));
  assert.equal(filter.group, "day");
  const last30Days = await page.evaluate(() => {
    const now = new Date();
    const [y, m, d] = [now.getFullYear(), now.getMonth(), now.getDate()];
    return [new Date(y, m, d - 29).getTime(), new Date(y, m, d, 23, 59, 59, 999).getTime()];
  });
  assert.deepEqual([filter.from, filter.to], last30Days);
  const recent = await call(page, "sales_report", { filter });
  let sales = recent.totals;
  assert.equal(sales.count, 2, "the last 30 days hold today's two sales that were not voided");
  await cardsShow(page, { Sales: "2", Gross: money(sales.gross), "Average sale": money(sales.average), Net: money(sales.net) });
  assert.deepEqual(recent.low_stock.map((p) => [p.name, p.stock_qty]), [["Tea", 4]]);
  await page.getByRole("row", { name: "Tea Uncategorized 4" }).waitFor();

  await page.getByRole("button", { name: / - / }).click();
  filter = await loadedFilter(page, "sales_report", () => page.getByRole("button", { name: "This Year" }).click());
  sales = (await call(page, "sales_report", { filter })).totals;
  await cardsShow(page, { Sales: String(sales.count), Gross: money(sales.gross) });

  await page.getByRole("button", { name: /\d{4}-\d{2}-\d{2}/ }).click();
  filter = await loadedFilter(page, "sales_report", () => page.getByRole("button", { name: "Clear" }).click());
  assert.equal(filter.from, 0);
  await page.getByRole("button", { name: "All Time" }).waitFor();
  filter = await loadedFilter(page, "sales_report", () => page.getByRole("tab", { name: "Monthly" }).click());
  assert.equal(filter.group, "month");
  const report = await call(page, "sales_report", { filter });
  assert.equal(report.totals.count, 4);
  await cardsShow(page, { Sales: "4", Gross: money(report.totals.gross), Net: money(report.totals.net) });
  await page.getByText("Sales by month").waitFor();
  await page.getByRole("tab", { name: "Table" }).click();
  const chartCard = page.locator("div.rounded-xl").filter({ has: page.getByText("Sales by month") });
  await chartCard.locator("tbody tr").first().waitFor();
  const periods = await chartCard.locator("tbody tr td:first-child").allTextContents();
  assert.deepEqual(periods.map((p) => p.trim()), report.periods.map((p) => p.period));
  assert.ok(periods.length >= 3, "the sales lie in at least three months");

  filter = await loadedFilter(page, "profit_report", () => page.getByRole("tab", { name: "Profit" }).click());
  await page.waitForURL(/tab=profit/);
  const profit = (await call(page, "profit_report", { filter })).totals;
  await cardsShow(page, {
    Revenue: money(profit.revenue),
    "Cost of goods": money(profit.cost),
    "Gross profit": money(profit.profit),
    "Stock lost": money(profit.stock_loss),
  });
  assert.ok(profit.stock_loss > 0, "the damaged units count as lost");

  filter = await loadedFilter(page, "purchase_report", () => page.getByRole("tab", { name: "Purchases" }).click());
  const purchases = (await call(page, "purchase_report", { filter })).totals;
  await cardsShow(page, {
    Purchased: money(purchases.net),
    "Paid to suppliers": money(purchases.paid),
    "Still owed": money(purchases.due),
  });
  assert.deepEqual([purchases.count, purchases.net], [2, 12700], "the cancelled purchase counts nowhere");
  await page.getByRole("cell", { name: "Acme Wholesale" }).waitFor();

  filter = await loadedFilter(page, "purchase_report", () => reopen(page, `${app.origin}/#/reports?tab=purchases`));
  await page.getByRole("tab", { name: "Purchases", selected: true }).waitFor();
  await page.getByRole("tab", { name: "Sales" }).click();
  await page.waitForURL((url) => !url.hash.includes("tab="));
  await page.getByRole("row", { name: "Tea Uncategorized 4" }).click();
  await page.waitForURL(/#\/products\/prod-tea\?tab=stock$/);
  assert.deepEqual(errors, []);
});
