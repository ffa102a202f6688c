export interface LabelPreset {
  id: string;
  name: string;
  /** CSS lengths. */
  width: string;
  height: string;
  roll: boolean;
  /** The sheet's paper; none for a roll. */
  page: "A4" | "letter" | null;
}

const ROLL_SIZES: readonly [number, number][] = [
  [20, 10], [25, 15], [30, 15], [30, 20], [35, 25], [38, 25], [40, 20], [40, 25], [40, 30],
  [50, 25], [50, 30], [50, 40], [58, 30], [58, 40], [60, 40], [70, 50], [100, 50],
];

export const labelPresets: readonly LabelPreset[] = [
  { id: "sheet-2.5x1.3in", name: "2.5 × 1.3 in on A4 sheet", width: "2.5in", height: "1.3in", roll: false, page: "A4" },
  {
    id: "sheet-2.5x1.3in-letter",
    name: "2.5 × 1.3 in on Letter sheet",
    width: "2.5in",
    height: "1.3in",
    roll: false,
    page: "letter",
  },
  ...ROLL_SIZES.map(([w, h]) => ({
    id: `roll-${w}x${h}mm`,
    name: `${w} × ${h} mm roll`,
    width: `${w}mm`,
    height: `${h}mm`,
    roll: true,
    page: null,
  })),
];

export const rollPresets: readonly LabelPreset[] = labelPresets.filter((p) => p.roll);

export function findLabelPreset(id: string): LabelPreset {
  return labelPresets.find((p) => p.id === id) ?? labelPresets[0];
}

/** Direct label printers print rolls only: a sheet preset falls back to the 50 × 25 mm roll. */
export function directLabelPreset(id: string): LabelPreset {
  const preset = findLabelPreset(id);
  return preset.roll ? preset : findLabelPreset("roll-50x25mm");
}

/** A CSS length in millimetres: its leading number, from inches when it ends in "in". */
export function lengthToMm(length: string): number {
  const value = parseFloat(length);
  return length.trim().endsWith("in") ? value * 25.4 : value;
}
