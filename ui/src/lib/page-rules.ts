import type { LabelPreset } from "./label-presets";

export type Paper = "58mm" | "80mm" | "a4";

const paperRules: Record<Paper, string> = {
  "58mm": "@page { size: 58mm auto; margin: 2mm; }",
  "80mm": "@page { size: 80mm auto; margin: 3mm; }",
  a4: "@page { size: A4; margin: 14mm; }",
};

/** The page rule of a receipt or report printed on this paper. */
export function paperPageCss(paper: Paper): string {
  return paperRules[paper];
}

/** The page rule of a label job: a roll prints one label per page of its size, a sheet on its paper. */
export function labelPageCss(preset: LabelPreset): string {
  return preset.roll
    ? `@page { size: ${preset.width} ${preset.height}; margin: 0; }`
    : `@page { size: ${preset.page}; margin: 8mm; }`;
}
