import { describe, expect, it } from "vitest";
import { barcodeFormat, ean13CheckDigit, labelValue } from "./barcode";
import { ellipsize, layoutLabel, wrapLabelText, type TextMeasurer } from "./label-layout";
import { directLabelPreset, findLabelPreset, labelPresets, lengthToMm, rollPresets } from "./label-presets";
import { bytesToBase64, labelBits, labelDots } from "./label-raster";
import { labelPageCss, paperPageCss } from "./page-rules";

// One unit of width per character: texts measure as their length.
const byLength: TextMeasurer = { font: "", measureText: (text) => ({ width: text.length }) };

const keys = (fields: { key: string; lines?: number }[]) => fields.map((f) => (f.lines ? `${f.key}×${f.lines}` : f.key));

describe("label presets and page rules", () => {
  it("finds presets, falls back to the A4 sheet, and sends sheets to the 50 × 25 mm roll for direct printers", () => {
    expect(labelPresets).toHaveLength(19);
    expect(rollPresets.map((p) => p.id)).toContain("roll-100x50mm");
    expect(findLabelPreset("roll-38x25mm").name).toBe("38 × 25 mm roll");
    expect(findLabelPreset("nope").id).toBe("sheet-2.5x1.3in");
    expect(directLabelPreset("sheet-2.5x1.3in").id).toBe("roll-50x25mm");
    expect(directLabelPreset("nope").id).toBe("roll-50x25mm");
    expect(directLabelPreset("roll-30x20mm").id).toBe("roll-30x20mm");
  });

  it.each([
    ["2.5in", 63.5],
    ["1.3in", 33.02],
    ["50mm", 50],
    ["38", 38],
  ])("lengthToMm(%s) = %s", (length, mm) => expect(lengthToMm(length)).toBeCloseTo(mm, 6));

  it.each([
    [paperPageCss("58mm"), "@page { size: 58mm auto; margin: 2mm; }"],
    [paperPageCss("80mm"), "@page { size: 80mm auto; margin: 3mm; }"],
    [paperPageCss("a4"), "@page { size: A4; margin: 14mm; }"],
    [labelPageCss(findLabelPreset("roll-50x25mm")), "@page { size: 50mm 25mm; margin: 0; }"],
    [labelPageCss(findLabelPreset("sheet-2.5x1.3in")), "@page { size: A4; margin: 8mm; }"],
    [labelPageCss(findLabelPreset("sheet-2.5x1.3in-letter")), "@page { size: letter; margin: 8mm; }"],
  ])("page rule %s", (rule, expected) => expect(rule).toBe(expected));
});

describe("barcode values", () => {
  it("draws a valid EAN-13 as EAN13 and everything else as CODE128", () => {
    expect(ean13CheckDigit("123456789012")).toBe(8);
    expect(ean13CheckDigit("400638133393")).toBe(1);
    expect(barcodeFormat("1234567890128")).toBe("EAN13");
    expect(barcodeFormat("1234567890127")).toBe("CODE128");
    expect(barcodeFormat("123456789012")).toBe("CODE128");
    expect(barcodeFormat("A00042")).toBe("CODE128");
  });

  it("takes the product code, else the SKU, else nothing", () => {
    expect(labelValue({ code: "A00042", sku: "SKU-1" })).toBe("A00042");
    expect(labelValue({ code: null, sku: "SKU-1" })).toBe("SKU-1");
    expect(labelValue({ code: null, sku: null })).toBe("");
  });
});

describe("layoutLabel", () => {
  const roll = (w: number, h: number) => ({ width: `${w}mm`, height: `${h}mm` });
  const all = { title: true, price: true, sku: true };

  it("keeps the fields that leave room for 3 mm of bars, dropping the SKU, then the title, then the price", () => {
    const tiny = layoutLabel(roll(20, 10), all);
    expect([keys(tiny.above), keys(tiny.below)]).toEqual([["title", "price"], []]);
    expect(tiny.barHeight).toBeGreaterThanOrEqual(3);
    // Smaller still: nothing fits beside the bars, and a tiny label never prints the value.
    expect(keys(layoutLabel(roll(15, 6), all).above)).toEqual([]);
    expect(keys(layoutLabel(roll(15, 7.5), all).above)).toEqual(["price"]);
  });

  it("prints the value under the bars on a label that is not tiny", () => {
    const label = layoutLabel(roll(25, 15), all);
    expect([keys(label.above), keys(label.below)]).toEqual([["title", "price"], ["value"]]);
    expect(label.margin).toBeCloseTo(1.2);
    expect(label.gap).toBeCloseTo(0.325);
  });

  it("gives a lone long title two lines when the bars keep their room", () => {
    const twoLines = () => 2;
    const label = layoutLabel(roll(50, 25), { title: true }, twoLines);
    expect(keys(label.above)).toEqual(["title×2"]);
    expect(label.barHeight).toBeCloseTo(22 - (2.6 * 1.15 * 2 + 0.5) - (2.2 * 1.15 + 0.5));
    // With a price beside it the title keeps one line; on a short label it goes back to one.
    expect(keys(layoutLabel(roll(50, 25), { title: true, price: true }, twoLines).above)).toEqual(["title", "price"]);
    expect(keys(layoutLabel(roll(15, 7.5), { title: true }, twoLines).above)).toEqual(["title"]);
  });
});

describe("label text fitting", () => {
  it("wraps at spaces, cuts long words and ends the last line with an ellipsis", () => {
    expect(wrapLabelText(byLength, "  Fresh whole milk  ", 20, 2)).toEqual(["Fresh whole milk"]);
    expect(wrapLabelText(byLength, "Fresh whole milk 1 litre", 12, 2)).toEqual(["Fresh whole", "milk 1 litre"]);
    expect(wrapLabelText(byLength, "Fresh whole milk 1 litre bottle", 12, 2)).toEqual(["Fresh whole", "milk 1 litr…"]);
    expect(wrapLabelText(byLength, "Supercalifragilistic", 8, 2)).toEqual(["Supercal", "ifragil…"]);
    expect(ellipsize(byLength, "abc", 0)).toBe("…");
  });
});

describe("label rasters", () => {
  it.each([
    [203, 400, 200],
    [300, 592, 295],
  ])("a 50 × 25 mm label at %i dpi is %i × %i dots", (dpi, width, height) => {
    expect(labelDots(findLabelPreset("roll-50x25mm"), dpi)).toEqual({ width, height });
  });

  it("packs pixels darker than luma 160 as black bits, leftmost dot first", () => {
    const grey = (v: number) => [v, v, v, 255];
    const white = grey(255);
    // 10 × 2 pixels: row 0 has black at x 0 and x 9, luma 159 at x 1 and 160 at x 2; row 1 is white.
    const row0 = [grey(0), grey(159), grey(160), white, white, white, white, white, white, grey(0)];
    const pixels = [...row0, ...Array(10).fill(white)].flat();
    expect([...labelBits(pixels, 10, 2)]).toEqual([0b1100_0000, 0b0100_0000, 0, 0]);
    // Alpha is ignored: a transparent black pixel is still black.
    expect([...labelBits([0, 0, 0, 0], 1, 1)]).toEqual([0x80]);
  });

  it("writes standard Base64 with padding, over more than one chunk", () => {
    expect(bytesToBase64(new Uint8Array([0x0f, 0xf0]))).toBe("D/A=");
    const big = new Uint8Array(70_000).fill(0xff);
    expect(atob(bytesToBase64(big))).toHaveLength(70_000);
  });
});
