import JsBarcode from "jsbarcode";
import { barcodeFormat } from "./barcode";
import {
  LABEL_LINE_HEIGHT,
  labelFont,
  layoutLabel,
  wrapLabelText,
  type LabelFieldKey,
  type LabelFieldStyle,
} from "./label-layout";
import { lengthToMm, type LabelPreset } from "./label-presets";

/** One label's texts; omitted fields print nothing. */
export interface LabelContent {
  title?: string;
  price?: string;
  sku?: string;
  value: string;
}

/** A label raster as the label printer command takes it. */
export interface LabelImage {
  row_bytes: number;
  height: number;
  bits: string;
  copies: number;
}

/** The label in printer dots: the width rounded up to whole bytes of dots. */
export function labelDots(preset: Pick<LabelPreset, "width" | "height">, dpi: number) {
  const perMm = dpi / 25.4;
  return {
    width: Math.ceil(Math.round(lengthToMm(preset.width) * perMm) / 8) * 8,
    height: Math.round(lengthToMm(preset.height) * perMm),
  };
}

function drawBars(canvas: HTMLCanvasElement, value: string, height: number, moduleWidth: number) {
  const options = { width: moduleWidth, height, margin: 0, displayValue: false };
  try {
    JsBarcode(canvas, value, { ...options, format: barcodeFormat(value) });
  } catch {
    JsBarcode(canvas, value, { ...options, format: "CODE128" });
  }
}

/** The bars at the widest whole module width that fits; throws when the value cannot be drawn. */
export function barcodeCanvas(value: string, maxWidth: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  drawBars(canvas, value, height, 1);
  drawBars(canvas, value, height, Math.max(1, Math.floor(maxWidth / canvas.width)));
  return canvas;
}

/** Draws the label at the printer's resolution, black on white. */
export function drawLabel(content: LabelContent, preset: LabelPreset, dpi: number): HTMLCanvasElement {
  const perMm = dpi / 25.4;
  const { width, height } = labelDots(preset, dpi);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("This window cannot draw labels");

  const text = (key: LabelFieldKey) => content[key] ?? "";
  const setFont = (field: LabelFieldStyle) => (ctx.font = labelFont(field, Math.round(field.size * perMm)));
  const layout = layoutLabel(preset, { title: !!content.title, price: !!content.price, sku: !!content.sku }, (field, mm) => {
    setFont(field);
    return wrapLabelText(ctx, text(field.key), mm * perMm, 2).length;
  });

  const margin = Math.round(layout.margin * perMm);
  const inner = width - 2 * margin;
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, width, height);
  ctx.fillStyle = "#000";
  ctx.textAlign = "center";
  ctx.textBaseline = "top";
  let y = margin;

  const drawFields = (fields: LabelFieldStyle[]) => {
    for (const field of fields) {
      setFont(field);
      for (const line of wrapLabelText(ctx, text(field.key), inner, field.lines ?? 1)) {
        ctx.fillText(line, width / 2, Math.round(y));
        y += field.size * LABEL_LINE_HEIGHT * perMm;
      }
      y += layout.gap * perMm;
    }
  };

  drawFields(layout.above);
  const barHeight = Math.max(1, Math.round(layout.barHeight * perMm));
  if (content.value) {
    const bars = barcodeCanvas(content.value, inner, barHeight);
    const barWidth = Math.min(bars.width, inner);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(bars, Math.round((width - barWidth) / 2), Math.round(y), barWidth, barHeight);
  }
  y += barHeight + layout.gap * perMm;
  drawFields(layout.below);
  return canvas;
}

/** 1-bit raster of RGBA pixels, leftmost dot in the top bit; a luma below 160 is black. */
export function labelBits(pixels: ArrayLike<number>, width: number, height: number): Uint8Array {
  const rowBytes = Math.ceil(width / 8);
  const bits = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      const luma = 0.299 * pixels[at] + 0.587 * pixels[at + 1] + 0.114 * pixels[at + 2];
      if (luma < 160) bits[y * rowBytes + (x >> 3)] |= 0x80 >> (x % 8);
    }
  }
  return bits;
}

const CHUNK = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += CHUNK) text += String.fromCharCode(...bytes.subarray(at, at + CHUNK));
  return btoa(text);
}

export function labelImage(content: LabelContent, preset: LabelPreset, dpi: number, copies: number): LabelImage {
  const canvas = drawLabel(content, preset, dpi);
  const pixels = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
  return {
    row_bytes: Math.ceil(canvas.width / 8),
    height: canvas.height,
    bits: bytesToBase64(labelBits(pixels, canvas.width, canvas.height)),
    copies,
  };
}
