import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { command, missingCommands, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

const DAY = 86_400_000;

function money(minor) {
  const text = (Math.abs(minor) / 100).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return `${minor < 0 ? "-" : ""}$${text}`;
}

/** Noon on a day of the month `back` months before this one, local time. */
function monthsBack(back, day = 15) {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth() - back, day, 12).getTime();
}

/** Writes rows straight into the database file, as another device's pulled rows would stand. */
function seed(app, deviceId) {
  const now = Date.now();
  let n = 0;
  const row = (table, values) => {
    const at = values.completed_at ?? values.purchased_at ?? values.paid_at ?? values.created_at ?? now;
    const all = { id: `${table}-${++n}`, created_at: at, updated_at: at, device_id: deviceId, ...values };
    const quote = (v) => (v === null ? "NULL" : typeof v === "number" ? String(v) : `'${v}'`);
    return `INSERT INTO ${table} (${Object.keys(all).join(", ")}) VALUES (${Object.values(all).map(quote).join(", ")});`;
  };
  const sale = (number, at, total, { status = "completed", refunded = 0, tax = 0, method = "cash", qty = 2 } = {}) => {
    const id = `sale-${number}`;
    return [
      row("sales", { id, number, status, subtotal: total, tax_total: tax, total, refunded_total: refunded, completed_at: at }),
      row("sale_items", {
        sale_id: id, product_id: "prod-tea", name: "Tea", unit_price: total / qty, qty, tax_amount: tax,
        line_total: total, refunded_qty: refunded ? 1 : 0, unit_cost: 300,
      }),
      row("payments", { sale_id: id, method, amount: total, tendered: total }),
      ...(refunded ? [row("payments", { sale_id: id, method, amount: -refunded })] : []),
    ];
  };
  const purchase = (number, at, total, { supplier = null, status = "received", returned = 0, paid = [] } = {}) => {
    const id = `purchase-${number}`;
    return [
      row("purchases", { id, number, supplier_id: supplier, status, subtotal: total, total, returned_total: returned, purchased_at: at }),
      row("purchase_items", {
        purchase_id: id, product_id: "prod-tea", name: "Tea", qty: 10, unit_cost: total / 10, line_total: total,
        landed_total: total, returned_qty: returned ? 1 : 0,
      }),
      ...paid.map(([amount, paidAt]) => row("purchase_payments", { purchase_id: id, method: "cash", amount, paid_at: paidAt })),
    ];
  };
  const sql = [
    "BEGIN;",
    row("products", { id: "prod-tea", name: "Tea", price: 500, cost: 300, stock_qty: 40, created_at: monthsBack(4) }),
    row("suppliers", { id: "sup-acme", name: "Acme Wholesale", created_at: monthsBack(4) }),
    ...sale("A-000001", monthsBack(3), 1500),
    ...sale("A-000002", monthsBack(2), 4000, { method: "card", tax: 200 }),
    ...sale("A-000003", now - 3 * DAY, 2500, { refunded: 1250 }),
    ...sale("A-000004", now - 2 * DAY, 9990, { status: "voided" }),
    ...sale("A-000005", now - 60_000, 1000, { method: "bkash" }),
    ...purchase("A-P00001", monthsBack(2), 10000, { supplier: "sup-acme", paid: [[4000, monthsBack(1)]] }),
    ...purchase("A-P00002", now - 5 * DAY, 3000, { returned: 300, paid: [[3000, now - 5 * DAY]] }),
    ...purchase("A-P00003", now - 4 * DAY, 7000, { supplier: "sup-acme", status: "cancelled" }),
    row("stock_movements", { product_id: "prod-tea", qty_delta: -2, reason: "damaged", unit_cost: 300, created_at: now - 4 * DAY }),
    "COMMIT;",
  ].join("\n");
  execFileSync("sqlite3", [join(app.dataHome, "com.brevund.tillora", "tillora.db")], { input: sql });
}

async function call(page, name, args) {
  const { status, body } = await command(page, name, args);
  assert.equal(status, 200, JSON.stringify(body));
  return body;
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

it("the three tabs show the back end's figures for the page's filter", async ({ t, page, app }) => {
  const missing = await missingCommands(page, ["complete_onboarding", "sales_report", "profit_report", "purchase_report"]);
  if (missing) return t.skip(missing);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await call(page, "complete_onboarding", { values: { store_name: "Corner Shop" }, salePrefix: null });
  seed(app, (await call(page, "bootstrap")).device.device_id);
  await reopen(page, `${app.origin}/#/pos`);

  let filter = await loadedFilter(page, "sales_report", () => reopen(page, `${app.origin}/#/reports`));
  assert.equal(filter.group, "day");
  const last30Days = await page.evaluate(() => {
    const now = new Date();
    const [y, m, d] = [now.getFullYear(), now.getMonth(), now.getDate()];
    return [new Date(y, m, d - 29).getTime(), new Date(y, m, d, 23, 59, 59, 999).getTime()];
  });
  assert.deepEqual([filter.from, filter.to], last30Days);
  let sales = (await call(page, "sales_report", { filter })).totals;
  assert.ok(sales.count >= 2, "the last 30 days hold the two recent sales that were not voided");
  await cardsShow(page, { Sales: String(sales.count), Gross: money(sales.gross), "Average sale": money(sales.average), Net: money(sales.net) });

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
  assert.equal(profit.stock_loss, 600);

  filter = await loadedFilter(page, "purchase_report", () => page.getByRole("tab", { name: "Purchases" }).click());
  const purchases = (await call(page, "purchase_report", { filter })).totals;
  await cardsShow(page, {
    Purchased: money(purchases.net),
    "Paid to suppliers": money(purchases.paid),
    "Still owed": money(purchases.due),
  });
  assert.deepEqual([purchases.count, purchases.net, purchases.due], [2, 12700, 5700]);
  await page.getByRole("cell", { name: "Acme Wholesale" }).waitFor();

  filter = await loadedFilter(page, "purchase_report", () => reopen(page, `${app.origin}/#/reports?tab=purchases`));
  await page.getByRole("tab", { name: "Purchases", selected: true }).waitFor();
  await page.getByRole("tab", { name: "Sales" }).click();
  await page.waitForURL((url) => !url.hash.includes("tab="));
  assert.deepEqual(errors, []);
});
