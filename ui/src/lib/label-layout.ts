import { lengthToMm, type LabelPreset } from "./label-presets";

export type LabelFieldKey = "title" | "price" | "value" | "sku";

export interface LabelFieldStyle {
  key: LabelFieldKey;
  /** mm; scaled to the label in a layout. */
  size: number;
  weight: number;
  font: string;
  /** 2 for a title that wraps; 1 when unset. */
  lines?: number;
}

export interface LabelLayout {
  margin: number;
  gap: number;
  above: LabelFieldStyle[];
  below: LabelFieldStyle[];
  barHeight: number;
}

/** Counts the lines a field's text takes at a width in mm, at most 2. */
export type LabelMeasure = (field: LabelFieldStyle, widthMm: number) => number;

/** What measures text: a canvas context does. */
export interface TextMeasurer {
  font: string;
  measureText(text: string): { width: number };
}

const SANS = 'system-ui, -apple-system, "Segoe UI", sans-serif';
const MONO = "ui-monospace, Menlo, monospace";
export const LABEL_LINE_HEIGHT = 1.15;

/** Top to bottom: title and price above the bars, value and SKU below. */
export const labelFieldStyles: readonly LabelFieldStyle[] = [
  { key: "title", size: 2.6, weight: 600, font: SANS },
  { key: "price", size: 3.2, weight: 700, font: SANS },
  { key: "value", size: 2.2, weight: 400, font: MONO },
  { key: "sku", size: 2.2, weight: 400, font: SANS },
];

const DROP_ORDER: readonly LabelFieldKey[] = ["sku", "title", "value", "price"];

const fieldHeight = (fields: LabelFieldStyle[], gap: number) =>
  fields.reduce((sum, f) => sum + f.size * LABEL_LINE_HEIGHT * (f.lines ?? 1) + gap, 0);

/** Which fields fit on the label and how tall the bars are; fields that leave the bars too short go. */
export function layoutLabel(
  preset: Pick<LabelPreset, "width" | "height">,
  wanted: { title?: boolean; price?: boolean; sku?: boolean },
  measure?: LabelMeasure,
): LabelLayout {
  const width = lengthToMm(preset.width);
  const height = lengthToMm(preset.height);
  const scale = Math.min(1, Math.max(0.65, height / 25));
  const margin = Math.min(1.5, height * 0.08, width * 0.06);
  const gap = 0.5 * scale;
  const content = height - 2 * margin;
  const minBars = Math.max(3, content * 0.3);
  const tiny = width <= 20 && height <= 10;

  const want = { ...wanted, value: !tiny };
  let fields = labelFieldStyles.filter((f) => want[f.key]).map((f) => ({ ...f, size: f.size * scale }));
  for (const key of DROP_ORDER) {
    if (fieldHeight(fields, gap) + minBars <= content) break;
    fields = fields.filter((f) => f.key !== key);
  }

  const has = (key: LabelFieldKey) => fields.some((f) => f.key === key);
  const title = fields.find((f) => f.key === "title");
  if (title && !has("price") && !has("sku") && measure && measure(title, width - 2 * margin) > 1) {
    title.lines = 2;
    if (fieldHeight(fields, gap) > content - minBars) delete title.lines;
  }

  return {
    margin,
    gap,
    above: fields.filter((f) => f.key === "title" || f.key === "price"),
    below: fields.filter((f) => f.key === "value" || f.key === "sku"),
    barHeight: content - fieldHeight(fields, gap),
  };
}

export function labelFont(style: Pick<LabelFieldStyle, "weight" | "font">, px: number): string {
  return `${style.weight} ${px}px ${style.font}`;
}

const fits = (ctx: TextMeasurer, text: string, maxWidth: number) => ctx.measureText(text).width <= maxWidth;

/** The longest prefix (possibly empty) that fits with an ellipsis, or the text when it fits whole. */
export function ellipsize(ctx: TextMeasurer, text: string, maxWidth: number): string {
  if (fits(ctx, text, maxWidth)) return text;
  let length = text.length;
  while (length > 0 && !fits(ctx, `${text.slice(0, length)}…`, maxWidth)) length--;
  return `${text.slice(0, length)}…`;
}

/** Breaks text at spaces into at most `maxLines` lines; the last one is cut short with an ellipsis. */
export function wrapLabelText(ctx: TextMeasurer, text: string, maxWidth: number, maxLines: number): string[] {
  const lines: string[] = [];
  let rest = text.trim();
  while (lines.length < maxLines - 1 && !fits(ctx, rest, maxWidth)) {
    let end = 1;
    while (end < rest.length && fits(ctx, rest.slice(0, end + 1), maxWidth)) end++;
    const space = rest.lastIndexOf(" ", end);
    const cut = space > 0 ? space : end;
    lines.push(rest.slice(0, cut).trimEnd());
    rest = rest.slice(cut).trimStart();
  }
  if (rest) lines.push(ellipsize(ctx, rest, maxWidth));
  return lines;
}

let sharedContext: CanvasRenderingContext2D | null | undefined;
function measuringContext() {
  if (sharedContext === undefined) sharedContext = document.createElement("canvas").getContext("2d");
  return sharedContext;
}

const PX_PER_MM = 20;

/** A measure over the label's texts, in a shared canvas at 20 px per mm. */
export function measureLabelLines(texts: Partial<Record<LabelFieldKey, string>>): LabelMeasure {
  return (field, widthMm) => {
    const ctx = measuringContext();
    if (!ctx) return 1;
    ctx.font = labelFont(field, field.size * PX_PER_MM);
    return wrapLabelText(ctx, texts[field.key] ?? "", widthMm * PX_PER_MM, 2).length;
  };
}
