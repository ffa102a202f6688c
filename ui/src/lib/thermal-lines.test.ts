import { describe, expect, it } from "vitest";
import type { SaleDetail } from "@/api";
import { formatMoney } from "./money";
import { sampleSale } from "./sample-sale";
import { columns, thermalCurrency, thermalLines, wrapText } from "./thermal-lines";

const usd = { code: "USD", symbol: "$", symbolPosition: "before", thousandSeparator: ",", decimalSeparator: ".", decimals: 2 } as const;
const money = (amount: number) => formatMoney(amount, usd);
const texts = { store_name: "", store_address: "", store_phone: "", receipt_header: "", receipt_footer: "" };
const options = { money, dateTime: () => "17 Dec 2026, 10:05", logo: false };

describe("thermal text layout", () => {
  it("wraps at words, cuts long words and never makes empty lines", () => {
    expect(wrapText("ab cdefghij kl", 4)).toEqual(["ab", "cdef", "ghij", "kl"]);
    expect(wrapText("   ", 4)).toEqual([]);
    expect(wrapText("abcdefghij", 4)).toEqual(["abcd", "efgh", "ij"]);
  });

  it("sets the right text in the last column, or on its own line when both do not fit", () => {
    expect(columns("Subtotal", "$1,234.50", 32)).toEqual([`Subtotal${" ".repeat(15)}$1,234.50`]);
    expect(columns("Very long product line", "$5.00", 16)).toEqual(["Very long", "product line", `${" ".repeat(11)}$5.00`]);
  });

  it("spells a currency symbol the printer lacks as the code", () => {
    const bdt = { ...usd, code: "BDT", symbol: "৳", decimals: 0 };
    expect(formatMoney(1234567, thermalCurrency(bdt))).toBe("BDT 1,234,567");
    expect(formatMoney(1999, thermalCurrency({ ...bdt, symbolPosition: "after" }))).toBe("1,999 BDT");
    expect(thermalCurrency(usd)).toBe(usd);
  });
});

describe("the thermal receipt mirror", () => {
  it("lays out the sample sale as the printer does, with the shortest tax percentage", () => {
    const sale = sampleSale(750, 0);
    const lines = thermalLines(sale, { ...texts, store_name: "Harbour Street Grocers", receipt_footer: "Thanks!" }, 32, options);
    expect(lines.map((l) => l.text)).toEqual([
      "Harbour Street",
      "Grocers",
      "-".repeat(32),
      "Sale A-000042 17 Dec 2026, 10:05",
      "-".repeat(32),
      "Cola Can 330ml",
      "  2 x $1.50                $3.23",
      "Sourdough Loaf",
      "  1 x $4.50                $4.30",
      "  Discount                -$0.50",
      "Potato Chips",
      "  3 x $1.20                $3.87",
      "-".repeat(32),
      "Subtotal                  $11.10",
      "Discount                  -$0.50",
      "Tax 7.5%                   $0.80",
      "TOTAL                     $11.40",
      "Cash                      $20.00",
      "Change                     $8.60",
      "",
      "Thanks!",
    ]);
    expect(lines[0]).toEqual({ text: "Harbour Street", center: true, bold: true, big: true });
    expect(lines.find((l) => l.text.startsWith("TOTAL"))?.bold).toBe(true);
  });

  it("shows the banner, customer, refunds and refund payments of a voided or refunded sale", () => {
    const base = sampleSale(0, 0);
    const sale: SaleDetail = {
      ...base,
      status: "refunded",
      customer: { id: "c", name: "Ada", phone: "555 0101", email: null, address: null, sale_count: 1, created_at: 0, updated_at: 0 },
      items: base.items.map((item, i) => ({ ...item, refunded_qty: i === 0 ? 2 : 0 })),
      payments: [...base.payments, { ...base.payments[0], id: "r", amount: -300, tendered: 0, change: 0 }],
    };
    const text = thermalLines(sale, { ...texts, receipt_header: "VAT reg. 1\n\nOpen daily" }, 32, options).map((l) => l.text);
    expect(text.slice(0, 3)).toEqual(["", "VAT reg. 1", "Open daily"]);
    expect(text).toContain("Customer: Ada");
    expect(text).toContain("Phone: 555 0101");
    expect(text).toContain("*** REFUNDED ***");
    expect(text).toContain("  Refunded: 2");
    expect(text).toContain(`Refund${" ".repeat(20)}-$3.00`);
    expect(text.some((l) => l.startsWith("Tax"))).toBe(false);
    expect(thermalLines({ ...base, status: "voided" }, texts, 32, options).map((l) => l.text)).toContain("*** VOIDED ***");
  });

  it("leaves the store name out under a logo and says (incl.) for prices with tax", () => {
    const sale = { ...sampleSale(1000, 0), prices_include_tax: true };
    const text = thermalLines(sale, { ...texts, store_name: "Shop" }, 48, { ...options, logo: true }).map((l) => l.text);
    expect(text[0]).toBe("-".repeat(48));
    expect(text.find((l) => l.startsWith("Tax"))).toMatch(/^Tax 10% \(incl\.\) +\$1\.06$/);
  });
});
