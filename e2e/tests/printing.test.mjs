import assert from "node:assert/strict";
import { after } from "node:test";
import { call, productInput, ready, reopen, suite } from "../harness.mjs";
import { cupsAvailable, listenPrinter, startCups } from "../printers.mjs";

let cups = null;
const { it } = suite(import.meta.url, {
  // Without a CUPS server of the test's own, the program must not reach the machine's.
  env: async () => {
    if (await cupsAvailable()) cups = await startCups();
    return { CUPS_SERVER: cups?.server ?? "/nonexistent/cups.sock" };
  },
});
after(async () => cups?.stop());

/** Opens a route with the window's print replaced by a recorder of the page rule at that moment. */
async function openRecording(page, url) {
  await reopen(page, url);
  await page.evaluate(() => {
    window.__prints = [];
    window.print = () => window.__prints.push(document.getElementById("tillora-print-page")?.textContent ?? "");
  });
}

const prints = (page) => page.evaluate(() => window.__prints);
const card = (page, title) => page.locator("form", { has: page.getByRole("heading", { name: title, exact: true }) });

async function saveCard(form) {
  await form.getByRole("button", { name: "Save changes" }).click();
  await form.getByRole("status").filter({ hasText: "Saved" }).waitFor();
}

const localSettings = async (page) => (await call(page, "bootstrap")).local;

function product(page, name, price, sku = null) {
  return call(page, "save_product", { input: productInput(name, { price, sku }) });
}

it("a network thermal printer prints the test page and opens the drawer; a ZPL printer prints the test label", async ({ page, app }) => {
  await ready(page, app);
  const printer = await listenPrinter();
  try {
    await reopen(page, `${app.origin}/#/settings/printers`);
    const receipt = card(page, "Receipt printer");
    await receipt.getByText("Thermal (ESC/POS)").click();
    await receipt.getByLabel("Printer IP address").fill("127.0.0.1");
    await receipt.getByLabel("Port").fill(String(printer.port));
    await receipt.getByRole("switch", { name: "Open cash drawer on cash sales" }).click();
    await saveCard(receipt);
    assert.equal((await localSettings(page)).printer.port, printer.port);

    await receipt.getByRole("button", { name: "Test print" }).click();
    const testPage = await printer.nextJob();
    assert.deepEqual([...testPage.subarray(0, 2)], [0x1b, 0x40]);
    assert.deepEqual([...testPage.subarray(-4)], [0x1d, 0x56, 0x42, 0x00]);
    assert.match(testPage.toString("latin1"), /Characters per line +48/);

    await receipt.getByRole("button", { name: "Open drawer" }).click();
    assert.deepEqual([...(await printer.nextJob())], [0x1b, 0x40, 0x1b, 0x70, 0x00, 0x19, 0xfa]);

    const labels = card(page, "Label printer");
    await labels.getByText("ZPL label printer", { exact: true }).click();
    await labels.getByText("Labels print at the roll size chosen under Labels (now 50 × 25 mm roll).").waitFor();
    await labels.getByLabel("Printer IP address").fill("127.0.0.1");
    await labels.getByLabel("Port").fill(String(printer.port));
    await saveCard(labels);
    await labels.getByRole("button", { name: "Test print" }).click();
    const zpl = (await printer.nextJob()).toString("latin1");
    assert.match(zpl, /^\^XA\^PW400\^LL200\^LH0,0\^FO0,0\^GFA,10000,10000,50,[0-9A-F]{20000}\^FS\^PQ1\^XZ\n$/);
    assert.match(zpl, /[1-9A-F]/, "the label has black dots");
  } finally {
    await printer.stop();
  }
});

it("a printer error shows as a toast: a thermal printer without an address", async ({ page, app }) => {
  await ready(page, app);
  await call(page, "save_local_settings", { values: { printer: { kind: "thermal" } } });
  await reopen(page, `${app.origin}/#/settings/printers`);
  await card(page, "Receipt printer").getByRole("button", { name: "Test print" }).click();
  await page.getByText("Set the printer IP address in Settings → Printers").waitFor();
  await page.getByText("Printer error").waitFor();
});

it("the installed-printer select lists the CUPS queues with their states and keeps a deleted one", async ({ t, page, app }) => {
  if (!cups) return t.skip("needs cupsd and root");
  await ready(page, app);
  await cups.addRawQueue("Counter", 9);
  await cups.addRawQueue("Backroom", 9);
  await cups.disable("Backroom");
  await reopen(page, `${app.origin}/#/settings/printers`);
  const receipt = card(page, "Receipt printer");
  await receipt.getByText("Thermal (ESC/POS)").click();
  await receipt.getByRole("tab", { name: "Installed printer" }).click();
  await receipt.getByRole("button", { name: /^Printer/ }).click();
  const options = page.getByRole("option");
  await options.first().waitFor();
  assert.deepEqual(await options.allInnerTexts().then((texts) => texts.map((t) => t.replace(/\s+/g, " ").trim())), [
    "Backroom Paused",
    "Counter Ready",
  ]);
  await options.filter({ hasText: "Counter" }).click();
  await saveCard(receipt);
  assert.equal((await localSettings(page)).printer.os_printer, "Counter");

  await cups.deleteQueue("Counter");
  await receipt.getByRole("button", { name: "Refresh" }).click();
  await receipt.getByText("Not installed").first().waitFor();
  assert.match(await receipt.getByRole("button", { name: /^Printer/ }).innerText(), /Counter/);
});

it("the receipt preview follows typed texts, the thermal printer's width and the store tax", async ({ page, app }) => {
  await ready(page, app, { tax_enabled: true, tax_rate: 750 });
  await call(page, "save_local_settings", { values: { printer: { kind: "thermal", paper_width: 80 } } });
  await reopen(page, `${app.origin}/#/settings/receipt`);
  const preview = page.getByRole("region", { name: "Preview" });
  await preview.getByText("Thermal printer (ESC/POS), 48 characters per line").waitFor();
  await page.getByLabel("Header").fill("VAT reg. 123456");
  await page.getByLabel("Footer").fill("Come back soon");
  for (const shown of ["VAT reg. 123456", "Come back soon", "Tax 7.5%", "Corner Shop"]) {
    await preview.getByText(shown).first().waitFor();
  }
  await preview.getByRole("tab", { name: "58 mm" }).click();
  await preview.getByText("Thermal printer (ESC/POS), 32 characters per line").waitFor();
});

it("labels print as a sheet through the page, on a roll, and as rasters on a direct label printer", async ({ page, app }) => {
  await ready(page, app);
  // The cases share one program: an earlier one may have left a label printer set up.
  await call(page, "save_local_settings", { values: { label_printer: { kind: "system" }, label_preset: "sheet-2.5x1.3in" } });
  const milk = await product(page, "Whole Milk 1 l", 129);
  const bread = await product(page, "Sourdough Loaf", 450, "BRD-1");
  const url = `${app.origin}/#/products/print-labels?ids=${milk.id},${bread.id}`;
  await openRecording(page, url);
  await page.getByText("2 items · 2 labels").waitFor();
  await page.getByLabel("Set copies for all").fill("2");
  await page.getByRole("button", { name: "Apply" }).click();
  await page.getByText("2 items · 4 labels").waitFor();

  await page.getByRole("button", { name: "Print labels" }).click();
  await page.waitForFunction(() => window.__prints.length === 1);
  assert.deepEqual(await prints(page), ["@page { size: A4; margin: 8mm; }"]);
  await page.emulateMedia({ media: "print" });
  const area = page.locator("[data-print-area]");
  assert.equal(await area.isVisible(), true);
  assert.equal(await area.locator("[data-label]:visible").count(), 4);
  assert.equal(await page.getByRole("heading", { name: "Print labels" }).isVisible(), false);
  await page.emulateMedia({ media: "screen" });

  await page.getByRole("button", { name: "2.5 × 1.3 in on A4 sheet" }).click();
  await page.getByRole("option", { name: "50 × 25 mm roll" }).click();
  await page.getByText("One label per page, for label printers.").waitFor();
  await page.getByRole("button", { name: "Print labels" }).click();
  await page.waitForFunction(() => window.__prints.length === 2);
  assert.equal((await prints(page))[1], "@page { size: 50mm 25mm; margin: 0; }");
  // The page keeps the chosen size without waiting for it.
  for (let tries = 0; (await localSettings(page)).label_preset !== "roll-50x25mm"; tries++) {
    assert.ok(tries < 50, "the roll size was not kept");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  const printer = await listenPrinter();
  try {
    await call(page, "save_local_settings", {
      values: { label_printer: { kind: "tspl", host: "127.0.0.1", port: printer.port, dpi: 203, gap: 2 } },
    });
    await openRecording(page, url);
    await page.getByText("Printed on the label printer set up in Settings → Printers.").waitFor();
    await page.getByRole("img", { name: "Label preview" }).waitFor();
    await page.getByRole("button", { name: "Print labels" }).click();
    const job = (await printer.nextJob()).toString("latin1");
    assert.ok(job.startsWith("SIZE 50 mm,25 mm\r\nGAP 2 mm,0 mm\r\nCLS\r\nBITMAP 0,0,50,200,0,"), job.slice(0, 60));
    assert.equal(job.split("BITMAP 0,0,50,200,0,").length - 1, 2);
    assert.equal(job.split("PRINT 1,1\r\n").length - 1, 2);
    assert.deepEqual(await prints(page), []);
  } finally {
    await printer.stop();
  }
});
