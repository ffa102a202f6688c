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

// One step a line: command, arguments. Both sides run every step in order. The back end
// keeps the rights of the session (an unlock as staff leaves admin mode) and the preview
// keeps none, so the script unlocks as admin last before it changes PINs again.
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
  ["save_product", { input: { name: "Parity Tea", sku: "PAR-1", price: 250, cost: 100, track_stock: true, initial_stock: 5, tax_mode: "inherit", tax_rate: 0, is_active: true } }],
  ["save_product", { input: { name: "Parity Tea 2", sku: " par-1 ", price: 250, track_stock: true, tax_mode: "inherit", tax_rate: 0, is_active: true } }],
  ["delete_products", { ids: [] }],
  ["set_product_image", { id: "no-such-id", image: null }],
  ["adjust_stock", { input: { product_id: "no-such-id", reason: "restock", qty: 1 } }],
  ["stock_history", { productId: "no-such-id", limit: 5 }],
  ["stock_movements", { filter: { product_id: "no-such-id", limit: 5000 } }],
  ["list_customers", { filter: { search: "zzqx" } }],
  ["save_customer", { input: { name: " ", email: "bad" } }],
  ["save_customer", { input: { name: "Ann", email: "ann@bad" } }],
  ["save_customer", { input: { name: "Ann", email: " ann@shop.io " } }],
  ["delete_customer", { id: "no-such-id" }],
  ["exit_admin", {}],
  ["lock_session", {}],
];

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
  return (command, args) =>
    module.handle(command, args).then(
      (value) => outcome(true, value),
      (failure) => outcome(false, failure),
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
          if (response.statusCode === 200) resolvePost(outcome(true, JSON.parse(text)));
          else if (response.statusCode === 400) resolvePost(outcome(false, JSON.parse(text)));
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
  for (const [index, [command, args]] of SCRIPT.entries()) {
    const [fromMock, fromBackEnd] = [await mock(command, args), await backEnd(command, args)];
    await t.test(`${index + 1}. ${command} ${JSON.stringify(args)}`, (step) => {
      if (fromBackEnd.failure === `Command ${command} not found`) {
        step.skip(`the back end has no ${command} yet`);
        return;
      }
      assert.deepEqual(fromMock, fromBackEnd);
    });
  }
});
