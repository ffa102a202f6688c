export type Side = "top" | "bottom" | "left" | "right";

interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
  width: number;
  height: number;
}

const GAP = 8;
const MARGIN = 8;

/** Where a tooltip goes: flipped once when the wanted side lacks room, then kept inside the window. */
export function placeTooltip(
  anchor: Box,
  tip: { width: number; height: number },
  wanted: Side,
  viewport: { width: number; height: number },
): { top: number; left: number; side: Side } {
  let side = wanted;
  if (side === "top" && anchor.top - tip.height - GAP < MARGIN) side = "bottom";
  else if (side === "bottom" && anchor.bottom + tip.height + GAP > viewport.height - MARGIN) side = "top";
  else if (side === "left" && anchor.left - tip.width - GAP < MARGIN) side = "right";
  else if (side === "right" && anchor.right + tip.width + GAP > viewport.width - MARGIN) side = "left";

  let top: number;
  let left: number;
  if (side === "top" || side === "bottom") {
    left = anchor.left + anchor.width / 2 - tip.width / 2;
    top = side === "top" ? anchor.top - tip.height - GAP : anchor.bottom + GAP;
  } else {
    top = anchor.top + anchor.height / 2 - tip.height / 2;
    left = side === "left" ? anchor.left - tip.width - GAP : anchor.right + GAP;
  }
  left = Math.max(MARGIN, Math.min(left, viewport.width - tip.width - MARGIN));
  top = Math.max(MARGIN, Math.min(top, viewport.height - tip.height - MARGIN));
  return { top, left, side };
}
