// The browser preview's mock and the real back end run one script of commands; their
// answers must have the same shape (keys and JSON types) and their failures the same
// messages, so that a screen tried in the preview behaves the same on the desktop.
import http from "node:http";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { startApp } from "../launcher.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const ui = join(repo, "ui");

/** A cart line of `qty` units worth `total`, without tax or discount. */
const cartLine = (product_id, name, qty, total) => ({
  product_id,
  name,
  sku: null,
  barcode: null,
  unit_price: total / qty,
  qty,
  discount: 0,
  tax_rate: 0,
  tax_amount: 0,
  line_total: total,
});

/** A sale of the lines paid in full by one method. */
function sale(lines, method = "cash", extra = {}) {
  const total = lines.reduce((sum, line) => sum + line.line_total, 0);
  const payments = [{ method, amount: total, tendered: total, change: 0 }];
  return {
    input: {
      lines,
      subtotal: total,
      discount_total: 0,
      tax_total: 0,
      total,
      cart_discount_type: "amount",
      cart_discount_value: 0,
      prices_include_tax: false,
      note: null,
      customer_id: null,
      payments,
      ...extra,
    },
  };
}

const buyLine = (product_id, name, qty, unit_cost) => ({ product_id, name, sku: null, qty, unit_cost });
const purchase = (input) => ({ input: { supplier_id: "$farm.id", reference: null, note: null, payment: null, ...input } });
const YEAR_2026 = { from: 1767225600000, to: 1798761599999 };
const EVER = { from: 0, to: 4102444800000 };

// One step a line: command, arguments, and the name under which later steps find its answer.
// A text "$name.path" in the arguments stands for that value of the named answer, on each side.
// Both sides run every step in order. The back end keeps the rights of the session (an unlock
// as staff leaves admin mode) and the preview keeps none, so the script unlocks as admin last
// before it changes PINs again.
const SCRIPT = [
  ["bootstrap", {}],
  ["save_settings", { values: { store_name: "Corner Shop", tax_enabled: true, tax_rate: 500, payment_methods: ["cash", "card"] } }],
  ["save_settings", { values: { tax_rate: 500, label_fields: { title: true, price: true, sku: false } } }],
  ["save_local_settings", { values: { pos_view: "list", sync_interval: 60, pin: "1234", admin_pin: "9999" } }],
  ["set_device_name", { name: "Till 1" }],
  ["set_sale_prefix", { prefix: " ab1 " }],
  ["set_sale_prefix", { prefix: "ab-1" }],
  ["set_sale_prefix", { prefix: "ABCDEFG" }],
  ["set_sale_prefix", { prefix: "AB1" }],
  ["complete_onboarding", { values: { store_name: "Corner", currency_code: "EUR" }, salePrefix: "b" }],
  ["complete_onboarding", { values: {}, salePrefix: null }],
  ["set_pin", { kind: "staff", pin: "123", current: null }],
  ["set_pin", { kind: "staff", pin: "12a4", current: null }],
  ["set_pin", { kind: "staff", pin: "1234", current: null }],
  ["bootstrap", {}],
  ["unlock", { pin: "1234" }],
  ["unlock", { pin: "0000" }],
  ["verify_pin", { kind: "staff", pin: "1234" }],
  ["verify_pin", { kind: "admin", pin: "anything" }],
  ["set_pin", { kind: "staff", pin: "5678", current: "1111" }],
  ["set_pin", { kind: "admin", pin: "1234", current: null }],
  ["set_pin", { kind: "admin", pin: "9876", current: null }],
  ["set_pin", { kind: "staff", pin: "2468", current: "1234" }],
  ["set_pin", { kind: "staff", pin: "9876", current: "9876" }],
  ["set_pin", { kind: "staff", pin: "024680", current: "9876" }],
  ["unlock", { pin: "024680" }],
  ["unlock", { pin: "9876" }],
  ["verify_pin", { kind: "admin", pin: "1111" }],
  ["bootstrap", {}],
  ["remove_pin", { kind: "staff", current: "024680" }],
  ["remove_pin", { kind: "staff", current: "9876" }],
  ["remove_pin", { kind: "admin", current: "9876" }],
  ["remove_pin", { kind: "admin", current: "" }],
  ["bootstrap", {}],
  ["save_category", { input: { name: "  ", color: "" } }],
  ["save_category", { input: { id: "no-such-id", name: "Fresh", color: "" } }],
  ["save_category", { input: { name: "Parity Shelf", color: "#123456" } }],
  ["save_category", { input: { name: "parity shelf", color: "" } }],
  ["delete_category", { id: "no-such-id" }],
  ["list_products", { filter: { search: "zzqx", limit: 0 } }],
  ["list_products", { filter: { search: " -- ", category_id: "None", status: "all" } }],
  ["get_product", { id: "no-such-id" }],
  ["products_by_ids", { ids: ["no-such-id"] }],
  ["find_product_by_code", { code: "   " }],
  ["save_product", { input: { name: " ", price: -1, track_stock: true, tax_mode: "inherit", tax_rate: 0, is_active: true } }],
  ["save_product", { input: { id: "no-such-id", name: "Ghost", price: 1, track_stock: false, tax_mode: "inherit", tax_rate: 0, is_active: true } }],
  ["save_product", { input: { name: "Parity Tea", sku: "PAR-1", price: 250, cost: 100, track_stock: true, initial_stock: 5, tax_mode: "inherit", tax_rate: 0, is_active: true } }, "tea"],
  ["save_product", { input: { name: "Parity Tea 2", sku: " par-1 ", price: 250, track_stock: true, tax_mode: "inherit", tax_rate: 0, is_active: true } }],
  ["delete_products", { ids: [] }],
  ["set_product_image", { id: "no-such-id", image: null }],
  ["adjust_stock", { input: { product_id: "no-such-id", reason: "restock", qty: 1 } }],
  ["stock_history", { productId: "no-such-id", limit: 5 }],
  ["stock_movements", { filter: { product_id: "no-such-id", limit: 5000 } }],
  ["list_customers", { filter: { search: "zzqx" } }],
  ["save_customer", { input: { name: " ", email: "bad" } }],
  ["save_customer", { input: { name: "Ann", email: "ann@bad" } }],
  ["save_customer", { input: { name: "Ann", email: " ann@shop.io " } }, "ann"],
  ["delete_customer", { id: "no-such-id" }],
  ["create_sale", sale([])],
  ["create_sale", { input: { ...sale([cartLine(null, "Loose", 1, 100)]).input, total: 99 } }],
  ["save_settings", { values: { oversell: "block" } }],
  ["create_sale", sale([cartLine("$tea.id", "Parity Tea", 6, 1500)])],
  ["save_settings", { values: { oversell: "warn" } }],
  ["create_sale", sale([cartLine("$tea.id", "Parity Tea", 2, 500)], "card", { customer_id: "$ann.id", note: " gift " }), "teaSale"],
  ["create_sale", sale([cartLine(null, "Loose", 1, 100)]), "looseSale"],
  ["get_sale", { id: "no-such-id" }],
  ["list_sales", { filter: { search: " ann ", limit: 5 } }],
  ["list_sales", { filter: {} }],
  ["refund_sale", { input: { sale_id: "$teaSale.id", lines: [{ item_id: "$teaSale.items.0.id", qty: 0 }] } }],
  ["refund_sale", { input: { sale_id: "$teaSale.id", lines: [{ item_id: "$looseSale.items.0.id", qty: 1 }] } }],
  ["refund_sale", { input: { sale_id: "$teaSale.id", lines: [{ item_id: "$teaSale.items.0.id", qty: 3 }] } }],
  ["refund_sale", { input: { sale_id: "$teaSale.id", lines: [{ item_id: "$teaSale.items.0.id", qty: 1 }], note: "torn" } }],
  ["void_sale", { id: "$teaSale.id" }],
  ["void_sale", { id: "$looseSale.id" }],
  ["refund_sale", { input: { sale_id: "$looseSale.id", lines: [] } }],
  ["get_sale", { id: "$teaSale.id" }],
  ["save_supplier", { input: { name: " " } }],
  ["save_supplier", { input: { name: "Farm", email: "farm at home" } }],
  ["save_supplier", { input: { name: " Parity Farm ", phone: " 017 ", email: "farm@shop.io" } }, "farm"],
  ["get_supplier", { id: "no-such-id" }],
  ["list_suppliers", { filter: { search: "FARM", with_due: false } }],
  ["create_purchase", purchase({ lines: [] })],
  ["create_purchase", purchase({ lines: [buyLine(null, "Twine", 0, 1)] })],
  ["create_purchase", purchase({ supplier_id: null, lines: [buyLine(null, "Twine", 1, 1)] })],
  ["create_purchase", purchase({ lines: [buyLine(null, "Twine", 1, 10)], discount: 11 })],
  ["create_purchase", purchase({ lines: [buyLine("$tea.id", "Parity Tea", 1, 1), buyLine(null, " Twine ", 2, 1)], shipping: 10, payment: { method: "cash", amount: 5 } }), "buy"],
  ["create_purchase", purchase({ lines: [buyLine(null, "Rope", 1, 40)], reference: " R-1 " }), "rope"],
  ["get_purchase", { id: "no-such-id" }],
  ["list_purchases", { filter: { status: "unpaid" } }],
  ["product_purchases", { productId: "$tea.id" }],
  ["update_purchase", { input: { id: "$rope.id", supplier_id: null, reference: null, purchased_at: 1767225600000, note: null } }],
  ["update_purchase", { input: { id: "$rope.id", supplier_id: "$farm.id", reference: " R-2 ", purchased_at: 1767225600000, note: " late " } }],
  ["return_purchase", { input: { purchase_id: "$buy.id", lines: [{ item_id: "$buy.items.0.id", qty: 1 }], refund: { method: "cash", amount: 5 } } }],
  ["return_purchase", { input: { purchase_id: "$buy.id", lines: [{ item_id: "$buy.items.1.id", qty: 2 }], refund: { method: "cash", amount: 6 } } }],
  ["return_purchase", { input: { purchase_id: "$buy.id", lines: [{ item_id: "$buy.items.0.id", qty: 1 }], note: "torn", refund: { method: "cash", amount: 4 } } }],
  ["cancel_purchase", { id: "$buy.id" }],
  ["add_purchase_payment", { input: { purchase_id: "$buy.id", method: "cash", amount: 1000 } }],
  ["add_purchase_payment", { input: { purchase_id: "$buy.id", method: "card", amount: 3, note: " part " } }, "paid"],
  ["delete_purchase_payment", { id: "$paid.payments.0.id" }],
  ["pay_supplier", { input: { supplier_id: "$farm.id", method: "bank", amount: 100000 } }],
  ["pay_supplier", { input: { supplier_id: "$farm.id", method: "bank", amount: 1, note: " part " } }],
  ["delete_supplier", { id: "$farm.id" }],
  ["supplier_months", { supplierId: "$farm.id", ...YEAR_2026 }],
  ["cancel_purchase", { id: "$rope.id" }],
  ["add_purchase_payment", { input: { purchase_id: "$rope.id", method: "cash", amount: 1 } }],
  ["sales_report", { filter: { ...EVER, group: "day" } }],
  ["profit_report", { filter: { ...EVER, group: "month" } }],
  ["purchase_report", { filter: { ...EVER, group: "month" } }],
  ["purchase_report", { filter: { ...EVER, group: "day" } }],
  ["exit_admin", {}],
  ["lock_session", {}],
];

/** The arguments with every "$name.path" text replaced by that value of a named answer. */
function fillIn(value, answers) {
  if (typeof value === "string" && value.startsWith("$")) {
    const [name, ...path] = value.slice(1).split(".");
    return path.reduce((inner, key) => inner?.[key], answers.get(name));
  }
  if (Array.isArray(value)) return value.map((inner) => fillIn(inner, answers));
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, fillIn(inner, answers)]));
  }
  return value;
}

/** Keys and JSON types, all the way down; a plain value answered alone must be equal. */
function shape(value) {
  if (value === null) return "null";
  if (Array.isArray(value)) return value.map(shape);
  if (typeof value === "object") {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, shape(value[key])]));
  }
  return typeof value;
}

/**
 * A failure is compared by message and field messages. The kind is left out: the preview
 * reports a missing record as a plain failure, and no screen reads the kind.
 */
const outcome = (ok, value) =>
  ok
    ? { answer: typeof value === "object" && value !== null ? shape(value) : value }
    : { failure: typeof value === "string" ? value : { message: value.message, fields: value.fields } };

async function loadMock() {
  const require = createRequire(join(ui, "package.json"));
  const { runnerImport } = await import(require.resolve("vite"));
  const { module } = await runnerImport(join(ui, "src/mock-backend/index.ts"), {
    root: ui,
    configFile: false,
    logLevel: "silent",
  });
  // The back end starts without products: the preview's demo catalogue goes, so that lists
  // and reports hold the same rows on both sides.
  const seed = await module.handle("list_products", { filter: { status: "all", limit: 1000 } });
  await module.handle("delete_products", { ids: seed.items.map((product) => product.id) });
  return (command, args) =>
    module.handle(command, args).then(
      (value) => ({ value, outcome: outcome(true, value) }),
      (failure) => ({ outcome: outcome(false, failure) }),
    );
}

function post(port, cookie, command, args) {
  const body = JSON.stringify(args);
  return new Promise((resolvePost, reject) => {
    const request = http.request(
      {
        host: "127.0.0.1",
        port,
        method: "POST",
        path: `/ipc/${command}`,
        headers: {
          Host: `127.0.0.1:${port}`,
          Cookie: cookie,
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(body),
        },
      },
      (response) => {
        let text = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => {
          const value = response.statusCode === 200 || response.statusCode === 400 ? JSON.parse(text) : null;
          if (response.statusCode === 200) resolvePost({ value, outcome: outcome(true, value) });
          else if (response.statusCode === 400) resolvePost({ outcome: outcome(false, value) });
          else reject(new Error(`${command}: HTTP ${response.statusCode} ${text}`));
        });
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}

function sessionCookie(launchUrl) {
  return new Promise((resolveCookie, reject) => {
    http
      .get(launchUrl, (response) => {
        response.resume();
        const name = `tillora_session_${new URL(launchUrl).port}=`;
        const cookie = (response.headers["set-cookie"] ?? []).find((c) => c.startsWith(name));
        if (cookie) resolveCookie(cookie.split(";")[0]);
        else reject(new Error(`no session cookie from ${launchUrl} (HTTP ${response.statusCode})`));
      })
      .on("error", reject);
  });
}

let app;
let backEnd;
let mock;

before(async () => {
  app = await startApp();
  const cookie = await sessionCookie(app.launchUrl);
  backEnd = (command, args) => post(app.port, cookie, command, args);
  mock = await loadMock();
});

after(() => app?.stop());

test("the preview's mock answers like the back end", async (t) => {
  const mockAnswers = new Map();
  const backEndAnswers = new Map();
  for (const [index, [command, args, name]] of SCRIPT.entries()) {
    const mockRun = await mock(command, fillIn(args, mockAnswers));
    const backEndRun = await backEnd(command, fillIn(args, backEndAnswers));
    if (name) {
      mockAnswers.set(name, mockRun.value);
      backEndAnswers.set(name, backEndRun.value);
    }
    const [fromMock, fromBackEnd] = [mockRun.outcome, backEndRun.outcome];
    await t.test(`${index + 1}. ${command} ${JSON.stringify(args)}`, (step) => {
      if (fromBackEnd.failure === `Command ${command} not found`) {
        step.skip(`the back end has no ${command} yet`);
        return;
      }
      assert.deepEqual(fromMock, fromBackEnd);
    });
  }
});
